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
#include "platform/ProgramImage.h"
#include "platform/SystemError.h"

using namespace platform;

namespace {

// Why the downloaded updater is no program that this system starts, as the log says it before its path;
// empty when it is one. Swapped in, it would never start again, and no update would ever come after it.
std::string WhyNoProgramHere(const ProgramFit& fit) {
    const AppTexts& t = Txt();
    switch (fit.fault) {
    case ProgramFault::None:
        return {};
    case ProgramFault::Unreadable:
        return t.SelfUnreadableHead + SystemErrorText(fit.error) + t.SelfUnreadableTail;
    case ProgramFault::NotAProgram:
        return t.SelfNotAProgram;
    case ProgramFault::OtherMachine:
        break;
    }
    std::string runs;
    for (const auto& machine : fit.runs)
        runs += (runs.empty() ? "" : t.ListMark) + machine;
    return t.SelfOtherMachineHead + fit.machine + t.SelfOtherMachineMiddle + runs + t.SelfOtherMachineTail;
}

// Readies a self-update: the batch, and the copy of the running updater that the batch puts back when
// it cannot swap. False, having logged why, when the self-update cannot run; nothing of it is left then.
bool PrepareSelfReplace() {
    const AppTexts& t = Txt();
    const std::string fresh = AppDir + SelfExeName + ".tmp";
    if (const std::string why = WhyNoProgramHere(CheckProgramFitsHere(fresh)); !why.empty()) {
        WriteLog(why + fresh);
        return false;
    }
    const std::string batch = AppDir + "QZ_Update.bat";
    if (!ScriptStartable(batch)) {
        WriteLog(t.SelfNetworkPercent + batch);
        return false;
    }
    try {
        WriteSelfReplace();
    } catch (const SelfReplaceUnnamed&) {
        WriteLog(t.SelfPathUnnamed + batch);
        return false;
    } catch (...) {
        WriteLog(t.SelfBatchNotWritten + batch);
        return false;
    }
    // The fallback must be the updater that runs: an earlier copy goes first, whatever its marks.
    const std::string copy = AppDir + "UpdateTmp\\" + SelfExeName;
    if (!DirectoryExists(AppDir + "UpdateTmp"))
        ForceDirectories(AppDir + "UpdateTmp");
    if (FileExists(copy))
        DeleteFileOverReadOnly(copy);
    if (!CopyFile(AppDir + SelfExeName, copy)) {
        WriteLog(t.SelfCopyHead + copy + t.SelfCopyTail + batch);
        DeleteFile(batch);
        return false;
    }
    return true;
}

} // namespace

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

        // A self-update counts as done only once its batch and fallback are in place. Its download is
        // removed with a failed run's temporary files.
        if (UpdateOk && SelfUpdate && !PrepareSelfReplace())
            UpdateOk = false;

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
            if (SelfUpdate)
                NoteFailedSelfUpdate();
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
                try {
                    // The next start looks for what the batch leaves when it cannot swap. A file that
                    // cannot be written must not keep the batch from its turn.
                    try {
                        WriteSelfHandedOver(true);
                    } catch (...) {
                    }
                    StartSelfReplace();
                } catch (...) {
                    // Success was logged before the start, since the batch ends this program at once.
                    // A batch that the system refuses to run (a policy against scripts) makes the run a
                    // failed one after all, said in the log. Nothing of it is left behind.
                    const std::string batch = AppDir + "QZ_Update.bat";
                    WriteLog(Txt().SelfBatchNotStarted + batch);
                    WriteLog(Txt().Failed);
                    UpdateOk = false;
                    DeleteFile(batch);
                    DeleteTempFiles();
                    NoteFailedSelfUpdate();
                    WriteSelfHandedOver(false);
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
