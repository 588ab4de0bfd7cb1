// Components, controls and forms over Win32 windows and GDI.
#include <algorithm>
#include <map>
#include <set>

#include "platform/Text.h"
#include "platform/win32/Wide.h"
#include "platform/win32/gui/Win32GuiPrivate.h"

#include <windowsx.h>

namespace platform {

using namespace win32gui;

namespace win32gui {

std::wstring Wide(const std::string& cp936) {
    return win32::ToWideLossy(cp936);
}

std::string Narrow(const std::wstring& wide) {
    return win32::FromWideLossy(wide);
}

// Colours are resolved first, so a system colour index never reaches GDI as if it were a value.
// Red sits in the low byte: 0x00FF8040 gives red 0x40, green 0x80 and blue 0xFF, and the top byte
// is dropped.
COLORREF ToColorRef(TColor color) {
    const TColor c = ResolveColor(color);
    return RGB(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

} // namespace win32gui

// A set top bit marks a system colour whose index is the low byte; any other value is already a
// colour and comes back unchanged. So 0x8000000F has index 15 and gives 240, 240, 240. Indexes 5,
// 8 and 15 are fixed here and do not follow the user's theme; the others ask the system at each
// call.
TColor ResolveColor(TColor color) {
    if ((color & 0x80000000u) == 0) return color;
    switch (color & 0xFF) {
    case 15:
        return RgbColor(240, 240, 240); // button face as the platform paints it
    case 8:
        return RgbColor(0, 0, 0);
    case 5:
        return RgbColor(255, 255, 255);
    default: {
        const COLORREF c = ::GetSysColor(static_cast<int>(color & 0xFF));
        return RgbColor(GetRValue(c), GetGValue(c), GetBValue(c));
    }
    }
}

// Kinds listed here have no window of their own: their container paints them, finds them under the
// mouse and chooses their cursor. A new windowless kind must be added here and in DrawControl, or
// it is neither painted nor clickable.
bool IsDrawnKind(ImplKind kind) {
    return kind == ImplKind::Label || kind == ImplKind::Image || kind == ImplKind::SpeedButton ||
           kind == ImplKind::BmpButton || kind == ImplKind::ProgressBar;
}

ControlImpl::~ControlImpl() {
    // The back pointer is cleared before the window goes, so messages sent during destruction find
    // no impl and fall through to DefWindowProcW instead of reaching a half-destroyed control.
    if (hwnd) {
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        ::DestroyWindow(hwnd);
    }
    // The GDI objects go after the window, which was still using the font until it was destroyed.
    if (hfont) ::DeleteObject(hfont);
    if (brush) ::DeleteObject(brush);
    if (backdrop) ::DeleteObject(backdrop);
}

namespace {

// The first form constructed while this is null takes the place, and its destructor clears it
// again. The pointer does not own the form.
Form* g_mainForm = nullptr;

const wchar_t kFormClass[] = L"QZ_Form";
const wchar_t kBoxClass[] = L"QZ_Box"; // page controls and tab sheets

// Null until CreateControlWindow has stored the pointer, and again once the impl's destructor has
// begun. Each window procedure here tests for that before using the result.
ControlImpl* ImplOf(HWND hwnd) {
    return reinterpret_cast<ControlImpl*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

int W(const RECT& r) {
    return r.right - r.left;
}
int H(const RECT& r) {
    return r.bottom - r.top;
}

HWND ContainerOf(const Control* c) {
    WinControl* parent = c->Parent();
    return parent ? parent->Impl()->hwnd : nullptr;
}

// Repaints the control's part of the screen when it is next drawn.
void Invalidate(ControlImpl& impl) {
    // A windowed control invalidates its whole window. A drawn one has to invalidate its rectangle
    // in the container, because its bounds are in the container's client coordinates. A drawn
    // control whose container has no window is left alone.
    if (impl.hwnd) {
        ::InvalidateRect(impl.hwnd, nullptr, TRUE);
        return;
    }
    if (HWND host = ContainerOf(impl.control)) ::InvalidateRect(host, &impl.bounds, FALSE);
}

HFONT MakeFont(const Font& f) {
    LOGFONTW lf{};
    // A negative height asks GDI for the character height rather than the cell height. At least 1
    // is used, since a height of 0 would make GDI choose a default size.
    lf.lfHeight = -std::max(1, f.PixelHeight);
    lf.lfWeight = f.Bold ? FW_BOLD : FW_NORMAL;
    lf.lfUnderline = f.Underline ? TRUE : FALSE;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfQuality = DEFAULT_QUALITY;
    const std::wstring face = Wide(f.Name);
    // The structure was zeroed and one place is left free, so the name stays terminated even when
    // it is cut to 31 characters.
    wcsncpy(lf.lfFaceName, face.c_str(), LF_FACESIZE - 1);
    return ::CreateFontIndirectW(&lf);
}

// The size of a text in a font, in pixels.
SIZE TextExtent(HFONT font, const std::wstring& text) {
    HDC dc = ::GetDC(nullptr);
    HGDIOBJ old = ::SelectObject(dc, font);
    RECT r{0, 0, 0, 0};
    // An empty text is measured as one space so that the result still has the height of a line;
    // its width is then reported as 0. An empty auto-sized label therefore keeps its height.
    const std::wstring measured = text.empty() ? L" " : text;
    ::DrawTextW(dc, measured.c_str(), static_cast<int>(measured.size()), &r, DT_CALCRECT | DT_NOPREFIX);
    ::SelectObject(dc, old);
    ::ReleaseDC(nullptr, dc);
    return SIZE{text.empty() ? 0 : r.right, r.bottom};
}

// Only the right and bottom edges move; the label's left and top stay where they were set. It does
// nothing for other kinds or for a label with auto-sizing off, so callers need not check.
void AutoSizeLabel(ControlImpl& impl) {
    if (impl.kind != ImplKind::Label || !impl.autoSize) return;
    // Invalidated once with the old bounds and once with the new: if the text shrinks, the part no
    // longer covered must be repainted too.
    Invalidate(impl);
    const SIZE s = TextExtent(impl.hfont, Wide(impl.caption));
    impl.bounds.right = impl.bounds.left + s.cx;
    impl.bounds.bottom = impl.bounds.top + s.cy;
    Invalidate(impl);
}

// The window is handed the new font before the old one is deleted, because an edit or check box
// keeps using the handle it was last given. The label is measured after that, since its size
// depends on the new font.
void ApplyFont(ControlImpl& impl) {
    HFONT old = impl.hfont;
    impl.hfont = MakeFont(impl.font);
    if (impl.hwnd) ::SendMessageW(impl.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(impl.hfont), TRUE);
    if (old) ::DeleteObject(old);
    AutoSizeLabel(impl);
    Invalidate(impl);
}

// The brush is what WM_CTLCOLOR messages return for edits and check boxes, so it has to be rebuilt
// whenever the colour changes. The impl owns it.
void ApplyColor(ControlImpl& impl) {
    if (impl.brush) ::DeleteObject(impl.brush);
    impl.brush = ::CreateSolidBrush(ToColorRef(impl.color));
    Invalidate(impl);
}

// ---- drawing ----

void DrawLabel(HDC dc, ControlImpl& c) {
    // DrawTextW gets a copy of the bounds, and DT_NOCLIP lets text longer than a fixed-size label
    // run past its edge instead of being cut.
    RECT r = c.bounds;
    if (!c.transparent) {
        HBRUSH b = ::CreateSolidBrush(ToColorRef(c.color));
        ::FillRect(dc, &r, b);
        ::DeleteObject(b);
    }
    const std::wstring text = Wide(c.caption);
    if (text.empty()) return;
    HGDIOBJ old = ::SelectObject(dc, c.hfont);
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, c.enabled ? ToColorRef(c.font.Color) : ::GetSysColor(COLOR_GRAYTEXT));
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_NOPREFIX | DT_NOCLIP);
    ::SelectObject(dc, old);
}

void DrawImage(HDC dc, ControlImpl& c) {
    if (!c.picture) return;
    // The picture is clipped to the control, as an unstretched one may be larger than its bounds.
    // ExtSelectClipRgn works on a copy of the region, so it can be deleted at once; RestoreDC then
    // brings back the clipping for the controls drawn next.
    HRGN clip = ::CreateRectRgnIndirect(&c.bounds);
    ::SaveDC(dc);
    ::ExtSelectClipRgn(dc, clip, RGN_AND);
    ::DeleteObject(clip);
    if (c.stretch)
        DrawBitmap(dc, *c.picture, c.bounds.left, c.bounds.top, W(c.bounds), H(c.bounds));
    else
        DrawBitmap(dc, *c.picture, c.bounds.left, c.bounds.top, c.picture->width, c.picture->height);
    ::RestoreDC(dc, -1);
}

// Centres the caption on one line within the bounds, moved by shift pixels right and down so that
// a pressed button's text moves with its glyph. A disabled control uses the system's grey instead
// of its font colour.
void DrawCaption(HDC dc, ControlImpl& c, int shift) {
    const std::wstring text = Wide(c.caption);
    if (text.empty()) return;
    RECT r = c.bounds;
    ::OffsetRect(&r, shift, shift);
    HGDIOBJ old = ::SelectObject(dc, c.hfont);
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, c.enabled ? ToColorRef(c.font.Color) : ::GetSysColor(COLOR_GRAYTEXT));
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
                DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    ::SelectObject(dc, old);
}

// A glyph replaces the raised or sunken face altogether; without one, the face is painted unless
// the button is flat. The caption is drawn last, over either.
void DrawSpeedButton(HDC dc, ControlImpl& c) {
    const int shift = c.down ? 1 : 0;
    if (c.picture) {
        // The glyph is centred, not scaled: one 16 pixels wide in a button 40 wide starts 12
        // pixels from its left edge, or 13 while the button is down.
        const int x = c.bounds.left + (W(c.bounds) - c.picture->width) / 2 + shift;
        const int y = c.bounds.top + (H(c.bounds) - c.picture->height) / 2 + shift;
        DrawBitmap(dc, *c.picture, x, y, c.picture->width, c.picture->height, c.enabled ? 255 : 128);
    } else if (!c.flat) {
        RECT r = c.bounds;
        ::FillRect(dc, &r, ::GetSysColorBrush(COLOR_BTNFACE));
        ::DrawEdge(dc, &r, c.down ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    }
    DrawCaption(dc, c, shift);
}

void DrawBmpButton(HDC dc, ControlImpl& c) {
    // The pressed picture is used only when there is one; otherwise the normal picture stays up
    // during the press. Unlike a speed button's glyph, the picture is stretched to the bounds.
    const BitmapPtr& pm = c.down && c.downPicture ? c.downPicture : c.picture;
    if (pm) DrawBitmap(dc, *pm, c.bounds.left, c.bounds.top, W(c.bounds), H(c.bounds));
}

void DrawProgress(HDC dc, ControlImpl& c) {
    RECT r = c.bounds;
    ::FillRect(dc, &r, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
    // A negative border width counts as 0. The bar itself is drawn inside the border, so a thick
    // border leaves less room for it and may leave none.
    const int bw = std::max(0, c.borderWidth);
    RECT inner{r.left + bw, r.top + bw, r.right - bw, r.bottom - bw};
    if (c.total > 0 && c.complete > 0 && inner.right > inner.left) {
        // The product is formed in 64 bits so that large part counts do not overflow, and min
        // keeps a count above the total at a full bar. With 98 pixels inside, 3 of 10 parts fill
        // 98 * 3 / 10 = 29 pixels, rounded down.
        const int filled =
            static_cast<int>(static_cast<long long>(W(inner)) * std::min(c.complete, c.total) / c.total);
        // The two vertices are the top left and bottom right corners of the filled part. GDI takes
        // 16-bit colour channels, hence the shift by 8: 120 becomes 30720. The vertical mode
        // blends from the first colour at the top to the second at the bottom.
        TRIVERTEX v[2] = {};
        v[0].x = inner.left;
        v[0].y = inner.top;
        v[0].Red = 120 << 8;
        v[0].Green = 200 << 8;
        v[0].Blue = 250 << 8;
        v[1].x = inner.left + filled;
        v[1].y = inner.bottom;
        v[1].Red = 30 << 8;
        v[1].Green = 120 << 8;
        v[1].Blue = 210 << 8;
        GRADIENT_RECT g{0, 1};
        ::GdiGradientFill(dc, v, 2, &g, 1, GRADIENT_FILL_RECT_V);
    }
    if (bw > 0) {
        HBRUSH b = ::CreateSolidBrush(ToColorRef(c.border));
        // FrameRect draws a line one pixel thick, so a wider border is made of nested frames, each
        // one pixel further in.
        for (int i = 0; i < bw; ++i) {
            RECT f{r.left + i, r.top + i, r.right - i, r.bottom - i};
            ::FrameRect(dc, &f, b);
        }
        ::DeleteObject(b);
    }
}

void DrawControl(HDC dc, ControlImpl& c) {
    switch (c.kind) {
    case ImplKind::Label:
        DrawLabel(dc, c);
        break;
    case ImplKind::Image:
        DrawImage(dc, c);
        break;
    case ImplKind::SpeedButton:
        DrawSpeedButton(dc, c);
        break;
    case ImplKind::BmpButton:
        DrawBmpButton(dc, c);
        break;
    case ImplKind::ProgressBar:
        DrawProgress(dc, c);
        break;
    default:
        break;
    }
}

// The tabs of a page control that shows them: one rectangle per page along the top.
std::vector<RECT> TabRects(PageControl& pages) {
    // Drawing and hit testing both call this, so a tab is clicked exactly where it is painted.
    // Each tab is its caption's width plus 16 pixels and touches the next: captions of 40 and 30
    // pixels give tabs from 2 to 58 and from 58 to 104.
    std::vector<RECT> out;
    ControlImpl& impl = *pages.Impl();
    int x = 2;
    for (TabSheet* sheet : pages.PageList()) {
        const SIZE s = TextExtent(impl.hfont, Wide(sheet->Caption()));
        out.push_back(RECT{x, 0, x + s.cx + 16, impl.tabHeight});
        x += s.cx + 16;
    }
    return out;
}

// The area for the sheets in the page control's client coordinates. With tabs shown it stays clear
// of the one-pixel frame that DrawTabs paints: a control of 300 by 200 with tabs 20 high leaves 1,
// 21 to 299, 199. Without tabs the sheets fill the whole control.
RECT SheetArea(PageControl& pages) {
    ControlImpl& impl = *pages.Impl();
    RECT r{0, 0, W(impl.bounds), H(impl.bounds)};
    if (pages.ShowTabs()) r = RECT{1, impl.tabHeight + 1, r.right - 1, r.bottom - 1};
    return r;
}

void DrawTabs(HDC dc, PageControl& pages) {
    ControlImpl& impl = *pages.Impl();
    const std::vector<RECT> tabs = TabRects(pages);
    HGDIOBJ oldFont = ::SelectObject(dc, impl.hfont);
    ::SetBkMode(dc, TRANSPARENT);
    HBRUSH frame = ::CreateSolidBrush(RGB(160, 160, 160));
    // The frame round the body comes first because the tabs are painted over its top edge, where
    // the active one has to break the line.
    RECT body{0, impl.tabHeight, W(impl.bounds), H(impl.bounds)};
    ::FrameRect(dc, &body, frame);
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        RECT r = tabs[i];
        const bool active = static_cast<int>(i) == impl.activePage;
        TabSheet* sheet = pages.PageList()[i];
        // Inactive tabs start 2 pixels lower, which makes the active one stand out.
        if (!active) r.top += 2;
        HBRUSH fill = ::CreateSolidBrush(active ? ToColorRef(sheet->Color()) : RGB(225, 225, 225));
        RECT inside = r;
        inside.bottom += active ? 1 : 0;
        ::FillRect(dc, &inside, fill);
        ::DeleteObject(fill);
        RECT edge = r;
        edge.bottom += 1;
        ::FrameRect(dc, &edge, frame);
        if (active) {
            // Covers the frame line below the active tab with the sheet's colour, so tab and sheet
            // look joined. For a tab from 2 to 58 and 20 high, this is row 20 from x 3 up to 57.
            RECT gap{r.left + 1, r.bottom, r.right - 1, r.bottom + 1};
            HBRUSH sheetBrush = ::CreateSolidBrush(ToColorRef(sheet->Color()));
            ::FillRect(dc, &gap, sheetBrush);
            ::DeleteObject(sheetBrush);
        }
        const std::wstring text = Wide(sheet->Caption());
        ::SetTextColor(dc, ToColorRef(impl.font.Color));
        ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
                    DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    ::DeleteObject(frame);
    ::SelectObject(dc, oldFont);
}

// Paints a container with its drawn controls, bottom to top, into `dc` (its client area at 0, 0).
void PaintContainer(ControlImpl& impl, HDC dc, int width, int height) {
    // The background fills the whole area first, so nothing of an earlier picture shows through.
    // OnPaint, WM_PRINTCLIENT and through it the grab of a form all come here, and so show the
    // same picture.
    RECT all{0, 0, width, height};
    HBRUSH back = ::CreateSolidBrush(ToColorRef(impl.color));
    ::FillRect(dc, &all, back);
    ::DeleteObject(back);
    // A page control paints its tabs and no drawn children; DrawnAt leaves it out in the same way.
    if (impl.kind == ImplKind::Pages) {
        auto& pages = static_cast<PageControl&>(*impl.control);
        if (pages.ShowTabs()) DrawTabs(dc, pages);
        return;
    }
    auto* container = static_cast<WinControl*>(impl.control);
    // Children are painted in the order they were constructed, so a later one covers an earlier
    // one. Windowed children are skipped because they paint themselves.
    for (Control* child : container->Children()) {
        ControlImpl& c = *child->Impl();
        if (!IsDrawnKind(c.kind) || !c.visible) continue;
        DrawControl(dc, c);
    }
}

// Draws the container double-buffered and keeps the picture for the backgrounds of its system
// controls (check boxes over a background picture).
void OnPaint(HWND hwnd, ControlImpl& impl) {
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(hwnd, &ps);
    RECT client;
    ::GetClientRect(hwnd, &client);
    // A client area of zero size still gets a bitmap of one pixel, since a bitmap of width or
    // height 0 would not serve as a drawing surface.
    const int w = std::max<LONG>(1, client.right), h = std::max<LONG>(1, client.bottom);
    HDC mem = ::CreateCompatibleDC(dc);
    HBITMAP bmp = ::CreateCompatibleBitmap(dc, w, h);
    HGDIOBJ old = ::SelectObject(mem, bmp);
    PaintContainer(impl, mem, w, h);
    ::BitBlt(dc, 0, 0, w, h, mem, 0, 0, SRCCOPY);
    ::SelectObject(mem, old);
    ::DeleteDC(mem);
    // The bitmap has been deselected from the memory DC by now, so it can be kept and later made
    // into a brush. The impl owns it until the next paint replaces it or the impl is destroyed.
    if (impl.backdrop) ::DeleteObject(impl.backdrop);
    impl.backdrop = bmp;
    ::EndPaint(hwnd, &ps);
}

// The drawn control at a point of the container's client area, the topmost one first.
Control* DrawnAt(ControlImpl& impl, POINT pt, bool enabledOnly) {
    if (impl.kind == ImplKind::Pages) return nullptr;
    auto* container = static_cast<WinControl*>(impl.control);
    const auto& kids = container->Children();
    // Walks the children backwards, the reverse of the painting order, so the one seen on top is
    // found first. The search ends there: with enabledOnly set, a disabled control gives null
    // rather than the control beneath it.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
        ControlImpl& c = *(*it)->Impl();
        if (!IsDrawnKind(c.kind) || !c.visible) continue;
        if (::PtInRect(&c.bounds, pt)) return (enabledOnly && !c.enabled) ? nullptr : *it;
    }
    return nullptr;
}

// The press being handled (StartDrag is called from its OnMouseDown), and a drag under way.
struct Press {
    bool active = false;
    HWND hwnd = nullptr;
    MouseButton button = MouseButton::Left;
    POINT screen{0, 0};
};
Press g_press;
// One drag at a time, started by StartDrag for buttons other than the left. It holds the window
// being moved, the window with the mouse capture, and the positions of mouse and form at the
// start.
struct Drag {
    bool active = false;
    HWND form = nullptr;
    HWND capture = nullptr;
    MouseButton button = MouseButton::Left;
    POINT start{0, 0};
    POINT origin{0, 0};
};
Drag g_drag;

bool DragMove(HWND hwnd, LPARAM lp) {
    if (!g_drag.active) return false;
    // The form goes to its starting corner plus the mouse's whole way since the press, so rounding
    // or lost moves do not add up. With the corner at 100, 100 and the press at 130, 110, a mouse
    // at 150, 105 puts the form at 120, 95.
    POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
    ::ClientToScreen(hwnd, &pt);
    ::SetWindowPos(g_drag.form, nullptr, g_drag.origin.x + pt.x - g_drag.start.x, g_drag.origin.y + pt.y - g_drag.start.y,
                   0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return true;
}

// A release of the button that started the drag ends it; other buttons leave it going.
bool DragRelease(MouseButton button) {
    if (!g_drag.active) return false;
    if (button != g_drag.button) return true;
    // Cleared before the capture is released, because ReleaseCapture sends WM_CAPTURECHANGED
    // before it returns and that handler looks at this flag.
    g_drag.active = false;
    if (::GetCapture() == g_drag.capture) ::ReleaseCapture();
    return true;
}

unsigned ShiftOf(WPARAM keys) {
    unsigned shift = 0;
    if (keys & MK_SHIFT) shift |= ssShift;
    // Mouse messages carry no flag for Alt, so its state is read from the keyboard.
    if (::GetKeyState(VK_MENU) < 0) shift |= ssAlt;
    if (keys & MK_CONTROL) shift |= ssCtrl;
    if (keys & MK_LBUTTON) shift |= ssLeft;
    if (keys & MK_RBUTTON) shift |= ssRight;
    if (keys & MK_MBUTTON) shift |= ssMiddle;
    return shift;
}

void SetDown(Control* c, bool down) {
    ControlImpl& impl = *c->Impl();
    // An unchanged state is left alone, so the mouse moves of a held button do not repaint it each
    // time.
    if (impl.down == down) return;
    impl.down = down;
    Invalidate(impl);
}

void MouseDown(HWND hwnd, ControlImpl& impl, MouseButton button, WPARAM keys, POINT pt) {
    // The previous press is put back when this function ends, on whichever path. A handler may run
    // a message loop of its own in which another press arrives, and the outer press must be
    // current again after that.
    const Press outer = g_press;
    g_press.active = true;
    g_press.hwnd = hwnd;
    g_press.button = button;
    g_press.screen = pt;
    ::ClientToScreen(hwnd, &g_press.screen);
    struct Restore {
        Press saved;
        ~Restore() { g_press = saved; }
    } restore{outer};
    Control* target = DrawnAt(impl, pt, false);
    if (target && !target->Impl()->enabled) target = nullptr; // the holder gets the press instead
    if (!target) {
        // A left press on a tab turns the page before the page control's own OnMouseDown runs, so
        // the handler already sees the new page.
        if (impl.kind == ImplKind::Pages && button == MouseButton::Left) {
            auto& pages = static_cast<PageControl&>(*impl.control);
            if (pages.ShowTabs()) {
                const std::vector<RECT> tabs = TabRects(pages);
                for (std::size_t i = 0; i < tabs.size(); ++i)
                    if (::PtInRect(&tabs[i], pt)) pages.SetActivePage(pages.PageList()[i]);
            }
        }
        Control* self = impl.control;
        if (self->OnMouseDown)
            RunHandler([&] { self->OnMouseDown(self, button, ShiftOf(keys), pt.x, pt.y); });
        return;
    }
    if (button == MouseButton::Left) {
        // The press is remembered in the container and the mouse captured, so that moves and the
        // release arrive here even when the mouse leaves the window. MouseUp decides whether it
        // becomes a click.
        impl.pressed = target;
        ::SetCapture(hwnd);
        // Only the two button kinds look pressed; a label or image can be clicked without
        // changing.
        SetDown(target, target->Impl()->kind == ImplKind::SpeedButton || target->Impl()->kind == ImplKind::BmpButton);
    }
    if (target->OnMouseDown) {
        // The handler gets coordinates relative to the control: a press at 50, 30 on a control
        // whose corner is at 40, 20 is reported as 10, 10.
        const RECT b = target->Impl()->bounds;
        RunHandler([&] { target->OnMouseDown(target, button, ShiftOf(keys), pt.x - b.left, pt.y - b.top); });
    }
}

void MouseUp(HWND hwnd, ControlImpl& impl, POINT pt) {
    Control* target = impl.pressed;
    if (!target) return;
    // Forgotten before the capture is released, since ReleaseCapture sends WM_CAPTURECHANGED,
    // whose handler would otherwise cancel this same press.
    impl.pressed = nullptr;
    if (::GetCapture() == hwnd) ::ReleaseCapture();
    SetDown(target, false);
    // It is a click only if the button is released over the control pressed and that control is
    // still enabled and visible, as OnMouseDown may have changed this. Click comes last, so
    // nothing here touches the control after its handler has run.
    if (::PtInRect(&target->Impl()->bounds, pt) && target->Impl()->enabled && target->Impl()->visible)
        target->Click();
}

// The procedure of forms, page controls and tab sheets.
LRESULT CALLBACK ContainerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    ControlImpl* impl = ImplOf(hwnd);
    if (!impl) return ::DefWindowProcW(hwnd, msg, wp, lp);
    switch (msg) {
    case WM_PAINT:
        OnPaint(hwnd, *impl);
        return 0;
    case WM_PRINTCLIENT: {
        RECT client;
        ::GetClientRect(hwnd, &client);
        // Used by WM_PRINT, for example from GrabToPng. It draws straight into the given DC and
        // leaves the stored backdrop as it is.
        PaintContainer(*impl, reinterpret_cast<HDC>(wp), client.right, client.bottom);
        return 0;
    }
    case WM_ERASEBKGND:
        // Reports the background as done: OnPaint covers the whole client area from its own
        // bitmap, and erasing before that would only flicker.
        return 1;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN: {
        const MouseButton b = msg == WM_LBUTTONDOWN   ? MouseButton::Left
                              : msg == WM_RBUTTONDOWN ? MouseButton::Right
                                                      : MouseButton::Middle;
        MouseDown(hwnd, *impl, b, wp, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
        return 0;
    }
    case WM_LBUTTONUP:
        if (g_drag.active) {
            if (DragRelease(MouseButton::Left) && !g_drag.active && impl->pressed) {
                SetDown(impl->pressed, false);
                impl->pressed = nullptr; // a drag is no click
            }
            return 0;
        }
        MouseUp(hwnd, *impl, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
        return 0;
    case WM_RBUTTONUP:
        DragRelease(MouseButton::Right);
        return 0;
    case WM_MBUTTONUP:
        DragRelease(MouseButton::Middle);
        return 0;
    case WM_MOUSEMOVE:
        if (DragMove(hwnd, lp)) return 0;
        if (impl->pressed) {
            ControlImpl& p = *impl->pressed->Impl();
            const POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
            // While the press is held, the button rises when the mouse leaves it and goes down
            // again when the mouse returns, showing whether a release would click.
            if (p.kind == ImplKind::SpeedButton || p.kind == ImplKind::BmpButton)
                SetDown(impl->pressed, ::PtInRect(&p.bounds, pt) != FALSE);
        }
        return 0;
    case WM_CAPTURECHANGED:
        // Another window taking the capture ends a drag, since the moves and the release would no
        // longer arrive here. The test on lp leaves the drag alone when the capture stays with the
        // same window.
        if (g_drag.active && g_drag.capture == hwnd && reinterpret_cast<HWND>(lp) != hwnd) g_drag.active = false;
        // Losing the capture cancels the press without a click. This is also how StartDrag, which
        // releases the capture first, keeps the control under the mouse from being clicked
        // afterwards.
        if (impl->pressed) {
            SetDown(impl->pressed, false);
            impl->pressed = nullptr;
        }
        return 0;
    case WM_SETCURSOR:
        if (LOWORD(lp) == HTCLIENT) {
            POINT pt;
            ::GetCursorPos(&pt);
            ::ScreenToClient(hwnd, &pt);
            // Drawn controls have no window to be asked for a cursor, so the one under the mouse
            // is looked up here; over bare container the container's own cursor applies. A changed
            // cursor shows with the next such message.
            Control* c = DrawnAt(*impl, pt, false);
            const Cursor cur = c ? c->Impl()->cursor : impl->cursor;
            ::SetCursor(::LoadCursorW(nullptr, cur == Cursor::HandPoint ? IDC_HAND : IDC_ARROW));
            return TRUE;
        }
        break;
    case WM_COMMAND:
        // The system's automatic check box has already changed its state when it reports the
        // user's click. Setting the state by message reports nothing, which is why SetChecked
        // calls OnClick itself.
        if (HIWORD(wp) == BN_CLICKED && lp) {
            ControlImpl* child = ImplOf(reinterpret_cast<HWND>(lp));
            if (child && child->kind == ImplKind::CheckBox) {
                Control* c = child->control;
                if (c->OnClick) RunHandler([c] { c->OnClick(c); });
            }
        }
        return 0;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
        ControlImpl* child = ImplOf(reinterpret_cast<HWND>(lp));
        HDC dc = reinterpret_cast<HDC>(wp);
        if (!child) break;
        ::SetTextColor(dc, child->enabled || child->kind != ImplKind::Edit ? ToColorRef(child->font.Color)
                                                                          : ::GetSysColor(COLOR_GRAYTEXT));
        if (child->kind == ImplKind::CheckBox && impl->backdrop) {
            // A check box over a picture shows the picture around its box and text.
            ::SetBkMode(dc, TRANSPARENT);
            // The system goes on using the returned brush after this message, so it cannot be
            // deleted here. It is kept until the next check box asks, and one static brush serves
            // them all.
            static HBRUSH pattern = nullptr;
            if (pattern) ::DeleteObject(pattern);
            // The brush is made from the container's last painted picture. Its origin is moved
            // back by the check box's position: for one at 30, 40 the origin is -30, -40, so its
            // corner shows the picture's pixel 30, 40 and the pattern joins up with the
            // surroundings.
            pattern = ::CreatePatternBrush(impl->backdrop);
            ::SetBrushOrgEx(dc, -child->bounds.left, -child->bounds.top, nullptr);
            return reinterpret_cast<LRESULT>(pattern);
        }
        ::SetBkColor(dc, ToColorRef(child->color));
        if (!child->brush) child->brush = ::CreateSolidBrush(ToColorRef(child->color));
        return reinterpret_cast<LRESULT>(child->brush);
    }
    case WM_CLOSE:
        if (impl->kind == ImplKind::Form) {
            Form* f = static_cast<Form*>(impl->control);
            // Close decides what happens; returning 0 keeps DefWindowProcW from destroying the
            // window, which belongs to the impl.
            RunHandler([f] { f->Close(); });
            return 0;
        }
        break;
    case WM_WINDOWPOSCHANGED:
        if (impl->kind == ImplKind::Form) {
            // Moves by the system or by DragMove do not pass through SetBounds, so the bounds are
            // read back here and Left and Top stay true. The message still goes on to
            // DefWindowProcW, which derives WM_MOVE and WM_SIZE from it.
            RECT r;
            ::GetWindowRect(hwnd, &r);
            impl->bounds = r;
        }
        break;
    case WM_MOUSEACTIVATE:
        break;
    case WM_QUERYENDSESSION:
        // Refuses the end of the session as long as at least one block is counted on the form.
        if (impl->kind == ImplKind::Form && impl->sessionBlocks > 0) return FALSE;
        break;
    default:
        // Registered messages start at 0xC000. Testing that first keeps a failed registration,
        // which yields 0, from matching an ordinary message.
        if (impl->kind == ImplKind::Form && msg >= 0xC000 && msg == TaskbarCreatedMessage()) {
            TrayShellRestarted(hwnd);
            break;
        }
        if (impl->kind == ImplKind::Form && msg >= WM_USER && msg < WM_APP) {
            // Messages of the program's own range (the tray icon's callback) go to OnMessage.
            Message m{msg, static_cast<uintptr_t>(wp), static_cast<intptr_t>(lp), 0};
            Form* f = static_cast<Form*>(impl->control);
            RunHandler([&] { f->Perform(m); });
            return m.Result;
        }
        break;
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
}

// Edits: typed characters pass the control's key filter first.
LRESULT CALLBACK EditProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    ControlImpl* impl = ImplOf(hwnd);
    if (!impl) return ::DefWindowProcW(hwnd, msg, wp, lp);
    if (msg == WM_CHAR) {
        auto* edit = static_cast<Edit*>(impl->control);
        if (edit->OnKeyPress) {
            // The handler sees one byte, though a character may need more in the narrow encoding;
            // then only the first byte is shown. If the handler leaves the key alone, the original
            // character goes on to the edit whole.
            const wchar_t typed = static_cast<wchar_t>(wp);
            const std::string bytes = Narrow(std::wstring(1, typed));
            const char original = bytes.empty() ? '?' : bytes[0];
            char key = original;
            bool ran = false;
            RunHandler([&] {
                edit->OnKeyPress(edit, key);
                ran = true;
            });
            // A key set to 0 swallows the character, and so does a handler that did not run to its
            // end, so a failed filter lets nothing through. A handler that turns 'a' into 'A'
            // makes the edit receive code 65.
            if (!ran || key == 0) return 0;
            if (key != original) wp = static_cast<unsigned char>(key);
        }
    }
    return ::CallWindowProcW(impl->baseProc, hwnd, msg, wp, lp);
}

LRESULT CALLBACK CheckBoxProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    ControlImpl* impl = ImplOf(hwnd);
    if (!impl) return ::DefWindowProcW(hwnd, msg, wp, lp);
    return ::CallWindowProcW(impl->baseProc, hwnd, msg, wp, lp);
}

} // namespace

namespace win32gui {

HINSTANCE Instance() {
    return ::GetModuleHandleW(nullptr);
}

void EnsureClasses() {
    static bool done = false;
    // Registering runs once per process, at the first control created; each later call returns
    // here.
    if (done) return;
    done = true;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ContainerProc;
    wc.hInstance = Instance();
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kFormClass;
    wc.style = CS_DBLCLKS;
    wc.hIcon = ProgramIcon(32);
    wc.hIconSm = ProgramIcon(16);
    ::RegisterClassExW(&wc);
    // The second class reuses the structure with the same procedure; only the name and the icons
    // differ, because boxes are child windows without a title bar.
    wc.lpszClassName = kBoxClass;
    wc.hIcon = nullptr;
    wc.hIconSm = nullptr;
    ::RegisterClassExW(&wc);
}

void SetMainFormInternal(Form* f) {
    g_mainForm = f;
}

Form* MainFormInternal() {
    return g_mainForm;
}

} // namespace win32gui

void ResetTerminatedForNewMainForm(); // in the application object

namespace {

std::unique_ptr<ControlImpl> MakeImpl(ImplKind kind) {
    auto impl = std::make_unique<ControlImpl>();
    impl->kind = kind;
    return impl;
}

// A form has no owner itself, so a parent without one is taken to be the form. Controls nested
// deeper thus all get the same form as owner.
Form* OwnerOf(WinControl& parent) {
    return parent.Owner() ? parent.Owner() : static_cast<Form*>(&parent);
}

// Creates the window of a windowed control under its parent's window.
void CreateControlWindow(ControlImpl& impl, HWND parent) {
    EnsureClasses();
    HWND hwnd = nullptr;
    switch (impl.kind) {
    case ImplKind::Form:
        hwnd = ::CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kFormClass, L"", WS_POPUP | WS_CLIPCHILDREN, 0,
                                 0, 100, 100, nullptr, nullptr, Instance(), nullptr);
        impl.bounds = RECT{0, 0, 100, 100};
        break;
    case ImplKind::Pages:
    case ImplKind::TabSheet:
        hwnd = ::CreateWindowExW(WS_EX_CONTROLPARENT, kBoxClass, L"", WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS,
                                 0, 0, 0, 0, parent, nullptr, Instance(), nullptr);
        break;
    case ImplKind::Edit:
        hwnd = ::CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL,
                                 0, 0, 121, 21, parent, nullptr, Instance(), nullptr);
        impl.bounds = RECT{0, 0, 121, 21};
        break;
    case ImplKind::CheckBox:
        hwnd = ::CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 0, 97,
                                 17, parent, nullptr, Instance(), nullptr);
        impl.bounds = RECT{0, 0, 97, 17};
        break;
    default:
        // Drawn kinds leave here without a window, and their hwnd stays null; the rest of the
        // layer tells them apart by that.
        return;
    }
    impl.hwnd = hwnd;
    if (!hwnd) return;
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&impl));
    // The system's own procedure is saved and replaced after the impl pointer is stored, so the
    // new procedure finds its impl from its first message on. Whatever it does not handle goes to
    // baseProc.
    if (impl.kind == ImplKind::Edit)
        impl.baseProc = reinterpret_cast<WNDPROC>(
            ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&EditProc)));
    else if (impl.kind == ImplKind::CheckBox)
        impl.baseProc = reinterpret_cast<WNDPROC>(
            ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CheckBoxProc)));
    if (impl.kind == ImplKind::Edit || impl.kind == ImplKind::CheckBox)
        ::MoveWindow(hwnd, impl.bounds.left, impl.bounds.top, W(impl.bounds), H(impl.bounds), FALSE);
}

// Places the tab sheets of a page control and shows the active one alone.
void LayoutPages(PageControl& pages) {
    ControlImpl& impl = *pages.Impl();
    const RECT area = SheetArea(pages);
    const auto& list = pages.PageList();
    // Every sheet gets the same area, including the hidden ones, so turning a page needs no other
    // layout. This has to run after any change to the size, tab height, page list or active page.
    for (std::size_t i = 0; i < list.size(); ++i) {
        ControlImpl& s = *list[i]->Impl();
        s.bounds = area;
        ::MoveWindow(s.hwnd, area.left, area.top, W(area), H(area), TRUE);
        ::ShowWindow(s.hwnd, static_cast<int>(i) == impl.activePage ? SW_SHOWNA : SW_HIDE);
    }
    ::InvalidateRect(impl.hwnd, nullptr, FALSE);
}

} // namespace

// ---- components ----

Control::Control(WinControl* parent, Form* owner, std::string name, std::string className,
                 std::unique_ptr<ControlImpl> impl)
    : Component(owner, std::move(name), std::move(className)), impl_(std::move(impl)), parent_(parent) {
    // The order matters: the back pointer is set before the window can receive messages, and the
    // window exists before font and colour are applied to it. The place in the parent's list fixes
    // the painting order.
    impl_->control = this;
    if (parent_) parent_->children_.push_back(this);
    CreateControlWindow(*impl_, parent_ ? parent_->Impl()->hwnd : nullptr);
    impl_->font = platform::Font{};
    // Font and colour are copied from the parent at construction; later changes to the parent do
    // not reach the child. Edits take the window colour instead of the parent's.
    if (parent_) impl_->font = parent_->Impl()->font;
    if (parent_ && impl_->kind != ImplKind::Edit) impl_->color = parent_->Impl()->color;
    if (impl_->kind == ImplKind::Edit) impl_->color = clWindow;
    ApplyFont(*impl_);
    ApplyColor(*impl_);
}

Control::~Control() {
    if (parent_) {
        auto& v = parent_->children_;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
        ControlImpl& holder = *parent_->Impl();
        // A control may be destroyed while it is pressed, for instance in its own OnMouseDown.
        // Clearing the pointer keeps the coming release from using it.
        if (holder.pressed == this) holder.pressed = nullptr;
        if (IsDrawnKind(impl_->kind) && holder.hwnd) ::InvalidateRect(holder.hwnd, &impl_->bounds, FALSE);
    }
}

int Control::Left() const {
    return impl_->bounds.left;
}
int Control::Top() const {
    return impl_->bounds.top;
}
int Control::Width() const {
    return W(impl_->bounds);
}
int Control::Height() const {
    return H(impl_->bounds);
}
void Control::SetBounds(int left, int top, int width, int height) {
    // Giving a label another size turns auto-sizing off, so the next caption does not undo it.
    // Moving it with the same size keeps auto-sizing.
    if (impl_->kind == ImplKind::Label && (width != Width() || height != Height())) impl_->autoSize = false;
    // A drawn control has its old place repainted here and its new one below, as the container
    // holds the picture of both.
    if (IsDrawnKind(impl_->kind)) Invalidate(*impl_);
    impl_->bounds = RECT{left, top, left + width, top + height};
    if (impl_->hwnd) {
        if (impl_->kind == ImplKind::Form)
            ::SetWindowPos(impl_->hwnd, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
        else
            ::MoveWindow(impl_->hwnd, left, top, width, height, TRUE);
        if (impl_->kind == ImplKind::Pages) LayoutPages(static_cast<PageControl&>(*this));
    } else {
        Invalidate(*impl_);
    }
}

bool Control::Visible() const {
    // A form asks the system, since its window can be hidden or shown by other means than
    // SetVisible. Other controls report their own flag, even when a parent is hidden.
    if (impl_->kind == ImplKind::Form) return impl_->hwnd && ::IsWindowVisible(impl_->hwnd);
    return impl_->visible;
}

void Control::SetVisible(bool v) {
    if (impl_->visible == v) return;
    impl_->visible = v;
    // The window of a tab sheet is left alone: LayoutPages shows the active sheet and hides the
    // others, and showing one here would put two on top of each other.
    if (impl_->hwnd && impl_->kind != ImplKind::TabSheet)
        ::ShowWindow(impl_->hwnd, v ? SW_SHOWNA : SW_HIDE);
    else
        Invalidate(*impl_);
}

bool Control::Enabled() const {
    return impl_->enabled;
}

void Control::SetEnabled(bool v) {
    impl_->enabled = v;
    if (impl_->hwnd)
        ::EnableWindow(impl_->hwnd, v ? TRUE : FALSE);
    Invalidate(*impl_);
}

std::string Control::Caption() const {
    // An edit's text lives in its window, where the user changes it; the stored caption is only
    // what code last set. The buffer has room for the terminator, and the text is cut to the
    // length actually copied.
    if (impl_->kind == ImplKind::Edit && impl_->hwnd) {
        const int n = ::GetWindowTextLengthW(impl_->hwnd);
        std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
        text.resize(static_cast<std::size_t>(::GetWindowTextW(impl_->hwnd, text.data(), n + 1)));
        return Narrow(text);
    }
    return impl_->caption;
}

void Control::SetCaption(const std::string& cp936) {
    impl_->caption = cp936;
    switch (impl_->kind) {
    case ImplKind::Form:
    case ImplKind::Edit:
    case ImplKind::CheckBox:
        ::SetWindowTextW(impl_->hwnd, Wide(cp936).c_str());
        break;
    case ImplKind::Label:
        AutoSizeLabel(*impl_);
        break;
    case ImplKind::TabSheet: {
        // A sheet's caption is painted by the page control on its tab, so that window needs the
        // repaint; the tab widths follow as they are measured at each paint.
        ControlImpl& pages = *static_cast<TabSheet*>(this)->Pages().Impl();
        ::InvalidateRect(pages.hwnd, nullptr, FALSE);
        break;
    }
    default:
        Invalidate(*impl_);
        break;
    }
}

const Font& Control::Font() const {
    return impl_->font;
}

void Control::SetFont(const platform::Font& f) {
    impl_->font = f;
    ApplyFont(*impl_);
}

TColor Control::Color() const {
    return impl_->color;
}

void Control::SetColor(TColor c) {
    impl_->color = c;
    ApplyColor(*impl_);
    if (impl_->kind == ImplKind::TabSheet) {
        ControlImpl& pages = *static_cast<TabSheet*>(this)->Pages().Impl();
        ::InvalidateRect(pages.hwnd, nullptr, FALSE);
    }
}

bool Control::Transparent() const {
    return impl_->transparent;
}

void Control::SetTransparent(bool v) {
    impl_->transparent = v;
    Invalidate(*impl_);
}

Cursor Control::Cursor() const {
    return impl_->cursor;
}

void Control::SetCursor(platform::Cursor c) {
    impl_->cursor = c;
}

void Control::Repaint() {
    // A drawn control has no window to update, so its whole container is redrawn at once.
    HWND hwnd = impl_->hwnd ? impl_->hwnd : ContainerOf(this);
    Invalidate(*impl_);
    if (hwnd) ::RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    // A look at the queue hands what was drawn to the screen now (Wine keeps it in a buffer until then),
    // also when the caller then sleeps.
    MSG m;
    ::PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
}

void Control::Click() {
    if (OnClick) RunHandler([this] { OnClick(this); });
}

// ---- labels, edits, check boxes, buttons, pictures ----

Label::Label(WinControl& parent, std::string name)
    : Control(&parent, OwnerOf(parent), std::move(name), "TLabel", MakeImpl(ImplKind::Label)) {
    AutoSizeLabel(*impl_);
}

bool Label::AutoSize() const {
    return impl_->autoSize;
}

void Label::SetAutoSize(bool v) {
    impl_->autoSize = v;
    AutoSizeLabel(*impl_);
}

Edit::Edit(WinControl& parent, std::string name)
    : Control(&parent, OwnerOf(parent), std::move(name), "TEdit", MakeImpl(ImplKind::Edit)) {}

char Edit::PasswordChar() const {
    return impl_->passwordChar;
}

void Edit::SetPasswordChar(char c) {
    impl_->passwordChar = c;
    ::SendMessageW(impl_->hwnd, EM_SETPASSWORDCHAR, static_cast<unsigned char>(c), 0);
    ::InvalidateRect(impl_->hwnd, nullptr, TRUE);
}

CheckBox::CheckBox(WinControl& parent, std::string name)
    : Control(&parent, OwnerOf(parent), std::move(name), "TRzCheckBox", MakeImpl(ImplKind::CheckBox)) {}

bool CheckBox::Checked() const {
    // The window holds the state, which the user's clicks change directly; no copy is kept that
    // could differ from it.
    return ::SendMessageW(impl_->hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void CheckBox::SetChecked(bool v) {
    // Every change of state, by the user or by code, is a click; a set to the same state is none.
    if (v == Checked()) return;
    ::SendMessageW(impl_->hwnd, BM_SETCHECK, v ? BST_CHECKED : BST_UNCHECKED, 0);
    if (OnClick) RunHandler([this] { OnClick(this); });
}

SpeedButton::SpeedButton(WinControl& parent, std::string name)
    : Control(&parent, OwnerOf(parent), std::move(name), "TSpeedButton", MakeImpl(ImplKind::SpeedButton)) {}

void SpeedButton::SetGlyph(std::string_view png) {
    impl_->picture = DecodePng(png);
    Invalidate(*impl_);
}

bool SpeedButton::HasGlyph() const {
    return impl_->picture != nullptr;
}

void SpeedButton::SetFlat(bool v) {
    impl_->flat = v;
    Invalidate(*impl_);
}

BmpButton::BmpButton(WinControl& parent, std::string name)
    : Control(&parent, OwnerOf(parent), std::move(name), "TRzBmpButton", MakeImpl(ImplKind::BmpButton)) {}

void BmpButton::SetBitmaps(std::string_view upPng, std::string_view downPng) {
    impl_->picture = DecodePng(upPng);
    impl_->downPicture = DecodePng(downPng);
    Invalidate(*impl_);
}

bool BmpButton::HasBitmaps() const {
    // Both pictures are required here, although drawing manages with the normal one alone.
    return impl_->picture && impl_->downPicture;
}

Image::Image(WinControl& parent, std::string name)
    : Control(&parent, OwnerOf(parent), std::move(name), "TImage", MakeImpl(ImplKind::Image)) {}

void Image::SetPicture(std::string_view png) {
    impl_->picture = DecodePng(png);
    Invalidate(*impl_);
}

bool Image::HasPicture() const {
    return impl_->picture != nullptr;
}
int Image::PictureWidth() const {
    return impl_->picture ? impl_->picture->width : 0;
}
int Image::PictureHeight() const {
    return impl_->picture ? impl_->picture->height : 0;
}

void Image::SetStretch(bool v) {
    impl_->stretch = v;
    Invalidate(*impl_);
}

bool Image::Stretch() const {
    return impl_->stretch;
}

ProgressBar::ProgressBar(WinControl& parent, std::string name)
    : Control(&parent, OwnerOf(parent), std::move(name), "TRzProgressBar", MakeImpl(ImplKind::ProgressBar)) {}

int ProgressBar::TotalParts() const {
    return impl_->total;
}

void ProgressBar::SetTotalParts(int v) {
    impl_->total = v;
    // A new total starts the bar again from empty, so the total has to be set before the completed
    // parts.
    impl_->complete = 0;
    Invalidate(*impl_);
}

int ProgressBar::PartsComplete() const {
    return impl_->complete;
}

void ProgressBar::SetPartsComplete(int v) {
    impl_->complete = v;
    Invalidate(*impl_);
}

void ProgressBar::SetBorderColor(TColor c) {
    impl_->border = c;
    Invalidate(*impl_);
}

void ProgressBar::SetBorderWidth(int px) {
    impl_->borderWidth = px;
    Invalidate(*impl_);
}

// ---- pages ----

PageControl::PageControl(WinControl& parent, std::string name, bool showTabs)
    : WinControl(&parent, OwnerOf(parent), std::move(name), "TRzPageControl", MakeImpl(ImplKind::Pages)),
      showTabs_(showTabs) {
    ::ShowWindow(impl_->hwnd, SW_SHOWNA);
}

TabSheet* PageControl::ActivePage() const {
    // Gives null while there are no pages.
    const int i = impl_->activePage;
    return i >= 0 && i < static_cast<int>(pages_.size()) ? pages_[static_cast<std::size_t>(i)] : nullptr;
}

void PageControl::SetActivePage(TabSheet* page) {
    if (!page) return;
    // A sheet of another page control is ignored, so the stored index refers to a page in this
    // list.
    const auto it = std::find(pages_.begin(), pages_.end(), page);
    if (it == pages_.end()) return;
    impl_->activePage = static_cast<int>(it - pages_.begin());
    LayoutPages(*this);
}

void PageControl::SetTabHeight(int px) {
    impl_->tabHeight = px;
    LayoutPages(*this);
}

void PageControl::AddPage(TabSheet* page) {
    pages_.push_back(page);
    // The first page added becomes the active one; later ones join hidden until SetActivePage
    // picks them.
    if (impl_->activePage < 0) impl_->activePage = 0;
    LayoutPages(*this);
}

TabSheet::TabSheet(PageControl& pageControl, std::string name)
    : WinControl(&pageControl, OwnerOf(pageControl), std::move(name), "TRzTabSheet", MakeImpl(ImplKind::TabSheet)),
      pages_(&pageControl) {
    // Joins the list only after the base class has created the sheet's window, because AddPage
    // lays out the pages and moves that window.
    pageControl.AddPage(this);
}

bool TabSheet::TabVisible() const {
    return pages_->ShowTabs();
}

// ---- forms ----

Form::Form(std::string name, std::string className)
    : WinControl(nullptr, nullptr, std::move(name), std::move(className), MakeImpl(ImplKind::Form)) {
    // With no main form yet, this one becomes it, and the application's terminated state is reset
    // so that a program may open a new main form after the last one has gone.
    if (!g_mainForm) {
        SetMainFormInternal(this);
        ResetTerminatedForNewMainForm();
    }
}

Form::~Form() {
    if (g_mainForm == this) g_mainForm = nullptr;
    // Controls are members of the derived form and are gone by now; the window goes with the impl.
}

void Form::SetClientSize(int width, int height) {
    // The form's window is a popup without caption or border, so its client size and its outer
    // size are the same.
    SetBounds(Left(), Top(), width, height);
}

void Form::SetVisible(bool v) {
    HWND hwnd = impl_->hwnd;
    if (!hwnd) return;
    // Centring happens at the first showing only, so a form the user has moved comes back where it
    // was left. On a screen of 1920 by 1080, a form of 400 by 300 goes to 760, 390.
    if (v && !shownOnce_) {
        shownOnce_ = true;
        if (position_ == FormPosition::DesktopCenter) {
            const int sw = ::GetSystemMetrics(SM_CXSCREEN), sh = ::GetSystemMetrics(SM_CYSCREEN);
            SetBounds((sw - Width()) / 2, (sh - Height()) / 2, Width(), Height());
        }
    }
    impl_->visible = v;
    if (v) {
        ::SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW | SWP_NOACTIVATE);
        ::UpdateWindow(hwnd);
    } else {
        ::ShowWindow(hwnd, SW_HIDE);
    }
}

void Form::SetRoundRegion(int x1, int y1, int x2, int y2, int w, int h) {
    // The window takes over the region handle passed to SetWindowRgn, so it is not deleted here.
    // The corners are kept in the form for later use.
    region_ = Rect{x1, y1, x2, y2};
    hasRegion_ = true;
    if (impl_->hwnd) ::SetWindowRgn(impl_->hwnd, ::CreateRoundRectRgn(x1, y1, x2, y2, w, h), TRUE);
}

void Form::StartDrag() {
    // The window follows the mouse from the press being handled until that press's button is released;
    // the other buttons neither end the move nor start one.
    static bool systemMove = false;
    HWND hwnd = impl_->hwnd;
    // Works only during a press on a visible window, and not while another move is under way. The
    // flag is needed because the system's move runs its own message loop, from which a handler
    // could call this again.
    if (!hwnd || !::IsWindowVisible(hwnd) || !g_press.active || g_drag.active || systemMove) return;
    if (g_press.button == MouseButton::Left) {
        // The system's own move, as from the caption: it returns when the left button is released.
        systemMove = true;
        ::ReleaseCapture();
        ::SendMessageW(hwnd, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
        systemMove = false;
        return;
    }
    // The system's move knows the left button alone: for the others the layer moves the window itself
    // under the mouse capture.
    ::ReleaseCapture();
    RECT r;
    ::GetWindowRect(hwnd, &r);
    // The drag is recorded after the old capture has been released; earlier, the resulting
    // WM_CAPTURECHANGED would have ended it at once.
    g_drag.active = true;
    g_drag.form = hwnd;
    g_drag.capture = g_press.hwnd;
    g_drag.button = g_press.button;
    g_drag.start = g_press.screen;
    g_drag.origin = POINT{r.left, r.top};
    ::SetCapture(g_press.hwnd);
}

void Form::BringToFront() {
    if (HWND hwnd = impl_->hwnd) {
        ::SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        ::SetForegroundWindow(hwnd);
        ::SetFocus(hwnd);
    }
}

bool Form::GrabToPng(const std::string& nativePath) {
    HWND hwnd = impl_->hwnd;
    if (!hwnd) return false;
    const int w = std::max(1, Width()), h = std::max(1, Height());
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    // A negative height stores the rows from top to bottom, matching the screen. With 32 bits a
    // pixel the rows have no padding, so pixel i starts at byte i * 4.
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bmp = ::CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bmp) return false;
    HDC mem = ::CreateCompatibleDC(nullptr);
    HGDIOBJ old = ::SelectObject(mem, bmp);
    ::SendMessageW(hwnd, WM_PRINT, reinterpret_cast<WPARAM>(mem),
                   PRF_CLIENT | PRF_CHILDREN | PRF_NONCLIENT | PRF_ERASEBKGND);
    ::GdiFlush();
    // GDI leaves the alpha bytes as it likes: the grab is opaque.
    auto* px = static_cast<unsigned char*>(bits);
    for (int i = 0; i < w * h; ++i)
        px[i * 4 + 3] = 255;
    ::SelectObject(mem, old);
    ::DeleteDC(mem);
    std::wstring path;
    // The bitmap is saved after it has been deselected from the DC. A path that cannot be
    // converted makes the result false without any attempt to save.
    const bool ok = win32::FilePath(nativePath, path) && SavePng(bmp, w, h, path);
    ::DeleteObject(bmp);
    return ok;
}

// ---- timers ----

namespace {
// Finds the timer for a WM_TIMER, which carries just a number. Ids count upwards and are not
// handed out again when a timer is destroyed, so a late message cannot reach a newer timer.
std::map<UINT_PTR, Timer*>& Timers() {
    static std::map<UINT_PTR, Timer*> timers;
    return timers;
}
UINT_PTR g_nextTimerId = 1;
} // namespace

struct TimerImpl {
    UINT_PTR id = 0;
    unsigned interval = 1000;
    bool active = false;
};

Timer::Timer(Form* owner, std::string name)
    : Component(owner, std::move(name), "TTimer"), impl_(std::make_unique<TimerImpl>()) {
    impl_->id = g_nextTimerId++;
    Timers()[impl_->id] = this;
}

Timer::~Timer() {
    if (impl_->active) ::KillTimer(LayerWindow(), impl_->id);
    Timers().erase(impl_->id);
}

bool Timer::Enabled() const {
    return impl_->active;
}

void Timer::SetEnabled(bool v) {
    if (v == impl_->active) return;
    // A timer with interval 0 cannot be switched on and stays inactive. It also stays inactive
    // when the system refuses the timer, so Enabled tells whether it really runs.
    if (v && impl_->interval > 0) {
        impl_->active = ::SetTimer(LayerWindow(), impl_->id, impl_->interval, nullptr) != 0;
    } else {
        ::KillTimer(LayerWindow(), impl_->id);
        impl_->active = false;
    }
}

unsigned Timer::Interval() const {
    return impl_->interval;
}

void Timer::SetInterval(unsigned ms) {
    impl_->interval = ms;
    if (!impl_->active) return;
    // An interval of 0 stops a running timer, and a later interval does not start it again; that
    // takes SetEnabled.
    if (ms == 0) {
        SetEnabled(false);
        return;
    }
    ::SetTimer(LayerWindow(), impl_->id, ms, nullptr); // a new interval counts from now
}

namespace win32gui {
// A WM_TIMER of the layer's window.
void TimerTick(UINT_PTR id) {
    auto it = Timers().find(id);
    // A tick may still be in the queue when its timer is destroyed; then there is no entry, and
    // the number is only cancelled.
    if (it == Timers().end()) {
        ::KillTimer(LayerWindow(), id);
        return;
    }
    Timer* t = it->second;
    if (t->OnTimer) RunHandler([t] { t->OnTimer(t); });
}
} // namespace win32gui

// ---- menus ----

MenuItem::MenuItem(Form* owner, std::string name, std::string caption)
    : Component(owner, std::move(name), "TMenuItem"), caption_(std::move(caption)) {}

struct PopupMenuImpl {
    HMENU menu = nullptr;
    bool pending = false;  // asked to open, not yet tracking
    bool tracking = false; // the system's menu loop runs
    PopupMenu* self = nullptr;
};

namespace {
// The menus that still exist. A posted request carries a bare pointer, which is looked up here
// before it is used, as the menu may have been destroyed in between.
std::set<PopupMenuImpl*>& LiveMenus() {
    static std::set<PopupMenuImpl*> menus;
    return menus;
}
} // namespace

PopupMenu::PopupMenu(Form* owner, std::string name)
    : Component(owner, std::move(name), "TPopupMenu"), impl_(std::make_unique<PopupMenuImpl>()) {
    impl_->menu = ::CreatePopupMenu();
    impl_->self = this;
    LiveMenus().insert(impl_.get());
}

PopupMenu::~PopupMenu() {
    // Taken out of the set before the menu loop is ended, so that OpenPendingMenu, once tracking
    // returns, sees that the menu is gone and leaves the impl alone.
    LiveMenus().erase(impl_.get());
    if (impl_->tracking) ::EndMenu();
    ::DestroyMenu(impl_->menu);
}

void PopupMenu::Add(MenuItem* item) {
    // The item's command number is its position counted from 1, because 0 is what tracking returns
    // when nothing was chosen.
    items_.push_back(item);
    ::AppendMenuW(impl_->menu, MF_STRING, items_.size(), Wide(item->Caption()).c_str());
}

void PopupMenu::Popup(int x, int y) {
    last_ = Point{x, y};
    // The system's menu runs a loop of its own until the choice; it opens from the message loop so
    // that this call returns at once.
    impl_->pending = true;
    ::PostMessageW(LayerWindow(), WM_QZ_MENU, 0, reinterpret_cast<LPARAM>(impl_.get()));
}

bool PopupMenu::IsOpen() const {
    return impl_->pending || impl_->tracking;
}

void PopupMenu::CloseMenu() {
    // A menu asked for but not yet open is cancelled by this flag alone: its posted message
    // arrives and finds nothing pending.
    impl_->pending = false;
    if (impl_->tracking) ::EndMenu();
}

namespace win32gui {
void OpenPendingMenu(LPARAM lp) {
    auto* impl = reinterpret_cast<PopupMenuImpl*>(lp);
    // If Popup was called twice before the loop got here, the first message opens the menu at the
    // latest point and the second finds nothing pending.
    if (!LiveMenus().count(impl) || !impl->pending) return;
    impl->pending = false;
    impl->tracking = true;
    PopupMenu* menu = impl->self;
    Form* owner = menu->Owner();
    HWND hwnd = owner ? owner->Impl()->hwnd : nullptr;
    if (!hwnd) hwnd = LayerWindow();
    ::SetForegroundWindow(hwnd);
    const Point at = menu->LastPopupPoint();
    const UINT chosen = static_cast<UINT>(::TrackPopupMenuEx(impl->menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY,
                                                             at.X, at.Y, hwnd, nullptr));
    ::PostMessageW(hwnd, WM_NULL, 0, 0);
    // Handlers run inside the menu's loop and may have destroyed the menu, so it is looked up
    // again before its fields are touched.
    if (!LiveMenus().count(impl)) return;
    impl->tracking = false;
    // The number chosen is turned back into an index: 1 is the first item, and 0, a menu closed
    // without a choice, runs nothing. Tracking is already off here, so the handler sees the menu
    // as closed.
    if (chosen >= 1 && chosen <= menu->Items().size()) {
        MenuItem* item = menu->Items()[chosen - 1];
        if (item->OnClick) RunHandler([item] { item->OnClick(item); });
    }
}
} // namespace win32gui

} // namespace platform
