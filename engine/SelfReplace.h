#pragma once
// The self-replacing script that swaps in a new updater executable.
#include <stdexcept>
#include <string>

// The Windows batch text for the executable `name` in `folder` (with its trailing "\"), both already
// in the bytes that the command interpreter reads. A "%" is doubled, so that it is not expanded.
std::string BuildSelfReplaceBatch(const std::string& folder, const std::string& name);
// Thrown when the script cannot name the executable's folder or name as the file system knows them.
class SelfReplaceUnnamed : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
// The batch for the executable at the cp936 path `exePath`, its folder and name written as the
// platform's script names them; throws SelfReplaceUnnamed when they cannot be.
std::string SelfReplaceBatchFor(const std::string& exePath);
// The POSIX shell script with the same steps, bounded, restoring the old executable from
// "UpdateTmp\QZ_Update.exe" when the bound is reached. The processes that it ends are those that
// termination by name finds for the executable as it is built: this user's processes of that very file.
std::string BuildSelfReplaceScript(const std::string& exePath);
// Writes the script of the platform (the batch, or the POSIX script) for the running executable as
// AppDir + "QZ_Update.bat"; starts nothing. Throws SelfReplaceUnnamed when the script cannot name the
// executable (nothing is written then), another exception when it cannot be written (what stands at
// the name stays when it cannot be replaced; a half-written file is removed).
void WriteSelfReplace();
// Starts the written script detached, after a short pause; throws when it cannot be started.
void StartSelfReplace();
