#pragma once
// Data compiled into the program as resources of its own (Windows): the windows' pictures.
#include <string_view>

namespace platform {

// The bytes of the program's raw resource of that name; empty when it has none.
std::string_view ProgramResource(std::string_view name);

} // namespace platform
