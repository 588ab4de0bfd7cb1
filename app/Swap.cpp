// Swap-in and rollback: ApplyFiles, RollbackFiles, DeleteTempFiles.
#include "app/TFMain.h"

#include <stdexcept>
#include <string>

#include "app/Texts.h"
#include "engine/Log.h"
#include "platform/DateTime.h"
#include "platform/Files.h"
#include "platform/Gui.h"

using namespace platform;

namespace {

// "Old_" + the file name, in the target's own folder.
std::string BackupPath(const std::string& key) { return AppDir + FolderPart(key) + "Old_" + FileNamePart(key); }

class SwapFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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
            const std::string target = AppDir + key;
            const std::string temp = target + ".tmp";
            const std::string backup = BackupPath(key);
            // Every rename is checked: a target is only ever replaced by a new file that really took
            // its name, and an old file moved aside comes back at once when that fails.
            PrepareReplacement(temp, target);
            bool movedAside = false;
            if (FileExists(target)) {
                if (FileExists(backup))
                    DeleteFile(backup); // one that stays makes the rename below fail
                if (!MoveFile(target, backup))
                    throw SwapFailed("cannot move " + target);
                movedAside = true;
            }
            if (!MoveFile(temp, target)) {
                if (movedAside && !MoveFile(backup, target))
                    WriteLog(target + t.RestoreFailed); // the old file is still there, as its backup
                throw SwapFailed("cannot move " + temp);
            }
            FMovedList->push_back(key);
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
    // that new file and never an old one.
    const TStringList moved = *FMovedList;
    for (const std::string& key : moved) {
        Application::ProcessMessages();
        platform::Sleep(1);
        const std::string target = AppDir + key;
        try {
            if (FileExists(target)) {
                if (!DeleteFile(target))
                    throw SwapFailed("cannot delete " + target);
                const std::string backup = BackupPath(key);
                if (FileExists(backup) && !MoveFile(backup, target))
                    throw SwapFailed("cannot restore " + target);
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
    for (std::size_t i = 0; i < count; ++i) {
        try {
            Application::ProcessMessages();
            platform::Sleep(1);
            if (UpdateList && i < UpdateList->size())
                DeleteFile(AppDir + (*UpdateList)[i] + ".tmp");
        } catch (...) {
            // Removal is best effort.
        }
    }
}
