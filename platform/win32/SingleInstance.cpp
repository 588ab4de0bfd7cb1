// The single-instance mutex: the system's named mutex, held until the process ends.
#include "platform/SingleInstance.h"

#include "platform/win32/Handles.h"
#include "platform/win32/Wide.h"

namespace platform {

struct NamedMutex::Native {
    win32::Handle mutex;
};

NamedMutex::NamedMutex(const std::string& name) {
    std::wstring wide;
    if (name.empty() || !win32::ToWide(name, wide)) return;
    win32::Handle mutex(::CreateMutexW(nullptr, FALSE, wide.c_str()));
    // No handle when the name belongs to an object of another kind.
    if (!mutex) return;
    alreadyExists_ = ::GetLastError() == ERROR_ALREADY_EXISTS;
    native_ = std::make_unique<Native>();
    native_->mutex = std::move(mutex);
}

NamedMutex::~NamedMutex() = default;

} // namespace platform
