// The tray icon when the shell starts anew: a new shell knows none of the old one's icons and tells
// every top-level window with the registered message "TaskbarCreated".
#include <gtest/gtest.h>

#include "platform/win32/gui/Win32GuiPrivate.h"

#include <shellapi.h>

using namespace platform;

namespace {

struct TrayForm : Form {
    TrayForm() : Form("FTray", "TFTray") {}
};

// Whether the shell holds the icon: a change of nothing succeeds only for an icon it knows.
bool ShellHolds(HWND hwnd, UINT id) {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = hwnd;
    nid.uID = id;
    return ::Shell_NotifyIconW(NIM_MODIFY, &nid) != FALSE;
}

// What a restarted shell leaves: the icon gone without the program's doing.
void ShellForgets(HWND hwnd, UINT id) {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = hwnd;
    nid.uID = id;
    ::Shell_NotifyIconW(NIM_DELETE, &nid);
}

} // namespace

TEST(TrayShellTest, TheIconComesBackWhenTheShellStartsAnewUnlessItWasRemoved) {
    Application::Initialize();
    TrayForm f;
    HWND hwnd = f.Impl()->hwnd;
    ASSERT_NE(hwnd, nullptr);
    const UINT taskbarCreated = ::RegisterWindowMessageW(L"TaskbarCreated");
    TrayIconData data;
    data.Wnd = &f;
    data.ID = 0;
    data.Flags = NIF_MESSAGE_FLAG | NIF_ICON_FLAG | NIF_TIP_FLAG;
    data.CallbackMessage = 0x4C8;
    data.Tip = "tip";
    NotifyTrayIcon(TrayCommand::Add, data);
    if (!ShellHolds(hwnd, data.ID)) GTEST_SKIP() << "this desktop's shell keeps no tray icons";

    ShellForgets(hwnd, data.ID);
    ASSERT_FALSE(ShellHolds(hwnd, data.ID));
    ::SendMessageW(hwnd, taskbarCreated, 0, 0);
    EXPECT_TRUE(ShellHolds(hwnd, data.ID)) << "added to the new shell";
    EXPECT_TRUE(CurrentTrayState().Shown);

    // Removed by the program: a new shell does not bring it back.
    NotifyTrayIcon(TrayCommand::Delete, data);
    ::SendMessageW(hwnd, taskbarCreated, 0, 0);
    EXPECT_FALSE(ShellHolds(hwnd, data.ID));
    EXPECT_FALSE(CurrentTrayState().Shown);
}
