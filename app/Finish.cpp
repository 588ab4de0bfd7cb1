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
#include "platform/IniFile.h"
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

        // A self-update counts as done only once its batch is written: one that cannot run must not
        // log success nor stamp "Self", which would hold off the next try for hours. Its downloaded
        // file is removed with the failed run's temporary files; the next check fetches it again.
        if (UpdateOk && SelfUpdate) {
            try {
                WriteSelfReplace();
            } catch (const SelfReplaceUnnamed&) {
                WriteLog(t.SelfPathUnnamed);
                UpdateOk = false;
            } catch (...) {
                UpdateOk = false;
                error = std::current_exception();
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
        if (!error) error = std::current_exception();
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
                try {
                    StartSelfReplace();
                } catch (...) {
                    // Success was logged before the start, since the batch ends this program at once.
                    // A batch that the system refuses to run (a policy against scripts) makes the run a
                    // failed one after all: said in the log, its stamp emptied so that it holds off no
                    // retry, nothing of it left behind.
                    WriteLog(Txt().Failed);
                    platform::IniFile(AppDir + "update_temp.ini").WriteString("TimeInf", "Self", "");
                    DeleteFile(AppDir + "QZ_Update.bat");
                    DeleteTempFiles();
                    throw;
                }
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
