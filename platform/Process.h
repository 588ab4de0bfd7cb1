#pragma once
// Processes: snapshot and termination by executable name, starting programs.
#include <string>
#include <vector>

namespace platform {

struct ProcessEntry {
    int pid = 0;
    std::string exeFile; // cp936; a full path ("\" separators) or the file name alone
};
// Every running process that can be seen; empty when no snapshot can be taken.
std::vector<ProcessEntry> SnapshotProcesses();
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
