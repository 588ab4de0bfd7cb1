#include "platform/SystemError.h"

#include <cerrno>
#include <cstring>

#include "platform/Text.h"

namespace platform {

int LastSystemError() { return errno; }

void SetLastSystemError(int code) { errno = code; }

std::string SystemErrorText(int code) {
    // The locale's text may be UTF-8; the program's texts are cp936.
    return Utf8ToCp936(std::strerror(code));
}

} // namespace platform
