#pragma once
// Termination of the managed program and its file version text.
#include <string>
#include <vector>

#include "platform/Process.h"

// The processes that termination by `name` ends for the program of `folder` (with its trailing
// backslash): the current user's processes whose executable name matches `name` (its file-name part,
// or the whole name, ASCII letters folded) and whose program is that very file of the folder (a file
// whose name matches the name's file-name part, letter case aside), not a copy elsewhere. Empty for an
// empty name.
std::vector<platform::ProcessEntry> FindProcessesByName(const std::string& name, const std::string& folder);
// Ends the processes that FindProcessesByName(name, AppDir) finds, and returns once each of them has
// exited and let go of its files, or after kProcessExitWaitMs at most.
void KillProcessByName(const std::string& name);
inline constexpr unsigned kProcessExitWaitMs = 5000;
std::string GetFileVersionText(const std::string& path);
