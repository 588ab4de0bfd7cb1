// Popup slide and tray icon: tmr_formTimer, GetTaskbarSize, ShowTrayIcon, WMTrayIcon, Btn_BackClick.
#include "app/TFMain.h"

#include <exception>

#include "app/Pictures.h"
#include "app/TFInit.h"
#include "app/Texts.h"

using namespace platform;

void TFMain::tmr_formTimer(Object* /*Sender*/) {
    try {
        if (!FInit) {
            tmr_form.SetEnabled(false);
            return;
        }
        // The hidden popup keeps moving too, until it has passed its resting line.
        FInit->SetTop(FInit->Top() - 20);
        const int restingLine = Screen::Height() - FInit->Height() - GetTaskbarSize();
        if (FInit->Top() < restingLine)
            tmr_form.SetEnabled(false);
    } catch (const std::exception& e) {
        ShowException(e.what());
    } catch (...) {
        ShowException("Unknown error");
    }
}

int GetTaskbarSize() {
    const Rect work = GetWorkArea();
    if (Screen::Height() != work.Bottom)
        return Screen::Height() - work.Bottom; // at the bottom: its height
    return Screen::Width() - work.Right;        // at the right: its width; 0 at the top or the left
}

void TFMain::ShowTrayIcon() {
    try {
        if (!FTrayData)
            FTrayData = std::make_unique<TrayIconData>();
        *FTrayData = TrayIconData{};
        FTrayData->Wnd = this;
        FTrayData->ID = 0;
        FTrayData->Flags = NIF_MESSAGE_FLAG | NIF_ICON_FLAG | NIF_TIP_FLAG;
        FTrayData->CallbackMessage = WM_TRAYICON;
        FTrayData->IconPng = std::string(Picture("mainicon"));
        FTrayData->Tip = Txt().TrayTip;
        NotifyTrayIcon(TrayCommand::Add, *FTrayData);
        FTrayShown = 1;
        if (FInit)
            FInit->SetVisible(false);
    } catch (...) {
        // Nothing is reported; the steps done stay done.
    }
}

void TFMain::WMTrayIcon(Message& Message) {
    switch (Message.LParam) {
    case WM_RBUTTONUP_MSG: {
        const Point at = GetCursorPos();
        Application::BringToForeground();
        Application::ProcessMessages();
        popupmenu1.Popup(at.X, at.Y);
        break;
    }
    case WM_LBUTTONDOWN_MSG:
        if (FTrayData)
            NotifyTrayIcon(TrayCommand::Delete, *FTrayData);
        SetVisible(true);
        break;
    default:
        break; // moves, releases, double clicks, the middle button
    }
}

bool TrayIconCanStandForTheWindow() {
    return CurrentTrayState().Available;
}

void TFMain::Btn_BackClick(Object* /*Sender*/) {
    ShowTrayIcon();
    // Without a tray there would be no way back to a hidden window until the run's end.
    if (TrayIconCanStandForTheWindow())
        SetVisible(false);
}
