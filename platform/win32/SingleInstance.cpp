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
    const DWORD error = ::GetLastError();
    if (!mutex) {
        // The mutex exists but its access list shuts this user out: an instance with other rights
        // (an elevated one) holds it. Nothing to hold here, and the name is taken.
        if (error != ERROR_ACCESS_DENIED) return; // e.g. the name belongs to an object of another kind
        alreadyExists_ = true;
        native_ = std::make_unique<Native>();
        return;
    }
    alreadyExists_ = error == ERROR_ALREADY_EXISTS;
    native_ = std::make_unique<Native>();
    native_->mutex = std::move(mutex);
}

NamedMutex::~NamedMutex() = default;

} // namespace platform
