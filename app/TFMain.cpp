// Main window: its frame, set-up, start timer, mode dispatch and close.
#include "app/TFMain.h"

#include "app/Pictures.h"
#include "app/Texts.h"
#include "engine/CheckUpThread.h"
#include "engine/Log.h"
#include "engine/ProcessKill.h"
#include "engine/Settings.h"
#include "platform/Files.h"
#include "platform/SystemError.h"

#include <stdexcept>

using namespace platform;

// Set by the first TFMain to be constructed and cleared by its destructor. Code outside the class,
// such as the popup's handlers, tests it for null before use.
TFMain* FMain = nullptr;

namespace {

// Returns a fresh font by value, so a caller can change its copy, as BuildFrame does with the
// underlined link. The size is a height in pixels, not points.
platform::Font SongFont(int px, bool bold = false, TColor color = clWindowText) {
    platform::Font f;
    f.Name = Txt().SongTi;
    f.PixelHeight = px;
    f.Bold = bold;
    f.Color = color;
    return f;
}

// Gives a position but no width or height, so a longer caption has to fit the space left beside
// it.
void PlaceLabel(Label& l, int left, int top, const std::string& caption, const platform::Font& font) {
    l.SetLeft(left);
    l.SetTop(top);
    l.SetFont(font);
    l.SetCaption(caption);
    l.SetTransparent(true);
}

// What became of the last self-update. A new updater still beside the old one after a batch was given
// it: the batch could not put it in place, whatever the run logged. It is said once, with whether the
// leftover could be removed, and the try counts as failed, so that the rest of the release has the next
// turn. A leftover found without a batch since has been reported already (or was never handed over): it
// is removed where it can be, said only when it goes.
void TakeStockOfTheLastSelfUpdate() {
    const AppTexts& t = Txt();
    // Read before it is cleared below, because the answer decides further down whether a leftover
    // is news or was already reported.
    const bool handedOver = ReadSelfHandedOver();
    if (handedOver) {
        // Cleared even when no leftover exists, so one handover is judged at one start only.
        WriteSelfHandedOver(false);
        // Most likely the batch started this updater, the new one or the old one again. Where the
        // command interpreter cannot work in the application folder (a network path) it works in the
        // Windows folder, and so would this updater and every program it starts without a folder of its
        // own, the managed program among them.
        SetWorkingFolder(AppDir);
    }
    // AppDir ends with a backslash, so names are appended to it directly.
    const std::string left = AppDir + SelfExeName + ".tmp";
    // No leftover means there is nothing to report. After a handover the flag is already cleared
    // and the working folder set by this point.
    if (!FileExists(left)) return;
    const bool removed = DeleteFileOverReadOnly(left);
    // The error code is fetched straight after the failed delete, before the calls below can make
    // system calls of their own and overwrite it.
    const int error = removed ? 0 : LastSystemError();
    if (handedOver) {
        WriteSelfFailed(true);
        WriteRestHadTurn(false);
        WriteLog(removed ? t.SelfNotReplaced + left
                         : t.SelfNotReplacedKept + left + t.ReasonOpen + SystemErrorText(error) + t.ReasonClose);
    } else if (removed) {
        WriteLog(t.SelfLeftoverRemoved + left);
    }
}

void PlaceTitle(Label& l, const std::string& caption) {
    PlaceLabel(l, 12, 9, caption, SongFont(12, false, clWhite));
}

// The picture has the size of the client area, 374 by 274, and so covers its whole page. Mouse
// presses on the empty parts therefore reach the image, which is why BindEvents hooks the images.
// A new window size has to be changed here, in SetClientSize and in the page control's bounds.
void PlaceBackground(Image& img) {
    img.SetBounds(0, 0, 374, 274);
    img.SetStretch(true);
    img.SetTransparent(true);
    img.SetPicture(Picture("background"));
}

void PlaceCloseButton(BmpButton& b, int left, int top) {
    b.SetBounds(left, top, 9, 9);
    b.SetBitmaps(Picture("close_up"), Picture("close_down"));
}

void PlaceButton(SpeedButton& b, int left, int top, const char* picture) {
    b.SetBounds(left, top, 93, 34);
    b.SetGlyph(Picture(picture));
}

// The label sits 4 pixels below the top of its edit so that the two texts line up: EdtPort at top
// 55 gets its label at 59. The edit runs from 108 to 273, inside the 312 pixel wide inner page
// control.
void PlaceEdit(Label& label, Edit& edit, int top, int height, const std::string& caption) {
    PlaceLabel(label, 34, top + 4, caption, SongFont(12));
    edit.SetBounds(108, top, 165, height);
    edit.SetFont(SongFont(12));
}

} // namespace

// Each control is given its parent here, so a parent must be built first. C++ initialises members
// in the order of their declaration in the class, not of this list, so a page control must stay
// declared before its pages, and a page before its controls. FAppDirSource is filled before the
// body runs, in time for FormCreate to read it.
TFMain::TFMain(std::string appDir)
    : Form("FMain", "TFMain"), RzPageControl1(*this, "RzPageControl1", false),
      RzTab_Update(RzPageControl1, "RzTab_Update"), img1(RzTab_Update, "img1"),
      Label13(RzTab_Update, "Label13"), RzBmpButton1(RzTab_Update, "RzBmpButton1"),
      img2(RzTab_Update, "img2"), Label12(RzTab_Update, "Label12"), Label11(RzTab_Update, "Label11"),
      LabelMax(RzTab_Update, "LabelMax"), Label10(RzTab_Update, "Label10"),
      LabelCurrent(RzTab_Update, "LabelCurrent"), Btn_Update(RzTab_Update, "Btn_Update"),
      LabelSet(RzTab_Update, "LabelSet"), RzTab_Dec(RzPageControl1, "RzTab_Dec"), img4(RzTab_Dec, "img4"),
      Label15(RzTab_Dec, "Label15"), RzBmpButton3(RzTab_Dec, "RzBmpButton3"), Label16(RzTab_Dec, "Label16"),
      lbl1(RzTab_Dec, "lbl1"), RzProgressBar1(RzTab_Dec, "RzProgressBar1"), Btn_Back(RzTab_Dec, "Btn_Back"),
      RzTab_Set(RzPageControl1, "RzTab_Set"), img3(RzTab_Set, "img3"), Label14(RzTab_Set, "Label14"),
      RzBmpButton2(RzTab_Set, "RzBmpButton2"), RzPageControl2(RzTab_Set, "RzPageControl2", true),
      TabSheet5(RzPageControl2, "TabSheet5"), Label4(TabSheet5, "Label4"), EdtIP(TabSheet5, "EdtIP"),
      Label3(TabSheet5, "Label3"), EdtPort(TabSheet5, "EdtPort"), Label5(TabSheet5, "Label5"),
      EdtPath(TabSheet5, "EdtPath"), TabSheet6(RzPageControl2, "TabSheet6"), RB_Proxy(TabSheet6, "RB_Proxy"),
      Label6(TabSheet6, "Label6"), Edt_ProxyIP(TabSheet6, "Edt_ProxyIP"), Label7(TabSheet6, "Label7"),
      Edt_ProxyPort(TabSheet6, "Edt_ProxyPort"), Label8(TabSheet6, "Label8"),
      Edt_ProxyUser(TabSheet6, "Edt_ProxyUser"), Label9(TabSheet6, "Label9"),
      Edt_ProxyPWD(TabSheet6, "Edt_ProxyPWD"), RB_QuiteUpdate(RzTab_Set, "RB_QuiteUpdate"),
      SpeedButton1(RzTab_Set, "SpeedButton1"), Btn_Save(RzTab_Set, "Btn_Save"),
      RzTab_Note(RzPageControl1, "RzTab_Note"), img5(RzTab_Note, "img5"), Label17(RzTab_Note, "Label17"),
      RzBmpButton4(RzTab_Note, "RzBmpButton4"), img6(RzTab_Note, "img6"), Label18(RzTab_Note, "Label18"),
      Label19(RzTab_Note, "Label19"), LabelNow(RzTab_Note, "LabelNow"), Btn_Close(RzTab_Note, "Btn_Close"),
      tmr_main(this, "tmr_main"), tmr_form(this, "tmr_form"), tmr_thread(this, "tmr_thread"),
      tmr_font(this, "tmr_font"), popupmenu1(this, "popupmenu1"), N1(this, "N1", Txt().Exit),
      FAppDirSource(std::move(appDir)) {
    // A second window leaves the pointer with the first. It is set ahead of DoCreate so that
    // whatever the set-up calls can already reach this window through FMain.
    if (FMain == nullptr) FMain = this;
    // The order of these three calls matters. BuildFrame sets its values while no handler is
    // bound, so none of them can run on a half-built window, and OnCreate has to be bound before
    // DoCreate or FormCreate would not run.
    BuildFrame();
    BindEvents();
    DoCreate();
}

TFMain::~TFMain() {
    // Only the window that FMain points to clears it, so the end of a second window does not cut
    // off the first.
    if (FMain == this) FMain = nullptr;
}

void TFMain::BuildFrame() {
    const AppTexts& t = Txt();
    SetCaption(t.Caption);
    SetClientSize(374, 274);
    SetColor(clBtnFace);
    SetPosition(FormPosition::DesktopCenter);

    RzPageControl1.SetBounds(0, 0, 374, 274);
    RzPageControl1.SetColor(clBtnFace);
    RzPageControl1.SetTransparent(true);
    RzTab_Update.SetCaption(t.PageUpdate);
    RzTab_Dec.SetCaption(t.PageDec);
    RzTab_Set.SetCaption(t.PageSet);
    RzTab_Note.SetCaption(t.PageNote);
    RzPageControl1.SetActivePage(&RzTab_Update);

    // SetLabelColors sets this same grey again on the version labels, so a new shade has to be
    // entered in both places.
    const TColor grey = RgbColor(153, 153, 153);

    // Check page.
    PlaceBackground(img1);
    PlaceTitle(Label13, t.TitleLong);
    PlaceCloseButton(RzBmpButton1, 355, 11);
    img2.SetBounds(38, 72, 51, 48);
    img2.SetTransparent(true);
    img2.SetPicture(Picture("check_small"));
    PlaceLabel(Label12, 104, 86, t.PleaseUpdate, SongFont(19, true));
    PlaceLabel(Label11, 104, 130, t.ServerVersion, SongFont(12, false, grey));
    PlaceLabel(LabelMax, 206, 130, t.NotChecked, SongFont(12, false, grey));
    PlaceLabel(Label10, 104, 152, t.CurrentVersion, SongFont(12, false, grey));
    // A placeholder until the first tick of tmr_main puts in the program's version.
    PlaceLabel(LabelCurrent, 206, 152, t.NotChecked, SongFont(12, false, grey));
    PlaceButton(Btn_Update, 140, 196, "btn_update");
    platform::Font link = SongFont(12, false, RgbColor(44, 164, 234));
    link.Underline = true;
    PlaceLabel(LabelSet, 304, 248, t.SettingsLink, link);
    LabelSet.SetCursor(Cursor::HandPoint);

    // Download page.
    PlaceBackground(img4);
    PlaceTitle(Label15, t.TitleShort);
    PlaceCloseButton(RzBmpButton3, 355, 11);
    PlaceLabel(Label16, 24, 92, t.Updating, SongFont(12));
    // The dots follow directly on Label16, which starts at 24 and holds 22 full-width characters
    // of 12 pixels each: 24 + 264 = 288. If the text Updating changes its length or its font size,
    // this sum has to change with it.
    lbl1.SetLeft(24 + 22 * 12);
    lbl1.SetTop(92);
    lbl1.SetTransparent(true);
    lbl1.SetCaption(t.ThreeDots); // the window's own font
    RzProgressBar1.SetBounds(24, 128, 326, 22);
    RzProgressBar1.SetBorderColor(RgbColor(135, 206, 235));
    RzProgressBar1.SetBorderWidth(2);
    // The number of files is not known yet. The popup's Label4Click sets the total from UpdateList
    // before it starts tmr_thread.
    RzProgressBar1.SetTotalParts(0);
    RzProgressBar1.SetPartsComplete(0);
    PlaceButton(Btn_Back, 140, 196, "btn_back");

    // Settings page.
    PlaceBackground(img3);
    PlaceTitle(Label14, t.TitleShort);
    PlaceCloseButton(RzBmpButton2, 350, 11);
    // Ends at 211 (49 + 162), which leaves room for the quiet box and the two buttons from 217
    // down.
    RzPageControl2.SetBounds(29, 49, 312, 162);
    RzPageControl2.SetTabHeight(18);
    RzPageControl2.SetColor(clWhite);
    RzPageControl2.SetFont(SongFont(12));
    TabSheet5.SetCaption(t.TabBasic);
    TabSheet6.SetCaption(t.TabProxy);
    TabSheet5.SetColor(clWhite);
    TabSheet6.SetColor(clWhite);
    PlaceEdit(Label4, EdtIP, 21, 20, t.ServerAddress);
    PlaceEdit(Label3, EdtPort, 55, 20, t.ServerPort);
    PlaceEdit(Label5, EdtPath, 89, 20, t.ServerDir);
    RB_Proxy.SetBounds(34, 9, 150, 17);
    RB_Proxy.SetFont(SongFont(12));
    RB_Proxy.SetTransparent(true);
    RB_Proxy.SetCaption(t.UseProxy);
    PlaceEdit(Label6, Edt_ProxyIP, 30, 21, t.ServerAddress);
    PlaceEdit(Label7, Edt_ProxyPort, 54, 21, t.ServerPort);
    PlaceEdit(Label8, Edt_ProxyUser, 78, 21, t.ProxyUser);
    PlaceEdit(Label9, Edt_ProxyPWD, 102, 21, t.ProxyPassword);
    Edt_ProxyPWD.SetPasswordChar('*');
    // The proxy edits start disabled and in the window's grey; later UpdateProxyFields makes them
    // follow RB_Proxy.
    for (Edit* e : {&Edt_ProxyIP, &Edt_ProxyPort, &Edt_ProxyUser, &Edt_ProxyPWD}) {
        e->SetEnabled(false);
        e->SetColor(clBtnFace);
    }
    RzPageControl2.SetActivePage(&TabSheet5);
    RB_QuiteUpdate.SetBounds(49, 221, 80, 17);
    RB_QuiteUpdate.SetFont(SongFont(12));
    RB_QuiteUpdate.SetTransparent(true);
    RB_QuiteUpdate.SetCaption(t.Quiet);
    PlaceButton(SpeedButton1, 138, 217, "btn_test");
    SpeedButton1.SetFlat(true);
    PlaceButton(Btn_Save, 247, 217, "btn_save");

    // Done page.
    PlaceBackground(img5);
    PlaceTitle(Label17, t.TitleShort);
    PlaceCloseButton(RzBmpButton4, 355, 11);
    img6.SetBounds(40, 80, 48, 45);
    img6.SetTransparent(true);
    img6.SetPicture(Picture("done_small"));
    PlaceLabel(Label18, 104, 88, t.Updated, SongFont(19, true));
    PlaceLabel(Label19, 104, 134, t.CurrentVersion, SongFont(12, false, grey));
    // Starts empty, as the Done page has no version to show before an update has run.
    PlaceLabel(LabelNow, 176, 134, "", SongFont(12, false, grey));
    PlaceButton(Btn_Close, 140, 196, "btn_close");

    // Components without a place.
    tmr_main.SetInterval(1000);
    tmr_main.SetEnabled(false);
    tmr_form.SetInterval(100);
    tmr_form.SetEnabled(false);
    tmr_thread.SetInterval(100);
    tmr_thread.SetEnabled(false);
    tmr_font.SetInterval(1000);
    tmr_font.SetEnabled(false);
    popupmenu1.Add(&N1);
}

// Every handler is a lambda that captures this, so the window has to stay at the same address for
// as long as its controls can call back.
void TFMain::BindEvents() {
    OnCreate = [this](Object* s) { FormCreate(s); };
    OnClose = [this](Object* s, CloseAction& a) { FormClose(s, a); };
    // Other messages are left alone here. WMTrayIcon reads the mouse action from LParam.
    OnMessage = [this](Message& m) {
        if (m.Msg == WM_TRAYICON) WMTrayIcon(m);
    };
    tmr_main.OnTimer = [this](Object* s) { tmr_mainTimer(s); };
    tmr_form.OnTimer = [this](Object* s) { tmr_formTimer(s); };
    tmr_thread.OnTimer = [this](Object* s) { tmr_threadTimer(s); };
    tmr_font.OnTimer = [this](Object* s) { tmr_fontTimer(s); };
    // The list's type is spelled out because the pointers are of different classes and a plain
    // braced list could not deduce a common one. The settings page is hooked itself besides its
    // picture img3.
    for (Control* c : std::initializer_list<Control*>{&img1, &img3, &img4, &img5, &RzTab_Set})
        c->OnMouseDown = [this](Object* s, MouseButton b, unsigned sh, int x, int y) {
            img1MouseDown(s, b, sh, x, y);
        };
    Btn_Update.OnClick = [this](Object* s) { Btn_UpdateClick(s); };
    RzBmpButton1.OnClick = [this](Object* s) { RzBmpButton1Click(s); };
    RzBmpButton3.OnClick = [this](Object* s) { RzBmpButton3Click(s); };
    Btn_Close.OnClick = [this](Object* s) { Btn_CloseClick(s); };
    Btn_Back.OnClick = [this](Object* s) { Btn_BackClick(s); };
    LabelSet.OnClick = [this](Object* s) { LabelSetClick(s); };
    RB_Proxy.OnClick = [this](Object* s) { RB_ProxyClick(s); };
    // Both port edits share one key handler. The key is passed by reference, so the handler can
    // change it before the edit takes it.
    EdtPort.OnKeyPress = [this](Object* s, char& k) { EdtPortKeyPress(s, k); };
    Edt_ProxyPort.OnKeyPress = [this](Object* s, char& k) { EdtPortKeyPress(s, k); };
    Btn_Save.OnClick = [this](Object* s) { Btn_SaveClick(s); };
    // Label1Click serves this button; the window has no Label1.
    SpeedButton1.OnClick = [this](Object* s) { Label1Click(s); };
    RzBmpButton2.OnClick = [this](Object* s) { RzBmpButton2Click(s); };
}

// Runs inside the constructor, through DoCreate, so an exception thrown here leaves the
// constructor and no window comes into being. The steps build on each other: the folder first,
// then log and settings, then the look back at the last self-update, then the run's lists and
// flags, and last the timer that starts the work.
void TFMain::FormCreate(Object* /*Sender*/) {
    // 1. No taskbar button for the program.
    Application::SetToolWindowStyle();
    // 2. The rounded region over the page control.
    SetRoundRegion(2, 2, RzPageControl1.Width() - 1, RzPageControl1.Height() - 1, 4, 4);
    // 3. The folder the run works in.
    if (!FAppDirSource.empty()) {
        // Taken as it is, without a check, so the caller must supply the trailing backslash: file
        // names are appended directly.
        AppDir = FAppDirSource;
    } else {
        const std::string exe = ExecutablePath();
        const std::size_t slash = exe.rfind('\\');
        // Without its own folder's true name the run would read and write another folder's files.
        if (slash == std::string::npos) throw std::runtime_error(Txt().AppDirUnnamed);
        // Keeps the backslash: for C:\App\Up.exe the last one is at index 6, and the first 7
        // characters give C:\App\.
        AppDir = exe.substr(0, slash + 1);
    }
    // 4-6. Log, default settings before the mode is read, settings.
    TrimLogFile();
    // Trimmed before it is opened for the run, and opened before the first step that may write to
    // it.
    OpenLogFile();
    CreateDefaultSettings();
    LoadSettings(false);
    // Needs AppDir for the path of the leftover and the open log for its report, so it cannot move
    // further up.
    TakeStockOfTheLastSelfUpdate();
    // 7-8.
    SetLabelColors();
    SetDoubleBuffered(true);
    // 9-10.
    UpdateList = std::make_unique<TStringList>();
    // Runs in parallel with FMovedOverOld, which holds one flag for each entry; the two must grow
    // and shrink together.
    FMovedList = std::make_unique<TStringList>();
    FTrayShown = 0;
    FDownIndex = 0;
    SelfUpdate = false;
    // True means that no check is running. FormClose relies on this to decide whether the log and
    // the lists may be freed.
    FCanCheck = true;
    JBFileName.clear();
    // 11-12.
    Label12.SetCaption(Txt().PleaseUpdate);
    // Comes last because the tick one second later uses the folder, settings and lists prepared
    // above.
    tmr_main.SetEnabled(true);
}

// Repeats the colours that BuildFrame gave with the fonts, so a change made in only one of the two
// places is lost or incomplete.
void TFMain::SetLabelColors() {
    for (Label* l : {&Label10, &Label11, &LabelMax, &LabelNow, &LabelCurrent})
        l->SetFontColor(RgbColor(153, 153, 153));
    LabelSet.SetFontColor(RgbColor(44, 164, 234));
}

void TFMain::tmr_mainTimer(Object* /*Sender*/) {
    // Turned off first, which makes this a single shot: should the check below run a message loop,
    // the timer cannot tick again and start a second one.
    tmr_main.SetEnabled(false);
    std::string version = GetFileVersionText(AppDir + ExeFileName);
    if (version.empty() || version == "0.0.0.0") version = Txt().NoVersion;
    LabelCurrent.SetCaption(version);
    CheckOnStartup();
}

// Decides between two ways to start. With IsSelfOpen set the window is not shown here: an expired
// ClientStamp leads straight to RunCheck, a fresh one closes the window again. Otherwise the check
// page appears and no check starts from here.
void TFMain::CheckOnStartup() {
    if (IsSelfOpen) {
        if (IsStampExpired(ClientStamp))
            RunCheck();
        else
            Close();
    } else {
        RzPageControl1.SetActivePage(&RzTab_Update);
        SetVisible(true);
    }
}

void TFMain::FormClose(Object* /*Sender*/, CloseAction& /*Action*/) {
    // Set on every close, ahead of the early return below, so the request to stop stands even
    // while the worker keeps the log and lists alive.
    StopUpdate = true;
    // FCanCheck is false only inside RunCheck, which clears CheckDone before it starts its worker: a
    // worker still runs and uses the log and the lists; RunCheck frees them once it has ended.
    if (!FCanCheck && !CheckDone.load(std::memory_order_acquire)) return;
    ::LogStream.reset();
    // Null from here on, so code that can run after the close has to test the pointer, as the
    // popup's Label4Click does. Resetting an empty pointer does nothing, so a second close is
    // harmless.
    UpdateList.reset();
    FMovedList.reset();
}
