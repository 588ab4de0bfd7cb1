#pragma once
// The Win32 side of the window layer, shared by its source files.
//
// Forms, page controls, tab sheets, edits and check boxes are windows of their own. Labels, pictures,
// picture buttons and the progress bar are drawn by the window that holds them and take their mouse
// input from it, so they can stand over a background picture without a window of their own.
#include "platform/win32/Windows.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Gui.h"

namespace platform {

namespace win32gui {

// Messages of the layer's own window.
inline constexpr UINT WM_QZ_SYNC = WM_APP + 1;  // lParam: a synchronous call of a worker thread
inline constexpr UINT WM_QZ_MENU = WM_APP + 2;  // lParam: a popup menu to open now
inline constexpr UINT WM_QZ_WAKE = WM_APP + 3;  // wakes the message loop
inline constexpr UINT WM_QZ_PLACE = WM_APP + 4; // marks where a simulated press puts the cursor

// The hidden window of the user-interface thread: timers, synchronous calls, deferred menus.
HWND LayerWindow();
HINSTANCE Instance();
void EnsureClasses();

// A decoded picture: a 32-bit top-down DIB section with premultiplied alpha.
struct Bitmap {
    HBITMAP handle = nullptr;
    int width = 0;
    int height = 0;
    Bitmap() = default;
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;
    ~Bitmap();
};
using BitmapPtr = std::shared_ptr<Bitmap>;
// Nothing when the bytes are no picture the system can read.
BitmapPtr DecodePng(std::string_view png);
// Draws the picture into the rectangle (stretched when the sizes differ), blended over what is there;
// `alpha` 255 is opaque.
void DrawBitmap(HDC dc, const Bitmap& bmp, int x, int y, int w, int h, BYTE alpha = 255);
// Writes a 32-bit top-down DIB section as a PNG file.
bool SavePng(HBITMAP bmp, int width, int height, const std::wstring& path);
// An icon made from PNG bytes; nullptr when they are no picture.
HICON IconFromPng(std::string_view png, int size);
// The program's own icon from its resources at the given size, nullptr when it has none.
HICON ProgramIcon(int size);

std::wstring Wide(const std::string& cp936);
std::string Narrow(const std::wstring& wide);
COLORREF ToColorRef(TColor color);

// Runs an event handler at the edge of the toolkit: an error that leaves it goes to the error box.
void RunHandler(const std::function<void()>& fn) noexcept;

// The shell's message to every top-level window when its tray starts anew, and the tray's answer to it.
UINT TaskbarCreatedMessage();
void TrayShellRestarted(HWND form);

void SetMainFormInternal(Form* f);
Form* MainFormInternal();

} // namespace win32gui

enum class ImplKind { Form, Label, Edit, CheckBox, SpeedButton, BmpButton, Image, ProgressBar, Pages, TabSheet };

struct ControlImpl {
    ImplKind kind;
    Control* control = nullptr;
    HWND hwnd = nullptr;   // the windowed kinds
    WNDPROC baseProc = nullptr; // the system's procedure of a subclassed edit or check box
    RECT bounds{0, 0, 0, 0}; // left, top, right, bottom in the parent's client area (forms: on the screen)
    bool visible = true;
    bool enabled = true;
    Font font;
    HFONT hfont = nullptr;
    TColor color = clBtnFace;
    HBRUSH brush = nullptr; // of `color`, for the system controls' backgrounds
    bool transparent = false;
    Cursor cursor = Cursor::Default;
    std::string caption;
    bool autoSize = true;
    char passwordChar = 0;
    // pictures and picture buttons
    win32gui::BitmapPtr picture;
    win32gui::BitmapPtr downPicture;
    bool stretch = false;
    bool flat = false;
    bool down = false; // a picture button drawn pressed
    // the progress bar
    int total = 0;
    int complete = 0;
    TColor border = clBlack;
    int borderWidth = 1;
    // containers
    Control* pressed = nullptr; // the drawn control that holds the mouse since a press
    int tabHeight = 18;
    int activePage = -1;
    HBITMAP backdrop = nullptr; // what the container drew last, behind its system controls
    int sessionBlocks = 0;      // forms: SessionEndBlocks alive
    ~ControlImpl();
};

bool IsDrawnKind(ImplKind kind);

} // namespace platform
