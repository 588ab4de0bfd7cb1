#pragma once
// The window layer: the application object, forms and their controls, timers, the popup menu, the tray
// icon, the screen, and message boxes. Shaped after what the updater's windows rely on; the toolkit
// under it stays out of this header.
//
// Texts (captions, edit texts, font names, dialog texts) are cp936 byte strings, as everywhere else in
// the program; the layer converts them at its edge.
//
// Rules the application relies on:
// - a check box fires OnClick whenever its state changes, by the user or by code, and never when it is
//   set to the state it already has;
// - a timer's first tick comes one interval after it is enabled;
// - a modal box keeps timers and synchronous calls of worker threads running;
// - an exception that leaves an event handler is caught at the edge and shown in the standard error box;
// - closing the main form ends the application's message loop; the form keeps its visibility. Every box
//   that is open then ends at once with the answer it gives when it is closed without a button, so the
//   program ends as soon as the handlers under those boxes have returned; a box asked for after the
//   close is not shown and gives that answer at once.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class Form;
class WinControl;

// ---- colours, fonts, cursors, points ----

// 0x00BBGGRR as the platform writes colours; values with the top bit set are system colours.
using TColor = uint32_t;
constexpr TColor RgbColor(uint8_t r, uint8_t g, uint8_t b) {
    return TColor(r) | (TColor(g) << 8) | (TColor(b) << 16);
}
inline constexpr TColor clBtnFace = 0x8000000F;    // system colour 15
inline constexpr TColor clWindowText = 0x80000008; // system colour 8
inline constexpr TColor clWindow = 0x80000005;     // system colour 5
inline constexpr TColor clWhite = 0x00FFFFFF;
inline constexpr TColor clBlack = 0x00000000;
inline constexpr TColor clRed = 0x000000FF;
// The colour actually painted for a colour value (system colours resolved), as 0x00BBGGRR.
TColor ResolveColor(TColor color);

struct Font {
    std::string Name = "MS Sans Serif"; // cp936; "宋体" is mapped to a font that shows Chinese
    int PixelHeight = 11;               // character height in pixels
    bool Bold = false;
    bool Underline = false;
    TColor Color = clWindowText;
    bool operator==(const Font&) const = default;
};

enum class Cursor { Default, HandPoint };
enum class MouseButton { Left, Right, Middle };
enum ShiftState : unsigned {
    ssNone = 0,
    ssShift = 1,
    ssAlt = 2,
    ssCtrl = 4,
    ssLeft = 8,
    ssRight = 16,
    ssMiddle = 32
};

struct Point {
    int X = 0;
    int Y = 0;
};
struct Rect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// ---- objects and events ----

class Object {
  public:
    virtual ~Object() = default;
};

using NotifyEvent = std::function<void(Object* Sender)>;
using MouseEvent = std::function<void(Object* Sender, MouseButton Button, unsigned Shift, int X, int Y)>;
using KeyPressEvent = std::function<void(Object* Sender, char& Key)>; // set Key to 0 to drop the character
enum class CloseAction { None, Hide, Free, Minimize };
using CloseEvent = std::function<void(Object* Sender, CloseAction& Action)>;

// A window message delivered to a form (the tray icon's callback arrives this way).
struct Message {
    unsigned Msg = 0;
    uintptr_t WParam = 0;
    intptr_t LParam = 0;
    intptr_t Result = 0;
};
using MessageEvent = std::function<void(Message& Msg)>;

// Mouse messages carried in a tray callback's LParam.
inline constexpr unsigned WM_USER_BASE = 0x400;
inline constexpr intptr_t WM_MOUSEMOVE_MSG = 0x200;
inline constexpr intptr_t WM_LBUTTONDOWN_MSG = 0x201;
inline constexpr intptr_t WM_LBUTTONUP_MSG = 0x202;
inline constexpr intptr_t WM_LBUTTONDBLCLK_MSG = 0x203;
inline constexpr intptr_t WM_RBUTTONDOWN_MSG = 0x204;
inline constexpr intptr_t WM_RBUTTONUP_MSG = 0x205;
inline constexpr intptr_t WM_MBUTTONDOWN_MSG = 0x207;

// A named part of a form (control, timer, menu). It registers with its owner form.
class Component : public Object {
  public:
    ~Component() override;
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;
    const std::string& Name() const { return name_; }
    // The kind of the component as the window descriptions name it ("TLabel", "TTimer", ...).
    const std::string& ClassName() const { return className_; }
    Form* Owner() const { return owner_; }

  protected:
    Component(Form* owner, std::string name, std::string className);

  private:
    Form* owner_;
    std::string name_;
    std::string className_;
};

struct ControlImpl; // the toolkit's side of a control

class Control : public Component {
  public:
    ~Control() override;
    WinControl* Parent() const { return parent_; }

    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;
    void SetLeft(int v);
    void SetTop(int v);
    void SetWidth(int v);
    void SetHeight(int v);
    void SetBounds(int left, int top, int width, int height);

    bool Visible() const;
    virtual void SetVisible(bool v);
    bool Enabled() const;
    void SetEnabled(bool v);
    // Caption of labels, buttons, check boxes, tab sheets and forms; text of edits.
    std::string Caption() const;
    void SetCaption(const std::string& cp936);
    const platform::Font& Font() const;
    void SetFont(const platform::Font& f);
    void SetFontColor(TColor c); // shorthand for the font's colour alone
    TColor Color() const;
    void SetColor(TColor c);
    bool Transparent() const;
    void SetTransparent(bool v);
    platform::Cursor Cursor() const;
    void SetCursor(platform::Cursor c);
    // Paints the control at once.
    void Repaint();

    NotifyEvent OnClick;
    MouseEvent OnMouseDown;

    // Runs the OnClick handler as a click by the user would (errors shown in the standard error box).
    virtual void Click();

    ControlImpl* Impl() const { return impl_.get(); }

  protected:
    Control(WinControl* parent, Form* owner, std::string name, std::string className,
            std::unique_ptr<ControlImpl> impl);
    std::unique_ptr<ControlImpl> impl_;

  private:
    WinControl* parent_;
};

// A control that holds other controls.
class WinControl : public Control {
  public:
    using Control::Control;
    const std::vector<Control*>& Children() const { return children_; }

  private:
    friend class Control;
    std::vector<Control*> children_;
};

class Label : public Control {
  public:
    Label(WinControl& parent, std::string name);
    bool AutoSize() const;
    void SetAutoSize(bool v); // on by default: the label takes the size of its text
};

class Edit : public Control {
  public:
    Edit(WinControl& parent, std::string name);
    std::string Text() const { return Caption(); }
    void SetText(const std::string& cp936) { SetCaption(cp936); }
    char PasswordChar() const;
    void SetPasswordChar(char c); // 0: shown plainly
    // Called for each typed character before it reaches the text. A character outside ASCII arrives
    // as its first cp936 byte; setting Key to 0 drops it. Keys that type no character (Delete, the
    // arrows, Home, End) never come here and work as usual, whatever code the desktop sends with them.
    KeyPressEvent OnKeyPress;
};

class CheckBox : public Control {
  public:
    CheckBox(WinControl& parent, std::string name);
    bool Checked() const;
    void SetChecked(bool v); // fires OnClick when the state changes
};

// A button drawn by a picture (PNG bytes), optionally flat. Its caption is drawn over the picture.
class SpeedButton : public Control {
  public:
    SpeedButton(WinControl& parent, std::string name);
    void SetGlyph(std::string_view png);
    bool HasGlyph() const;
    void SetFlat(bool v);
};

// The small close buttons: an up and a down picture.
class BmpButton : public Control {
  public:
    BmpButton(WinControl& parent, std::string name);
    void SetBitmaps(std::string_view upPng, std::string_view downPng);
    bool HasBitmaps() const;
};

class Image : public Control {
  public:
    Image(WinControl& parent, std::string name);
    void SetPicture(std::string_view png); // PNG bytes; false pictures leave it empty
    bool HasPicture() const;
    int PictureWidth() const;
    int PictureHeight() const;
    void SetStretch(bool v);
    bool Stretch() const;
};

class ProgressBar : public Control {
  public:
    ProgressBar(WinControl& parent, std::string name);
    int TotalParts() const;
    void SetTotalParts(int v); // resets the parts complete to 0
    int PartsComplete() const;
    void SetPartsComplete(int v);
    void SetBorderColor(TColor c);
    void SetBorderWidth(int px);
};

class PageControl;

class TabSheet : public WinControl {
  public:
    TabSheet(PageControl& pageControl, std::string name);
    PageControl& Pages() const { return *pages_; }
    bool TabVisible() const;

  private:
    PageControl* pages_;
};

// Pages shown one at a time. With hidden tabs only code switches them; with visible tabs the user does.
class PageControl : public WinControl {
  public:
    PageControl(WinControl& parent, std::string name, bool showTabs);
    bool ShowTabs() const { return showTabs_; }
    TabSheet* ActivePage() const;
    void SetActivePage(TabSheet* page);
    const std::vector<TabSheet*>& PageList() const { return pages_; }
    void SetTabHeight(int px);

  private:
    friend class TabSheet;
    void AddPage(TabSheet* page);
    bool showTabs_;
    std::vector<TabSheet*> pages_;
};

// ---- forms ----

enum class FormPosition { Designed, DesktopCenter };

// A top-level window: borderless, always on top, without a taskbar button. Created hidden.
class Form : public WinControl {
  public:
    Form(std::string name, std::string className);
    ~Form() override;

    const std::vector<Component*>& Components() const { return components_; }
    Component* FindComponent(std::string_view name) const;

    int ClientWidth() const { return Width(); }
    int ClientHeight() const { return Height(); }
    void SetClientSize(int width, int height);

    // Shows or hides the window; a DesktopCenter form is centred when it is first shown.
    void SetVisible(bool v) override;

    // DesktopCenter: the form is centred on the desktop when it is first shown.
    void SetPosition(FormPosition p);
    FormPosition Position() const { return position_; }

    // Window region like a rounded rectangle region: corners (x1, y1) and (x2, y2) exclusive of the
    // lower right edge, corner ellipse w x h. Drawn and hit only inside it.
    void SetRoundRegion(int x1, int y1, int x2, int y2, int w, int h);
    bool HasRegion() const;
    Rect RegionBounds() const; // (x1, y1, x2, y2) of the last region set

    void SetDoubleBuffered(bool v) { doubleBuffered_ = v; }
    bool DoubleBuffered() const { return doubleBuffered_; }

    // Runs OnClose; the main form then ends the application's loop (its visibility stays), another form
    // hides (action Hide) as the handler leaves it.
    void Close();
    // Called from an OnMouseDown handler: moves the form with the mouse until the button of that press
    // is released; the other buttons neither end the move nor start one. Outside a press it does nothing.
    void StartDrag();
    // Brings the form to the front and gives it the focus.
    void BringToFront();
    // Draws the form as it would be shown into a PNG file (native path); false when it cannot be written.
    bool GrabToPng(const std::string& nativePath);
    // Delivers a window message to OnMessage at once.
    void Perform(Message& msg);

    // Runs OnCreate. An error it raises is shown in the standard error box; the result is false then,
    // and CreateFailed() tells it later.
    bool DoCreate();
    bool CreateFailed() const { return createFailed_; }

    NotifyEvent OnCreate;
    CloseEvent OnClose;
    MessageEvent OnMessage;

  private:
    friend class Component;
    std::vector<Component*> components_;
    FormPosition position_ = FormPosition::Designed;
    bool doubleBuffered_ = false;
    bool shownOnce_ = false;
    Rect region_{};
    bool hasRegion_ = false;
    bool createFailed_ = false;
};

// ---- timers, menus ----

struct TimerImpl;
class Timer : public Component {
  public:
    Timer(Form* owner, std::string name);
    ~Timer() override;
    bool Enabled() const;
    void SetEnabled(bool v); // the first tick comes one interval after this
    unsigned Interval() const;
    void SetInterval(unsigned ms);
    NotifyEvent OnTimer;

  private:
    std::unique_ptr<TimerImpl> impl_;
};

class MenuItem : public Component {
  public:
    MenuItem(Form* owner, std::string name, std::string caption);
    const std::string& Caption() const { return caption_; }
    NotifyEvent OnClick;

  private:
    std::string caption_;
};

struct PopupMenuImpl;
class PopupMenu : public Component {
  public:
    PopupMenu(Form* owner, std::string name);
    ~PopupMenu() override;
    void Add(MenuItem* item); // not owned
    const std::vector<MenuItem*>& Items() const { return items_; }
    // Opens the menu at a screen position and returns; choosing an item runs its OnClick.
    void Popup(int x, int y);
    bool IsOpen() const;
    Point LastPopupPoint() const { return last_; }
    void CloseMenu();

  private:
    std::vector<MenuItem*> items_;
    std::unique_ptr<PopupMenuImpl> impl_;
    Point last_{};
};

// ---- tray icon ----

// The tray icon record: who gets the callback and what the icon shows.
struct TrayIconData {
    Form* Wnd = nullptr;
    unsigned ID = 0;
    unsigned Flags = 0; // NIF_* below
    unsigned CallbackMessage = 0;
    std::string IconPng; // PNG bytes of the icon
    std::string Tip;     // cp936; its first 63 bytes are shown, without the half of a character
};
inline constexpr unsigned NIF_MESSAGE_FLAG = 1, NIF_ICON_FLAG = 2, NIF_TIP_FLAG = 4;
enum class TrayCommand { Add, Modify, Delete };
// Adds, changes or removes the icon. Mouse events over it reach Wnd->OnMessage as CallbackMessage with
// the mouse message in LParam (left press: WM_LBUTTONDOWN_MSG, context request: WM_RBUTTONUP_MSG).
// Where the desktop has no tray the icon is recorded all the same and nothing is shown; false then.
// An icon that is shown comes back by itself when the desktop's tray starts anew.
bool NotifyTrayIcon(TrayCommand command, const TrayIconData& data);
struct TrayState {
    bool Shown = false;     // added and not removed
    bool Available = false; // the desktop has a tray
    std::string Tip;        // cp936
    int Adds = 0;           // adds so far
    int Deletes = 0;        // removals so far (also of an icon that was gone)
};
TrayState CurrentTrayState();

// ---- the session's end ----

// While it lives, a log-off or shutdown waits for the form's work: the system is asked to hold the
// session's end and shows the reason (cp936), and its query whether the session may end is answered
// no. Blocks nest; the session may end again once the last has ended. Made and ended on the
// user-interface thread, within the form's life.
class SessionEndBlock {
  public:
    SessionEndBlock(Form& form, const std::string& reason);
    ~SessionEndBlock();
    SessionEndBlock(const SessionEndBlock&) = delete;
    SessionEndBlock& operator=(const SessionEndBlock&) = delete;

  private:
    Form* form_;
};

// ---- screen, cursor ----

namespace Screen {
int Width(); // primary screen, pixels
int Height();
} // namespace Screen
Rect GetWorkArea(); // primary screen's area outside task bars and panels
// Tests stand a screen of the given size and work area in for the primary screen (Screen::Width,
// Screen::Height and GetWorkArea then report them); a width of 0 gives the real screen back.
void SetScreenForTesting(int width, int height, Rect workArea);
Point GetCursorPos();

// ---- dialogs: the one seam ----

enum class DialogStyle { Standard, MessageBox };
enum class DialogIcon { None, Error, Information, Question, Warning };
enum class DialogButtons { OK, YesNo, OKCancel };
inline constexpr int IDOK_ANSWER = 1, IDCANCEL_ANSWER = 2, IDYES_ANSWER = 6, IDNO_ANSWER = 7;

// MessageBox flags as the platform numbers them.
inline constexpr unsigned MB_OK_FLAG = 0x0, MB_OKCANCEL_FLAG = 0x1, MB_YESNO_FLAG = 0x4,
                          MB_ICONERROR_FLAG = 0x10, MB_ICONQUESTION_FLAG = 0x20, MB_ICONWARNING_FLAG = 0x30,
                          MB_ICONINFORMATION_FLAG = 0x40, MB_TOPMOST_FLAG = 0x40000;

struct DialogRequest {
    DialogStyle Style = DialogStyle::Standard;
    const Form* Owner = nullptr;
    std::string Text;    // cp936
    std::string Caption; // cp936; the standard dialogs' titles "Error", "Information", "Confirm", "Warning"
    DialogIcon Icon = DialogIcon::None;
    DialogButtons Buttons = DialogButtons::OK;
    bool TopMost = false;
    unsigned Flags = 0; // MessageBox flags as given (0 for standard dialogs)
};

// The single place where every box is shown; returns the IDxx answer. Modal: timers and synchronous
// calls go on while it is open. A close of the main form ends it with its escape answer (Yes/No: No,
// OK/Cancel: Cancel, OK: OK); once the main form has closed, no box is shown and that answer comes back
// at once, without asking the hook (the text goes to the standard error output).
int ShowDialog(const DialogRequest& request);
// Tests script the user's answers here; an empty function restores the real boxes.
using DialogHook = std::function<int(const DialogRequest&)>;
void SetDialogHook(DialogHook hook);

// The standard message dialogs (title from the kind, buttons "OK", "&Yes", "&No").
enum class MsgDlgType { Warning, Error, Information, Confirmation };
int MessageDlg(const std::string& text, MsgDlgType type, DialogButtons buttons);
// The platform's message box: caption and flags as given.
int ShowMessageBox(const Form* owner, const std::string& text, const std::string& caption, unsigned flags);
// The application's general error box for an error that reached an event's edge.
void ShowException(const std::string& message);

// ---- the application object ----

namespace Application {
// Creates the toolkit's application once (later calls do nothing), maps the font names, and installs
// the user-interface dispatcher for TThread::Synchronize. The calling thread becomes the GUI thread.
void Initialize();
bool Initialized();
// The first form created while none is the main form; its Close ends Run.
Form* MainForm();
// Whether Run shows the main form when the loop starts (on by default).
void SetShowMainForm(bool v);
// Runs the message loop until Terminate; returns at once when Terminate came before.
void Run();
void Terminate();
bool Terminated();
// Handles every pending message and returns.
void ProcessMessages();
// Handles messages until done() holds or timeoutMs pass; returns done().
bool ProcessMessagesUntil(const std::function<bool()>& done, unsigned timeoutMs);
// The program's task bar presence: the layer's windows are tool windows; this records that the
// application asked for it.
void SetToolWindowStyle();
bool ToolWindowStyle();
// Brings the application to the foreground.
void BringToForeground();
// The application's icon (PNG bytes), used by the tray icon when its record carries none.
void SetIcon(std::string_view png);
// Shuts the toolkit down at program end; worker threads that then ask for a synchronous call wait
// for ever (they end with the process).
void Finalize();
} // namespace Application

// ---- input as the user gives it (real toolkit events; used by tests and nothing else needs them) ----

void SimulateClick(Control& control, MouseButton button = MouseButton::Left);
// Presses, moves with the given buttons held (none: ssNone), and releases; x and y in the control.
void SimulateMouseDown(Control& control, MouseButton button, int x, int y);
void SimulateMouseMove(Control& control, unsigned heldButtons, int x, int y); // ssLeft, ssRight, ssMiddle
void SimulateMouseUp(Control& control, MouseButton button, int x, int y);
void SimulateKeyPress(Control& control, char key); // ASCII key, or a control code such as 8 or 13
// Keys that type no character, sent as the desktop sends them (Delete may carry a control code).
enum class EditKey { Delete, Left, Right, Home, End };
void SimulateKey(Control& control, EditKey key);
void SimulateTypeText(Control& control, const std::string& cp936);
// Asks the form, as the system does before a log-off, whether the session may end; true: it may.
bool SimulateSessionEndQuery(Form& form);
// The box that is open right now (the innermost one), as the user sees it.
struct OpenDialogInfo {
    std::string Caption;              // cp936
    std::string Text;                 // cp936
    std::vector<std::string> Buttons; // labels as shown, mnemonics included ("&Yes")
    bool TopMost = false;
};
bool FindOpenDialog(OpenDialogInfo& info);
// Presses the open box's button with that label; false when there is no such box or button.
bool PressDialogButton(const std::string& label);

} // namespace platform
