// The application object, the user-interface dispatcher, message boxes, the tray icon, the screen and
// input, over Win32.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "platform/Thread.h"
#include "platform/gui/GuiShared.h"
#include "platform/win32/gui/Win32GuiPrivate.h"

#include <objbase.h>
#include <shellapi.h>

namespace platform {

using namespace win32gui;

namespace win32gui {
void TimerTick(UINT_PTR id);
void OpenPendingMenu(LPARAM lp);
} // namespace win32gui

namespace {

bool g_initialized = false;
bool g_terminated = false;
bool g_showMainForm = true;
bool g_toolWindow = false;
bool g_inRun = false;
std::string g_iconPng;
DWORD g_uiThread = 0;

// Synchronous calls of worker threads in flight, and whether the toolkit is going away.
std::mutex g_syncMutex;
std::condition_variable g_syncCv;
int g_syncInFlight = 0;
bool g_finalized = false;

struct SyncCall {
    const std::function<void()>* fn = nullptr;
    std::exception_ptr error;
    bool done = false;
};

struct Tray {
    TrayIconData data;
    TrayState state;
    HICON icon = nullptr;
    HWND hwnd = nullptr;
    bool added = false; // added to the shell and not removed
};
Tray& TrayInstance() {
    static Tray tray;
    return tray;
}

LRESULT CALLBACK LayerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_TIMER:
        TimerTick(wp);
        return 0;
    case WM_QZ_SYNC: {
        auto* call = reinterpret_cast<SyncCall*>(lp);
        try {
            (*call->fn)();
        } catch (...) {
            call->error = std::current_exception();
        }
        {
            std::lock_guard lock(g_syncMutex);
            call->done = true;
        }
        g_syncCv.notify_all();
        return 0;
    }
    case WM_QZ_MENU:
        OpenPendingMenu(lp);
        return 0;
    case WM_QZ_WAKE:
    case WM_QZ_PLACE:
        return 0;
    default:
        return ::DefWindowProcW(hwnd, msg, wp, lp);
    }
}

void Dispatch(const std::function<void()>& fn) {
    if (::GetCurrentThreadId() == g_uiThread) {
        fn();
        return;
    }
    SyncCall call;
    call.fn = &fn;
    {
        std::unique_lock lock(g_syncMutex);
        if (g_finalized) {
            // The program is ending: the worker waits here and ends with the process.
            g_syncCv.wait(lock, [] { return false; });
        }
        ++g_syncInFlight;
    }
    ::PostMessageW(LayerWindow(), WM_QZ_SYNC, 0, reinterpret_cast<LPARAM>(&call));
    {
        std::unique_lock lock(g_syncMutex);
        g_syncCv.wait(lock, [&] { return call.done; });
        --g_syncInFlight;
    }
    g_syncCv.notify_all();
    if (call.error) std::rethrow_exception(call.error);
}

void PumpOnce() {
    MSG m;
    while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&m);
        ::DispatchMessageW(&m);
    }
}

} // namespace

namespace win32gui {

HWND LayerWindow() {
    static HWND hwnd = nullptr;
    if (hwnd) return hwnd;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = LayerProc;
    wc.hInstance = Instance();
    wc.lpszClassName = L"QZ_Layer";
    ::RegisterClassExW(&wc);
    hwnd = ::CreateWindowExW(0, L"QZ_Layer", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, Instance(), nullptr);
    return hwnd;
}

void RunHandler(const std::function<void()>& fn) noexcept {
    try {
        fn();
    } catch (const std::exception& e) {
        try {
            ShowException(e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            ShowException("Unknown error");
        } catch (...) {
        }
    }
}

} // namespace win32gui

void ResetTerminatedForNewMainForm() {
    g_terminated = false;
}

// ---- application ----

namespace Application {

namespace {
BOOL CALLBACK EndIfBox(HWND hwnd, LPARAM) {
    wchar_t cls[16] = {};
    ::GetClassNameW(hwnd, cls, 16);
    if (wcscmp(cls, L"#32770") == 0) ::EndDialog(hwnd, IDCANCEL);
    return TRUE;
}
} // namespace

// Every box of the user-interface thread ends with its escape answer.
void EndOpenBoxes() {
    ::EnumThreadWindows(g_uiThread ? g_uiThread : ::GetCurrentThreadId(), EndIfBox, 0);
}

void Initialize() {
    if (g_initialized) return;
    g_initialized = true;
    g_uiThread = ::GetCurrentThreadId();
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    EnsureClasses();
    LayerWindow();
    {
        std::lock_guard lock(g_syncMutex);
        g_finalized = false;
    }
    SetUiDispatcher(&Dispatch);
}

bool Initialized() {
    return g_initialized;
}

Form* MainForm() {
    return MainFormInternal();
}

void SetShowMainForm(bool v) {
    g_showMainForm = v;
}

void Run() {
    if (g_terminated) return;
    if (g_showMainForm && MainFormInternal()) MainFormInternal()->SetVisible(true);
    g_inRun = true;
    MSG m;
    while (!g_terminated) {
        const BOOL got = ::GetMessageW(&m, nullptr, 0, 0);
        if (got == 0 || got == -1) break;
        ::TranslateMessage(&m);
        ::DispatchMessageW(&m);
    }
    g_inRun = false;
}

void EndOpenBoxes();

void Terminate() {
    g_terminated = true;
    EndOpenBoxes();
    ::PostMessageW(LayerWindow(), WM_QZ_WAKE, 0, 0);
}

bool Terminated() {
    return g_terminated;
}

void ProcessMessages() {
    PumpOnce();
}

bool ProcessMessagesUntil(const std::function<bool()>& done, unsigned timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        PumpOnce();
        if (done()) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return done();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<long long>(left, 2)),
                                    QS_ALLINPUT);
    }
}

void SetToolWindowStyle() {
    // The layer's windows are tool windows already: the program never shows a task bar button.
    g_toolWindow = true;
}
bool ToolWindowStyle() {
    return g_toolWindow;
}

void BringToForeground() {
    if (Form* f = MainFormInternal(); f && f->Impl()->hwnd) ::SetForegroundWindow(f->Impl()->hwnd);
}

void SetIcon(std::string_view png) {
    g_iconPng.assign(png);
}

void Finalize() {
    if (!g_initialized) return;
    {
        std::unique_lock lock(g_syncMutex);
        g_finalized = true;
    }
    // Let the synchronous calls already queued run, so no worker is left half-way in the toolkit.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        {
            std::lock_guard lock(g_syncMutex);
            if (g_syncInFlight == 0) break;
        }
        if (std::chrono::steady_clock::now() >= end) break;
        PumpOnce();
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    Tray& tray = TrayInstance();
    if (tray.added) {
        NOTIFYICONDATAW nid{};
        nid.cbSize = sizeof nid;
        nid.hWnd = tray.hwnd;
        nid.uID = tray.data.ID;
        ::Shell_NotifyIconW(NIM_DELETE, &nid);
        tray.added = false;
    }
    g_initialized = false;
}

} // namespace Application

// ---- dialogs ----

int ShowDialog(const DialogRequest& request) {
    if (g_terminated) {
        // The main form has closed: no box any more, the text goes to the error output.
        std::fprintf(stderr, "%s\n", request.Text.c_str());
        return gui::EscapeAnswer(request.Buttons);
    }
    if (const DialogHook& hook = gui::CurrentDialogHook()) return hook(request);
    HWND owner = nullptr;
    if (request.Owner && request.Owner->Impl()->hwnd && ::IsWindowVisible(request.Owner->Impl()->hwnd))
        owner = request.Owner->Impl()->hwnd;
    UINT flags = 0;
    switch (request.Buttons) {
    case DialogButtons::OK:
        flags |= MB_OK;
        break;
    case DialogButtons::OKCancel:
        flags |= MB_OKCANCEL;
        break;
    case DialogButtons::YesNo:
        flags |= MB_YESNO;
        break;
    }
    switch (request.Icon) {
    case DialogIcon::Error:
        flags |= MB_ICONERROR;
        break;
    case DialogIcon::Information:
        flags |= MB_ICONINFORMATION;
        break;
    case DialogIcon::Question:
        flags |= MB_ICONQUESTION;
        break;
    case DialogIcon::Warning:
        flags |= MB_ICONWARNING;
        break;
    case DialogIcon::None:
        break;
    }
    // Every box stands above the always-on-top windows it belongs to.
    flags |= MB_TOPMOST | MB_SETFOREGROUND;
    if (!owner) flags |= MB_TASKMODAL;
    const int answer = ::MessageBoxW(owner, Wide(request.Text).c_str(), Wide(request.Caption).c_str(), flags);
    switch (answer) {
    case IDYES:
        return IDYES_ANSWER;
    case IDNO:
        return IDNO_ANSWER;
    case IDOK:
        return IDOK_ANSWER;
    default:
        return gui::EscapeAnswer(request.Buttons); // closed without a button, or ended by the main form's close
    }
}

// ---- tray icon ----

namespace {
bool TrayAvailable() {
    return ::FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr;
}

// The icon's record as the shell takes it.
NOTIFYICONDATAW ShellRecord(const Tray& tray) {
    const TrayIconData& data = tray.data;
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = data.Wnd ? data.Wnd->Impl()->hwnd : nullptr;
    nid.uID = data.ID;
    nid.uFlags = 0;
    if (data.Flags & NIF_MESSAGE_FLAG) nid.uFlags |= NIF_MESSAGE;
    if (data.Flags & NIF_ICON_FLAG) nid.uFlags |= NIF_ICON;
    if (data.Flags & NIF_TIP_FLAG) nid.uFlags |= NIF_TIP;
    nid.uCallbackMessage = data.CallbackMessage;
    nid.hIcon = tray.icon;
    const std::wstring tip = Wide(tray.state.Tip);
    wcsncpy(nid.szTip, tip.c_str(), sizeof nid.szTip / sizeof nid.szTip[0] - 1);
    return nid;
}
} // namespace

namespace win32gui {

UINT TaskbarCreatedMessage() {
    static const UINT msg = ::RegisterWindowMessageW(L"TaskbarCreated");
    return msg;
}

// A new shell has no icons of the old one: the icon shown for this window is added to it again.
void TrayShellRestarted(HWND form) {
    Tray& tray = TrayInstance();
    if (!tray.state.Shown || !form || !tray.data.Wnd || tray.data.Wnd->Impl()->hwnd != form) return;
    NOTIFYICONDATAW nid = ShellRecord(tray);
    tray.added = ::Shell_NotifyIconW(NIM_ADD, &nid) != FALSE;
    tray.hwnd = nid.hWnd;
}

} // namespace win32gui

bool NotifyTrayIcon(TrayCommand command, const TrayIconData& data) {
    Tray& tray = TrayInstance();
    tray.state.Available = TrayAvailable();
    if (command == TrayCommand::Delete) {
        ++tray.state.Deletes;
        const bool was = tray.state.Shown;
        tray.state.Shown = false;
        if (tray.added) {
            NOTIFYICONDATAW nid{};
            nid.cbSize = sizeof nid;
            nid.hWnd = tray.hwnd;
            nid.uID = tray.data.ID;
            ::Shell_NotifyIconW(NIM_DELETE, &nid);
            tray.added = false;
        }
        return was;
    }
    if (command == TrayCommand::Add) ++tray.state.Adds;
    tray.data = data;
    tray.state.Shown = true;
    tray.state.Tip = gui::ShownTrayTip(data.Tip);
    // The program's own icon from its resources, or the record's picture when it carries another one.
    const int size = ::GetSystemMetrics(SM_CXSMICON);
    HICON icon = nullptr;
    if (data.IconPng.empty() || data.IconPng == g_iconPng) icon = ProgramIcon(size);
    if (!icon) icon = IconFromPng(data.IconPng.empty() ? g_iconPng : data.IconPng, size);
    if (!icon) icon = ::LoadIconW(nullptr, IDI_APPLICATION);
    if (tray.icon) ::DestroyIcon(tray.icon);
    tray.icon = icon;

    NOTIFYICONDATAW nid = ShellRecord(tray);
    bool ok;
    if (tray.added && tray.hwnd == nid.hWnd) {
        ok = ::Shell_NotifyIconW(NIM_MODIFY, &nid) != FALSE;
    } else {
        if (tray.added) {
            NOTIFYICONDATAW old{};
            old.cbSize = sizeof old;
            old.hWnd = tray.hwnd;
            old.uID = tray.data.ID;
            ::Shell_NotifyIconW(NIM_DELETE, &old);
        }
        ok = ::Shell_NotifyIconW(NIM_ADD, &nid) != FALSE;
        tray.added = ok;
        tray.hwnd = nid.hWnd;
    }
    return ok && tray.state.Available;
}

TrayState CurrentTrayState() {
    Tray& tray = TrayInstance();
    tray.state.Available = TrayAvailable();
    return tray.state;
}

// ---- the session's end ----

SessionEndBlock::SessionEndBlock(Form& form, const std::string& reason) : form_(&form) {
    ControlImpl& impl = *form.Impl();
    if (impl.sessionBlocks++ == 0 && impl.hwnd) {
        // Wine has this as a stub that fails; the refused query below holds all the same.
        ::ShutdownBlockReasonCreate(impl.hwnd, Wide(reason).c_str());
    }
}

SessionEndBlock::~SessionEndBlock() {
    ControlImpl& impl = *form_->Impl();
    if (--impl.sessionBlocks == 0 && impl.hwnd) ::ShutdownBlockReasonDestroy(impl.hwnd);
}

bool SimulateSessionEndQuery(Form& form) {
    HWND hwnd = form.Impl()->hwnd;
    return !hwnd || ::SendMessageW(hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF) != FALSE;
}

// ---- screen, cursor ----

int gui::NativeScreenWidth() {
    return ::GetSystemMetrics(SM_CXSCREEN);
}

int gui::NativeScreenHeight() {
    return ::GetSystemMetrics(SM_CYSCREEN);
}

Rect gui::NativeWorkArea() {
    RECT r{};
    if (!::SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0)) return {};
    return Rect{r.left, r.top, r.right, r.bottom};
}

Point GetCursorPos() {
    POINT p{};
    ::GetCursorPos(&p);
    return Point{p.x, p.y};
}

// ---- input as the user gives it ----

namespace {

// Where a control's input goes: its own window, or the window that draws it, at its centre.
HWND InputWindow(Control& control, POINT& centre) {
    ControlImpl& impl = *control.Impl();
    if (impl.hwnd) {
        RECT r;
        ::GetClientRect(impl.hwnd, &r);
        centre = POINT{r.right / 2, r.bottom / 2};
        return impl.hwnd;
    }
    centre = POINT{(impl.bounds.left + impl.bounds.right) / 2, (impl.bounds.top + impl.bounds.bottom) / 2};
    return control.Parent() ? control.Parent()->Impl()->hwnd : nullptr;
}

void SendMouse(HWND hwnd, UINT down, UINT up, WPARAM keys, POINT pt, bool release) {
    const LPARAM lp = MAKELPARAM(pt.x, pt.y);
    ::SendMessageW(hwnd, down, keys, lp);
    if (release && ::IsWindow(hwnd)) ::SendMessageW(hwnd, up, 0, lp);
}

} // namespace

namespace {

// A left press may start the system's move, which runs its own message loop until the left button is
// released and follows the real mouse. So that the test can go on meanwhile, the press runs on a fiber
// of its own: the move loop gives the test back its turn at each step mark (a timer, which comes after
// the mouse input before it), and the moves and the release of the test reach it as the system's own
// cursor moves and button release.
constexpr UINT_PTR kStepMark = 0x7FFF0051;
constexpr int kSizeMoveFilter = 4; // MSGF_SIZE, as the system's move loop filters its messages

struct HeldPress {
    HWND hwnd = nullptr;
    LPARAM lp = 0;
    LPVOID caller = nullptr;
    LPVOID fiber = nullptr;
    HHOOK filter = nullptr;
    bool done = false;
};
HeldPress* g_held = nullptr; // a press whose handler has not returned yet

void CALLBACK PressFiber(LPVOID param) {
    auto* press = static_cast<HeldPress*>(param);
    ::SendMessageW(press->hwnd, WM_LBUTTONDOWN, MK_LBUTTON, press->lp);
    press->done = true;
    ::SwitchToFiber(press->caller);
}

LRESULT CALLBACK MoveLoopFilter(int code, WPARAM wp, LPARAM lp) {
    const MSG* m = reinterpret_cast<const MSG*>(lp);
    if (code == kSizeMoveFilter && g_held && m->message == WM_TIMER && m->hwnd == LayerWindow() &&
        m->wParam == kStepMark) {
        ::KillTimer(LayerWindow(), kStepMark);
        ::SwitchToFiber(g_held->caller);
        return TRUE; // the mark goes no further
    }
    return ::CallNextHookEx(nullptr, code, wp, lp);
}

// Runs the held press until the move loop has handled what came before this call, or until it ends.
void ResumeHeldPress() {
    ::SetTimer(LayerWindow(), kStepMark, USER_TIMER_MINIMUM, nullptr);
    ::SwitchToFiber(g_held->fiber);
    ::KillTimer(LayerWindow(), kStepMark);
    if (!g_held->done) return;
    ::UnhookWindowsHookEx(g_held->filter);
    ::DeleteFiber(g_held->fiber);
    delete g_held;
    g_held = nullptr;
}

// Puts the system's cursor at a screen point, as the place of the next press, without a move reaching
// any window.
void PlaceCursor(POINT screen) {
    ::SetCursorPos(screen.x, screen.y);
    MSG m;
    while (::PeekMessageW(&m, nullptr, WM_MOUSEMOVE, WM_MOUSEMOVE, PM_REMOVE)) {
    }
    // The system's move starts from the place of the last message taken from the queue.
    ::PostMessageW(LayerWindow(), WM_QZ_PLACE, 0, 0);
    ::PeekMessageW(&m, LayerWindow(), WM_QZ_PLACE, WM_QZ_PLACE, PM_REMOVE);
}

void LeftPress(HWND hwnd, POINT pt) {
    POINT screen = pt;
    ::ClientToScreen(hwnd, &screen);
    // A press activates its window, as the system does with a click.
    HWND top = ::GetAncestor(hwnd, GA_ROOT);
    if (::GetForegroundWindow() != top) ::SetForegroundWindow(top);
    PlaceCursor(screen);
    static const LPVOID caller = ::ConvertThreadToFiber(nullptr); // the user-interface thread's own
    g_held = new HeldPress{hwnd, MAKELPARAM(pt.x, pt.y), caller, nullptr, nullptr, false};
    g_held->fiber = ::CreateFiber(0, PressFiber, g_held);
    g_held->filter = ::SetWindowsHookExW(WH_MSGFILTER, MoveLoopFilter, nullptr, ::GetCurrentThreadId());
    ResumeHeldPress();
}

// The release of the left button ends the system's move; it is the move's, no window gets it.
void ReleaseHeldPress(HWND hwnd, POINT pt) {
    ::PostMessageW(::GetCapture() ? ::GetCapture() : hwnd, WM_LBUTTONUP, 0, MAKELPARAM(pt.x, pt.y));
    ResumeHeldPress();
}

} // namespace

void SimulateMouseDown(Control& control, MouseButton button, int x, int y) {
    POINT centre;
    HWND hwnd = InputWindow(control, centre);
    if (!hwnd) return;
    POINT pt{x, y};
    if (!control.Impl()->hwnd) pt = POINT{control.Impl()->bounds.left + x, control.Impl()->bounds.top + y};
    switch (button) {
    case MouseButton::Right:
        ::SendMessageW(hwnd, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(pt.x, pt.y));
        break;
    case MouseButton::Middle:
        ::SendMessageW(hwnd, WM_MBUTTONDOWN, MK_MBUTTON, MAKELPARAM(pt.x, pt.y));
        break;
    default:
        if (g_held) break; // the left button is down already
        LeftPress(hwnd, pt);
        break;
    }
}

namespace {
POINT InControl(Control& control, int x, int y) {
    if (control.Impl()->hwnd) return POINT{x, y};
    return POINT{control.Impl()->bounds.left + x, control.Impl()->bounds.top + y};
}
} // namespace

void SimulateMouseMove(Control& control, unsigned heldButtons, int x, int y) {
    POINT centre;
    HWND hwnd = InputWindow(control, centre);
    if (!hwnd) return;
    const POINT pt = InControl(control, x, y);
    if (g_held) {
        // The system's move follows the cursor. It goes there as a hand moves it, a few pixels at a
        // time, so that it stays over the window that follows it.
        POINT to = pt;
        ::ClientToScreen(hwnd, &to);
        POINT from{};
        ::GetCursorPos(&from);
        const int dx = static_cast<int>(to.x - from.x), dy = static_cast<int>(to.y - from.y);
        const int steps = std::max({1, std::abs(dx) / 4, std::abs(dy) / 4});
        for (int i = 1; i <= steps && g_held; ++i) {
            ::SetCursorPos(static_cast<int>(from.x) + dx * i / steps,
                           static_cast<int>(from.y) + dy * i / steps);
            ResumeHeldPress();
        }
        return;
    }
    WPARAM keys = 0;
    if (heldButtons & ssLeft) keys |= MK_LBUTTON;
    if (heldButtons & ssRight) keys |= MK_RBUTTON;
    if (heldButtons & ssMiddle) keys |= MK_MBUTTON;
    ::SendMessageW(hwnd, WM_MOUSEMOVE, keys, MAKELPARAM(pt.x, pt.y));
}

void SimulateMouseUp(Control& control, MouseButton button, int x, int y) {
    POINT centre;
    HWND hwnd = InputWindow(control, centre);
    if (!hwnd) return;
    const POINT pt = InControl(control, x, y);
    const UINT msg = button == MouseButton::Right    ? WM_RBUTTONUP
                     : button == MouseButton::Middle ? WM_MBUTTONUP
                                                     : WM_LBUTTONUP;
    if (g_held && msg == WM_LBUTTONUP) {
        ReleaseHeldPress(hwnd, pt);
        return;
    }
    ::SendMessageW(hwnd, msg, 0, MAKELPARAM(pt.x, pt.y));
}

void SimulateKey(Control& control, EditKey key) {
    HWND hwnd = control.Impl()->hwnd;
    if (!hwnd) return;
    UINT vk = VK_DELETE;
    switch (key) {
    case EditKey::Delete:
        vk = VK_DELETE;
        break;
    case EditKey::Left:
        vk = VK_LEFT;
        break;
    case EditKey::Right:
        vk = VK_RIGHT;
        break;
    case EditKey::Home:
        vk = VK_HOME;
        break;
    case EditKey::End:
        vk = VK_END;
        break;
    }
    // As the keyboard gives them: a key that types no character makes no WM_CHAR.
    ::SendMessageW(hwnd, WM_KEYDOWN, vk, 1);
    ::SendMessageW(hwnd, WM_KEYUP, vk, static_cast<LPARAM>(0xC0000001u));
}

void SimulateClick(Control& control, MouseButton button) {
    ControlImpl& impl = *control.Impl();
    if (impl.kind == ImplKind::CheckBox && button == MouseButton::Left) {
        // The box's own click: it toggles and tells its holder, as a click of the mouse does.
        ::SendMessageW(impl.hwnd, BM_CLICK, 0, 0);
        return;
    }
    POINT centre;
    HWND hwnd = InputWindow(control, centre);
    if (!hwnd) return;
    switch (button) {
    case MouseButton::Right:
        SendMouse(hwnd, WM_RBUTTONDOWN, WM_RBUTTONUP, MK_RBUTTON, centre, true);
        break;
    case MouseButton::Middle:
        SendMouse(hwnd, WM_MBUTTONDOWN, WM_MBUTTONUP, MK_MBUTTON, centre, true);
        break;
    default:
        // As a press and a release: a press that starts the system's move makes no click.
        if (g_held) break;
        LeftPress(hwnd, centre);
        if (g_held)
            ReleaseHeldPress(hwnd, centre);
        else if (::IsWindow(hwnd))
            ::SendMessageW(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(centre.x, centre.y));
        break;
    }
}

void SimulateKeyPress(Control& control, char key) {
    HWND hwnd = control.Impl()->hwnd;
    if (!hwnd) return;
    ::SendMessageW(hwnd, WM_CHAR, static_cast<unsigned char>(key), 1);
}

void SimulateTypeText(Control& control, const std::string& cp936) {
    HWND hwnd = control.Impl()->hwnd;
    if (!hwnd) return;
    for (wchar_t c : Wide(cp936))
        ::SendMessageW(hwnd, WM_CHAR, c, 1);
}

namespace {

std::wstring TextOf(HWND hwnd) {
    const int n = ::GetWindowTextLengthW(hwnd);
    std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(hwnd, text.data(), n + 1)));
    return text;
}

bool IsBox(HWND hwnd) {
    wchar_t cls[16] = {};
    ::GetClassNameW(hwnd, cls, 16);
    return wcscmp(cls, L"#32770") == 0 && ::IsWindowVisible(hwnd);
}

struct FoundBox {
    HWND enabled = nullptr;
    HWND any = nullptr;
};

BOOL CALLBACK NoteBox(HWND hwnd, LPARAM lp) {
    auto* f = reinterpret_cast<FoundBox*>(lp);
    if (!IsBox(hwnd)) return TRUE;
    if (!f->any) f->any = hwnd;
    if (::IsWindowEnabled(hwnd) && !f->enabled) f->enabled = hwnd;
    return TRUE;
}

// The innermost box of this thread: the one that is enabled (an outer box is disabled by the inner).
HWND OpenBox() {
    FoundBox found;
    ::EnumThreadWindows(g_uiThread ? g_uiThread : ::GetCurrentThreadId(), NoteBox,
                        reinterpret_cast<LPARAM>(&found));
    return found.enabled ? found.enabled : found.any;
}

struct BoxButton {
    HWND hwnd;
    std::string label;
};

std::vector<BoxButton> ButtonsOf(HWND box) {
    std::vector<BoxButton> out;
    for (HWND c = ::GetWindow(box, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
        wchar_t cls[16] = {};
        ::GetClassNameW(c, cls, 16);
        if (_wcsicmp(cls, L"Button") == 0 && ::IsWindowVisible(c)) out.push_back(BoxButton{c, Narrow(TextOf(c))});
    }
    return out;
}

} // namespace

bool FindOpenDialog(OpenDialogInfo& info) {
    HWND box = OpenBox();
    if (!box) return false;
    info.Caption = Narrow(TextOf(box));
    HWND text = ::GetDlgItem(box, 0xFFFF); // the text of a message box
    info.Text = text ? Narrow(TextOf(text)) : std::string();
    info.Buttons.clear();
    for (const BoxButton& b : ButtonsOf(box))
        info.Buttons.push_back(b.label);
    info.TopMost = (::GetWindowLongPtrW(box, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    return true;
}

bool PressDialogButton(const std::string& label) {
    HWND box = OpenBox();
    if (!box) return false;
    for (const BoxButton& b : ButtonsOf(box))
        if (b.label == label) {
            ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(b.hwnd), BN_CLICKED),
                           reinterpret_cast<LPARAM>(b.hwnd));
            return true;
        }
    return false;
}

} // namespace platform
