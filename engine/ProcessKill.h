#pragma once
// Termination of the managed program and its file version text.
#include <string>
#include <vector>

#include "platform/Process.h"

// The processes that termination by `name` ends for the program of `folder` (with its trailing
// backslash): those whose executable name matches `name` (its file-name part, or the whole name,
// ASCII letters folded) and whose program is that very file of the folder (a file whose name matches
// the name's file-name part, letter case aside), not a copy elsewhere. Only the current user's
// processes are seen. Empty for an empty name.
std::vector<platform::ProcessEntry> FindProcessesByName(const std::string& name, const std::string& folder);
// Ends the processes that FindProcessesByName(name, AppDir) finds; waits for none of them.
void KillProcessByName(const std::string& name);
std::string GetFileVersionText(const std::string& path);
