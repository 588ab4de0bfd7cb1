#pragma once
// The single-instance mutex: a named lock held for the life of the process.
#include <string>

namespace platform {

class NamedMutex {
public:
    explicit NamedMutex(const std::string& name);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;
    bool Valid() const { return fd_ >= 0; }
    bool AlreadyExists() const { return alreadyExists_; }

private:
    int fd_ = -1;
    bool alreadyExists_ = false;
};

} // namespace platform
