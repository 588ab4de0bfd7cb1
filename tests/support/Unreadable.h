#pragma once
// A file that this process cannot read while the object lives, as a file that another program holds: on
// Windows opened without sharing; on Linux without read right, and where this process is root, the
// calling thread (and the threads it starts meanwhile) without the rights by which root reads anything.
#include <memory>
#include <string>

namespace testsupport {

class UnreadableFile {
  public:
    // `native`: the file's path as this platform's calls take it.
    explicit UnreadableFile(const std::string& native);
    ~UnreadableFile();
    UnreadableFile(const UnreadableFile&) = delete;
    UnreadableFile& operator=(const UnreadableFile&) = delete;
    // Whether an open of the file for reading fails now.
    bool ok() const;
    // What the system says of such an open (UTF-8).
    static std::string Reason();

  private:
    struct Hold;
    std::unique_ptr<Hold> hold_;
};

} // namespace testsupport
