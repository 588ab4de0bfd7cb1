#pragma once
// The program's entry and the lifetime of the download counters' critical section.

// Runs the updater: single-instance test, hidden main window, message loop. Returns the exit code.
int ProgramMain();
// Before ProgramMain's own steps: creates CountLock.
void UMainInitialization();
// After ProgramMain's last step: deletes CountLock.
void UMainFinalization();
