#pragma once
// Helpers shared by the POSIX implementations of the file services.
#include <unistd.h>

#include <string>

namespace platform {

// A descriptor owned by the object that holds it: closed when that object goes.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes it now; false when the close reports an error (a write the system could not complete).
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

  private:
    int fd_;
};

// Appends everything left to read from fd; false on a read error.
bool ReadToEnd(int fd, std::string& bytes);

} // namespace platform
