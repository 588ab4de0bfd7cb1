#pragma once
// Other programs and this program's threads, as the tests look at them.
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Runs a program (a native path; on Windows ".exe" may be left out) with its arguments (UTF-8), its
// output discarded, and waits for it; its exit code, or -1. With `err`, what the program writes to its
// error output is kept there.
int RunProgram(const std::string& program, const std::vector<std::string>& args, std::string* err = nullptr);

// A program started and not waited for, its output discarded. Kill ends it as a crash would, and waits;
// so does the destructor when it still runs.
class RunningProgram {
  public:
    RunningProgram(const std::string& program, const std::vector<std::string>& args);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    bool started() const { return handle_ != -1; }
    void Kill();

  private:
    std::intptr_t handle_ = -1; // the process id on POSIX, the process handle on Windows
};

// Threads of this process.
int ThreadCount();

// The bytes of a small program that this system starts, of the tests' own processor: a new updater that
// passes the check of its header (/bin/true here, the test helper on Windows).
std::string ProgramForThisSystem();

// A managed program at `path` (native) that appends the line "started" to the file `record` (native)
// each time it is started: a shell script here, a copy of the test helper on Windows.
void MakeRecordingProgram(const std::string& path, const std::string& record);

// A file that can be neither renamed nor deleted for as long as the object lives (made immutable here,
// held open on Windows, for others to read alone); ok() tells whether that could be done.
class HeldFile {
  public:
    explicit HeldFile(std::string path);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    bool ok() const { return ok_; }

  private:
    std::string path_;
    bool ok_ = false;
    void* handle_ = nullptr;
};

} // namespace testsupport
