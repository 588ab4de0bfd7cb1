// The application object, the user-interface dispatcher, dialogs, the tray icon, the screen and input.
#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QFont>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSessionManager>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <vector>
#include "platform/Text.h"
#include "platform/Thread.h"
#include "platform/gui/GuiShared.h"
#include "platform/qt/QtGuiPrivate.h"

namespace platform {

// Runs a program's user interface on Qt: it owns the application object and the main loop, and
// carries calls from worker threads over to the interface thread. The functions share the main
// form, the terminated flag, the running loop and the list of open boxes; Terminate sets the flag,
// quits the loop and rejects the boxes, and ShowDialog answers by itself from then on. Initialize
// has to come before windows are made, and Finalize last, since it deletes the application object.
// The tray icon lives in one static record, and the Simulate functions send mouse and key events
// straight to a control's widget.
extern Form* g_mainForm;

namespace {

// Null before Initialize and again after Finalize. Dispatch uses it as the receiver of worker
// calls, so those run on the thread this object lives on.
QApplication* g_app = nullptr;
// Set by Terminate and cleared when a new main form is registered in SetMainFormInternal.
bool g_terminated = false;
bool g_showMainForm = true;
bool g_toolWindow = false;
// Points to the loop on Run's own stack. Run clears it before that loop goes out of scope, so
// Terminate can test it for null.
QEventLoop* g_runLoop = nullptr;
// PNG bytes kept by SetIcon; the tray icon falls back to them when a request brings no picture.
std::string g_iconPng;
// The boxes open right now, the innermost last: a close of the main form ends them.
std::vector<QPointer<QMessageBox>> g_openBoxes;

// Synchronous calls of worker threads in flight, and whether the toolkit is going away.
std::mutex g_syncMutex;
std::condition_variable g_syncCv;
// Raised before a call is queued and lowered once it has returned, so zero means that no worker is
// waiting on the interface thread.
int g_syncInFlight = 0;
bool g_finalized = false;

struct Tray {
    QSystemTrayIcon* icon = nullptr;
    TrayIconData data;
    TrayState state;
};
// The static record outlives the application object, which is why Finalize deletes the Qt icon
// itself and nulls the pointer here.
Tray& TrayInstance() {
    static Tray tray;
    return tray;
}

// Runs fn on the interface thread and returns when it has finished. A caller already on that
// thread runs it directly, because a blocking queued call to one's own thread would deadlock.
// Another thread queues it to g_app and sleeps until it is done.
void Dispatch(const std::function<void()>& fn) {
    if (IsUiThread() || QThread::currentThread() == QCoreApplication::instance()->thread()) {
        fn();
        return;
    }
    {
        std::unique_lock lock(g_syncMutex);
        if (g_finalized) {
            // The program is ending: the worker waits here and ends with the process.
            g_syncCv.wait(lock, [] { return false; });
        }
        // Counted under the same lock that tests g_finalized, so Finalize can't set the flag
        // between the test and the count: a call is either held above or seen by Finalize's
        // waiting loop.
        ++g_syncInFlight;
    }
    // The lambda refers to this and to fn on the worker's stack; both stay valid because the
    // worker blocks until the lambda has run.
    std::exception_ptr error;
    QMetaObject::invokeMethod(
        g_app,
        [&] {
            // Qt doesn't support exceptions that leave an event handler, so one from fn is kept
            // here and thrown again in the worker that asked.
            try {
                fn();
            } catch (...) {
                error = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    {
        // Lowered before the rethrow below, so a failing fn doesn't leave the count raised and
        // Finalize waiting for nothing.
        std::lock_guard lock(g_syncMutex);
        --g_syncInFlight;
    }
    g_syncCv.notify_all();
    if (error) std::rethrow_exception(error);
}

void MapFonts() {
    // The windows name the fonts of the platform they were designed on; these show Chinese here.
    const QStringList cjk = {QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
                             QStringLiteral("Droid Sans Fallback")};
    QFont::insertSubstitutions(QString::fromUtf8("宋体"), cjk);
    QFont::insertSubstitutions(QStringLiteral("SimSun"), cjk);
    // The Latin families stand before the Chinese ones: where MS Sans Serif is missing, DejaVu
    // Sans is tried first.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               QStringList{QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")} +
                                   cjk);
}

} // namespace

// Called by the Form constructor when no main form is registered. Clearing the flag lets Run start
// again after an earlier Terminate.
void SetMainFormInternal(Form* f) {
    g_mainForm = f;
    g_terminated = false;
}

// The barrier between the program's handlers and Qt's event code: an exception ends here as a
// message box. The function is noexcept, so a second exception, thrown while showing the first,
// has to be swallowed, or it would end the process.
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

// ---- application ----

namespace Application {

// A second call returns at once. The application object belongs to the thread that creates it, so
// this must be called on the thread that is to run the interface.
void Initialize() {
    if (g_app) return;
    if (QCoreApplication::instance() == nullptr) {
        // QApplication keeps references to argc and argv, so both have to outlive it; hence the
        // statics and the null that ends argv.
        static int argc = 1;
        static char arg0[] = "QZ_Update";
        static char* argv[] = {arg0, nullptr};
        g_app = new QApplication(argc, argv);
    } else {
        // An application object that already exists is taken over, and Finalize deletes it as it
        // would its own.
        g_app = qobject_cast<QApplication*>(QCoreApplication::instance());
    }
    // The end comes through Terminate; hiding or closing the last window must not quit the loop by
    // itself.
    QApplication::setQuitOnLastWindowClosed(false);
    MapFonts();
    {
        std::lock_guard lock(g_syncMutex);
        g_finalized = false;
    }
    // Last, because from here on worker calls can reach Dispatch, which needs g_app.
    SetUiDispatcher(&Dispatch);
}

bool Initialized() {
    return g_app != nullptr;
}

Form* MainForm() {
    return g_mainForm;
}

void SetShowMainForm(bool v) {
    g_showMainForm = v;
}

// Blocks until Terminate, or returns at once if that has already been called.
void Run() {
    if (g_terminated) return;
    if (g_showMainForm && g_mainForm) g_mainForm->SetVisible(true);
    QEventLoop loop;
    g_runLoop = &loop;
    // Tested again because showing the form can run handlers that call Terminate. g_runLoop was
    // still null then, so no quit reached this loop and exec would not return.
    if (!g_terminated) loop.exec();
    g_runLoop = nullptr;
}

void Terminate() {
    // Set before the boxes are rejected: ShowDialog reads it when its exec returns.
    g_terminated = true;
    if (g_runLoop) g_runLoop->quit();
    // The loop can end only once the boxes' own loops have returned: end them now, innermost first.
    for (auto it = g_openBoxes.rbegin(); it != g_openBoxes.rend(); ++it)
        if (*it) (*it)->reject();
}

bool Terminated() {
    return g_terminated;
}

void ProcessMessages() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Tests done between short runs of the event loop. A timeout of 10 ms gives about five runs of 2
// ms; a timeout of 0 runs none and just tests.
bool ProcessMessagesUntil(const std::function<bool()>& done, unsigned timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        // The last test counts work that finished just as the time ran out.
        if (std::chrono::steady_clock::now() >= end) return done();
        QEventLoop loop;
        // The nested loop sleeps until events or this timer wake it, so waiting doesn't burn
        // processor time. With the loop as context, the timer can't fire into a loop that is gone.
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// The flag is stored and reported; FormWidget gives its windows the Qt::Tool flag whatever this
// says.
void SetToolWindowStyle() {
    g_toolWindow = true;
}
bool ToolWindowStyle() {
    return g_toolWindow;
}

void BringToForeground() {
    if (g_mainForm && g_mainForm->Impl()->widget) g_mainForm->Impl()->widget->activateWindow();
}

// May come before Initialize: the bytes are kept for the tray, while the window icon needs the
// application object, as a pixmap can't be made without one. Unreadable bytes leave the window
// icon as it was.
void SetIcon(std::string_view png) {
    g_iconPng.assign(png);
    if (g_app) {
        QPixmap pm = PixmapFromPng(png);
        if (!pm.isNull()) QApplication::setWindowIcon(QIcon(pm));
    }
}

// Must run on the interface thread, because the queued worker calls are carried out by the
// processEvents call below.
void Finalize() {
    if (!g_app) return;
    {
        std::unique_lock lock(g_syncMutex);
        g_finalized = true;
    }
    // Let the synchronous calls already queued run, so no worker is left half-way in the toolkit.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        {
            // Held for the test alone: a worker needs this mutex to lower the count after its
            // call.
            std::lock_guard lock(g_syncMutex);
            if (g_syncInFlight == 0) break;
        }
        // The bound of two seconds keeps one endless call from holding up the program's end.
        if (std::chrono::steady_clock::now() >= end) break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    Tray& tray = TrayInstance();
    // The icon is a toolkit object and has to go before the application object.
    delete tray.icon;
    tray.icon = nullptr;
    delete g_app;
    g_app = nullptr;
}

} // namespace Application

// ---- dialogs ----

int ShowDialog(const DialogRequest& request) {
    if (g_terminated) {
        // The main form has closed and the program is ending: nobody is left to answer. The text is
        // not lost for one who started the program from a terminal.
        std::fprintf(stderr, "%s\n", Cp936ToUtf8(request.Text).c_str());
        return gui::EscapeAnswer(request.Buttons);
    }
    // A hook answers in place of a window. It stands after the test for termination, so it isn't
    // asked once the program is ending.
    if (const DialogHook& hook = gui::CurrentDialogHook()) return hook(request);
    QWidget* parent = nullptr;
    // A hidden owner is passed over, and the box then stands as a window of its own.
    if (request.Owner && request.Owner->Impl()->widget && request.Owner->Impl()->widget->isVisible())
        parent = request.Owner->Impl()->widget;
    QMessageBox box(parent);
    box.setWindowTitle(ToQ(request.Caption));
    box.setText(ToQ(request.Text));
    switch (request.Icon) {
    case DialogIcon::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    case DialogIcon::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case DialogIcon::Question:
        box.setIcon(QMessageBox::Question);
        break;
    case DialogIcon::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case DialogIcon::None:
        box.setIcon(QMessageBox::NoIcon);
        break;
    }
    QAbstractButton* yes = nullptr;
    QAbstractButton* no = nullptr;
    QAbstractButton* ok = nullptr;
    QAbstractButton* cancel = nullptr;
    switch (request.Buttons) {
    case DialogButtons::OK:
        ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        break;
    case DialogButtons::OKCancel:
        ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        break;
    case DialogButtons::YesNo:
        yes = box.addButton(QStringLiteral("&Yes"), QMessageBox::YesRole);
        no = box.addButton(QStringLiteral("&No"), QMessageBox::NoRole);
        break;
    }
    Qt::WindowFlags flags = box.windowFlags() | Qt::WindowStaysOnTopHint;
    box.setWindowFlags(flags); // every box stands above the always-on-top windows it belongs to
    // Listed while its loop runs, so Terminate can reject it; taken out below because the box
    // lives on this stack frame.
    g_openBoxes.emplace_back(&box);
    // Runs a nested event loop: timers, handlers and further boxes can run before this returns.
    box.exec();
    g_openBoxes.erase(std::remove(g_openBoxes.begin(), g_openBoxes.end(), QPointer<QMessageBox>(&box)),
                      g_openBoxes.end());
    if (g_terminated) return gui::EscapeAnswer(request.Buttons);
    QAbstractButton* clicked = box.clickedButton();
    // Buttons that weren't added are null, and so is clicked when the box was closed without one.
    // In an OK box closed that way, clicked equals yes, both null; the second half of the test
    // keeps that from being answered as Yes.
    if (clicked == yes && yes) return IDYES_ANSWER;
    if (clicked == no && no) return IDNO_ANSWER;
    if (clicked == ok && ok) return IDOK_ANSWER;
    if (clicked == cancel && cancel) return IDCANCEL_ANSWER;
    return gui::EscapeAnswer(request.Buttons); // closed without a button
}

// ---- tray icon ----

bool NotifyTrayIcon(TrayCommand command, const TrayIconData& data) {
    // The wanted state is recorded even where the desktop has no tray. Delete returns whether the
    // icon counted as shown; the other commands return whether a tray is there.
    Tray& tray = TrayInstance();
    tray.state.Available = QSystemTrayIcon::isSystemTrayAvailable();
    if (command == TrayCommand::Delete) {
        ++tray.state.Deletes;
        const bool was = tray.state.Shown;
        tray.state.Shown = false;
        // Hidden but not deleted, so a later Add uses the same object and its connection again.
        if (tray.icon) tray.icon->hide();
        return was;
    }
    if (command == TrayCommand::Add) ++tray.state.Adds;
    tray.data = data;
    tray.state.Shown = true;
    tray.state.Tip = gui::ShownTrayTip(data.Tip);
    // Created once, because connecting the signal a second time would deliver a click twice.
    if (!tray.icon) {
        tray.icon = new QSystemTrayIcon();
        QObject::connect(tray.icon, &QSystemTrayIcon::activated,
                         [](QSystemTrayIcon::ActivationReason reason) {
                             Tray& t = TrayInstance();
                             // The record is read at the time of the click, so the latest window,
                             // flags and message number count. Without a window or the message
                             // flag there is nobody to tell.
                             if (!t.state.Shown || !t.data.Wnd || !(t.data.Flags & NIF_MESSAGE_FLAG)) return;
                             intptr_t mouse = 0;
                             switch (reason) {
                             case QSystemTrayIcon::Trigger:
                                 mouse = WM_LBUTTONDOWN_MSG;
                                 break;
                             case QSystemTrayIcon::Context:
                                 mouse = WM_RBUTTONUP_MSG;
                                 break;
                             case QSystemTrayIcon::DoubleClick:
                                 mouse = WM_LBUTTONDBLCLK_MSG;
                                 break;
                             case QSystemTrayIcon::MiddleClick:
                                 mouse = WM_MBUTTONDOWN_MSG;
                                 break;
                             default:
                                 return;
                             }
                             Message m{t.data.CallbackMessage, t.data.ID, mouse, 0};
                             // Window and message are copied out first, as the handler may replace
                             // the record through NotifyTrayIcon.
                             Form* wnd = t.data.Wnd;
                             RunHandler([&] { wnd->Perform(m); });
                         });
    }
    const std::string& png = data.IconPng.empty() ? g_iconPng : data.IconPng;
    QPixmap pm = PixmapFromPng(png);
    // An icon without a picture would leave an empty place in the tray, so a plain dark blue
    // square is drawn.
    if (pm.isNull()) {
        pm = QPixmap(16, 16);
        pm.fill(Qt::darkBlue);
    }
    tray.icon->setIcon(QIcon(pm));
    tray.icon->setToolTip((data.Flags & NIF_TIP_FLAG) ? ToQ(tray.state.Tip) : QString());
    if (!tray.state.Available) return false;
    tray.icon->show();
    return true;
}

TrayState CurrentTrayState() {
    Tray& tray = TrayInstance();
    tray.state.Available = QSystemTrayIcon::isSystemTrayAvailable();
    return tray.state;
}

// ---- the session's end ----

namespace {
int g_sessionBlocks = 0;

// The session manager's question before a log-off: while a block lives, the end is cancelled where the
// manager lets the program interact; otherwise it cannot be held (and without a session manager, as
// offscreen, it never comes).
void HoldSessionEnd() {
#if QT_CONFIG(sessionmanager)
    static bool connected = false;
    // Without an application object the flag stays false, and a later block tries to connect
    // again.
    if (connected || !g_app) return;
    connected = true;
    QObject::connect(g_app, &QGuiApplication::commitDataRequest, [](QSessionManager& manager) {
        if (g_sessionBlocks > 0 && manager.allowsInteraction()) {
            manager.cancel();
            // Gives back the permission to interact, which other programs of the session may be
            // waiting for.
            manager.release();
        }
    });
#endif
}
} // namespace

// Blocks are counted, so with two alive the session's end stays held until both are gone. The
// reason isn't passed on.
SessionEndBlock::SessionEndBlock(Form& form, const std::string& /*reason*/) : form_(&form) {
    HoldSessionEnd();
    ++g_sessionBlocks;
}

SessionEndBlock::~SessionEndBlock() {
    --g_sessionBlocks;
}

// True when the session may end; it goes by the count alone.
bool SimulateSessionEndQuery(Form& /*form*/) {
    return g_sessionBlocks == 0;
}

// ---- screen, cursor ----

int gui::NativeScreenWidth() {
    QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->geometry().width() : 0;
}

int gui::NativeScreenHeight() {
    QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->geometry().height() : 0;
}

Rect gui::NativeWorkArea() {
    QScreen* s = QGuiApplication::primaryScreen();
    if (!s) return {};
    const QRect r = s->availableGeometry();
    // Right and bottom lie one past the last pixel: left 0 and width 1920 give 1920, where
    // QRect::right() would give 1919.
    return Rect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

Point GetCursorPos() {
    const QPoint p = QCursor::pos();
    return Point{p.x(), p.y()};
}

// ---- input as the user gives it ----

namespace {
Qt::MouseButton ToQtButton(MouseButton b) {
    switch (b) {
    case MouseButton::Right:
        return Qt::RightButton;
    case MouseButton::Middle:
        return Qt::MiddleButton;
    default:
        return Qt::LeftButton;
    }
}

// `held`: the buttons down after the event.
void SendMouse(QWidget* w, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held, QPoint pos) {
    QMouseEvent ev(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, held, Qt::NoModifier);
    // sendEvent returns after the handlers have run and doesn't take the event over, so it can
    // live on the stack.
    QApplication::sendEvent(w, &ev);
}
void SendMouse(QWidget* w, QEvent::Type type, Qt::MouseButton button, QPoint pos) {
    // A press counts its own button as held afterwards; a release leaves none held.
    SendMouse(w, type, button, type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::NoButton, pos);
}
} // namespace

void SimulateMouseDown(Control& control, MouseButton button, int x, int y) {
    QWidget* w = control.Impl()->widget;
    if (w) SendMouse(w, QEvent::MouseButtonPress, ToQtButton(button), QPoint(x, y));
}

// heldButtons is a set of the ss flags. A drag made by WindowDrag goes on while its button is
// among them; a move without it ends the drag.
void SimulateMouseMove(Control& control, unsigned heldButtons, int x, int y) {
    QWidget* w = control.Impl()->widget;
    if (!w) return;
    Qt::MouseButtons held;
    if (heldButtons & ssLeft) held |= Qt::LeftButton;
    if (heldButtons & ssRight) held |= Qt::RightButton;
    if (heldButtons & ssMiddle) held |= Qt::MiddleButton;
    SendMouse(w, QEvent::MouseMove, Qt::NoButton, held, QPoint(x, y));
}

void SimulateMouseUp(Control& control, MouseButton button, int x, int y) {
    QWidget* w = control.Impl()->widget;
    if (w) SendMouse(w, QEvent::MouseButtonRelease, ToQtButton(button), QPoint(x, y));
}

void SimulateClick(Control& control, MouseButton button) {
    // A handler of the press may destroy the widget; the guarded pointer then turns null and the
    // release is left out.
    QPointer<QWidget> w = control.Impl()->widget;
    if (!w) return;
    const QPoint centre = w->rect().center();
    SendMouse(w, QEvent::MouseButtonPress, ToQtButton(button), centre);
    if (w) SendMouse(w, QEvent::MouseButtonRelease, ToQtButton(button), centre);
}

void SimulateKeyPress(Control& control, char key) {
    QWidget* w = control.Impl()->widget;
    if (!w) return;
    int qtKey = 0;
    QString text;
    // Plain char may be signed; unsigned, bytes from 128 up miss the ranges below and become
    // Key_unknown.
    const unsigned char k = static_cast<unsigned char>(key);
    switch (k) {
    case 8:
        qtKey = Qt::Key_Backspace;
        text = QStringLiteral("\b");
        break;
    case 13:
        qtKey = Qt::Key_Return;
        text = QStringLiteral("\r");
        break;
    case 27:
        qtKey = Qt::Key_Escape;
        text = QString(QChar(27));
        break;
    default:
        // The text carries the case, while the key code is the same for both: 'a' and 'A' both
        // give Key_A, and '5' gives Key_5.
        text = QString(QChar(k));
        if (k >= 'a' && k <= 'z')
            qtKey = Qt::Key_A + (k - 'a');
        else if (k >= 32 && k < 127)
            qtKey = QChar(k).toUpper().unicode();
        else
            qtKey = Qt::Key_unknown;
        break;
    }
    QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier, text);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, qtKey, Qt::NoModifier, text);
    QApplication::sendEvent(w, &release);
}

void SimulateKey(Control& control, EditKey key) {
    QWidget* w = control.Impl()->widget;
    if (!w) return;
    int qtKey = 0;
    QString text; // as X sends them: Delete comes with U+007F, the others with no text
    switch (key) {
    case EditKey::Delete:
        qtKey = Qt::Key_Delete;
        text = QString(QChar(0x7F));
        break;
    case EditKey::Left:
        qtKey = Qt::Key_Left;
        break;
    case EditKey::Right:
        qtKey = Qt::Key_Right;
        break;
    case EditKey::Home:
        qtKey = Qt::Key_Home;
        break;
    case EditKey::End:
        qtKey = Qt::Key_End;
        break;
    }
    QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier, text);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, qtKey, Qt::NoModifier, text);
    QApplication::sendEvent(w, &release);
}

// Goes by characters, not bytes, so a two-byte Chinese character is one key press. ASCII takes
// SimulateKeyPress; the rest come as Key_unknown with text, which TypesCharacter lets through to
// the filter.
void SimulateTypeText(Control& control, const std::string& cp936) {
    QWidget* w = control.Impl()->widget;
    if (!w) return;
    const QString text = ToQ(cp936);
    for (QChar c : text) {
        if (c.unicode() < 128) {
            SimulateKeyPress(control, char(c.unicode()));
        } else {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(w, &press);
        }
    }
}

namespace {
QMessageBox* OpenBox() {
    // The innermost box: the active modal widget when it is one, else any visible box.
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); box && box->isVisible())
        return box;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
    return nullptr;
}
} // namespace

// info is left untouched when no box is open. Labels keep their ampersand, so a Yes button is
// listed as "&Yes", and PressDialogButton has to be given it in that form.
bool FindOpenDialog(OpenDialogInfo& info) {
    QMessageBox* box = OpenBox();
    if (!box) return false;
    info.Caption = FromQ(box->windowTitle());
    info.Text = FromQ(box->text());
    info.Buttons.clear();
    for (QAbstractButton* b : box->buttons())
        info.Buttons.push_back(FromQ(b->text()));
    info.TopMost = (box->windowFlags() & Qt::WindowStaysOnTopHint) != 0;
    return true;
}

bool PressDialogButton(const std::string& label) {
    QMessageBox* box = OpenBox();
    if (!box) return false;
    for (QAbstractButton* b : box->buttons())
        if (FromQ(b->text()) == label) {
            // Ends the box's own loop; ShowDialog gets to return its answer after the code that
            // called this has returned.
            b->click();
            return true;
        }
    return false;
}

} // namespace platform
