#pragma once
// Processes: snapshot and termination by executable name, starting programs, and this program's own
// arguments.
#include <string>
#include <vector>

namespace platform {

struct ProcessEntry {
    int pid = 0;
    // cp936; a full path ("\" separators) or the file name alone. A process started from a script file
    // ("#!") is named by that file, not by its interpreter.
    std::string exeFile;
    // When it started (the system's clock ticks since boot): with the pid it names this one process
    // and no later one that takes the number over. 0 where unknown.
    unsigned long long startTime = 0;
    // The program's file as the file system knows it; see RunsProgramIn.
    bool programKnown = false;
    unsigned long long programDevice = 0;
    unsigned long long programInode = 0;
};
// Every running process that can be seen; empty when no snapshot can be taken. On POSIX only the
// current user's are listed; Windows lists every user's, and RunsProgramIn tells the current user's.
std::vector<ProcessEntry> SnapshotProcesses();
// Whether the process is the current user's and its program is the file of `folder` named `fileName`
// (ASCII letters' case aside) itself, not a copy elsewhere: on POSIX the same file (device and inode),
// on Windows the same file (volume serial number and file id of its image, whatever drive letter, UNC
// path or junction leads to it; the same full path, letter case, short names and the "\\?\" prefix
// aside, only where the file system cannot tell). False when its program is unknown or the process
// cannot be opened.
bool RunsProgramIn(const ProcessEntry& process, const std::string& folder, const std::string& fileName);
// Requests the termination (SIGKILL on POSIX, exit code 0 on Windows); does not wait. False when the
// process cannot be opened or signalled.
bool TerminateProcess(int pid);
// Requests the termination of each process as TerminateProcess does, then waits until each one so ended
// has exited, and the system has let go of its files, at most `timeoutMs` in all. One that cannot be
// opened or signalled is passed over. True when every one ended has exited within the time.
bool TerminateProcesses(const std::vector<int>& pids, unsigned timeoutMs);

// Starts a program without a shell and without waiting. `hidden` starts it without a window where the
// platform has such a notion. Returns false when it cannot be started.
bool StartProgram(const std::string& path, bool hidden);
// The shell's "Open" verb on a file (the managed program): started as a program, shown normally.
bool ShellOpen(const std::string& path);
// Starts a script detached from this process, hidden, its folder as working folder. Its name is never
// read by a shell as anything but one name.
bool StartDetachedScript(const std::string& path);
// Whether StartDetachedScript can run a script at this path. Not on Windows from a network folder whose
// path holds a "%": the command interpreter would expand it in the full path, and cannot work in the
// folder to find the script by its name.
bool ScriptStartable(const std::string& path);
// Points argv at this program's arguments as UTF-8 text. Windows hands a console program its
// arguments in the system's ANSI code page, which may lack their characters: there they are read
// afresh from the wide command line. Elsewhere argv is left as it is.
void Utf8Arguments(int& argc, char**& argv);

// What StartDetachedScript runs: a POSIX shell script, or a batch file of the Windows command interpreter.
enum class ScriptLanguage { PosixShell, WindowsBatch };
ScriptLanguage NativeScriptLanguage();

} // namespace platform
