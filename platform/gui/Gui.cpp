// What the window layer does alike over every toolkit: the components' registry, the forms' own
// bookkeeping, and the standard boxes, which all go through the one dialog seam.
#include <algorithm>
#include <exception>
#include <utility>

#include "platform/Gui.h"
#include "platform/Text.h"
#include "platform/gui/GuiShared.h"

namespace platform {

// ---- components, controls, forms ----

Component::Component(Form* owner, std::string name, std::string className)
    : owner_(owner), name_(std::move(name)), className_(std::move(className)) {
    // The form keeps a plain pointer and the list follows the order of construction. The derived
    // part of the component is not built yet at this point.
    if (owner_) owner_->components_.push_back(this);
}

// Takes the component off its form's list so that FindComponent cannot meet a dead pointer. The
// owner is used here, so it must still exist when a component with an owner is destroyed.
Component::~Component() {
    if (owner_) {
        auto& v = owner_->components_;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
}

// Like the three setters below, it hands the other current values back to SetBounds, so a change
// of position or size goes through that one call.
void Control::SetLeft(int v) {
    SetBounds(v, Top(), Width(), Height());
}

void Control::SetTop(int v) {
    SetBounds(Left(), v, Width(), Height());
}

void Control::SetWidth(int v) {
    SetBounds(Left(), Top(), v, Height());
}

void Control::SetHeight(int v) {
    SetBounds(Left(), Top(), Width(), v);
}

// Works on a copy of the whole font, so everything but the colour is kept.
void Control::SetFontColor(TColor c) {
    platform::Font f = Font();
    f.Color = c;
    SetFont(f);
}

// The comparison is exact, including case; of several components with one name, the one registered
// first is found.
Component* Form::FindComponent(std::string_view name) const {
    for (Component* c : components_)
        if (c->Name() == name) return c;
    return nullptr;
}

void Form::SetPosition(FormPosition p) {
    position_ = p;
}

bool Form::HasRegion() const {
    return hasRegion_;
}

Rect Form::RegionBounds() const {
    return region_;
}

// The handler runs before anything happens to the form. For the main form the action is not
// consulted afterwards: closing it ends the program. For another form, Hide and Free both just
// hide it, and the object is not deleted here; with any other action it stays as it is.
void Form::Close() {
    const bool main = this == Application::MainForm();
    CloseAction action = main ? CloseAction::Free : CloseAction::Hide;
    if (OnClose) OnClose(this, action);
    if (main) {
        Application::Terminate();
        return;
    }
    if (action == CloseAction::Hide || action == CloseAction::Free) SetVisible(false);
}

void Form::Perform(Message& msg) {
    if (OnMessage) OnMessage(msg);
}

// An exception from the handler stops here: it is shown in a box and becomes a false result, also
// kept in createFailed_. The flag is cleared first, so an earlier failure does not colour a new
// attempt.
bool Form::DoCreate() {
    createFailed_ = false;
    if (!OnCreate) return true;
    try {
        OnCreate(this);
    } catch (const std::exception& e) {
        createFailed_ = true;
        ShowException(e.what());
    } catch (...) {
        createFailed_ = true;
        ShowException("Unknown error");
    }
    return !createFailed_;
}

// ---- the standard boxes ----

namespace {
DialogHook g_dialogHook;
} // namespace

void SetDialogHook(DialogHook hook) {
    g_dialogHook = std::move(hook);
}

const DialogHook& gui::CurrentDialogHook() {
    return g_dialogHook;
}

std::string gui::ShownTrayTip(const std::string& tip) {
    constexpr std::size_t kShown = 63;
    std::size_t end = 0;
    while (end < tip.size()) {
        // Measures a whole character before accepting it: after 62 single bytes, a double-byte
        // character would end at 64, so the tip is cut at 62.
        const std::size_t next = end + (IsCp936LeadByte(static_cast<unsigned char>(tip[end])) ? 2 : 1);
        if (next > kShown) break;
        end = next;
    }
    // A lead byte at the very end of the tip counts as two and carries `end` one past the size,
    // hence the minimum.
    return tip.substr(0, std::min(end, tip.size()));
}

int gui::EscapeAnswer(DialogButtons buttons) {
    switch (buttons) {
    case DialogButtons::YesNo:
        return IDNO_ANSWER;
    case DialogButtons::OKCancel:
        return IDCANCEL_ANSWER;
    case DialogButtons::OK:
        break;
    }
    return IDOK_ANSWER;
}

// The caption and the icon both follow from the type; the box belongs to the main form.
int MessageDlg(const std::string& text, MsgDlgType type, DialogButtons buttons) {
    DialogRequest r;
    r.Style = DialogStyle::Standard;
    r.Owner = Application::MainForm();
    r.Text = text;
    r.Buttons = buttons;
    switch (type) {
    case MsgDlgType::Warning:
        r.Caption = "Warning";
        r.Icon = DialogIcon::Warning;
        break;
    case MsgDlgType::Error:
        r.Caption = "Error";
        r.Icon = DialogIcon::Error;
        break;
    case MsgDlgType::Information:
        r.Caption = "Information";
        r.Icon = DialogIcon::Information;
        break;
    case MsgDlgType::Confirmation:
        r.Caption = "Confirm";
        r.Icon = DialogIcon::Question;
        break;
    }
    return ShowDialog(r);
}

int ShowMessageBox(const Form* owner, const std::string& text, const std::string& caption, unsigned flags) {
    DialogRequest r;
    r.Style = DialogStyle::MessageBox;
    r.Owner = owner;
    r.Text = text;
    r.Caption = caption;
    r.Flags = flags;
    r.TopMost = (flags & MB_TOPMOST_FLAG) != 0;
    // The low four bits hold one button choice and the next four one icon, as numbers and not as
    // separate bits, so each group is masked out and compared whole. Flags of 0x34 split into 4
    // here and 0x30 below.
    switch (flags & 0xF) {
    case MB_YESNO_FLAG:
        r.Buttons = DialogButtons::YesNo;
        break;
    case MB_OKCANCEL_FLAG:
        r.Buttons = DialogButtons::OKCancel;
        break;
    // A button set not listed above is shown as a plain OK box.
    default:
        r.Buttons = DialogButtons::OK;
        break;
    }
    switch (flags & 0xF0) {
    case MB_ICONERROR_FLAG:
        r.Icon = DialogIcon::Error;
        break;
    case MB_ICONQUESTION_FLAG:
        r.Icon = DialogIcon::Question;
        break;
    case MB_ICONWARNING_FLAG:
        r.Icon = DialogIcon::Warning;
        break;
    case MB_ICONINFORMATION_FLAG:
        r.Icon = DialogIcon::Information;
        break;
    default:
        r.Icon = DialogIcon::None;
        break;
    }
    return ShowDialog(r);
}

void ShowException(const std::string& message) {
    MessageDlg(message, MsgDlgType::Error, DialogButtons::OK);
}

// ---- the screen ----

namespace {
// A screen that tests stand in for the primary one (width 0: none).
struct TestScreen {
    int width = 0, height = 0;
    Rect workArea{};
};
TestScreen g_testScreen;
} // namespace

// Replaces all three values together; a width of 0 brings the real screen back.
void SetScreenForTesting(int width, int height, Rect workArea) {
    g_testScreen = TestScreen{width, height, workArea};
}

namespace Screen {
int Width() {
    return g_testScreen.width > 0 ? g_testScreen.width : gui::NativeScreenWidth();
}
int Height() {
    return g_testScreen.width > 0 ? g_testScreen.height : gui::NativeScreenHeight();
}
} // namespace Screen

Rect GetWorkArea() {
    return g_testScreen.width > 0 ? g_testScreen.workArea : gui::NativeWorkArea();
}

} // namespace platform
