#pragma once
// The Qt side of the window layer, shared by its source files.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include "platform/Gui.h"

namespace platform {

QString ToQ(const std::string& cp936);
std::string FromQ(const QString& text);
QColor ToQColor(TColor color);
QFont ToQFont(const Font& font);
QPixmap PixmapFromPng(std::string_view png);

// Runs an event handler at the edge of the toolkit: an error that leaves it goes to the error box.
void RunHandler(const std::function<void()>& fn) noexcept;

// Forms are top-level widgets; closing them by the window manager goes through Form::Close.
class FormWidget : public QWidget {
  public:
    explicit FormWidget(Form* form);
    Form* form;

  protected:
    void closeEvent(QCloseEvent* e) override;
};

// Pictures drawn as they are, or stretched over the control.
class PictureWidget : public QWidget {
  public:
    using QWidget::QWidget;
    QPixmap pixmap;
    bool stretch = false;

  protected:
    void paintEvent(QPaintEvent*) override;
};

// A flat button drawn from its picture, pushed in by a pixel while pressed; the caption over it.
class GlyphButton : public QAbstractButton {
  public:
    using QAbstractButton::QAbstractButton;
    QPixmap glyph;
    QPixmap downGlyph; // the small close buttons draw a separate down picture
    bool flat = false;
    bool smallButton = false;

  protected:
    void paintEvent(QPaintEvent*) override;
};

// An edit whose typed characters pass the control's key filter first.
class FilterEdit : public QLineEdit {
  public:
    FilterEdit(Edit* edit, QWidget* parent) : QLineEdit(parent), edit(edit) {}
    Edit* edit;

  protected:
    void keyPressEvent(QKeyEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;

  private:
    // The key as the filter leaves it: 0 drops it.
    char Filter(QChar c);
};

// A progress bar counted in parts.
class PartsBar : public QWidget {
  public:
    using QWidget::QWidget;
    int total = 0;
    int complete = 0;
    TColor border = clBlack;
    int borderWidth = 1;

  protected:
    void paintEvent(QPaintEvent*) override;
};

enum class ImplKind {
    Form,
    Label,
    Edit,
    CheckBox,
    SpeedButton,
    BmpButton,
    Image,
    ProgressBar,
    Pages,
    TabSheet
};

struct ControlImpl {
    ImplKind kind;
    QPointer<QWidget> widget;
    QWidget* container = nullptr; // where child controls go
    Control* control = nullptr;
    Font font;
    TColor color = clBtnFace;
    bool transparent = false;
    Cursor cursor = Cursor::Default;
    std::string caption;
    bool autoSize = true;
    char passwordChar = 0;
    QObject* bridge = nullptr; // event filter of mouse presses and clicks
    ~ControlImpl();
};

void ApplyPalette(ControlImpl& impl);

} // namespace platform
