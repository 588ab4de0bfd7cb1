// The popup's slide and links, the tray icon and its callback, the download page's back button.
#include <string>
#include <vector>
#include "tests/app/run_fixture.h"

using namespace runtest;
using namespace platform;

namespace {

class PopupTrayTest : public RunTest {
protected:
    // The popup as the check run places it: just below the screen, 5 pixels from its right edge.
    TFInit& Popup() {
        if (!FInit)
            FInit = new TFInit();
        FInit->SetLeft(Screen::Width() - FInit->Width() - 5);
        FInit->SetTop(Screen::Height());
        FInit->SetVisible(true);
        form->tmr_form.SetEnabled(true);
        return *FInit;
    }
};

} // namespace

TEST_F(PopupTrayTest, SlideComesToRestAboveTheTaskbar) {
    constexpr int W = 1024, H = 768;
    struct Case {
        const char* name;
        Rect work;
        int taskbar;
        int ticks;
        int top;
    };
    const Case cases[] = {
        {"at the bottom, 40 high", {0, 0, W, H - 40}, 40, 9, H - 180},
        {"at the bottom, 30 high", {0, 0, W, H - 30}, 30, 8, H - 160},
        {"at the top", {0, 40, W, H}, 0, 7, H - 140},
        {"at the left", {60, 0, W, H}, 0, 7, H - 140},
        {"at the right, 60 wide", {0, 0, W - 60, H}, 60, 10, H - 200},
    };
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetScreenForTesting(W, H, c.work);
        EXPECT_EQ(GetTaskbarSize(), c.taskbar);
        TFInit& popup = Popup();
        EXPECT_EQ(popup.Left(), W - 220 - 5);
        int ticks = 0;
        while (form->tmr_form.Enabled() && ticks < 100) {
            form->tmr_formTimer(nullptr);
            ++ticks;
            EXPECT_EQ(popup.Top(), H - 20 * ticks);
            if (ticks == 2)
                popup.SetVisible(false); // a hidden popup keeps moving until it has passed the line
        }
        EXPECT_EQ(ticks, c.ticks);
        EXPECT_EQ(popup.Top(), c.top);
        EXPECT_EQ(popup.Left(), W - 220 - 5);
    }
}

// Where the desktop has no tray (as here, offscreen), the window the icon would stand for stays shown.
TEST_F(PopupTrayTest, BackgroundLinkStartsTheDownloadsBehindTheTrayIcon) {
    Open();
    *UpdateList = {"a.dll", "b.dll", "c.dll"};
    TFInit& p = Popup();
    const int adds = CurrentTrayState().Adds;
    const bool tray = CurrentTrayState().Available;
    p.Label4.Click();
    EXPECT_FALSE(p.Visible());
    EXPECT_EQ(CurrentTrayState().Adds, adds + 1);
    EXPECT_TRUE(CurrentTrayState().Shown);
    EXPECT_EQ(CurrentTrayState().Tip, C("Tavlo升级系统"));
    EXPECT_EQ(form->FTrayShown, 1);
    ASSERT_TRUE(form->FTrayData);
    EXPECT_EQ(form->FTrayData->Wnd, form.get());
    EXPECT_EQ(form->FTrayData->ID, 0u);
    EXPECT_EQ(form->FTrayData->Flags, 7u);
    EXPECT_EQ(form->FTrayData->CallbackMessage, 0x4C8u);
    EXPECT_FALSE(form->FTrayData->IconPng.empty());
    EXPECT_EQ(form->RzProgressBar1.TotalParts(), 3);
    EXPECT_EQ(form->RzProgressBar1.PartsComplete(), 0);
    EXPECT_EQ(form->RzPageControl1.ActivePage(), &form->RzTab_Dec);
    EXPECT_TRUE(form->tmr_thread.Enabled());
    EXPECT_FALSE(form->tmr_font.Enabled());
    EXPECT_EQ(form->Visible(), !tray);
    form->tmr_thread.SetEnabled(false);

    // A left click on the icon removes it and shows the download page; the flag stays 1.
    const int deletes = CurrentTrayState().Deletes;
    Message left{WM_TRAYICON, 0, WM_LBUTTONDOWN_MSG, 0};
    form->Perform(left);
    EXPECT_EQ(CurrentTrayState().Deletes, deletes + 1);
    EXPECT_FALSE(CurrentTrayState().Shown);
    EXPECT_TRUE(form->Visible());
    EXPECT_EQ(form->RzPageControl1.ActivePage(), &form->RzTab_Dec);
    EXPECT_EQ(form->FTrayShown, 1);

    // The back button adds it again with the same values and hides the window.
    form->Btn_Back.Click();
    EXPECT_EQ(CurrentTrayState().Adds, adds + 2);
    EXPECT_TRUE(CurrentTrayState().Shown);
    EXPECT_EQ(form->FTrayData->CallbackMessage, 0x4C8u);
    EXPECT_EQ(form->Visible(), !tray);
}

TEST_F(PopupTrayTest, TrayMessagesOtherThanTheTwoChangeNothing) {
    Open();
    form->ShowTrayIcon();
    const TrayState before = CurrentTrayState();
    for (intptr_t mouse : {WM_MOUSEMOVE_MSG, WM_LBUTTONUP_MSG, WM_LBUTTONDBLCLK_MSG, WM_RBUTTONDOWN_MSG,
                           WM_MBUTTONDOWN_MSG}) {
        Message m{WM_TRAYICON, 7, mouse, 0};
        form->Perform(m);
    }
    EXPECT_EQ(CurrentTrayState().Deletes, before.Deletes);
    EXPECT_TRUE(CurrentTrayState().Shown);
    EXPECT_FALSE(form->Visible());
    EXPECT_FALSE(form->popupmenu1.IsOpen());

    // The right button opens the menu at the cursor; its item has no action.
    Message right{WM_TRAYICON, 0, WM_RBUTTONUP_MSG, 0};
    form->Perform(right);
    EXPECT_TRUE(form->popupmenu1.IsOpen());
    const Point cursor = GetCursorPos();
    EXPECT_EQ(form->popupmenu1.LastPopupPoint().X, cursor.X);
    EXPECT_EQ(form->popupmenu1.LastPopupPoint().Y, cursor.Y);
    EXPECT_FALSE(form->N1.OnClick);
    form->popupmenu1.CloseMenu();
    EXPECT_FALSE(form->Visible());
    EXPECT_TRUE(CurrentTrayState().Shown);
}

TEST_F(PopupTrayTest, BackButtonWithoutAPopupInManualMode) {
    Open("", "[SetInfo]\r\nIsSelfOpen=0\r\n");
    form->SetVisible(true);
    ASSERT_EQ(FInit, nullptr);
    form->Btn_Back.Click();
    EXPECT_EQ(form->FTrayShown, 1);
    EXPECT_TRUE(CurrentTrayState().Shown);
    EXPECT_EQ(form->Visible(), !CurrentTrayState().Available);
    EXPECT_TRUE(dialogs.empty()) << "no error";
}

TEST_F(PopupTrayTest, DetailsLinkShowsTheCheckPage) {
    Open();
    *UpdateList = {"a.dll"};
    form->Label12.SetCaption("x");
    form->RzPageControl1.SetActivePage(&form->RzTab_Note);
    TFInit& p = Popup();
    p.Label3.Click();
    EXPECT_FALSE(p.Visible());
    EXPECT_TRUE(form->Visible());
    EXPECT_EQ(form->Label12.Caption(), C("请您及时更新程序"));
    EXPECT_EQ(form->RzPageControl1.ActivePage(), &form->RzTab_Update);
    EXPECT_FALSE(form->tmr_thread.Enabled());
    EXPECT_EQ(form->FTrayShown, 0);
}

TEST_F(PopupTrayTest, CloseButtonEndsTheProgramWithoutAStamp) {
    Open();
    TFInit& p = Popup();
    p.RzBmpButton1.Click();
    EXPECT_FALSE(p.Visible());
    EXPECT_TRUE(Application::Terminated());
    EXPECT_TRUE(StopUpdate);
    EXPECT_EQ(Stamp("Client"), "");
    EXPECT_EQ(Stamp("Self"), "");
    EXPECT_FALSE(form->tmr_thread.Enabled());
}

// No tray on this desktop: "》后台升级" and the back button, clicked with the mouse, leave the download
// page shown, since nothing else could bring a hidden window back before the run's end. The icon is
// still recorded, as the run's finish removes it.
TEST_F(PopupTrayTest, WithoutATrayTheDownloadStaysInView) {
#ifdef _WIN32
    // Every desktop Wine's explorer makes has a tray, and one without a display has no working windows:
    // the case runs in the Linux builds, whose offscreen desktop has none.
    if (CurrentTrayState().Available) GTEST_SKIP() << "this desktop has a tray";
#endif
    ASSERT_FALSE(CurrentTrayState().Available) << "this test needs a desktop without a tray";
    Open();
    *UpdateList = {"a.dll", "b.dll"};
    TFInit& p = Popup();
    for (int ticks = 0; form->tmr_form.Enabled() && ticks < 100; ++ticks)
        form->tmr_formTimer(nullptr);
    SimulateClick(p.Label4);
    EXPECT_FALSE(p.Visible());
    EXPECT_TRUE(form->Visible());
    EXPECT_EQ(form->RzPageControl1.ActivePage(), &form->RzTab_Dec);
    EXPECT_EQ(form->RzProgressBar1.TotalParts(), 2);
    EXPECT_TRUE(form->tmr_thread.Enabled());
    EXPECT_FALSE(form->tmr_font.Enabled());
    EXPECT_EQ(form->FTrayShown, 1);
    form->tmr_thread.SetEnabled(false);

    SimulateClick(form->Btn_Back);
    EXPECT_TRUE(form->Visible());
    EXPECT_EQ(form->RzPageControl1.ActivePage(), &form->RzTab_Dec);
    EXPECT_TRUE(dialogs.empty()) << "no error";
}
