// The main window's frame, set-up, start dispatch and close, with the real widgets (offscreen).
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "app/TFInit.h"
#include "app/TFMain.h"
#include "engine/Log.h"
#include "engine/Settings.h"
#include "engine/Shared.h"
#include "platform/DateTime.h"
#include "platform/Gui.h"
#include "tests/support/TempDir.h"

using namespace platform;

namespace {

// Builds the real windows and inspects them from outside, through their components and the globals
// they share with the rest of the program. The main window tests write ini files into a temporary
// folder, construct TFMain on it, and then look at the finished set-up, let the start timer tick,
// or close the form. Message boxes go to a hook that records them and answers at once, so a test
// can count them. The order matters: files must exist before the form is built, and the log and
// lists are released by Close. The popup window is checked separately and needs no folder.
class MainWindowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { Application::Initialize(); }
    void SetUp() override {
        // The hook keeps a pointer to this fixture, so TearDown has to remove it; left in place,
        // it would push into the destroyed dialogs vector of a finished test.
        SetDialogHook([this](const DialogRequest& r) {
            dialogs.push_back(r);
            return IDOK_ANSWER;
        });
        // These flags are globals and outlive a form. Close sets StopUpdate, for example, so
        // without this reset one test's close would be seen by the next test.
        StopUpdate = false;
        UpdateOk = true;
        CheckDone = false;
    }
    void TearDown() override { SetDialogHook(nullptr); }

    // A form whose set-up has run on the temporary folder; closed (lists freed) at the end of the test.
    struct Window {
        explicit Window(const testsupport::TempDir& dir) : form(dir.appDir()) {}
        // The timer goes off first so that no dispatch starts during the close. FCanCheck is then
        // set because SetUp leaves CheckDone false, and with both flags false Close only asks the
        // run to stop and keeps the log and lists. The form member itself is destroyed after this
        // body.
        ~Window() {
            form.tmr_main.SetEnabled(false);
            form.FCanCheck = true;
            form.Close();
        }
        TFMain form;
    };

    void WriteSystemIni() {
        dir.write("system.ini", "[SetInfo]\r\nServerIp=127.0.0.1\r\nServerPort=8080\r\n");
    }

    testsupport::TempDir dir;
    std::vector<DialogRequest> dialogs;
};

} // namespace

TEST_F(MainWindowTest, FrameHasEveryControlByNameKindAndPage) {
    WriteSystemIni();
    Window w(dir);
    TFMain& f = w.form;
    // A parent of "FMain" stands for the form itself. A null parent is allowed only for components
    // that are not a Control, since the loop builds a std::string from it for every Control.
    struct Entry {
        const char* name;
        const char* kind;
        const char* parent;
        const char* caption; // UTF-8; nullptr: not checked
    };
    const Entry entries[] = {
        {"RzPageControl1", "TRzPageControl", "FMain", nullptr},
        {"RzTab_Update", "TRzTabSheet", "RzPageControl1", "检测升级"},
        {"img1", "TImage", "RzTab_Update", nullptr},
        {"Label13", "TLabel", "RzTab_Update", "Tavlo发票开票系统"},
        {"RzBmpButton1", "TRzBmpButton", "RzTab_Update", nullptr},
        {"img2", "TImage", "RzTab_Update", nullptr},
        {"Label12", "TLabel", "RzTab_Update", "请您及时更新程序"},
        {"Label11", "TLabel", "RzTab_Update", "服务器最新版本："},
        {"LabelMax", "TLabel", "RzTab_Update", "未检测"},
        {"Label10", "TLabel", "RzTab_Update", "当前版本："},
        {"LabelCurrent", "TLabel", "RzTab_Update", "未检测"},
        {"Btn_Update", "TSpeedButton", "RzTab_Update", nullptr},
        {"LabelSet", "TLabel", "RzTab_Update", "系统设置"},
        {"RzTab_Dec", "TRzTabSheet", "RzPageControl1", "下载界面"},
        {"img4", "TImage", "RzTab_Dec", nullptr},
        {"Label15", "TLabel", "RzTab_Dec", "Tavlo开票系统"},
        {"RzBmpButton3", "TRzBmpButton", "RzTab_Dec", nullptr},
        {"Label16", "TLabel", "RzTab_Dec", "正在升级中，请勿断开网络连接或者关闭升级窗口"},
        {"lbl1", "TLabel", "RzTab_Dec", "．．．"},
        {"RzProgressBar1", "TRzProgressBar", "RzTab_Dec", nullptr},
        {"Btn_Back", "TSpeedButton", "RzTab_Dec", nullptr},
        {"RzTab_Set", "TRzTabSheet", "RzPageControl1", "升级设置"},
        {"img3", "TImage", "RzTab_Set", nullptr},
        {"Label14", "TLabel", "RzTab_Set", "Tavlo开票系统"},
        {"RzBmpButton2", "TRzBmpButton", "RzTab_Set", nullptr},
        {"RzPageControl2", "TRzPageControl", "RzTab_Set", nullptr},
        {"TabSheet5", "TRzTabSheet", "RzPageControl2", "基础设置"},
        {"Label4", "TLabel", "TabSheet5", "服务器地址："},
        {"EdtIP", "TEdit", "TabSheet5", nullptr},
        {"Label3", "TLabel", "TabSheet5", "服务器端口："},
        {"EdtPort", "TEdit", "TabSheet5", nullptr},
        {"Label5", "TLabel", "TabSheet5", "服务器目录："},
        {"EdtPath", "TEdit", "TabSheet5", nullptr},
        {"TabSheet6", "TRzTabSheet", "RzPageControl2", "代理服务器设置"},
        {"RB_Proxy", "TRzCheckBox", "TabSheet6", "使用代理服务器"},
        {"Label6", "TLabel", "TabSheet6", "服务器地址："},
        {"Edt_ProxyIP", "TEdit", "TabSheet6", nullptr},
        {"Label7", "TLabel", "TabSheet6", "服务器端口："},
        {"Edt_ProxyPort", "TEdit", "TabSheet6", nullptr},
        {"Label8", "TLabel", "TabSheet6", "服务器用户："},
        {"Edt_ProxyUser", "TEdit", "TabSheet6", nullptr},
        {"Label9", "TLabel", "TabSheet6", "服务器密码："},
        {"Edt_ProxyPWD", "TEdit", "TabSheet6", nullptr},
        {"RB_QuiteUpdate", "TRzCheckBox", "RzTab_Set", "静默升级"},
        {"SpeedButton1", "TSpeedButton", "RzTab_Set", nullptr},
        {"Btn_Save", "TSpeedButton", "RzTab_Set", nullptr},
        {"RzTab_Note", "TRzTabSheet", "RzPageControl1", "升级完成"},
        {"img5", "TImage", "RzTab_Note", nullptr},
        {"Label17", "TLabel", "RzTab_Note", "Tavlo开票系统"},
        {"RzBmpButton4", "TRzBmpButton", "RzTab_Note", nullptr},
        {"img6", "TImage", "RzTab_Note", nullptr},
        {"Label18", "TLabel", "RzTab_Note", "已对系统进行了更新"},
        {"Label19", "TLabel", "RzTab_Note", "当前版本："},
        {"LabelNow", "TLabel", "RzTab_Note", ""},
        {"Btn_Close", "TSpeedButton", "RzTab_Note", nullptr},
        {"tmr_main", "TTimer", nullptr, nullptr},
        {"tmr_form", "TTimer", nullptr, nullptr},
        {"tmr_thread", "TTimer", nullptr, nullptr},
        {"tmr_font", "TTimer", nullptr, nullptr},
        {"popupmenu1", "TPopupMenu", nullptr, nullptr},
        {"N1", "TMenuItem", nullptr, nullptr},
    };
    // Together with the lookup of each name below, the equal count makes the match work both ways:
    // a component added to the form needs a row in the table, and one removed must lose its row.
    EXPECT_EQ(f.Components().size(), std::size(entries)) << "no control beyond the listed ones";
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.name);
        Component* c = f.FindComponent(e.name);
        // An assertion rather than an expectation, because the pointer is dereferenced right after
        // it.
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->ClassName(), e.kind);
        // Ownership is flat while parents nest: EdtIP sits on TabSheet5, inside RzPageControl2, on
        // RzTab_Set, yet its owner is the form like that of every other row. FindComponent on the
        // form therefore reaches them all.
        EXPECT_EQ(c->Owner(), &f);
        if (auto* ctl = dynamic_cast<Control*>(c)) {
            ASSERT_NE(ctl->Parent(), nullptr);
            EXPECT_EQ(std::string(e.parent), ctl->Parent() == &f ? "FMain" : ctl->Parent()->Name());
            if (e.caption) {
                EXPECT_EQ(ctl->Caption(), T(e.caption));
            }
        }
    }
    // The loop compares captions only for a Control, so this one has to be checked on its own.
    EXPECT_EQ(f.N1.Caption(), T("退  出"));
    ASSERT_EQ(f.popupmenu1.Items().size(), 1u);
    EXPECT_EQ(f.popupmenu1.Items()[0], &f.N1);

    // The form: 374 x 274, hidden, its caption, the rounded region over the page control.
    EXPECT_EQ(f.Caption(), T("Tavlo发票开票升级系统"));
    EXPECT_EQ(f.ClientWidth(), 374);
    EXPECT_EQ(f.ClientHeight(), 274);
    EXPECT_FALSE(f.Visible());
    ASSERT_TRUE(f.HasRegion());
    const Rect r = f.RegionBounds();
    // The region is inset from the 374 x 274 client area: it begins 2 pixels in from the left and
    // top, and its right and bottom bounds are one less than the client width and height.
    // Comparing vectors shows all four numbers when one is off.
    EXPECT_EQ((std::vector<int>{r.Left, r.Top, r.Right, r.Bottom}), (std::vector<int>{2, 2, 373, 273}));
    EXPECT_TRUE(Application::ToolWindowStyle());
    EXPECT_TRUE(f.DoubleBuffered());

    // Pages: hidden tabs on the main control, visible ones on the settings page.
    EXPECT_FALSE(f.RzPageControl1.ShowTabs());
    EXPECT_TRUE(f.RzPageControl2.ShowTabs());
    // Only the four outer pages count here; TabSheet5 and TabSheet6 belong to RzPageControl2.
    EXPECT_EQ(f.RzPageControl1.PageList().size(), 4u);

    // Timers: intervals; after the set-up only the start timer runs.
    struct TimerEntry {
        Timer* timer;
        unsigned interval;
        bool enabled;
    };
    const TimerEntry timers[] = {{&f.tmr_main, 1000, true},
                                 {&f.tmr_form, 100, false},
                                 {&f.tmr_thread, 100, false},
                                 {&f.tmr_font, 1000, false}};
    // tmr_main is still enabled only because this test processes no messages: its first tick would
    // switch it off. Pumping messages before this point would break the expectation.
    for (const TimerEntry& t : timers) {
        EXPECT_EQ(t.timer->Interval(), t.interval) << t.timer->Name();
        EXPECT_EQ(t.timer->Enabled(), t.enabled) << t.timer->Name();
    }

    // Proxy edits disabled in the button-face colour, the password masked.
    for (Edit* e : {&f.Edt_ProxyIP, &f.Edt_ProxyPort, &f.Edt_ProxyUser, &f.Edt_ProxyPWD}) {
        EXPECT_FALSE(e->Enabled()) << e->Name();
        EXPECT_EQ(e->Color(), clBtnFace) << e->Name();
    }
    // A password character of 0 would mean that the text is shown as typed.
    EXPECT_NE(f.Edt_ProxyPWD.PasswordChar(), 0);
    EXPECT_EQ(f.RzProgressBar1.TotalParts(), 0);
    EXPECT_EQ(f.RzProgressBar1.PartsComplete(), 0);

    // Pictures compiled in, at their sizes.
    for (Image* img : {&f.img1, &f.img3, &f.img4, &f.img5}) {
        // The picture sizes are those of the image data, not of the controls; Stretch is what fits
        // the image to its control.
        EXPECT_TRUE(img->HasPicture()) << img->Name();
        EXPECT_EQ(img->PictureWidth(), 370);
        EXPECT_EQ(img->PictureHeight(), 270);
        EXPECT_TRUE(img->Stretch());
    }
    EXPECT_EQ(f.img2.PictureWidth(), 51);
    EXPECT_EQ(f.img2.PictureHeight(), 48);
    EXPECT_EQ(f.img6.PictureWidth(), 48);
    EXPECT_EQ(f.img6.PictureHeight(), 45);
    for (SpeedButton* b : {&f.Btn_Update, &f.Btn_Back, &f.SpeedButton1, &f.Btn_Save, &f.Btn_Close}) {
        EXPECT_TRUE(b->HasGlyph()) << b->Name();
        EXPECT_EQ(b->Width(), 93);
        EXPECT_EQ(b->Height(), 34);
    }
    for (BmpButton* b : {&f.RzBmpButton1, &f.RzBmpButton2, &f.RzBmpButton3, &f.RzBmpButton4}) {
        EXPECT_TRUE(b->HasBitmaps()) << b->Name();
        EXPECT_EQ(b->Width(), 9);
    }

    // Fonts and colours.
    EXPECT_EQ(f.Label12.Font().Name, T("宋体"));
    EXPECT_EQ(f.Label12.Font().PixelHeight, 19);
    EXPECT_TRUE(f.Label12.Font().Bold);
    EXPECT_TRUE(f.Label18.Font().Bold);
    EXPECT_EQ(f.lbl1.Font().Name, "MS Sans Serif");
    EXPECT_EQ(f.Label13.Font().Color, clWhite);
    for (Label* l : {&f.Label10, &f.Label11, &f.LabelMax, &f.LabelNow, &f.LabelCurrent})
        EXPECT_EQ(l->Font().Color, RgbColor(153, 153, 153)) << l->Name();
    EXPECT_EQ(f.LabelSet.Font().Color, RgbColor(44, 164, 234));
    EXPECT_TRUE(f.LabelSet.Font().Underline);
    EXPECT_EQ(f.LabelSet.Cursor(), Cursor::HandPoint);

    // The set-up's fields.
    EXPECT_EQ(f.FDownIndex, 0);
    EXPECT_EQ(f.FTrayShown, 0);
    EXPECT_EQ(f.FTrayData, nullptr);
    EXPECT_TRUE(f.FCanCheck);
    // Both lists must exist, and be empty, as soon as the set-up has run. The null checks are
    // assertions because the next line dereferences the pointer.
    ASSERT_NE(f.FMovedList, nullptr);
    EXPECT_TRUE(f.FMovedList->empty());
    ASSERT_NE(UpdateList, nullptr);
    EXPECT_TRUE(UpdateList->empty());
    EXPECT_FALSE(SelfUpdate);
    EXPECT_TRUE(JBFileName.empty());
    EXPECT_EQ(AppDir, dir.appDir());
    EXPECT_NE(::LogStream, nullptr);
    // The form publishes itself through a global, as it does with AppDir, UpdateList and the log
    // stream. Two live TFMain objects would therefore compete for the same state, so the tests
    // keep one at a time.
    EXPECT_EQ(FMain, &f);
    EXPECT_TRUE(dialogs.empty());
}

TEST_F(MainWindowTest, FirstStartWritesDefaultsBeforeTheModeIsRead) {
    // No system.ini, and a manual-mode value left in update_temp.ini: the default file sets it to 1 first.
    dir.write("update_temp.ini", "[SetInfo]\r\nIsSelfOpen=0\r\n");
    Window w(dir);
    EXPECT_TRUE(dir.exists("system.ini"));
    // This proves the order of the steps. A set-up that read the mode before writing the defaults
    // would have picked up the 0 and left IsSelfOpen false, even though the file ended up with 1.
    EXPECT_TRUE(IsSelfOpen);
    EXPECT_NE(dir.read("update_temp.ini").find("IsSelfOpen=1"), std::string::npos);
    // The log file is created by the set-up itself, not by the first line written to it.
    EXPECT_TRUE(dir.exists("Update_Log.txt"));
}

TEST_F(MainWindowTest, StartTimerDispatchesByMode) {
    struct Case {
        const char* name;
        const char* isSelfOpen;
        bool freshStamp;
        bool shown;
        bool ended;
    };
    // A stamp made from Now() is about 0 minutes old, far inside the 360-minute limit. It makes no
    // difference in manual mode, where the window is shown either way; in automatic mode it ends
    // the program without showing the window.
    const Case cases[] = {
        {"manual", "0", false, true, false},
        {"manual with a fresh stamp", "0", true, true, false},
        {"automatic with a fresh stamp", "1", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own folder, so no ini value or log line carries over, and it is
        // declared before the form so that it outlives it.
        testsupport::TempDir d;
        d.write("system.ini", "[SetInfo]\r\nServerIp=127.0.0.1\r\nServerPort=8080\r\n");
        std::string temp = std::string("[SetInfo]\r\nIsSelfOpen=") + c.isSelfOpen + "\r\n";
        if (c.freshStamp) temp += "[TimeInf]\r\nClient=" + DateTimeToStr(Now()) + "\r\n";
        d.write("update_temp.ini", temp);
        TFMain f(d.appDir());
        // Starting on a different page gives the later ActivePage check its meaning: it can pass
        // only if the dispatch switched to RzTab_Update.
        f.RzPageControl1.SetActivePage(&f.RzTab_Note); // the page at load is never relied on
        // The case before has closed its form, so the ended state has to be clear again here; a
        // leftover would spoil the check of Terminated after the tick.
        EXPECT_FALSE(Application::Terminated());
        // The real timer: its tick comes a second after the set-up.
        ASSERT_TRUE(Application::ProcessMessagesUntil([&] { return !f.tmr_main.Enabled(); }, 5000));
        // The dispatch switches its own timer off, so the wait above ends once it has run. The
        // current version is looked up in every mode, including the one that ends at once.
        EXPECT_EQ(f.LabelCurrent.Caption(), T("未获得版本信息")); // no managed program in the folder
        EXPECT_EQ(f.Visible(), c.shown);
        EXPECT_EQ(Application::Terminated(), c.ended);
        if (c.shown) {
            EXPECT_EQ(f.RzPageControl1.ActivePage(), &f.RzTab_Update);
            EXPECT_EQ(f.LabelMax.Caption(), T("未检测"));
            // Centred on the screen with integer division: on a width of 1920 the left edge would
            // be (1920 - 374) / 2 = 773.
            EXPECT_EQ(f.Left(), (Screen::Width() - 374) / 2);
            EXPECT_EQ(f.Top(), (Screen::Height() - 274) / 2);
        }
        // In this case the dispatch has already gone through the close by itself, so the stream is
        // gone before the test calls Close.
        if (c.ended) {
            EXPECT_TRUE(StopUpdate);
            EXPECT_EQ(::LogStream, nullptr);
        }
        // For the automatic case this is a second close, which must do no harm. The log is read
        // only afterwards, once the stream has been released.
        f.Close();
        EXPECT_TRUE(d.read("Update_Log.txt").empty()); // the dispatch writes no line
        // SetUp runs once per test, not once per case, so the flag set by the close is cleared by
        // hand for the next round.
        StopUpdate = false;
    }
}

// Close holds back the freeing only while FCanCheck and CheckDone are both false. The test sets
// these flags directly instead of starting a worker, then moves through the states in turn: worker
// running, worker finished, and idle again with everything already freed.
TEST_F(MainWindowTest, CloseFreesOnceAndNeverWhileACheckWorkerRuns) {
    WriteSystemIni();
    TFMain f(dir.appDir());
    f.tmr_main.SetEnabled(false);

    // A check worker is running: the close only asks the run to stop.
    f.FCanCheck = false;
    CheckDone = false;
    f.Close();
    EXPECT_TRUE(StopUpdate);
    // The log and both lists must survive this close, because a worker that has not yet noticed
    // StopUpdate could still be using them.
    EXPECT_NE(::LogStream, nullptr);
    EXPECT_NE(UpdateList, nullptr);
    EXPECT_NE(f.FMovedList, nullptr);

    // Once no worker runs, the close frees all three; a second close frees nothing twice.
    CheckDone = true;
    // FCanCheck is still false here, so CheckDone alone is enough to let the close free
    // everything.
    f.Close();
    EXPECT_EQ(::LogStream, nullptr);
    EXPECT_EQ(UpdateList, nullptr);
    // The pointers are set to null as well as freed; that is how a later close, or WriteLog, can
    // tell that nothing is left.
    EXPECT_EQ(f.FMovedList, nullptr);
    f.FCanCheck = true;
    f.Close();
    EXPECT_EQ(::LogStream, nullptr);
    EXPECT_TRUE(Application::Terminated());
    WriteLog("after the close"); // no stream: nothing written, nothing raised
    EXPECT_TRUE(dir.read("Update_Log.txt").empty());
}

// A failure inside the set-up must not escape the constructor as an exception. It is reported
// through CreateFailed and one error box, and the form remains an object that can still be closed.
TEST_F(MainWindowTest, FailedSetUpIsShownInTheErrorBox) {
    // The log's name is taken by a folder: the open fails inside the set-up.
    WriteSystemIni();
    // Writing a file below that name creates Update_Log.txt as a directory, which cannot be opened
    // as a log. system.ini is already in place, so the missing-file step is not involved.
    dir.write("Update_Log.txt/keep", "");
    TFMain f(dir.appDir());
    EXPECT_TRUE(f.CreateFailed());
    // Must be an assertion, since the lines below index the first dialog.
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].Caption, "Error");
    EXPECT_EQ(dialogs[0].Icon, DialogIcon::Error);
    EXPECT_FALSE(dialogs[0].Text.empty());
    // It also fixes the order in the set-up: the log is opened before the start timer is enabled,
    // so a failed start never reaches the dispatch.
    EXPECT_FALSE(f.tmr_main.Enabled()); // the steps after the failure have not run
    f.Close();                          // what the program does then: it ends through the close
    EXPECT_TRUE(Application::Terminated());
}

TEST(PopupWindowFrame, ControlsPlacesAndColours) {
    // There is no fixture here to initialise the application, and the widgets need that first. The
    // fixtures make the same call, so it has to tolerate being repeated within one process.
    Application::Initialize();
    TFInit popup;
    EXPECT_EQ(popup.ClientWidth(), 220);
    EXPECT_EQ(popup.ClientHeight(), 120);
    EXPECT_FALSE(popup.Visible());
    // The rows point straight at the members, so a wrong name cannot go unnoticed as a failed
    // lookup; px and colour are compared only where a caption is given, and the zeros in the other
    // rows are just fillers.
    struct Entry {
        Control* control;
        const char* kind;
        int left, top;
        const char* caption; // UTF-8; nullptr: none
        int px;
        TColor colour;
    };
    const Entry entries[] = {
        {&popup.img1, "TImage", 0, 0, nullptr, 0, 0},
        {&popup.Label1, "TLabel", 16, 9, "Tavlo发票开票系统", 12, RgbColor(82, 89, 107)},
        {&popup.Label2, "TLabel", 57, 55, "系统有文件可更新！", 15, RgbColor(217, 70, 0)},
        {&popup.Label3, "TLabel", 58, 94, "》查看详情", 12, RgbColor(90, 126, 137)},
        {&popup.Label4, "TLabel", 138, 94, "》后台升级", 12, RgbColor(90, 126, 137)},
        {&popup.RzBmpButton1, "TRzBmpButton", 203, 8, nullptr, 0, 0},
    };
    EXPECT_EQ(popup.Components().size(), std::size(entries));
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.control->Name());
        EXPECT_EQ(e.control->ClassName(), e.kind);
        EXPECT_EQ(e.control->Left(), e.left);
        EXPECT_EQ(e.control->Top(), e.top);
        if (e.caption) {
            EXPECT_EQ(e.control->Caption(), T(e.caption));
            EXPECT_EQ(e.control->Font().Name, T("宋体"));
            EXPECT_EQ(e.control->Font().PixelHeight, e.px);
            EXPECT_EQ(e.control->Font().Color, e.colour);
            // The labels must be transparent because img1 lies behind them, starting at 0, 0 and
            // covering the full 220 pixels of width.
            EXPECT_TRUE(e.control->Transparent());
        }
    }
    EXPECT_EQ(popup.Label3.Cursor(), Cursor::HandPoint);
    EXPECT_EQ(popup.Label4.Cursor(), Cursor::HandPoint);
    // With its left edge at 203 and a width of 10 the button ends at 213, which leaves 7 pixels to
    // the window's right edge.
    EXPECT_EQ(popup.RzBmpButton1.Width(), 10);
    EXPECT_EQ(popup.RzBmpButton1.Height(), 9);
    EXPECT_TRUE(popup.RzBmpButton1.HasBitmaps());
    EXPECT_TRUE(popup.img1.HasPicture());
    EXPECT_TRUE(popup.img1.Stretch());
    EXPECT_EQ(popup.img1.Width(), 220);
}
