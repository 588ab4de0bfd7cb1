// The page buttons and the dots of the main window, with the real widgets (offscreen).

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>
#include "app/TFInit.h"
#include "tests/app/page_fixture.h"
#include "engine/Log.h"
#include "platform/DateTime.h"
#include "platform/IniFile.h"
#include "tests/support/Programs.h"

using namespace platform;
using pagetest::PageWindowTest;

namespace {

// A complete configuration, with a server folder and a program name. The manual-mode test below
// builds its own text, because it needs ServerPath empty.
const char* const kServerIni =
    "[SetInfo]\r\nServerIp=127.0.0.1\r\nServerPort=1\r\nServerPath=rel\r\nExeFileName=zv.exe\r\n";

// Adds readers for what a button leaves on disk: the time stamps in update_temp.ini and the text
// of Update_Log.txt. They go back to the files at every call, so a check made after a click sees
// what that click wrote.
class PageButtonsTest : public PageWindowTest {
  protected:
    // A missing key reads as an empty string, which is how the tests tell that no stamp was
    // written.
    std::string Stamp(const std::string& key) {
        return IniFile(dir.file("update_temp.ini")).ReadString("TimeInf", key, "");
    }
    // An absent or unreadable stamp fails at the conversion, before the times are compared. The
    // margin of under two minutes keeps a slow run, or a minute that turns over between click and
    // check, from failing the test.
    bool StampIsNow(const std::string& key) {
        TDateTime when = 0;
        return TryStrToDateTime(Stamp(key), when) && MinutesBetween(when, Now()) < 2;
    }
    std::string Log() { return dir.read("Update_Log.txt"); }
};

} // namespace

// ---- dots ----

TEST_F(PageButtonsTest, DotsCountOneTwoThreeOnTheActivePageOnly) {
    TFMain& f = Open(kServerIni);
    // The window has to be shown first, since a tick on a hidden window changes nothing, as the
    // next test proves.
    f.SetVisible(true);
    const std::string dot = C("．");
    // Captions are compared as bytes in the Chinese code page, where one full-width dot is the two
    // bytes A3 AE. If the conversion gave anything else, the expected texts below would be
    // meaningless, so the test stops here.
    ASSERT_EQ(dot, "\xA3\xAE");
    const std::string check = C("正在检查更新");
    // The two sequences of a case must have the same length: the loop counts by label12Seq and
    // uses the same index for lbl1Seq.
    struct Case {
        const char* name;
        TabSheet* page;
        std::string label12, lbl1;           // texts before the ticks
        std::vector<std::string> label12Seq; // after each tick
        std::vector<std::string> lbl1Seq;
    };
    const std::string three = dot + dot + dot;
    // On the check page the text goes from "..." to ".", "..", "..." and round again; a text
    // outside that cycle is replaced by the one-dot form. On the download page lbl1 does the same
    // with full-width dots: three become one, then two, then three. The label of the page that is
    // not active keeps its text, and on the settings and done pages both do.
    const Case cases[] = {
        {"check page from the button's text",
         &f.RzTab_Update,
         check + "...",
         three,
         {check + ".", check + "..", check + "...", check + "."},
         {three, three, three, three}},
        {"check page from any other text",
         &f.RzTab_Update,
         C("请您及时更新程序"),
         dot,
         {check + ".", check + ".."},
         {dot, dot}},
        {"check page, full-width dots count as other text",
         &f.RzTab_Update,
         check + dot,
         dot,
         {check + "."},
         {dot}},
        {"download page from the loaded text",
         &f.RzTab_Dec,
         check + ".",
         three,
         {check + ".", check + ".", check + "."},
         {dot, dot + dot, three}},
        {"download page, ASCII dots count as other text", &f.RzTab_Dec, check, "..", {check}, {dot}},
        {"settings page", &f.RzTab_Set, check + ".", dot, {check + ".", check + "."}, {dot, dot}},
        {"done page", &f.RzTab_Note, check + "..", dot + dot, {check + ".."}, {dot + dot}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.RzPageControl1.SetActivePage(c.page);
        f.Label12.SetCaption(c.label12);
        f.lbl1.SetCaption(c.lbl1);
        for (std::size_t i = 0; i < c.label12Seq.size(); ++i) {
            f.tmr_fontTimer(&f.tmr_font);
            EXPECT_EQ(f.Label12.Caption(), c.label12Seq[i]) << "tick " << i + 1;
            EXPECT_EQ(f.lbl1.Caption(), c.lbl1Seq[i]) << "tick " << i + 1;
        }
    }
}

// Both expected texts are the ones the window opens with. Had a tick counted, Label12 would have
// become the checking text with one dot, and the three dots of lbl1 would have gone back to one.
TEST_F(PageButtonsTest, HiddenWindowKeepsItsDots) {
    TFMain& f = Open(kServerIni);
    ASSERT_FALSE(f.Visible());
    // These are the two pages on which a visible window counts dots, so the hidden state is the
    // one thing that can stop them here.
    for (TabSheet* page : {&f.RzTab_Update, &f.RzTab_Dec}) {
        f.RzPageControl1.SetActivePage(page);
        f.tmr_fontTimer(&f.tmr_font);
    }
    EXPECT_EQ(f.Label12.Caption(), C("请您及时更新程序"));
    EXPECT_EQ(f.lbl1.Caption(), C("．．．"));
}

// ---- the check button ----

// Automatic mode, window opened from the popup: the prepared download starts, no new check; the dots
// then run on the download page with the real timer.
TEST_F(PageButtonsTest, CheckButtonInAutomaticModeStartsTheDownloadAndItsDots) {
    TFMain& f = Open(kServerIni, "[SetInfo]\r\nIsSelfOpen=1\r\n");
    ASSERT_TRUE(IsSelfOpen);
    // Stands for the result of an earlier check. A new check or a reset of the run would empty or
    // replace the list, so finding this entry afterwards shows that neither took place.
    UpdateList->push_back("a.txt");
    f.FDownIndex = 0;
    f.SetVisible(true);
    f.Btn_Update.Click();
    EXPECT_EQ(f.RzPageControl1.ActivePage(), &f.RzTab_Dec);
    EXPECT_TRUE(f.tmr_thread.Enabled());
    EXPECT_TRUE(f.tmr_font.Enabled());
    ASSERT_TRUE(UpdateList);
    EXPECT_EQ(*UpdateList, TStringList{"a.txt"}) << "no check ran";
    // The checking text belongs to manual mode; here the label keeps its opening text.
    EXPECT_EQ(f.Label12.Caption(), C("请您及时更新程序"));
    f.tmr_thread.SetEnabled(false); // the scheduler is not under test here
    const std::string dot = C("．");
    // The label opens with three dots, so the first real tick wraps round to one and the second
    // makes two. Waiting for them in that order shows that the timer keeps running. Messages are
    // processed during the wait, which is what lets the timer fire.
    EXPECT_TRUE(Application::ProcessMessagesUntil([&] { return f.lbl1.Caption() == dot; }, 3000));
    EXPECT_TRUE(Application::ProcessMessagesUntil([&] { return f.lbl1.Caption() == dot + dot; }, 3000));
}

// Manual mode: every press resets the run state first. With an empty base URL the check stops at
// once with its box, and the window stays with the text the button gave it.
TEST_F(PageButtonsTest, CheckButtonInManualModeResetsTheRunBeforeItsCheck) {
    TFMain& f = Open("[SetInfo]\r\nServerIp=127.0.0.1\r\nServerPort=1\r\nServerPath=\r\n");
    ASSERT_FALSE(IsSelfOpen);
    // The test rests on this: with a base URL the press would go on to contact the server instead
    // of stopping at the settings box.
    ASSERT_TRUE(BaseUrl.empty());
    f.SetVisible(true);
    // These four values are the opposite of a fresh run's, so each expectation on them below can
    // hold only if the press really reset it.
    UpdateList->assign({"x", "y"});
    UpdateOk = false;
    SelfUpdate = true;
    f.FDownIndex = 5;
    f.Btn_Update.Click();
    ASSERT_TRUE(UpdateList);
    EXPECT_TRUE(UpdateList->empty());
    EXPECT_TRUE(UpdateOk);
    EXPECT_FALSE(SelfUpdate);
    EXPECT_EQ(f.FDownIndex, 0);
    EXPECT_TRUE(f.tmr_font.Enabled());
    EXPECT_FALSE(f.tmr_thread.Enabled());
    EXPECT_EQ(f.Label12.Caption(), C("正在检查更新..."));
    EXPECT_EQ(DialogTexts(), std::vector<std::string>{C("配置文件信息不全，请进行“系统设置”！")});
    // The stopped check has given the button back, so the user can correct the settings and press
    // again.
    EXPECT_TRUE(f.FCanCheck);
    EXPECT_FALSE(Application::Terminated());
}

TEST_F(PageButtonsTest, CheckButtonDoesNothingWhileACheckRuns) {
    TFMain& f = Open(kServerIni);
    // Puts the window in the state of a running check without starting one. The values set next
    // differ from those of a reset run, so a press that got through would show in them.
    f.FCanCheck = false;
    UpdateList->push_back("kept");
    UpdateOk = false;
    f.FDownIndex = 2;
    f.Btn_Update.Click();
    // The timer was not running before the press, so this also shows that the press returned
    // before it reached the dots.
    EXPECT_FALSE(f.tmr_font.Enabled());
    EXPECT_EQ(f.Label12.Caption(), C("请您及时更新程序"));
    EXPECT_EQ(*UpdateList, TStringList{"kept"});
    EXPECT_FALSE(UpdateOk);
    EXPECT_EQ(f.FDownIndex, 2);
    EXPECT_TRUE(dialogs.empty());
}

// ---- the check page's close button ----

TEST_F(PageButtonsTest, CheckPageCloseStampsClientInEitherModeAndLogsNothing) {
    for (const char* temp : {"[SetInfo]\r\nIsSelfOpen=0\r\n", "[SetInfo]\r\nIsSelfOpen=1\r\n"}) {
        SCOPED_TRACE(temp);
        // The click sets this global, so it is cleared for the second mode; otherwise the
        // expectation after the click would pass on the first round's value.
        StopUpdate = false;
        TFMain& f = Open(kServerIni, temp);
        // Taken after the window has opened, so that anything the start itself logs is not counted
        // against the button.
        const std::string logBefore = Log();
        f.RzBmpButton1.Click();
        EXPECT_TRUE(StopUpdate);
        EXPECT_TRUE(StampIsNow("Client"));
        EXPECT_EQ(Stamp("Self"), "");
        EXPECT_TRUE(Application::Terminated());
        EXPECT_EQ(Log(), logBefore);
        // Frees the window before the next round opens another on the same folder; f must not be
        // used after this.
        form.reset();
    }
}

// ---- the download page's cancel ----

TEST_F(PageButtonsTest, CancelFollowsTheAnswerAndTheDownloadsStarted) {
    struct Case {
        const char* name;
        int answer;
        int downIndex;
        bool trayShown;
        bool cancelled; // log line, stamp, tray removed
        bool closed;    // the window closed at once
    };
    // "No" leaves the run alone whatever its progress. "Yes" cancels it, and the number of
    // downloads started then decides who ends it: at 0 the window closes at once, above 0 the
    // close is left to the scheduler. The last case shows that cancelling does not depend on a
    // tray icon.
    const Case cases[] = {
        {"No before the first download", IDNO_ANSWER, 0, true, false, false},
        {"No after downloads started", IDNO_ANSWER, 3, false, false, false},
        {"Yes before the first download", IDYES_ANSWER, 0, true, true, true},
        {"Yes after downloads started", IDYES_ANSWER, 2, true, true, false},
        {"Yes after downloads started, no tray icon", IDYES_ANSWER, 1, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StopUpdate = false;
        UpdateOk = true;
        dialogs.clear();
        // Starts the case without the Client stamp and the log line of an earlier one, either of
        // which would make a refused cancel look like an accepted one.
        dir.write("update_temp.ini", "[SetInfo]\r\nIsSelfOpen=0\r\n");
        dir.write("Update_Log.txt", "");
        TFMain& f = Open(kServerIni);
        f.RzPageControl1.SetActivePage(&f.RzTab_Dec);
        f.SetVisible(true);
        f.FDownIndex = c.downIndex;
        // Builds the icon by hand, in the state the window would have it in, so that the cancel
        // has something to remove.
        if (c.trayShown) {
            f.FTrayData = std::make_unique<TrayIconData>();
            f.FTrayData->Wnd = &f;
            f.FTrayData->ID = 1;
            f.FTrayData->Flags = NIF_MESSAGE_FLAG | NIF_ICON_FLAG | NIF_TIP_FLAG;
            f.FTrayData->CallbackMessage = WM_TRAYICON;
            NotifyTrayIcon(TrayCommand::Add, *f.FTrayData);
            f.FTrayShown = 1;
        }
        // The count of removals runs on across cases, so the expectation below uses the
        // difference: 1 for a cancelled run with an icon, 0 for a refused cancel or a run without
        // one.
        const int deletesBefore = CurrentTrayState().Deletes;
        answers = {c.answer};
        f.RzBmpButton3.Click();

        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0].Text, C("确定要取消本次更新吗？"));
        EXPECT_EQ(dialogs[0].Caption, "Confirm");
        EXPECT_EQ(dialogs[0].Icon, DialogIcon::Question);
        EXPECT_EQ(dialogs[0].Buttons, DialogButtons::YesNo);

        const bool logged = Log().find(C("--取消系统更新！\r\n")) != std::string::npos;
        EXPECT_EQ(logged, c.cancelled);
        EXPECT_EQ(StampIsNow("Client"), c.cancelled);
        EXPECT_EQ(CurrentTrayState().Deletes - deletesBefore, c.cancelled && c.trayShown ? 1 : 0);
        EXPECT_EQ(f.FTrayShown, c.trayShown ? 1 : 0) << "the field keeps reading 1";
        EXPECT_EQ(Application::Terminated(), c.closed);
        // A run with downloads is handed to the scheduler as a failure; the window stays.
        const bool handedOver = c.cancelled && !c.closed;
        EXPECT_EQ(UpdateOk.load(), !handedOver);
        EXPECT_EQ(StopUpdate.load(), c.cancelled);
        EXPECT_TRUE(f.Visible());
        // After a "No" the icon is still there. It is taken away here, while the tray data that
        // the form owns still exists, so that the next case starts without one.
        if (CurrentTrayState().Shown) NotifyTrayIcon(TrayCommand::Delete, *f.FTrayData);
        f.Close();
        form.reset();
    }
}

// ---- the done page's button ----

TEST_F(PageButtonsTest, DonePageStartsTheManagedProgramUnlessSelfUpdateOrNoName) {
    // Both recording programs write to this one file, so a start of either is noticed. The
    // sub-folder case also shows that a backslash in the name finds the program in bin.
    const std::string marker = dir.file("started.txt");
    struct Case {
        const char* name;
        std::string exe;
        bool selfUpdate;
        bool started;
    };
    const Case cases[] = {
        {"ordinary run", "zv.exe", false, true},
        {"program in a sub-folder", "bin\\zv.exe", false, true},
        {"self-update", "zv.exe", true, false},
        {"no program named", "", false, false},
    };
    for (const char* rel : {"zv.exe", "bin/zv.exe"})
        testsupport::MakeRecordingProgram(dir.file(rel), marker);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A marker left by the previous case would pass for a start in this one.
        std::remove(marker.c_str());
        TFMain& f = Open(kServerIni);
        f.RzPageControl1.SetActivePage(&f.RzTab_Note);
        f.SetVisible(true);
        // Set after opening, because the configuration names zv.exe for every case and the empty
        // name has to replace it.
        ExeFileName = c.exe;
        SelfUpdate = c.selfUpdate;
        f.Btn_Close.Click();
        EXPECT_TRUE(Application::Terminated());
        if (c.started) {
            // The program runs as a process of its own, so its file appears some time after the
            // click. The loop compares the whole text and not just the file's existence, so a file
            // still being written is not taken for finished.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (dir.read("started.txt") != "started\n" && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(dir.read("started.txt"), "started\n");
        } else {
            // Absence cannot be waited for, so a wrongly started program is given 300 ms to leave
            // its mark.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_FALSE(dir.exists("started.txt"));
        }
        form.reset();
    }
}

// ---- moving the window ----

// A press of any button over a background picture of the main window or the popup moves that window
// until the same button is released; a press and release of another button meanwhile does not end it.
TEST_F(PageButtonsTest, WindowMovesUntilTheButtonThatStartedTheDragIsReleased) {
    TFMain& f = Open(kServerIni);
    f.SetVisible(true);
    TFInit popup;
    popup.SetVisible(true);
    // held is the button state reported with the moves of a drag by button; other is a second
    // button pressed and released in the middle of it. page is null for the popup, which has no
    // pages.
    struct Case {
        Form* window;
        TabSheet* page;
        Control* surface;
        MouseButton button;
        unsigned held;
        MouseButton other;
        unsigned otherHeld;
    };
    const Case cases[] = {
        {&f, &f.RzTab_Update, &f.img1, MouseButton::Right, ssRight, MouseButton::Left, ssLeft},
        {&f, &f.RzTab_Dec, &f.img4, MouseButton::Left, ssLeft, MouseButton::Right, ssRight},
        {&f, &f.RzTab_Set, &f.img3, MouseButton::Right, ssRight, MouseButton::Middle, ssMiddle},
        {&f, &f.RzTab_Note, &f.img5, MouseButton::Middle, ssMiddle, MouseButton::Right, ssRight},
        {&popup, nullptr, &popup.img1, MouseButton::Right, ssRight, MouseButton::Left, ssLeft},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window->Name() + "." + c.surface->Name());
        Form& w = *c.window;
        if (c.page) f.RzPageControl1.SetActivePage(c.page);
        w.SetLeft(200);
        w.SetTop(150);
        // The mouse at a point of the screen, in the picture's own coordinates as the window stands now.
        auto at = [&](int sx, int sy) { return Point{sx - w.Left(), sy - w.Top()}; };
        // Pressed 12, 60 into the window, where every page and the popup show their picture alone (a
        // press on a label over the picture is the label's).
        Point p = at(200 + 12, 150 + 60);
        SimulateMouseDown(*c.surface, c.button, p.X, p.Y);
        // The mouse goes 50 left and 40 up on the screen. The window is still at 200, 150, so the
        // point is -38, 20 in the picture, and following it puts the window at 150, 110.
        p = at(200 + 12 - 50, 150 + 60 - 40);
        SimulateMouseMove(*c.surface, c.held, p.X, p.Y);
        EXPECT_EQ(w.Left(), 150);
        EXPECT_EQ(w.Top(), 110);
        SimulateMouseDown(*c.surface, c.other, p.X, p.Y);
        SimulateMouseUp(*c.surface, c.other, p.X, p.Y);
        // Measured from the start of the drag, not from the last move: 70 left and 60 up in all
        // give 130, 90. That the window gets there shows that the other button's release did not
        // end the drag.
        p = at(200 + 12 - 70, 150 + 60 - 60);
        SimulateMouseMove(*c.surface, c.held, p.X, p.Y);
        SimulateMouseUp(*c.surface, c.button, p.X, p.Y);
        EXPECT_EQ(w.Left(), 130);
        EXPECT_EQ(w.Top(), 90);
        p = at(400, 400);
        SimulateMouseMove(*c.surface, ssNone, p.X, p.Y);
        EXPECT_EQ(w.Left(), 130) << "the window went on moving after the release";
        EXPECT_EQ(w.Top(), 90);
    }
}
