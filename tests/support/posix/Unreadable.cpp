/*
 * Makes a file unreadable for as long as the object lives. The constructor takes every permission
 * bit away, lowers the capabilities with which root would read the file all the same, then tries
 * to open it to learn whether that worked. The destructor undoes both steps, going by what Hold
 * recorded.
 */
#include "tests/support/Unreadable.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testsupport {

namespace {

struct Caps {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
};

bool GetCaps(Caps& caps) { return ::syscall(SYS_capget, &caps.header, caps.data) == 0; }
bool SetCaps(Caps& caps) { return ::syscall(SYS_capset, &caps.header, caps.data) == 0; }

} // namespace

struct UnreadableFile::Hold {
    std::string path;
    bool modeChanged = false;
    bool capsLowered = false;
    Caps saved;
    bool unreadable = false;
};

UnreadableFile::UnreadableFile(const std::string& native) : hold_(std::make_unique<Hold>()) {
    Hold& h = *hold_;
    h.path = native;
    h.modeChanged = ::chmod(native.c_str(), 0) == 0;
    if (!h.modeChanged) return;
    // Capabilities belong to a thread: only the effective ones are lowered, so they can be raised again.
    if (::geteuid() == 0 && GetCaps(h.saved)) {
        Caps lowered = h.saved;
        // These capabilities are numbers 2 and 1 on Linux, so both are in the first 32-bit word
        // and the mask clears 0b110. Either one left effective would still let root read the file.
        lowered.data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        h.capsLowered = SetCaps(lowered);
    }
    const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
    h.unreadable = fd < 0;
}

UnreadableFile::~UnreadableFile() {
    Hold& h = *hold_;
    if (h.capsLowered) SetCaps(h.saved);
    if (h.modeChanged) ::chmod(h.path.c_str(), 0644);
}

bool UnreadableFile::ok() const { return hold_->unreadable; }

std::string UnreadableFile::Reason() { return std::strerror(EACCES); }

} // namespace testsupport
