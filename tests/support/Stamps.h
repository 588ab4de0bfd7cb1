#pragma once
// The run state's time stamps as a later start finds them.
#include <string>

namespace testsupport {

// Moves each of the "Self" and "Client" stamps of the update_temp.ini at `iniPath` (cp936) that reads as
// a moment `hours` into the past, written as the program writes a stamp; others stay as they are.
void AgeStamps(const std::string& iniPath, double hours);

} // namespace testsupport
