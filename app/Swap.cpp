// Swap-in and rollback: ApplyFiles, RollbackFiles, DeleteTempFiles.
#include "app/TFMain.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "app/Texts.h"
#include "engine/Log.h"
#include "engine/ManifestKeys.h"
#include "platform/DateTime.h"
#include "platform/Files.h"
#include "platform/Gui.h"

using namespace platform;

namespace {

class SwapFailed : public std::runtime_error {
public:
    SwapFailed(const std::string& what, std::string file = {}) : std::runtime_error(what), file(std::move(file)) {}
    std::string file; // the file that could not be moved, when there is one
};

} // namespace

void TFMain::ApplyFiles() {
    const AppTexts& t = Txt();
    const std::size_t count = UpdateList ? UpdateList->size() : 0;
    for (std::size_t i = 0; i < count; ++i) {
        try {
            Application::ProcessMessages();
            platform::Sleep(10);
            if (!UpdateList || !FMovedList)
                throw SwapFailed("the window has closed");
            const std::string key = UpdateList->at(i);
            if (IsSelfEntry(key))
                continue; // the replacing script's business, never moved here
            const EntryPaths paths = PathsOfEntry(key);
            const std::string& target = paths.target;
            const std::string& temp = paths.temp;
            const std::string& backup = paths.backup;
            // Every rename is checked: a target is only ever replaced by a new file that really took
            // its name, and an old file moved aside comes back at once when that fails. The new file
            // takes the old one's rights or attributes, a read-only mark among them.
            PrepareReplacement(temp, target);
            bool movedAside = false;
            if (FileExists(target)) {
                if (FileExists(backup))
                    DeleteFileOverReadOnly(backup); // one that stays makes the rename below fail
                if (!MoveFile(target, backup))
                    throw SwapFailed("cannot move " + target, target);
                movedAside = true;
            }
            if (!MoveFile(temp, target)) {
                if (movedAside && !MoveFile(backup, target))
                    WriteLog(target + t.RestoreFailed); // the old file is still there, as its backup
                throw SwapFailed("cannot move " + temp, temp);
            }
            FMovedList->push_back(key);
            FMovedOverOld.push_back(movedAside);
        } catch (const SwapFailed& e) {
            if (!e.file.empty())
                WriteLog(e.file + t.MoveFailed);
            UpdateOk = false;
            break;
        } catch (...) {
            UpdateOk = false;
            break;
        }
    }
    if (!UpdateOk)
        WriteLog(t.MoveFailed);
    if (FMovedList && !FMovedList->empty())
        WriteLog(t.UpdatedHead + std::to_string(FMovedList->size()) + t.FilesTail);
}

void TFMain::RollbackFiles() {
    if (!FMovedList || FMovedList->empty())
        return;
    const AppTexts& t = Txt();
    int restored = 0;
    // Only entries whose new file took the target's name are listed, so deleting the target removes
    // that new file and never an old one. A replaced file is counted only once its backup is back in
    // its place; with the backup gone, the new file stays rather than nothing.
    const TStringList moved = *FMovedList;
    const std::vector<bool> overOld = FMovedOverOld;
    const FineTimer fine; // the pauses of 1 ms, and no longer than the loop
    for (std::size_t i = 0; i < moved.size(); ++i) {
        Application::ProcessMessages();
        platform::Sleep(1);
        const EntryPaths paths = PathsOfEntry(moved[i]);
        const std::string& target = paths.target;
        try {
            if (FileExists(target)) {
                const bool hasBackup = FileExists(paths.backup);
                if (i < overOld.size() && overOld[i] && !hasBackup)
                    throw SwapFailed("no backup of " + target);
                // With no old file replaced, a backup of an earlier run comes back all the same. It takes
                // the new file's place in one move, which leaves the new file where it fails: deleting
                // that first would leave the name empty whenever the backup then cannot take it, for
                // good where the delete is only marked while another program holds the file.
                if (hasBackup) {
                    if (!MoveFileOver(paths.backup, target))
                        throw SwapFailed("cannot restore " + target);
                } else if (!DeleteFileOverReadOnly(target)) {
                    throw SwapFailed("cannot delete " + target);
                }
                ++restored;
            }
        } catch (...) {
            WriteLog(target + t.RestoreFailed);
        }
    }
    WriteLog(t.RestoredHead + std::to_string(restored) + t.FilesTail);
}

void TFMain::DeleteTempFiles() {
    const std::size_t count = UpdateList ? UpdateList->size() : 0;
    const FineTimer fine; // the pauses of 1 ms, and no longer than the loop
    for (std::size_t i = 0; i < count; ++i) {
        try {
            Application::ProcessMessages();
            platform::Sleep(1);
            if (UpdateList && i < UpdateList->size())
                DeleteFileOverReadOnly(PathsOfEntry((*UpdateList)[i]).temp);
        } catch (...) {
            // Removal is best effort.
        }
    }
}
