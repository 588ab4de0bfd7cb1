#pragma once
// The single-instance mutex: a named lock held for the life of the process (on Windows the named
// mutex itself, on POSIX a lock on a file in the per-user runtime folder).
#include <memory>
#include <string>

namespace platform {

class NamedMutex {
public:
    explicit NamedMutex(const std::string& name);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;
    // Whether the name's state is known: false when the name could not be tried at all.
    bool Valid() const { return native_ != nullptr; }
    // Another holder has the name, also one whose mutex this user may not open (on Windows an instance
    // with other rights, an elevated one): then nothing is held here.
    bool AlreadyExists() const { return alreadyExists_; }

private:
    struct Native; // what holds the name: a locked file on POSIX, a mutex handle on Windows
    std::unique_ptr<Native> native_;
    bool alreadyExists_ = false;
};

} // namespace platform
