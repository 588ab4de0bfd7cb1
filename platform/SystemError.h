#pragma once
// The calling thread's last system error (errno; GetLastError on Windows), for callers that must say why a
// platform call failed when the call itself only says that it did.
#include <string>

namespace platform {

int LastSystemError();
void SetLastSystemError(int code);
// The system's own text for an error code, cp936, without a line end.
std::string SystemErrorText(int code);

} // namespace platform
