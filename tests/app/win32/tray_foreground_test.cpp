// The tray icon's menu under Win32: the program comes to the foreground before its menu opens, so that
// a click elsewhere closes the menu, though its windows are shown without taking the focus.
#include "platform/win32/gui/Win32GuiPrivate.h"

#include "tests/app/run_fixture.h"

using namespace runtest;
using namespace platform;

namespace {
using TrayForegroundTest = RunTest;
} // namespace

TEST_F(TrayForegroundTest, TheRightButtonMakesTheProgramTheForegroundBeforeItsMenu) {
    Open();
    form->SetVisible(true); // shown without taking the focus
    HWND main = form->Impl()->hwnd;
    ASSERT_NE(main, nullptr);
    HWND other = ::CreateWindowExW(WS_EX_TOPMOST, L"STATIC", L"other", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr,
                                   nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(other, nullptr);
    ::SetForegroundWindow(other);
    Application::ProcessMessages();
    ASSERT_EQ(::GetForegroundWindow(), other);
    form->ShowTrayIcon();
    form->SetVisible(false); // behind the tray icon, as the back button leaves it

    Message right{WM_TRAYICON, 0, WM_RBUTTONUP_MSG, 0};
    form->Perform(right);
    EXPECT_EQ(::GetForegroundWindow(), main);
    EXPECT_TRUE(form->popupmenu1.IsOpen());
    form->popupmenu1.CloseMenu();
    ::DestroyWindow(other);
}
