#pragma once
// The main window: four pages without visible tabs (check, download, settings, done), the timers that
// drive a run, the tray icon's menu, and the handlers of every control.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "engine/Shared.h"
#include "platform/Gui.h"

// The tray icon's callback message.
inline constexpr unsigned WM_TRAYICON = platform::WM_USER_BASE + 200; // 0x4C8

class TFMain : public platform::Form {
  public:
    // appDir: the folder the run works in, with a trailing backslash; empty takes the running
    // executable's folder. The set-up (FormCreate) runs before the constructor returns.
    explicit TFMain(std::string appDir = {});
    ~TFMain() override;

    // ---- pages and controls ----
    platform::PageControl RzPageControl1;

    platform::TabSheet RzTab_Update;
    platform::Image img1;
    platform::Label Label13;
    platform::BmpButton RzBmpButton1;
    platform::Image img2;
    platform::Label Label12;
    platform::Label Label11;
    platform::Label LabelMax;
    platform::Label Label10;
    platform::Label LabelCurrent;
    platform::SpeedButton Btn_Update;
    platform::Label LabelSet;

    platform::TabSheet RzTab_Dec;
    platform::Image img4;
    platform::Label Label15;
    platform::BmpButton RzBmpButton3;
    platform::Label Label16;
    platform::Label lbl1;
    platform::ProgressBar RzProgressBar1;
    platform::SpeedButton Btn_Back;

    platform::TabSheet RzTab_Set;
    platform::Image img3;
    platform::Label Label14;
    platform::BmpButton RzBmpButton2;
    platform::PageControl RzPageControl2;
    platform::TabSheet TabSheet5;
    platform::Label Label4;
    platform::Edit EdtIP;
    platform::Label Label3;
    platform::Edit EdtPort;
    platform::Label Label5;
    platform::Edit EdtPath;
    platform::TabSheet TabSheet6;
    platform::CheckBox RB_Proxy;
    platform::Label Label6;
    platform::Edit Edt_ProxyIP;
    platform::Label Label7;
    platform::Edit Edt_ProxyPort;
    platform::Label Label8;
    platform::Edit Edt_ProxyUser;
    platform::Label Label9;
    platform::Edit Edt_ProxyPWD;
    platform::CheckBox RB_QuiteUpdate;
    platform::SpeedButton SpeedButton1;
    platform::SpeedButton Btn_Save;

    platform::TabSheet RzTab_Note;
    platform::Image img5;
    platform::Label Label17;
    platform::BmpButton RzBmpButton4;
    platform::Image img6;
    platform::Label Label18;
    platform::Label Label19;
    platform::Label LabelNow;
    platform::SpeedButton Btn_Close;

    // ---- components without a place on a page ----
    platform::Timer tmr_main;
    platform::Timer tmr_form;
    platform::Timer tmr_thread;
    platform::Timer tmr_font;
    platform::PopupMenu popupmenu1;
    platform::MenuItem N1;

    // ---- declared fields ----
    int32_t FDownIndex = 0;
    std::unique_ptr<platform::TrayIconData> FTrayData; // none until the icon is first added
    int32_t FTrayShown = 0;
    std::unique_ptr<TStringList> FMovedList;
    // For each entry of FMovedList: whether its new file replaced an old one, which the rollback must
    // find in its backup before it removes the new file.
    std::vector<bool> FMovedOverOld;
    bool FCanCheck = true;

    // ---- start-up and close ----
    void FormCreate(platform::Object* Sender);
    void FormClose(platform::Object* Sender, platform::CloseAction& Action);
    void tmr_mainTimer(platform::Object* Sender);
    void CheckOnStartup();
    void SetLabelColors();

    // ---- time stamps ----
    void WriteTimeStamp(const std::string& Key);
    bool IsStampExpired(const std::string& Stamp);
    // A self-update that failed, for whatever reason: stamped "Self", so that the updater tries itself no
    // more often than the stamp allows, and noted, so that the rest of a release has the next turn.
    void NoteFailedSelfUpdate();

    // ---- check run ----
    void RunCheck();
    void FilterSelfEntry(bool KeepOnly);

    // ---- download scheduler ----
    void tmr_threadTimer(platform::Object* Sender);
    void StartDownload(const std::string& Key);

    // ---- swap-in and rollback ----
    void ApplyFiles();
    void RollbackFiles();
    void DeleteTempFiles();

    // ---- finish of a run ----
    void FinishUpdate();
    void AfterUpdate();

    // ---- popup slide and tray icon ----
    void tmr_formTimer(platform::Object* Sender);
    void ShowTrayIcon();
    void WMTrayIcon(platform::Message& Message);
    void Btn_BackClick(platform::Object* Sender);

    // ---- page buttons and animations ----
    void Btn_UpdateClick(platform::Object* Sender);
    void RzBmpButton1Click(platform::Object* Sender);
    void RzBmpButton3Click(platform::Object* Sender);
    void Btn_CloseClick(platform::Object* Sender);
    void img1MouseDown(platform::Object* Sender, platform::MouseButton Button, unsigned Shift, int X, int Y);
    void tmr_fontTimer(platform::Object* Sender);

    // ---- settings page ----
    void LabelSetClick(platform::Object* Sender);
    void RB_ProxyClick(platform::Object* Sender);
    void EdtPortKeyPress(platform::Object* Sender, char& Key);
    void Btn_SaveClick(platform::Object* Sender);
    void RzBmpButton2Click(platform::Object* Sender);
    void Label1Click(platform::Object* Sender);

  private:
    void BuildFrame();
    void BindEvents();
    std::string FAppDirSource; // empty: the executable's folder
};

// The main window from its creation on.
extern TFMain* FMain;

// Thickness of the taskbar in pixels (0 when it lies at the top or the left).
int GetTaskbarSize();
// Whether the desktop has a tray, so that the tray icon can stand for a hidden main window.
bool TrayIconCanStandForTheWindow();
// Settings held for the run -> the settings page's controls.
void FillSettingsPage();
// The four proxy edits follow RB_Proxy.
void UpdateProxyFields();
