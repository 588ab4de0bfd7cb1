#pragma once
// The self-replacing script that swaps in a new updater executable.
#include <string>

// The Windows batch text (eleven CR LF lines) for an executable at `exePath` ("\" separators).
std::string BuildSelfReplaceBatch(const std::string& exePath);
// The POSIX shell script with the same steps, bounded, restoring the old executable from
// "UpdateTmp\QZ_Update.exe" when the bound is reached. The processes that it ends are those that
// termination by name finds for the executable as it is built: this user's processes of that very file.
std::string BuildSelfReplaceScript(const std::string& exePath);
// Writes the script as AppDir + "QZ_Update.bat" and starts it detached; throws when it cannot be written.
void StartSelfReplace();
