// The window layer with the real widgets under the offscreen platform.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include "platform/Gui.h"
#include "platform/Thread.h"

using namespace platform;
using Clock = std::chrono::steady_clock;

namespace {

class LayerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { Application::Initialize(); }
    void TearDown() override { SetDialogHook(nullptr); }
};

// A small window with one control of each kind.
struct TestForm : Form {
    TestForm()
        : Form("FTest", "TFTest"), Pages(*this, "Pages", false), Page1(Pages, "Page1"), Page2(Pages, "Page2"),
          Box(Page1, "Box"), Field(Page1, "Field"), Text(Page1, "Text"), Picture(Page2, "Picture"),
          Tick(this, "Tick") {}
    PageControl Pages;
    TabSheet Page1;
    TabSheet Page2;
    CheckBox Box;
    Edit Field;
    Label Text;
    Image Picture;
    Timer Tick;
};

} // namespace

TEST_F(LayerTest, CheckBoxFiresOnlyWhenItsStateChanges) {
    TestForm f;
    int clicks = 0;
    f.Box.OnClick = [&](Object* sender) {
        EXPECT_EQ(sender, &f.Box);
        ++clicks;
    };
    struct Step {
        bool set;
        int clicksAfter;
    };
    // Unticked at creation: setting false is no change, every real change is one click.
    const Step steps[] = {{false, 0}, {true, 1}, {true, 1}, {false, 2}, {false, 2}, {true, 3}};
    for (const Step& s : steps) {
        f.Box.SetChecked(s.set);
        EXPECT_EQ(clicks, s.clicksAfter) << "after setting " << s.set;
        EXPECT_EQ(f.Box.Checked(), s.set);
    }
    // A click by the user toggles the box and fires once.
    f.SetVisible(true);
    SimulateClick(f.Box);
    EXPECT_FALSE(f.Box.Checked());
    EXPECT_EQ(clicks, 4);
}

TEST_F(LayerTest, TimerFirstTickComesOneIntervalAfterEnabling) {
    TestForm f;
    f.Tick.SetInterval(300);
    EXPECT_FALSE(f.Tick.Enabled());
    std::vector<Clock::time_point> ticks;
    f.Tick.OnTimer = [&](Object*) { ticks.push_back(Clock::now()); };
    const Clock::time_point enabled = Clock::now();
    f.Tick.SetEnabled(true);
    Application::ProcessMessages(); // nothing is due yet
    EXPECT_TRUE(ticks.empty());
    ASSERT_TRUE(Application::ProcessMessagesUntil([&] { return ticks.size() >= 2; }, 5000));
    f.Tick.SetEnabled(false);
    EXPECT_GE(ticks[0] - enabled, std::chrono::milliseconds(295));
    EXPECT_GE(ticks[1] - ticks[0], std::chrono::milliseconds(250));
    // Disabled: no further tick.
    const std::size_t seen = ticks.size();
    Application::ProcessMessagesUntil([] { return false; }, 400);
    EXPECT_EQ(ticks.size(), seen);
}

TEST_F(LayerTest, DialogsPassThroughTheSeamWithThePlatformTitles) {
    std::vector<DialogRequest> seen;
    SetDialogHook([&](const DialogRequest& r) {
        seen.push_back(r);
        return r.Buttons == DialogButtons::YesNo ? IDYES_ANSWER : IDOK_ANSWER;
    });
    TestForm f;
    struct Case {
        MsgDlgType type;
        const char* caption;
        DialogIcon icon;
    };
    const Case cases[] = {{MsgDlgType::Error, "Error", DialogIcon::Error},
                          {MsgDlgType::Information, "Information", DialogIcon::Information},
                          {MsgDlgType::Confirmation, "Confirm", DialogIcon::Question},
                          {MsgDlgType::Warning, "Warning", DialogIcon::Warning}};
    for (const Case& c : cases) {
        seen.clear();
        EXPECT_EQ(MessageDlg("text", c.type, DialogButtons::OK), IDOK_ANSWER);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].Style, DialogStyle::Standard);
        EXPECT_EQ(seen[0].Caption, c.caption);
        EXPECT_EQ(seen[0].Icon, c.icon);
        EXPECT_EQ(seen[0].Text, "text");
    }

    // The message box keeps its own caption and reads its flags.
    seen.clear();
    EXPECT_EQ(ShowMessageBox(&f, "q", "caption", MB_ICONQUESTION_FLAG | MB_YESNO_FLAG), IDYES_ANSWER);
    EXPECT_EQ(ShowMessageBox(nullptr, "t", "c", MB_TOPMOST_FLAG), IDOK_ANSWER);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].Style, DialogStyle::MessageBox);
    EXPECT_EQ(seen[0].Owner, &f);
    EXPECT_EQ(seen[0].Buttons, DialogButtons::YesNo);
    EXPECT_EQ(seen[0].Icon, DialogIcon::Question);
    EXPECT_FALSE(seen[0].TopMost);
    EXPECT_EQ(seen[1].Buttons, DialogButtons::OK);
    EXPECT_EQ(seen[1].Icon, DialogIcon::None);
    EXPECT_TRUE(seen[1].TopMost);
    EXPECT_EQ(seen[1].Flags, MB_TOPMOST_FLAG);
}

TEST_F(LayerTest, AnErrorLeavingAHandlerGoesToTheErrorBox) {
    std::vector<DialogRequest> seen;
    SetDialogHook([&](const DialogRequest& r) {
        seen.push_back(r);
        return IDOK_ANSWER;
    });
    TestForm f;
    f.Tick.SetInterval(10);
    f.Tick.OnTimer = [&](Object*) {
        f.Tick.SetEnabled(false);
        throw std::runtime_error("Unable to write to x");
    };
    f.Tick.SetEnabled(true);
    ASSERT_TRUE(Application::ProcessMessagesUntil([&] { return !seen.empty(); }, 3000));
    EXPECT_EQ(seen[0].Caption, "Error");
    EXPECT_EQ(seen[0].Text, "Unable to write to x");

    // The set-up handler too: the form stands, and it tells that its set-up failed.
    seen.clear();
    TestForm g;
    g.OnCreate = [](Object*) { throw std::runtime_error("Cannot create file"); };
    EXPECT_FALSE(g.DoCreate());
    EXPECT_TRUE(g.CreateFailed());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Text, "Cannot create file");
}

// The real box: platform labels, and while it is open timers tick and synchronous calls of a worker run.
TEST_F(LayerTest, RealBoxKeepsTimersAndSynchronousCallsRunning) {
    TestForm f;
    struct Worker : TThread {
        std::atomic<bool> ran{false};
        std::atomic<bool> done{false};
        void Execute() override {
            Synchronize([this] { ran = true; });
            done = true;
        }
    };
    Worker worker;
    OpenDialogInfo info;
    bool found = false;
    int ticks = 0;
    f.Tick.SetInterval(20);
    f.Tick.OnTimer = [&](Object*) {
        ++ticks;
        if (ticks == 2) worker.Start();
        if (ticks >= 3 && worker.done && !found) {
            found = FindOpenDialog(info);
            PressDialogButton("&No");
        }
    };
    f.Tick.SetEnabled(true);
    const int answer = MessageDlg("sure?", MsgDlgType::Confirmation, DialogButtons::YesNo);
    f.Tick.SetEnabled(false);
    EXPECT_EQ(answer, IDNO_ANSWER);
    ASSERT_TRUE(found);
    EXPECT_EQ(info.Caption, "Confirm");
    EXPECT_EQ(info.Text, "sure?");
    EXPECT_EQ(info.Buttons, (std::vector<std::string>{"&Yes", "&No"}));
    EXPECT_TRUE(worker.ran);
}

TEST_F(LayerTest, SynchronizeOnTheGuiThreadRunsAtOnce) {
    struct Probe : TThread {
        void Execute() override {}
        void Call(const std::function<void()>& fn) { Synchronize(fn); }
    } probe;
    bool ran = false;
    probe.Call([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST_F(LayerTest, KeyFilterSeesTypedCharactersAndCanDropThem) {
    TestForm f;
    f.SetVisible(true);
    std::vector<int> keys;
    f.Field.OnKeyPress = [&](Object* sender, char& key) {
        EXPECT_EQ(sender, &f.Field);
        keys.push_back(static_cast<unsigned char>(key));
        if (!(key == 8 || (key >= '0' && key <= '9'))) key = 0;
    };
    for (char c : std::string("1a2 -3"))
        SimulateKeyPress(f.Field, c);
    EXPECT_EQ(f.Field.Text(), "123");
    SimulateKeyPress(f.Field, 8);
    EXPECT_EQ(f.Field.Text(), "12");
    EXPECT_EQ(keys, (std::vector<int>{'1', 'a', '2', ' ', '-', '3', 8}));
    // Text set by code is not filtered.
    f.Field.SetText("ab");
    EXPECT_EQ(f.Field.Text(), "ab");
}

TEST_F(LayerTest, MainFormCloseEndsTheLoopAndKeepsItsVisibility) {
    TestForm main;
    ASSERT_EQ(Application::MainForm(), &main);
    TestForm other;
    int closes = 0;
    main.OnClose = [&](Object*, CloseAction&) { ++closes; };
    other.SetVisible(true);
    other.Close();
    EXPECT_FALSE(other.Visible()); // another form only hides
    EXPECT_FALSE(Application::Terminated());

    main.SetVisible(true);
    main.Close();
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(Application::Terminated());
    EXPECT_TRUE(main.Visible());
    Application::Run(); // returns at once: the end was asked for before
}

TEST_F(LayerTest, PagesAndFrameReadBack) {
    TestForm f;
    f.SetClientSize(374, 274);
    f.SetPosition(FormPosition::DesktopCenter);
    f.SetRoundRegion(2, 2, 373, 273, 4, 4);
    EXPECT_TRUE(f.HasRegion());
    EXPECT_EQ(f.RegionBounds().Right, 373);
    f.Pages.SetActivePage(&f.Page2);
    EXPECT_EQ(f.Pages.ActivePage(), &f.Page2);
    f.Pages.SetActivePage(&f.Page1);
    EXPECT_EQ(f.Pages.ActivePage(), &f.Page1);
    EXPECT_EQ(f.FindComponent("Field"), &f.Field);
    EXPECT_EQ(f.Field.Parent(), &f.Page1);
    EXPECT_EQ(f.Box.ClassName(), "TRzCheckBox");

    f.SetVisible(true);
    EXPECT_TRUE(f.Visible());
    EXPECT_EQ(f.Left(), (Screen::Width() - 374) / 2);
    EXPECT_EQ(f.Top(), (Screen::Height() - 274) / 2);

    // Labels size themselves to their text, captions round-trip as cp936 bytes.
    const std::string chinese = "\xCE\xC4\xD7\xD6"; // two characters in cp936
    f.Text.SetCaption(chinese);
    EXPECT_EQ(f.Text.Caption(), chinese);
    EXPECT_GT(f.Text.Width(), 0);
}

TEST_F(LayerTest, TrayIconWithoutATrayIsRecordedAndDeliversItsCallback) {
    TestForm f;
    std::vector<Message> got;
    f.OnMessage = [&](Message& m) { got.push_back(m); };
    TrayIconData data;
    data.Wnd = &f;
    data.Flags = NIF_MESSAGE_FLAG | NIF_ICON_FLAG | NIF_TIP_FLAG;
    data.CallbackMessage = 0x4C8;
    data.Tip = "tip";
    const TrayState before = CurrentTrayState();
    NotifyTrayIcon(TrayCommand::Add, data);
    TrayState s = CurrentTrayState();
    EXPECT_TRUE(s.Shown);
    EXPECT_EQ(s.Tip, "tip");
    EXPECT_EQ(s.Adds, before.Adds + 1);
    NotifyTrayIcon(TrayCommand::Delete, data);
    NotifyTrayIcon(TrayCommand::Delete, data); // gone already: no effect
    s = CurrentTrayState();
    EXPECT_FALSE(s.Shown);
    EXPECT_EQ(s.Deletes, before.Deletes + 2);

    Message m{0x4C8, 0, WM_LBUTTONDOWN_MSG, 0};
    f.Perform(m);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].LParam, WM_LBUTTONDOWN_MSG);
}

// The tray shows 63 bytes of its tip; a character of two bytes that would be cut in half is left out.
TEST_F(LayerTest, TrayTipIsCutAtACharacterBoundary) {
    const std::string han = "\xC9\xFD"; // one character of two bytes in cp936
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    struct Case {
        const char* name;
        std::string tip;
        std::string shown;
    };
    const Case cases[] = {
        {"short", "Tavlo" + han, "Tavlo" + han},
        {"ASCII beyond 63 bytes", repeat("x", 70), repeat("x", 63)},
        {"Chinese: byte 63 would be a first half", repeat(han, 40), repeat(han, 31)},
        {"Chinese after one ASCII byte: ends on a whole character", "T" + repeat(han, 40), "T" + repeat(han, 31)},
        {"exactly 63 bytes", "T" + repeat(han, 31), "T" + repeat(han, 31)},
    };
    TestForm f;
    TrayIconData data;
    data.Wnd = &f;
    data.Flags = NIF_MESSAGE_FLAG | NIF_ICON_FLAG | NIF_TIP_FLAG;
    data.CallbackMessage = 0x4C8;
    NotifyTrayIcon(TrayCommand::Add, data);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        data.Tip = c.tip;
        NotifyTrayIcon(TrayCommand::Modify, data);
        EXPECT_EQ(CurrentTrayState().Tip, c.shown);
    }
    NotifyTrayIcon(TrayCommand::Delete, data);
}

TEST_F(LayerTest, ScreenAndWorkArea) {
    EXPECT_GT(Screen::Width(), 0);
    EXPECT_GT(Screen::Height(), 0);
    const Rect wa = GetWorkArea();
    EXPECT_LE(wa.Right, Screen::Width());
    EXPECT_LE(wa.Bottom, Screen::Height());
}

// The Delete key comes with U+007F, as X sends it; it types no character, so the digit filter never sees
// it and it deletes as usual, like the cursor keys. A typed U+007F still meets the filter.
TEST_F(LayerTest, KeysThatTypeNoCharacterPassTheKeyFilter) {
    TestForm f;
    f.SetVisible(true);
    std::vector<int> keys;
    f.Field.OnKeyPress = [&](Object*, char& key) {
        keys.push_back(static_cast<unsigned char>(key));
        if (!(key == 8 || (key >= '0' && key <= '9'))) key = 0;
    };
    f.Field.SetText("12345");
    struct Step {
        EditKey key;
        const char* after;
    };
    const Step steps[] = {{EditKey::Home, "12345"}, {EditKey::Delete, "2345"}, {EditKey::Right, "2345"},
                          {EditKey::Delete, "245"},  {EditKey::End, "245"},    {EditKey::Delete, "245"},
                          {EditKey::Left, "245"},    {EditKey::Delete, "24"}};
    int n = 0;
    for (const Step& s : steps) {
        SimulateKey(f.Field, s.key);
        EXPECT_EQ(f.Field.Text(), s.after) << "after step " << ++n;
    }
    SimulateKeyPress(f.Field, '7');
    EXPECT_EQ(f.Field.Text(), "247");
    EXPECT_EQ(keys, std::vector<int>{'7'}) << "only the typed digit met the filter";
    keys.clear();
    SimulateKeyPress(f.Field, '\x7f');
    EXPECT_EQ(keys, std::vector<int>{0x7f});
    EXPECT_EQ(f.Field.Text(), "247");
}

// Closing the main form ends every box that is open, innermost first, each with its escape answer, so
// that the program can end; a box asked for afterwards is not shown and the hook is not asked.
TEST_F(LayerTest, ClosingTheMainFormEndsTheOpenBoxes) {
    struct Case {
        unsigned innerFlags;
        int innerEscape;
    };
    const Case cases[] = {{MB_OK_FLAG, IDOK_ANSWER}, {MB_OKCANCEL_FLAG, IDCANCEL_ANSWER}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.innerFlags);
        TestForm main;
        ASSERT_EQ(Application::MainForm(), &main);
        ASSERT_FALSE(Application::Terminated());
        main.SetVisible(true);
        int closes = 0;
        main.OnClose = [&](Object*, CloseAction&) { ++closes; };
        // A user who never answers; should the close leave a box open, this answers it in the end.
        Timer rescue(&main, "Rescue");
        int rescues = 0;
        rescue.SetInterval(5000);
        rescue.OnTimer = [&](Object*) {
            for (const char* label : {"OK", "Cancel", "&No"})
                if (PressDialogButton(label)) ++rescues;
        };
        rescue.SetEnabled(true);
        // The outer box opens the inner one from a tick; another timer's tick, inside both boxes' loops,
        // closes the main form.
        Timer closer(&main, "Closer");
        bool innerOpen = false;
        closer.SetInterval(100);
        closer.OnTimer = [&](Object*) {
            closer.SetEnabled(false);
            OpenDialogInfo info;
            innerOpen = FindOpenDialog(info) && info.Text == "inner";
            main.Close();
        };
        int innerAnswer = -1;
        main.Tick.SetInterval(20);
        main.Tick.OnTimer = [&](Object*) {
            main.Tick.SetEnabled(false);
            closer.SetEnabled(true);
            innerAnswer = ShowMessageBox(&main, "inner", "caption", c.innerFlags);
        };
        main.Tick.SetEnabled(true);
        const int outer = MessageDlg("sure?", MsgDlgType::Confirmation, DialogButtons::YesNo);
        main.Tick.SetEnabled(false);
        rescue.SetEnabled(false);
        EXPECT_TRUE(innerOpen);
        EXPECT_EQ(innerAnswer, c.innerEscape);
        EXPECT_EQ(outer, IDNO_ANSWER);
        EXPECT_EQ(closes, 1);
        EXPECT_TRUE(Application::Terminated());
        OpenDialogInfo info;
        EXPECT_FALSE(FindOpenDialog(info)) << info.Text;
        EXPECT_EQ(rescues, 0) << "a box stayed open after the main form had closed";

        int asked = 0;
        SetDialogHook([&](const DialogRequest&) {
            ++asked;
            return IDYES_ANSWER;
        });
        EXPECT_EQ(MessageDlg("later", MsgDlgType::Confirmation, DialogButtons::YesNo), IDNO_ANSWER);
        EXPECT_EQ(ShowMessageBox(nullptr, "later", "c", MB_OKCANCEL_FLAG), IDCANCEL_ANSWER);
        EXPECT_EQ(MessageDlg("later", MsgDlgType::Error, DialogButtons::OK), IDOK_ANSWER);
        EXPECT_EQ(asked, 0);
        SetDialogHook(nullptr);
        Application::Run(); // returns at once
    }
}

// A drag follows the mouse until the button that started it is released, whichever button that is;
// presses and releases of other buttons meanwhile neither end it nor start another.
TEST_F(LayerTest, DragEndsWithTheButtonThatStartedIt) {
    TestForm f;
    f.SetClientSize(200, 150);
    f.Pages.SetBounds(0, 0, 200, 150);
    f.Pages.SetActivePage(&f.Page2);
    f.Picture.SetBounds(0, 0, 200, 150);
    f.Picture.OnMouseDown = [&](Object*, MouseButton, unsigned, int, int) { f.StartDrag(); };
    f.SetVisible(true);
    // The mouse at a point of the screen, in the picture's coordinates as the window stands now.
    auto local = [&](int sx, int sy) { return Point{sx - f.Left(), sy - f.Top()}; };
    struct Case {
        MouseButton button;
        unsigned held;
        MouseButton other;
        unsigned otherHeld;
    };
    const Case cases[] = {{MouseButton::Right, ssRight, MouseButton::Left, ssLeft},
                          {MouseButton::Left, ssLeft, MouseButton::Right, ssRight},
                          {MouseButton::Middle, ssMiddle, MouseButton::Left, ssLeft}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.button));
        f.SetLeft(100);
        f.SetTop(80);
        const int sx = 100 + 20, sy = 80 + 30; // pressed 20, 30 into the window
        Point p = local(sx, sy);
        auto moveBy = [&](int dx, int dy, unsigned held) {
            p = local(sx + dx, sy + dy);
            SimulateMouseMove(f.Picture, held, p.X, p.Y);
        };
        SimulateMouseDown(f.Picture, c.button, p.X, p.Y);
        moveBy(15, 5, c.held);
        EXPECT_EQ(f.Left(), 115);
        EXPECT_EQ(f.Top(), 85);
        // Another button goes down and up again: the move goes on.
        SimulateMouseDown(f.Picture, c.other, p.X, p.Y);
        moveBy(25, 10, c.held | c.otherHeld);
        SimulateMouseUp(f.Picture, c.other, p.X, p.Y);
        moveBy(40, 20, c.held);
        EXPECT_EQ(f.Left(), 140);
        EXPECT_EQ(f.Top(), 100);
        SimulateMouseUp(f.Picture, c.button, p.X, p.Y);
        moveBy(90, 70, ssNone); // released: the mouse goes on alone
        EXPECT_EQ(f.Left(), 140);
        EXPECT_EQ(f.Top(), 100);
        Application::ProcessMessages();
    }
    // Outside a press there is nothing to follow.
    f.StartDrag();
    const Point p = local(f.Left() + 150, f.Top() + 120);
    SimulateMouseMove(f.Picture, ssLeft, p.X, p.Y);
    EXPECT_EQ(f.Left(), 140);
    EXPECT_EQ(f.Top(), 100);
}
