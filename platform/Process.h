#pragma once
// Processes: snapshot and termination by executable name, starting programs.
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
// Every running process of the current user that can be seen; empty when no snapshot can be taken.
// Other users' processes are never listed, so they are never ended.
std::vector<ProcessEntry> SnapshotProcesses();
// Whether the process's program is a file of `folder` named `fileName` (ASCII letters' case aside)
// itself: the same file (device and inode), not a copy elsewhere. False when its file is unknown.
// A platform whose snapshot tells processes by image name alone answers true.
bool RunsProgramIn(const ProcessEntry& process, const std::string& folder, const std::string& fileName);
// Requests the termination (SIGKILL); does not wait. False when the process cannot be opened/signalled.
bool TerminateProcess(int pid);

// Starts a program without a shell and without waiting. `hidden` starts it without a window where the
// platform has such a notion. Returns false when it cannot be started.
bool StartProgram(const std::string& path, bool hidden);
// The shell's "Open" verb on a file (the managed program): started as a program, shown normally.
bool ShellOpen(const std::string& path);
// Starts a script detached from this process (own session), no shell interpretation of its name.
bool StartDetachedScript(const std::string& path);

} // namespace platform
