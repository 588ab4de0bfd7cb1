// Download scheduler: the tmr_thread tick and the start of one download.
#include "app/TFMain.h"

#include <exception>

#include "app/Texts.h"
#include "engine/DownThread.h"
#include "engine/Log.h"
#include "engine/ManifestKeys.h"
#include "engine/Settings.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Text.h"

using namespace platform;

namespace {

constexpr int32_t kMaxActiveDownloads = 5;

} // namespace

void TFMain::tmr_threadTimer(Object* /*Sender*/) {
    try {
        if (!UpdateList) {
            // The window has closed and freed the list: there is no run left to drive.
            tmr_thread.SetEnabled(false);
            return;
        }
        if (StopUpdate) {
            FinishUpdate();
            return;
        }
        const int32_t count = static_cast<int32_t>(UpdateList->size());
        if (ActiveDownloads < kMaxActiveDownloads && FDownIndex < count) {
            StartDownload((*UpdateList)[static_cast<std::size_t>(FDownIndex)]);
            ++FDownIndex;
        }
        RzProgressBar1.SetPartsComplete(DoneDownloads);
        if (count == DoneDownloads)
            FinishUpdate();
    } catch (const std::exception& e) {
        ShowException(e.what());
    } catch (...) {
        ShowException("Unknown error");
    }
}

void TFMain::StartDownload(const std::string& Key) {
    try {
        const std::string url = BaseUrl + BackslashesToSlashes(Key);
        // The folder, the target and its ".tmp" file as they exist, in whatever capitals.
        const EntryPaths paths = PathsOfEntry(Key);
        const std::string& folder = paths.folder;
        if (!folder.empty() && !DirectoryExists(folder) && !ForceDirectories(folder)) {
            WriteLog(Txt().FolderFailed);
            UpdateOk = false;
            StopUpdate = true;
            return;
        }
        const std::string& temp = paths.temp;
        // A file that stays makes the worker's save fail; a swap that was cut short may have left it
        // with the read-only mark of the file it was to replace.
        if (FileExists(temp))
            DeleteFileOverReadOnly(temp);
        const std::string expected = IniFile(AppDir + "SerValueMD5.ini").ReadString("FileMD5Value", Key, "");
        DownThread::Create(url, temp, expected);
    } catch (...) {
        UpdateOk = false;
        StopUpdate = true;
    }
}
