// Components, controls and forms over Qt widgets.
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include "platform/Text.h"
#include "platform/qt/QtGuiPrivate.h"

namespace platform {

// ---- conversions ----

QString ToQ(const std::string& cp936) {
    // The program's side holds text in code page 936 and Qt holds UTF-16; both directions go by
    // way of UTF-8.
    return QString::fromStdString(Cp936ToUtf8(cp936));
}

std::string FromQ(const QString& text) {
    return Utf8ToCp936(text.toStdString());
}

// With the top bit clear the value is a plain colour and is returned as it is. With it set, the
// low byte is an index: three of them have fixed values, so that they don't follow the desktop's
// theme, and the others take the palette's window colour.
TColor ResolveColor(TColor color) {
    if ((color & 0x80000000u) == 0) return color;
    const QPalette pal = QApplication::palette();
    QColor c;
    switch (color & 0xFF) {
    case 15:
        c = QColor(240, 240, 240);
        break; // button face as the platform paints it
    case 8:
        c = QColor(0, 0, 0);
        break;
    case 5:
        c = QColor(255, 255, 255);
        break;
    default:
        c = pal.color(QPalette::Window);
        break;
    }
    return RgbColor(uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()));
}

// Red is in the lowest byte: 0xFF8000 gives red 0, green 128 and blue 255.
QColor ToQColor(TColor color) {
    const TColor c = ResolveColor(color);
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

QFont ToQFont(const Font& font) {
    QFont f(ToQ(font.Name));
    // Pixels, not points, so text keeps its proportion to bounds that are given in pixels. Qt
    // refuses a size of zero or less, hence the minimum of 1.
    f.setPixelSize(std::max(1, font.PixelHeight));
    f.setBold(font.Bold);
    f.setUnderline(font.Underline);
    return f;
}

// Empty or unreadable data gives a null pixmap, which callers test for with isNull.
QPixmap PixmapFromPng(std::string_view png) {
    QPixmap pm;
    if (!png.empty()) pm.loadFromData(reinterpret_cast<const uchar*>(png.data()), uint(png.size()), "PNG");
    return pm;
}

// ---- widgets ----

FormWidget::FormWidget(Form* f)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), form(f) {}

void FormWidget::closeEvent(QCloseEvent* e) {
    // The window manager's close goes through the form's own close, which decides what happens.
    e->ignore();
    // The event stays ignored, so Qt doesn't hide the window; what Close does is the sole effect.
    RunHandler([this] { form->Close(); });
}

void PictureWidget::paintEvent(QPaintEvent*) {
    if (pixmap.isNull()) return;
    QPainter p(this);
    if (stretch)
        p.drawPixmap(rect(), pixmap);
    else
        p.drawPixmap(0, 0, pixmap);
}

// Draws one of two faces. A small button stretches its up or down picture over the whole area; the
// other kind centres its glyph at its own size, and glyph and text move by one pixel while it is
// pressed.
void GlyphButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const bool down = isDown();
    if (smallButton) {
        // Without a down picture the up picture stays while the button is pressed.
        const QPixmap& pm = down && !downGlyph.isNull() ? downGlyph : glyph;
        if (!pm.isNull()) p.drawPixmap(rect(), pm);
        return;
    }
    const int shift = down ? 1 : 0;
    if (!glyph.isNull()) {
        // A glyph 40 wide in a button 100 wide starts at 30, and at 31 while pressed.
        const int x = (width() - glyph.width()) / 2 + shift;
        const int y = (height() - glyph.height()) / 2 + shift;
        if (!isEnabled()) {
            p.setOpacity(0.5);
        }
        p.drawPixmap(x, y, glyph);
    } else if (!flat) {
        p.fillRect(rect(), palette().color(QPalette::Button));
        p.setPen(palette().color(QPalette::Mid));
        // A pen one pixel wide draws the right and bottom edges one pixel beyond the rectangle, so
        // it is made smaller to stay inside the widget.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    if (!text().isEmpty()) {
        p.setPen(palette().color(QPalette::ButtonText));
        p.drawText(rect().translated(shift, shift), Qt::AlignCenter, text());
    }
}

// Asks OnKeyPress about one character and returns the key it leaves behind, 0 meaning refused. The
// handler sees a single byte: for a two-byte character the first one, and '?' where the conversion
// gives nothing.
char FilterEdit::Filter(QChar c) {
    const std::string bytes = Utf8ToCp936(QString(c).toStdString());
    char key = bytes.empty() ? '?' : bytes[0];
    bool ran = false;
    RunHandler([&] {
        edit->OnKeyPress(edit, key);
        ran = true;
    });
    // A handler that threw didn't get to set ran, and its key counts as refused.
    return ran ? key : 0;
}

namespace {
// Whether a key types a character, as the windows' own platform counts them: printable keys, control
// combinations, Backspace, Tab, Enter and Escape do; Delete, the arrows, Home, End and the other
// keys that Qt numbers from Key_Escape on don't, whatever text the desktop sends with them (X sends
// U+007F with Delete).
bool TypesCharacter(const QKeyEvent& e) {
    switch (e.key()) {
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Backspace:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_unknown: // the text alone tells
        return true;
    default:
        return e.key() < Qt::Key_Escape;
    }
}
} // namespace

void FilterEdit::keyPressEvent(QKeyEvent* e) {
    const QString t = e->text();
    // Without a handler, without exactly one character, or for a key that types nothing, the edit
    // works as Qt has it and the handler isn't asked.
    if (!edit->OnKeyPress || t.size() != 1 || !TypesCharacter(*e)) {
        QLineEdit::keyPressEvent(e);
        return;
    }
    const char original = Utf8ToCp936(QString(t[0]).toStdString()).c_str()[0];
    const char key = Filter(t[0]);
    if (key == 0) {
        e->accept();
        return;
    }
    // Unchanged, the event itself goes on, because it holds the whole character where key holds
    // its first byte.
    if (key == original) {
        QLineEdit::keyPressEvent(e);
        return;
    }
    // A replaced key is carried out by hand: Backspace deletes, and printable ASCII is inserted,
    // so 'a' changed to 'A' types "A". Other replacements type nothing.
    if (key == 8)
        backspace();
    else if (static_cast<unsigned char>(key) >= 32 && static_cast<unsigned char>(key) < 127)
        insert(QString(QChar(key)));
    e->accept();
}

// An input method commits several characters at once, so the handler is asked about them one by
// one and the refused ones are left out. A changed key that isn't 0 keeps the character as it was
// typed.
void FilterEdit::inputMethodEvent(QInputMethodEvent* e) {
    if (!edit->OnKeyPress || e->commitString().isEmpty()) {
        QLineEdit::inputMethodEvent(e);
        return;
    }
    QString kept;
    for (QChar c : e->commitString())
        if (Filter(c) != 0) kept += c;
    // The text still being composed and the range to replace are passed on as they came, so
    // composition continues undisturbed.
    QInputMethodEvent filtered(e->preeditString(), e->attributes());
    filtered.setCommitString(kept, e->replacementStart(), e->replacementLength());
    QLineEdit::inputMethodEvent(&filtered);
}

void PartsBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect();
    p.fillRect(r, Qt::white);
    const int bw = std::max(0, borderWidth);
    const QRect inner = r.adjusted(bw, bw, -bw, -bw);
    if (total > 0 && complete > 0) {
        // Multiplied in 64 bits, as a width of 300 times 10,000,000 parts no longer fits an int.
        // An inner width of 200 with 20 of 50 parts fills 80 pixels; more parts than the total
        // fill the bar and no more.
        const int filled = int(qint64(inner.width()) * std::min(complete, total) / total);
        QLinearGradient g(inner.topLeft(), inner.bottomLeft());
        g.setColorAt(0, QColor(120, 200, 250));
        g.setColorAt(1, QColor(30, 120, 210));
        p.fillRect(QRect(inner.left(), inner.top(), filled, inner.height()), g);
    }
    if (bw > 0) {
        QPen pen(ToQColor(border));
        pen.setWidth(bw);
        pen.setJoinStyle(Qt::MiterJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // The pen is centred on its path, so the path is pulled in by half the width: a border of
        // 2 runs 1 pixel inside the edge and covers the outer 2 pixels.
        p.drawRect(QRectF(r).adjusted(bw / 2.0, bw / 2.0, -bw / 2.0, -bw / 2.0));
    }
}

namespace {
// The press whose OnMouseDown handler runs: a drag started from it follows that button.
struct Press {
    Qt::MouseButton button = Qt::NoButton;
    QPoint global;
};
// Holds NoButton outside an OnMouseDown handler, which StartDrag takes as having no press to
// follow.
Press g_press;
} // namespace

// Mouse presses and clicks of controls that have no click signal of their own.
class MouseBridge : public QObject {
  public:
    // clicks tells whether a release may call Click; it is false for controls whose clicks come
    // from a Qt signal, and for those that have none.
    MouseBridge(Control* c, bool clicks) : control(c), clicks(clicks) {}
    Control* control;
    bool clicks;
    // True from a left press until the next release or a press of another button.
    bool pressed = false;

  protected:
    // Returns false for presses and releases, so the widget still handles them itself.
    bool eventFilter(QObject* obj, QEvent* ev) override {
        if (ev->type() == QEvent::MouseButtonPress) {
            auto* me = static_cast<QMouseEvent*>(ev);
            pressed = me->button() == Qt::LeftButton;
            if (control->OnMouseDown) {
                MouseButton b = me->button() == Qt::RightButton    ? MouseButton::Right
                                : me->button() == Qt::MiddleButton ? MouseButton::Middle
                                                                   : MouseButton::Left;
                unsigned shift = 0;
                if (me->modifiers() & Qt::ShiftModifier) shift |= ssShift;
                if (me->modifiers() & Qt::AltModifier) shift |= ssAlt;
                if (me->modifiers() & Qt::ControlModifier) shift |= ssCtrl;
                if (me->buttons() & Qt::LeftButton) shift |= ssLeft;
                if (me->buttons() & Qt::RightButton) shift |= ssRight;
                if (me->buttons() & Qt::MiddleButton) shift |= ssMiddle;
                const QPoint pos = me->position().toPoint();
                // The handler may destroy the control and with it this bridge, so from here on the
                // press code uses locals and g_press, no members.
                Control* c = control;
                // Saved and put back, since the handler can open a box whose loop delivers another
                // press before this one is finished.
                const Press outer = g_press;
                g_press = Press{me->button(), me->globalPosition().toPoint()};
                RunHandler([&] { c->OnMouseDown(c, b, shift, pos.x(), pos.y()); });
                g_press = outer;
            }
            return false;
        }
        if (ev->type() == QEvent::MouseButtonRelease && clicks) {
            auto* me = static_cast<QMouseEvent*>(ev);
            auto* w = static_cast<QWidget*>(obj);
            const bool inside = w->rect().contains(me->position().toPoint());
            const bool wasPressed = pressed;
            // Cleared before Click, which may run a nested loop or destroy this object.
            pressed = false;
            // A click is a left press and release, both on this widget, with the release inside
            // its area: dragging out before letting go makes none.
            if (wasPressed && inside && me->button() == Qt::LeftButton && w->isEnabled()) control->Click();
            return false;
        }
        return QObject::eventFilter(obj, ev);
    }
};

ControlImpl::~ControlImpl() {
    // The widget may already have been deleted along with its parent widget, in which case the
    // guarded pointer is null. The bridge has no parent object and is deleted here.
    if (widget) delete widget.data();
    delete bridge;
}

// Brings the widget's palette in line with the stored font colour, background and transparency;
// called again whenever one of them changes.
void ApplyPalette(ControlImpl& impl) {
    QWidget* w = impl.widget;
    if (!w) return;
    QPalette pal = w->palette();
    const QColor text = ToQColor(impl.font.Color);
    // The disabled group is left out, so a disabled control keeps Qt's greyed text.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
        pal.setColor(g, QPalette::WindowText, text);
        pal.setColor(g, QPalette::Text, text);
        pal.setColor(g, QPalette::ButtonText, text);
    }
    const QColor back = ToQColor(impl.color);
    // A line edit paints its field from Base; the other kinds take Window and Button.
    if (impl.kind == ImplKind::Edit) {
        pal.setColor(QPalette::Base, back);
    } else {
        pal.setColor(QPalette::Window, back);
        pal.setColor(QPalette::Button, back);
        const bool fill = !impl.transparent && impl.kind != ImplKind::Label && impl.kind != ImplKind::Image &&
                          impl.kind != ImplKind::SpeedButton && impl.kind != ImplKind::BmpButton;
        // Pictures and glyph buttons aren't filled, so what lies behind them shows through; a
        // label is filled unless it is transparent.
        w->setAutoFillBackground(fill || (impl.kind == ImplKind::Label && !impl.transparent));
    }
    w->setPalette(pal);
}

namespace {

std::unique_ptr<ControlImpl> MakeImpl(ImplKind kind, QWidget* w) {
    auto impl = std::make_unique<ControlImpl>();
    impl->kind = kind;
    impl->widget = w;
    // Child controls are put into the container, which starts out as the widget itself.
    impl->container = w;
    return impl;
}

QWidget* ContainerOf(WinControl* parent) {
    return parent ? parent->Impl()->container : nullptr;
}

void AutoSizeLabel(ControlImpl& impl) {
    if (impl.kind == ImplKind::Label && impl.autoSize && impl.widget) impl.widget->adjustSize();
}

} // namespace

// ---- components ----

Control::Control(WinControl* parent, Form* owner, std::string name, std::string className,
                 std::unique_ptr<ControlImpl> impl)
    : Component(owner, std::move(name), std::move(className)), impl_(std::move(impl)), parent_(parent) {
    impl_->control = this;
    QWidget* w = impl_->widget;
    w->setObjectName(QString::fromStdString(Name()));
    if (parent_) {
        // The parent lists the child without owning it; the destructor takes it out again.
        parent_->children_.push_back(this);
        // A tab sheet is left out because PageControl::AddPage places it. For the others,
        // setParent hides the widget, so show has to follow.
        if (QWidget* host = ContainerOf(parent_); host && impl_->kind != ImplKind::TabSheet) {
            w->setParent(host);
            w->show();
        }
    }
    // These kinds have no click signal, so the bridge makes their clicks from a press and a
    // release.
    const bool clicks = impl_->kind == ImplKind::Label || impl_->kind == ImplKind::Image ||
                        impl_->kind == ImplKind::ProgressBar || impl_->kind == ImplKind::TabSheet;
    auto* bridge = new MouseBridge(this, clicks);
    impl_->bridge = bridge;
    w->installEventFilter(bridge);
    // A check box is left out because its constructor connects toggled; with both connected, a
    // user's click would run OnClick twice. The bridge is the context, so the connection ends when
    // it is deleted.
    if (auto* b = qobject_cast<QAbstractButton*>(w); b && impl_->kind != ImplKind::CheckBox)
        QObject::connect(b, &QAbstractButton::clicked, bridge, [this] { Click(); });
    impl_->font = platform::Font{};
    // Font and colour are copied from the parent at creation; a later change of the parent's
    // leaves the stored ones here as they are.
    if (parent_) impl_->font = parent_->Impl()->font;
    w->setFont(ToQFont(impl_->font));
    if (parent_ && impl_->kind != ImplKind::Edit) impl_->color = parent_->Impl()->color;
    // An edit keeps the window colour instead of its parent's, so its field stands out from the
    // form.
    if (impl_->kind == ImplKind::Edit) impl_->color = clWindow;
    ApplyPalette(*impl_);
}

// Reaches into the parent's list, so a parent has to outlive its children.
Control::~Control() {
    if (parent_) {
        auto& v = parent_->children_;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
}

int Control::Left() const {
    return impl_->widget ? impl_->widget->x() : 0;
}
int Control::Top() const {
    return impl_->widget ? impl_->widget->y() : 0;
}
int Control::Width() const {
    return impl_->widget ? impl_->widget->width() : 0;
}
int Control::Height() const {
    return impl_->widget ? impl_->widget->height() : 0;
}
void Control::SetBounds(int left, int top, int width, int height) {
    if (!impl_->widget) return;
    // A size given from outside ends automatic sizing, or the next caption would undo it. Moving a
    // label at the same size leaves it on.
    if (impl_->kind == ImplKind::Label && (width != Width() || height != Height())) impl_->autoSize = false;
    impl_->widget->setGeometry(left, top, width, height);
}

// A form tells whether it is really on screen. Another control tells its own setting, so it can be
// visible while its form is still hidden.
bool Control::Visible() const {
    if (!impl_->widget) return false;
    if (impl_->kind == ImplKind::Form) return impl_->widget->isVisible();
    return !impl_->widget->isHidden();
}

void Control::SetVisible(bool v) {
    if (impl_->widget) impl_->widget->setVisible(v);
}

// Reads the control's own setting; isEnabled() would also be false when just the parent is
// disabled.
bool Control::Enabled() const {
    return impl_->widget && !impl_->widget->testAttribute(Qt::WA_ForceDisabled);
}

void Control::SetEnabled(bool v) {
    if (impl_->widget) impl_->widget->setEnabled(v);
}

// An edit's text changes as the user types, so it is read from the widget; the others return the
// caption as it was stored.
std::string Control::Caption() const {
    if (impl_->kind == ImplKind::Edit && impl_->widget)
        return FromQ(static_cast<QLineEdit*>(impl_->widget.data())->text());
    return impl_->caption;
}

void Control::SetCaption(const std::string& cp936) {
    // Stored even when the widget is gone, so Caption still returns it.
    impl_->caption = cp936;
    QWidget* w = impl_->widget;
    if (!w) return;
    const QString q = ToQ(cp936);
    switch (impl_->kind) {
    case ImplKind::Form:
        w->setWindowTitle(q);
        break;
    case ImplKind::Label:
        static_cast<QLabel*>(w)->setText(q);
        AutoSizeLabel(*impl_);
        break;
    case ImplKind::Edit:
        static_cast<QLineEdit*>(w)->setText(q);
        break;
    case ImplKind::CheckBox:
    case ImplKind::SpeedButton:
    case ImplKind::BmpButton:
        static_cast<QAbstractButton*>(w)->setText(q);
        break;
    case ImplKind::TabSheet: {
        auto* sheet = static_cast<TabSheet*>(this);
        // The caption of a sheet belongs to its tab, which the page control's widget holds. With
        // pages shown without tabs the cast gives null, and the text is just stored.
        if (auto* tabs = qobject_cast<QTabWidget*>(sheet->Pages().Impl()->widget.data())) {
            const int i = tabs->indexOf(w);
            if (i >= 0) tabs->setTabText(i, q);
        }
        break;
    }
    default:
        break;
    }
}

const Font& Control::Font() const {
    return impl_->font;
}

// The font carries the text colour, so the palette is set again, and a label that sizes itself is
// measured anew.
void Control::SetFont(const platform::Font& f) {
    impl_->font = f;
    if (!impl_->widget) return;
    impl_->widget->setFont(ToQFont(f));
    ApplyPalette(*impl_);
    AutoSizeLabel(*impl_);
}

TColor Control::Color() const {
    return impl_->color;
}

void Control::SetColor(TColor c) {
    impl_->color = c;
    ApplyPalette(*impl_);
}

bool Control::Transparent() const {
    return impl_->transparent;
}

void Control::SetTransparent(bool v) {
    impl_->transparent = v;
    ApplyPalette(*impl_);
}

Cursor Control::Cursor() const {
    return impl_->cursor;
}

void Control::SetCursor(platform::Cursor c) {
    impl_->cursor = c;
    if (impl_->widget) {
        // Cursors other than the hand fall back to the one of the parent widget.
        if (c == Cursor::HandPoint)
            impl_->widget->setCursor(Qt::PointingHandCursor);
        else
            impl_->widget->unsetCursor();
    }
}

void Control::Repaint() {
    // repaint draws before it returns, unlike update, which waits for the event loop.
    if (impl_->widget) impl_->widget->repaint();
}

// Clicks from button signals and from MouseBridge meet here; RunHandler keeps the handler's
// exceptions out of Qt.
void Control::Click() {
    if (OnClick) RunHandler([this] { OnClick(this); });
}

// ---- labels, edits, check boxes, buttons, pictures ----

namespace {
// A form has no owner, so a parent without one is taken to be the form itself. The cast is
// unchecked: another kind of control without an owner must not be passed.
Form* OwnerOf(WinControl& parent) {
    return parent.Owner() ? parent.Owner() : static_cast<Form*>(&parent);
}
} // namespace

Label::Label(WinControl& parent, std::string name)
    : Control(&parent, OwnerOf(parent), std::move(name), "TLabel", MakeImpl(ImplKind::Label, new QLabel)) {
    impl_->transparent = false;
    // Captions are shown as written; Qt would otherwise guess, and render text that looks like
    // markup.
    static_cast<QLabel*>(impl_->widget.data())->setTextFormat(Qt::PlainText);
    ApplyPalette(*impl_);
}

bool Label::AutoSize() const {
    return impl_->autoSize;
}

void Label::SetAutoSize(bool v) {
    impl_->autoSize = v;
    AutoSizeLabel(*impl_);
}

Edit::Edit(WinControl& parent, std::string name)
    : Control(&parent, OwnerOf(parent), std::move(name), "TEdit",
              MakeImpl(ImplKind::Edit, new FilterEdit(nullptr, nullptr))) {
    // The widget is made before this object exists, so its link back is set here; the filter needs
    // it as soon as a key arrives.
    static_cast<FilterEdit*>(impl_->widget.data())->edit = this;
}

char Edit::PasswordChar() const {
    return impl_->passwordChar;
}

// A character other than 0 turns masking on, and 0 turns it off. The mask that is shown comes from
// Qt's style, not from c.
void Edit::SetPasswordChar(char c) {
    impl_->passwordChar = c;
    if (auto* e = qobject_cast<QLineEdit*>(impl_->widget.data()))
        e->setEchoMode(c ? QLineEdit::Password : QLineEdit::Normal);
}

CheckBox::CheckBox(WinControl& parent, std::string name)
    : Control(&parent, OwnerOf(parent), std::move(name), "TRzCheckBox",
              MakeImpl(ImplKind::CheckBox, new QCheckBox)) {
    auto* box = static_cast<QCheckBox*>(impl_->widget.data());
    // Every change of state, by the user or by code, is a click; a set to the same state is none.
    QObject::connect(box, &QCheckBox::toggled, impl_->bridge, [this](bool) {
        if (OnClick) RunHandler([this] { OnClick(this); });
    });
}

bool CheckBox::Checked() const {
    return static_cast<QCheckBox*>(impl_->widget.data())->isChecked();
}

// A change of state runs OnClick before this returns, through the connection made in the
// constructor.
void CheckBox::SetChecked(bool v) {
    static_cast<QCheckBox*>(impl_->widget.data())->setChecked(v);
}

SpeedButton::SpeedButton(WinControl& parent, std::string name)
    : Control(&parent, OwnerOf(parent), std::move(name), "TSpeedButton",
              MakeImpl(ImplKind::SpeedButton, new GlyphButton)) {
    // Without a focus policy, pressing the button leaves the focus in the edit the user was typing
    // in.
    impl_->widget->setFocusPolicy(Qt::NoFocus);
}

void SpeedButton::SetGlyph(std::string_view png) {
    // The constructor made this widget a GlyphButton, which is what allows the unchecked cast; the
    // other controls rely on theirs in the same way.
    auto* b = static_cast<GlyphButton*>(impl_->widget.data());
    b->glyph = PixmapFromPng(png);
    b->update();
}

bool SpeedButton::HasGlyph() const {
    return !static_cast<GlyphButton*>(impl_->widget.data())->glyph.isNull();
}

void SpeedButton::SetFlat(bool v) {
    static_cast<GlyphButton*>(impl_->widget.data())->flat = v;
}

BmpButton::BmpButton(WinControl& parent, std::string name)
    : Control(&parent, OwnerOf(parent), std::move(name), "TRzBmpButton",
              MakeImpl(ImplKind::BmpButton, new GlyphButton)) {
    auto* b = static_cast<GlyphButton*>(impl_->widget.data());
    // Selects the face that fills the button with its picture.
    b->smallButton = true;
    b->setFocusPolicy(Qt::NoFocus);
}

void BmpButton::SetBitmaps(std::string_view upPng, std::string_view downPng) {
    auto* b = static_cast<GlyphButton*>(impl_->widget.data());
    b->glyph = PixmapFromPng(upPng);
    b->downGlyph = PixmapFromPng(downPng);
    b->update();
}

// Asks for both pictures, although painting manages with the up picture alone.
bool BmpButton::HasBitmaps() const {
    auto* b = static_cast<GlyphButton*>(impl_->widget.data());
    return !b->glyph.isNull() && !b->downGlyph.isNull();
}

Image::Image(WinControl& parent, std::string name)
    : Control(&parent, OwnerOf(parent), std::move(name), "TImage",
              MakeImpl(ImplKind::Image, new PictureWidget)) {}

void Image::SetPicture(std::string_view png) {
    auto* p = static_cast<PictureWidget*>(impl_->widget.data());
    p->pixmap = PixmapFromPng(png);
    p->update();
}

bool Image::HasPicture() const {
    return !static_cast<PictureWidget*>(impl_->widget.data())->pixmap.isNull();
}
int Image::PictureWidth() const {
    return static_cast<PictureWidget*>(impl_->widget.data())->pixmap.width();
}
int Image::PictureHeight() const {
    return static_cast<PictureWidget*>(impl_->widget.data())->pixmap.height();
}

void Image::SetStretch(bool v) {
    auto* p = static_cast<PictureWidget*>(impl_->widget.data());
    p->stretch = v;
    p->update();
}

bool Image::Stretch() const {
    return static_cast<PictureWidget*>(impl_->widget.data())->stretch;
}

ProgressBar::ProgressBar(WinControl& parent, std::string name)
    : Control(&parent, OwnerOf(parent), std::move(name), "TRzProgressBar",
              MakeImpl(ImplKind::ProgressBar, new PartsBar)) {}

int ProgressBar::TotalParts() const {
    return static_cast<PartsBar*>(impl_->widget.data())->total;
}

// Also empties the bar, so the total has to be set before the parts: 5 parts followed by a total
// of 10 shows none.
void ProgressBar::SetTotalParts(int v) {
    auto* b = static_cast<PartsBar*>(impl_->widget.data());
    b->total = v;
    b->complete = 0;
    b->update();
}

int ProgressBar::PartsComplete() const {
    return static_cast<PartsBar*>(impl_->widget.data())->complete;
}

// Stored as given, and limited when painted: 12 of 10 reads back as 12 and shows a full bar.
void ProgressBar::SetPartsComplete(int v) {
    auto* b = static_cast<PartsBar*>(impl_->widget.data());
    b->complete = v;
    b->update();
}

void ProgressBar::SetBorderColor(TColor c) {
    static_cast<PartsBar*>(impl_->widget.data())->border = c;
}

void ProgressBar::SetBorderWidth(int px) {
    static_cast<PartsBar*>(impl_->widget.data())->borderWidth = px;
}

// ---- pages ----

namespace {
std::unique_ptr<ControlImpl> MakePagesImpl(bool showTabs) {
    // Neither class derives from the other, which is why the methods below try one cast and then
    // the other.
    QWidget* w = showTabs ? static_cast<QWidget*>(new QTabWidget) : static_cast<QWidget*>(new QStackedWidget);
    return MakeImpl(ImplKind::Pages, w);
}
} // namespace

PageControl::PageControl(WinControl& parent, std::string name, bool showTabs)
    : WinControl(&parent, OwnerOf(parent), std::move(name), "TRzPageControl", MakePagesImpl(showTabs)),
      showTabs_(showTabs) {
    if (auto* tabs = qobject_cast<QTabWidget*>(impl_->widget.data())) tabs->setDocumentMode(false);
}

// Qt knows the current page as a widget; comparing it with the sheets' widgets finds the sheet.
// Null when there are no pages.
TabSheet* PageControl::ActivePage() const {
    QWidget* current = nullptr;
    if (auto* tabs = qobject_cast<QTabWidget*>(impl_->widget.data()))
        current = tabs->currentWidget();
    else if (auto* stack = qobject_cast<QStackedWidget*>(impl_->widget.data()))
        current = stack->currentWidget();
    for (TabSheet* p : pages_)
        if (p->Impl()->widget == current) return p;
    return nullptr;
}

void PageControl::SetActivePage(TabSheet* page) {
    if (!page) return;
    if (auto* tabs = qobject_cast<QTabWidget*>(impl_->widget.data()))
        tabs->setCurrentWidget(page->Impl()->widget);
    else if (auto* stack = qobject_cast<QStackedWidget*>(impl_->widget.data()))
        stack->setCurrentWidget(page->Impl()->widget);
}

// Without tabs there is nothing to size, and the call does nothing.
void PageControl::SetTabHeight(int px) {
    if (auto* tabs = qobject_cast<QTabWidget*>(impl_->widget.data()))
        tabs->setStyleSheet(QStringLiteral("QTabBar::tab { height: %1px; padding: 0 8px; }").arg(px));
}

// The sheet's widget becomes a child of the pages' widget and may be deleted with it. The tab
// starts without text until the sheet's SetCaption fills it in.
void PageControl::AddPage(TabSheet* page) {
    pages_.push_back(page);
    QWidget* w = page->Impl()->widget;
    if (auto* tabs = qobject_cast<QTabWidget*>(impl_->widget.data()))
        tabs->addTab(w, QString());
    else if (auto* stack = qobject_cast<QStackedWidget*>(impl_->widget.data()))
        stack->addWidget(w);
}

TabSheet::TabSheet(PageControl& pageControl, std::string name)
    : WinControl(&pageControl, OwnerOf(pageControl), std::move(name), "TRzTabSheet",
                 MakeImpl(ImplKind::TabSheet, new QWidget)),
      pages_(&pageControl) {
    // Needed here because the Control constructor doesn't place tab sheets.
    pageControl.AddPage(this);
    impl_->widget->setAutoFillBackground(true);
}

bool TabSheet::TabVisible() const {
    return pages_->ShowTabs();
}

// ---- forms ----

Form* g_mainForm = nullptr; // shared with the application object
void SetMainFormInternal(Form* f);

Form::Form(std::string name, std::string className)
    : WinControl(nullptr, nullptr, std::move(name), std::move(className),
                 MakeImpl(ImplKind::Form, new FormWidget(nullptr))) {
    // The window is made with no form, since this object wasn't built yet; closeEvent relies on
    // the link set here.
    static_cast<FormWidget*>(impl_->widget.data())->form = this;
    impl_->widget->resize(100, 100);
    // The first form becomes the main form and stays so until it is destroyed; the next one
    // created after that takes its place.
    if (!g_mainForm) SetMainFormInternal(this);
}

Form::~Form() {
    if (g_mainForm == this) g_mainForm = nullptr;
    // Controls are members of the derived form and are gone by now; the top-level widget goes last.
}

// The window has no frame, so its whole size is the client size.
void Form::SetClientSize(int width, int height) {
    if (impl_->widget) impl_->widget->resize(width, height);
}

void Form::SetVisible(bool v) {
    QWidget* w = impl_->widget;
    if (!w) return;
    // Centred at the first showing alone, so a form the user has dragged comes back where it was
    // left. An 800 by 600 form on a 1920 by 1080 desktop goes to 560, 240.
    if (v && !shownOnce_) {
        shownOnce_ = true;
        if (position_ == FormPosition::DesktopCenter) {
            if (QScreen* s = QGuiApplication::primaryScreen()) {
                const QRect desk = s->geometry();
                w->move(desk.left() + (desk.width() - w->width()) / 2,
                        desk.top() + (desk.height() - w->height()) / 2);
            }
        }
    }
    w->setVisible(v);
    if (v) w->raise();
}

void Form::SetRoundRegion(int x1, int y1, int x2, int y2, int w, int h) {
    region_ = Rect{x1, y1, x2, y2};
    hasRegion_ = true;
    if (!impl_->widget) return;
    QPainterPath path;
    // w and h are the full width and height of the corner ellipse, while Qt takes radii: 20 gives
    // a radius of 10.
    path.addRoundedRect(QRectF(x1, y1, x2 - x1, y2 - y1), w / 2.0, h / 2.0);
    // Outside the mask the window is neither drawn nor hit by the mouse.
    impl_->widget->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

namespace {

// Moves a window with the mouse from a press until that press's button is released. The window
// manager's own move ends only at the left button's release, so it serves left-button drags alone.
class WindowDrag : public QObject {
  public:
    // A child of the window, so it is deleted with it. It filters the whole application's events,
    // because the pointer may be over another widget of the program during the move.
    WindowDrag(QWidget* window, Qt::MouseButton button, QPoint pressedAt)
        : QObject(window), window_(window), button_(button), pressedAt_(pressedAt), origin_(window->pos()) {
        Current() = this;
        qApp->installEventFilter(this);
    }
    ~WindowDrag() override {
        if (Current() == this) Current() = nullptr;
    }
    // The drag under way, or null; StartDrag looks here before it begins another.
    static QPointer<WindowDrag>& Current() {
        static QPointer<WindowDrag> current;
        return current;
    }

  protected:
    bool eventFilter(QObject* obj, QEvent* ev) override {
        if (!obj->isWidgetType()) return false; // the same input reaches the widget next
        if (ev->type() == QEvent::MouseMove) {
            auto* me = static_cast<QMouseEvent*>(ev);
            if (!window_ || !(me->buttons() & button_)) {
                End(); // its release went elsewhere
                return false;
            }
            // Counted from the place of the press, not from the last move, so skipped events add
            // no error. Pressed at 500, 300 with the window at 400, 200, a pointer at 520, 310
            // puts it at 420, 210.
            window_->move(origin_ + (me->globalPosition().toPoint() - pressedAt_));
        } else if (ev->type() == QEvent::MouseButtonRelease) {
            auto* me = static_cast<QMouseEvent*>(ev);
            if (me->button() == button_ || !window_) End();
        }
        return false;
    }

  private:
    void End() {
        qApp->removeEventFilter(this);
        // Deleted later because this runs inside the object's own eventFilter. Current is cleared
        // at once, so a new drag needn't wait for the deletion.
        deleteLater();
        if (Current() == this) Current() = nullptr;
    }
    QPointer<QWidget> window_;
    Qt::MouseButton button_;
    QPoint pressedAt_;
    QPoint origin_;
};

} // namespace

// Works from inside an OnMouseDown handler, where g_press holds the press; called elsewhere it
// finds no button and returns.
void Form::StartDrag() {
    QWidget* w = impl_->widget;
    if (!w || !w->isVisible() || g_press.button == Qt::NoButton) return;
    if (WindowDrag::Current()) return; // one move at a time
    if (g_press.button == Qt::LeftButton)
        if (QWindow* win = w->windowHandle(); win && win->startSystemMove()) return;
    new WindowDrag(w, g_press.button, g_press.global); // without a window manager's move, too
}

void Form::BringToFront() {
    if (QWidget* w = impl_->widget) {
        w->raise();
        w->activateWindow();
    }
}

// Renders the widget into a picture, so the form needn't be on screen; polishing first applies
// style and fonts to one not yet shown. False means there is no widget or the file couldn't be
// written.
bool Form::GrabToPng(const std::string& nativePath) {
    QWidget* w = impl_->widget;
    if (!w) return false;
    w->ensurePolished();
    return w->grab().save(QString::fromStdString(nativePath), "PNG");
}

// ---- timers ----

struct TimerImpl {
    QTimer timer;
};

Timer::Timer(Form* owner, std::string name)
    : Component(owner, std::move(name), "TTimer"), impl_(std::make_unique<TimerImpl>()) {
    // Qt's default timers may be off by about 5 percent, 50 ms at this interval.
    impl_->timer.setTimerType(Qt::PreciseTimer);
    impl_->timer.setInterval(1000);
    // Capturing this needs no context object, because the QTimer is part of impl_ and goes with
    // it.
    QObject::connect(&impl_->timer, &QTimer::timeout, [this] {
        if (OnTimer) RunHandler([this] { OnTimer(this); });
    });
}

// Defined here, where TimerImpl is complete, because unique_ptr needs the full type to delete it.
Timer::~Timer() = default;

bool Timer::Enabled() const {
    return impl_->timer.isActive();
}

void Timer::SetEnabled(bool v) {
    // Enabling a running timer leaves its current period alone instead of starting it over.
    if (v == impl_->timer.isActive()) return;
    // An interval of 0 doesn't start: Qt would fire such a timer on each pass of the event loop.
    // Enabled then still returns false.
    if (v && impl_->timer.interval() > 0)
        impl_->timer.start();
    else
        impl_->timer.stop();
}

unsigned Timer::Interval() const {
    return unsigned(impl_->timer.interval());
}

void Timer::SetInterval(unsigned ms) {
    const bool active = impl_->timer.isActive();
    impl_->timer.setInterval(int(ms));
    if (active) // a new interval counts from now
        impl_->timer.start();
}

// ---- menus ----

MenuItem::MenuItem(Form* owner, std::string name, std::string caption)
    : Component(owner, std::move(name), "TMenuItem"), caption_(std::move(caption)) {}

struct PopupMenuImpl {
    QMenu menu;
};

PopupMenu::PopupMenu(Form* owner, std::string name)
    : Component(owner, std::move(name), "TPopupMenu"), impl_(std::make_unique<PopupMenuImpl>()) {}

PopupMenu::~PopupMenu() = default;

// The menu keeps the bare pointer and the action captures it, so the item has to live as long as
// the menu can be used. The caption is read once, here.
void PopupMenu::Add(MenuItem* item) {
    items_.push_back(item);
    QAction* a = impl_->menu.addAction(ToQ(item->Caption()));
    QObject::connect(a, &QAction::triggered, [item] {
        if (item->OnClick) RunHandler([item] { item->OnClick(item); });
    });
}

void PopupMenu::Popup(int x, int y) {
    last_ = Point{x, y};
    // Returns at once with the menu open; the choice comes later through the triggered signal.
    impl_->menu.popup(QPoint(x, y));
}

bool PopupMenu::IsOpen() const {
    return impl_->menu.isVisible();
}

// Closes the menu without choosing an item, so no OnClick runs.
void PopupMenu::CloseMenu() {
    impl_->menu.hide();
}

} // namespace platform
