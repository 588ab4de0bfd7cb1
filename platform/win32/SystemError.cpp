/*
 * Reads and sets the thread's last Win32 error as a plain int and turns codes into text.
 */
#include "platform/SystemError.h"

#include "platform/win32/Wide.h"

namespace platform {

int LastSystemError() { return static_cast<int>(::GetLastError()); }

void SetLastSystemError(int code) { ::SetLastError(static_cast<DWORD>(code)); }

std::string SystemErrorText(int code) { return win32::SystemMessage(static_cast<DWORD>(code)); }

} // namespace platform
