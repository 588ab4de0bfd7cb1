// Finish of a run: FinishUpdate and AfterUpdate.
#include "app/TFMain.h"

#include <exception>
#include <string>

#include "app/Texts.h"
#include "engine/DownThread.h"
#include "engine/Log.h"
#include "engine/ProcessKill.h"
#include "engine/SelfReplace.h"
#include "engine/Settings.h"
#include "platform/DateTime.h"
#include "platform/Files.h"
#include "platform/Gui.h"
#include "platform/Process.h"

using namespace platform;

void TFMain::FinishUpdate() {
    const AppTexts& t = Txt();
    std::exception_ptr error;
    try {
        tmr_thread.SetEnabled(false);
        tmr_font.SetEnabled(false);
        WriteLog(t.DownloadedHead + std::to_string(DoneDownloads) + t.FilesTail);

        const int32_t count = UpdateList ? static_cast<int32_t>(UpdateList->size()) : -1;
        if (count == DoneDownloads && !SelfUpdate) {
            const int answer = ShowMessageBox(this, t.Confirm, t.ConfirmCaption, MB_ICONQUESTION_FLAG | MB_YESNO_FLAG);
            if (answer == IDYES_ANSWER) {
                if (!ExeFileName.empty())
                    KillProcessByName(ExeFileName);
                // A log-off in the middle would leave the folder half swapped.
                const SessionEndBlock swapping(*this, t.Swapping);
                ApplyFiles();
            } else {
                WriteLog(t.Cancelled);
                UpdateOk = false;
            }
        }

        if (UpdateOk) {
            WriteLog(t.Succeeded);
            WriteTimeStamp(SelfUpdate ? "Self" : "Client");
        } else {
            {
                const SessionEndBlock swapping(*this, t.Swapping);
                RollbackFiles();
            }
            DeleteTempFiles();
            WriteLog(t.Failed);
        }

        if (FTrayShown == 1 && FTrayData)
            NotifyTrayIcon(TrayCommand::Delete, *FTrayData);
        if (!Visible() && !QuiteUpdate && !SelfUpdate)
            SetVisible(true);
    } catch (...) {
        error = std::current_exception();
    }
    AfterUpdate();
    if (error)
        std::rethrow_exception(error);
}

void TFMain::AfterUpdate() {
    std::exception_ptr error;
    try {
        if (UpdateOk) {
            // The post-update file: only a plain file under the application folder, started without a
            // shell, so that nothing in its name can become a command.
            const std::string post = AppDir + JBFileName;
            if (!JBFileName.empty() && !IsUnsafeRelativeName(JBFileName) && FileExists(post))
                StartProgram(post, true);

            if (SelfUpdate) {
                SetVisible(false);
                if (!DirectoryExists(AppDir + "UpdateTmp"))
                    ForceDirectories(AppDir + "UpdateTmp");
                CopyFile(AppDir + SelfExeName, AppDir + "UpdateTmp\\" + SelfExeName);
                StartSelfReplace();
            } else {
                RzPageControl1.SetActivePage(&RzTab_Note);
                SetVisible(true);
                Repaint();
                platform::Sleep(2000);
            }
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (!ExeFileName.empty() && !SelfUpdate)
        ShellOpen(AppDir + ExeFileName);
    Close();
    if (error)
        std::rethrow_exception(error);
}
