#pragma once
// Other programs and this program's threads, as the tests look at them.
#include <string>
#include <vector>

namespace testsupport {

// Runs a program (a native path; on Windows ".exe" may be left out) with its arguments (UTF-8), its
// output discarded, and waits for it; its exit code, or -1.
int RunProgram(const std::string& program, const std::vector<std::string>& args);

// Threads of this process.
int ThreadCount();

} // namespace testsupport
