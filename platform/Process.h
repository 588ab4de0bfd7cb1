#pragma once
// Processes: snapshot and termination by executable name, starting programs, and this program's own
// arguments.
#include <string>
#include <vector>

namespace platform {

struct ProcessEntry {
    int pid = 0;
    std::string exeFile; // cp936; a full path ("\" separators) or the file name alone
};
// Every running process that can be seen; empty when no snapshot can be taken.
std::vector<ProcessEntry> SnapshotProcesses();
// Requests the termination (SIGKILL on POSIX, exit code 0 on Windows); does not wait. False when the
// process cannot be opened or signalled.
bool TerminateProcess(int pid);

// Starts a program without a shell and without waiting. `hidden` starts it without a window where the
// platform has such a notion. Returns false when it cannot be started.
bool StartProgram(const std::string& path, bool hidden);
// The shell's "Open" verb on a file (the managed program): started as a program, shown normally.
bool ShellOpen(const std::string& path);
// Starts a script detached from this process, hidden, its folder as working folder. Its name is never
// read by a shell as anything but one name.
bool StartDetachedScript(const std::string& path);
// Points argv at this program's arguments as UTF-8 text. Windows hands a console program its
// arguments in the system's ANSI code page, which may lack their characters: there they are read
// afresh from the wide command line. Elsewhere argv is left as it is.
void Utf8Arguments(int& argc, char**& argv);

// What StartDetachedScript runs: a POSIX shell script, or a batch file of the Windows command interpreter.
enum class ScriptLanguage { PosixShell, WindowsBatch };
ScriptLanguage NativeScriptLanguage();

} // namespace platform
