#include "tests/support/Env.h"

#include <cstdlib>

namespace testsupport {

// An empty value removes the variable.
void SetEnv(const char* name, const char* value) { ::_putenv_s(name, value ? value : ""); }

} // namespace testsupport
