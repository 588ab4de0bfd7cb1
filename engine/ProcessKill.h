#pragma once
// Termination of the managed program and its file version text.
#include <string>

void KillProcessByName(const std::string& name);
std::string GetFileVersionText(const std::string& path);
