// Page buttons and animations: check, close and done buttons, dragging, the growing dots.
#include "app/TFMain.h"

#include "app/Texts.h"
#include "engine/Log.h"
#include "engine/Settings.h"
#include "platform/Process.h"

using namespace platform;

void TFMain::Btn_UpdateClick(Object* /*Sender*/) {
    if (!FCanCheck) return; // a check is running
    tmr_font.SetEnabled(true);
    if (IsSelfOpen) {
        // Opened from the popup: the check has filled the list already.
        RzPageControl1.SetActivePage(&RzTab_Dec);
        tmr_thread.SetEnabled(true);
        return;
    }
    // Manual mode: every press is a fresh run, also after a failed check.
    SelfUpdate = false;
    UpdateOk = true;
    FDownIndex = 0;
    if (UpdateList) UpdateList->clear();
    Label12.SetCaption(Txt().CheckingDots3);
    RunCheck();
}

void TFMain::RzBmpButton1Click(Object* /*Sender*/) {
    StopUpdate = true;
    WriteTimeStamp("Client");
    Close();
}

void TFMain::RzBmpButton3Click(Object* /*Sender*/) {
    // The box runs its own loop: downloads go on meanwhile, so FDownIndex is read after the answer.
    if (MessageDlg(Txt().AskCancel, MsgDlgType::Confirmation, DialogButtons::YesNo) != IDYES_ANSWER) return;
    if (FTrayShown == 1 && FTrayData) NotifyTrayIcon(TrayCommand::Delete, *FTrayData);
    WriteLog(Txt().Cancelled);
    WriteTimeStamp("Client");
    if (FDownIndex <= 0) {
        Close(); // nothing downloaded: the managed program was never closed, so nothing to start
        return;
    }
    // The scheduler's next tick finishes the run as a failure and closes the window.
    UpdateOk = false;
    StopUpdate = true;
}

void TFMain::Btn_CloseClick(Object* /*Sender*/) {
    if (!ExeFileName.empty() && !SelfUpdate) ShellOpen(AppDir + ExeFileName); // a failed start goes unnoticed
    Close();
}

void TFMain::img1MouseDown(Object* /*Sender*/, MouseButton /*Button*/, unsigned /*Shift*/, int /*X*/,
                           int /*Y*/) {
    StartDrag();
}

void TFMain::tmr_fontTimer(Object* /*Sender*/) {
    if (!Visible()) return;
    const AppTexts& t = Txt();
    TabSheet* page = RzPageControl1.ActivePage();
    if (page == &RzTab_Update) {
        const std::string now = Label12.Caption();
        if (now == t.Checking + ".")
            Label12.SetCaption(t.Checking + "..");
        else if (now == t.Checking + "..")
            Label12.SetCaption(t.Checking + "...");
        else
            Label12.SetCaption(t.Checking + ".");
    } else if (page == &RzTab_Dec) {
        const std::string now = lbl1.Caption();
        if (now == t.Dot)
            lbl1.SetCaption(t.Dot + t.Dot);
        else if (now == t.Dot + t.Dot)
            lbl1.SetCaption(t.Dot + t.Dot + t.Dot);
        else
            lbl1.SetCaption(t.Dot);
    }
}
