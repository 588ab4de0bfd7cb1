// The POSIX script is UTF-8 and names every path by its native name.
#include "platform/ScriptText.h"

#include "platform/Files.h"
#include "platform/Text.h"

namespace platform {

bool ScriptText(const std::string& cp936, std::string& text) { return TryCp936ToUtf8(cp936, text); }

bool ScriptPath(const std::string& cp936Path, std::string& text) { return ToNativePath(cp936Path, text); }

} // namespace platform
