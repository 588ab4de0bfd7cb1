#pragma once
// Windows test programs' view of other processes: the test helper program, its named copies, and the
// processes started from it. Texts are UTF-8.
#include "platform/win32/Windows.h" // <windows.h> without the macros that rename our functions

#include <string>
#include <vector>

namespace testsupport {

std::wstring Wide(const std::string& utf8);

// The test helper program (tests/support/win32/helper), a native path.
std::string HelperPath();
// Copies the helper to `path` (native), carrying `word`, which it writes to starts.txt when started bare.
void CopyHelper(const std::string& path, const std::string& word);
// The same, and the copy appends "<word>" alone to the file `record` (native) when started bare; with
// `cwdRecord`, it first appends its working folder to that file.
void CopyHelper(const std::string& path, const std::string& word, const std::string& record,
                const std::string& cwdRecord = "");

// A started process, ended when the object goes if it still runs.
class Child {
  public:
    Child(const std::string& program, const std::vector<std::string>& args);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool started() const { return process_ != nullptr; }
    DWORD pid() const { return pid_; }
    // True when it has ended within the time (times the tests' time factor, see TimeFactor.h).
    bool Ended(DWORD ms) const;
    DWORD ExitCode() const;

  private:
    HANDLE process_ = nullptr;
    DWORD pid_ = 0;
};

} // namespace testsupport
