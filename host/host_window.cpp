/*
 * Controls the host's top-level window and decides what a close means. Calls that need no window
 * keep their effect in pendingSize_ and ready_ until attach() applies them; from then on an event
 * filter watches the window and tells listeners about focus, state and close events. A close goes
 * to the listeners if there are any, else to the quit sequence if close is prevented, else to the
 * window itself.
 */
#include "host_window.h"

#include "runtime/logger.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QCloseEvent>
#include <QQuickWindow>
#include <QScreen>

// The quit flow's callbacks look up confirmQuit and quit when they run, so both can be set in the
// body below or replaced later.
HostWindow::HostWindow(QObject *parent)
    : QObject(parent),
      quitFlow_([this](const QString &state) { return confirmQuit(state); }, [this] { quit(); }) {
    confirmQuit = [](const QString &state) {
        QMessageBox box(QMessageBox::Question, QuitFlow::confirmationTitle(), QuitFlow::confirmationText(state));
        QPushButton *quitButton = box.addButton(QuitFlow::quitLabel(), QMessageBox::AcceptRole);
        box.addButton(QuitFlow::cancelLabel(), QMessageBox::RejectRole);
        box.exec();
        // Dismissing the box in any other way than by the quit button counts as a refusal.
        return box.clickedButton() == quitButton;
    };
    quit = [] { QCoreApplication::quit(); };
}

// Applies the remembered size first and runs the "ready" callback last, when the filter and the
// focus signal are already connected.
void HostWindow::attach(QWindow *window) {
    window_ = window;
    if (!window_) return;
    if (pendingSize_) window_->resize(pendingSize_->toSize());
    window_->installEventFilter(this);
    // The starting point for eventFilter(), which reports differences from the previous states.
    lastStates_ = window_->windowStates();
    connect(window_, &QWindow::activeChanged, this, [this] {
        if (!window_) return;
        if (window_->isActive())
            notifyListeners([](Listener &l) { l.onWindowFocus(); });
        else
            notifyListeners([](Listener &l) { l.onWindowBlur(); });
    });
    if (ready_) {
        // Moved out and cleared before the call, so it runs once even if a window is attached
        // again.
        auto ready = std::move(ready_);
        ready_ = nullptr;
        ready();
    }
}

bool HostWindow::eventFilter(QObject *watched, QEvent *event) {
    // Checked before preventClose_, so listeners take the close even when it is prevented. Once
    // the quit flow has quit, the close passes through.
    if (watched == window_ && event->type() == QEvent::Close && !destroyed_ && hasListeners() && !quitFlow_.hasQuit()) {
        event->ignore();
        notifyListeners([](Listener &l) { l.onWindowClose(); });
        return true;
    }
    if (watched == window_ && event->type() == QEvent::WindowStateChange) {
        const Qt::WindowStates now = window_->windowStates();
        const Qt::WindowStates before = lastStates_;
        // Stored before listeners are told, so a state change made by one of them is compared with
        // the new states.
        lastStates_ = now;
        // The flags are compared one by one: minimising a maximised window sets the first and
        // leaves the second, so onWindowMinimize is the one call made.
        if ((now & Qt::WindowMinimized) && !(before & Qt::WindowMinimized))
            notifyListeners([](Listener &l) { l.onWindowMinimize(); });
        else if (!(now & Qt::WindowMinimized) && (before & Qt::WindowMinimized))
            notifyListeners([](Listener &l) { l.onWindowRestore(); });
        if ((now & Qt::WindowMaximized) && !(before & Qt::WindowMaximized))
            notifyListeners([](Listener &l) { l.onWindowMaximize(); });
        else if (!(now & Qt::WindowMaximized) && (before & Qt::WindowMaximized))
            notifyListeners([](Listener &l) { l.onWindowUnmaximize(); });
    }
    if (watched == window_ && event->type() == QEvent::Close && preventClose_ && !quitFlow_.hasQuit()) {
        event->ignore();
        quitFlow_.request();  // nothing new while a sequence runs
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void HostWindow::bringToFront() {
    if (!window_) return;
    window_->show();
    window_->raise();
    window_->requestActivate();
}

QCoro::Task<void> HostWindow::ensureInitialized() { co_return; }

QCoro::Task<void> HostWindow::setPreventClose(bool prevent) {
    preventClose_ = prevent;
    co_return;
}

// One callback is held; a second one given before the window exists replaces the first.
void HostWindow::whenReadyToShow(std::function<void()> ready) {
    if (window_)
        ready();
    else
        ready_ = std::move(ready);
}

std::optional<DesktopWindow::Screen> HostWindow::firstScreen() {
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    // Converts to physical pixels: a 1280x720 screen at ratio 1.5 is reported as 1920x1080.
    return Screen{QSizeF(screen->size()) * screen->devicePixelRatio(), screen->devicePixelRatio()};
}

QSizeF HostWindow::size() {
    if (window_) return QSizeF(window_->size());
    return pendingSize_.value_or(QSizeF(1280, 800));
}

QCoro::Task<void> HostWindow::setSize(QSizeF size) {
    pendingSize_ = size;
    if (window_) window_->resize(size.toSize());
    co_return;
}

// On a 1920x1080 area at the origin the centre is (959, 539), so a 1280x800 window goes to (319,
// 139). Uses the available area, which leaves out panels and docks.
QCoro::Task<void> HostWindow::center() {
    if (window_ && window_->screen()) {
        const QRect area = window_->screen()->availableGeometry();
        window_->setPosition(area.center() - QPoint(window_->width() / 2, window_->height() / 2));
    }
    co_return;
}

QCoro::Task<void> HostWindow::show() {
    if (window_) window_->show();
    co_return;
}

QCoro::Task<void> HostWindow::focus() {
    bringToFront();
    co_return;
}

void HostWindow::syncMetrics() {
    if (auto *quick = qobject_cast<QQuickWindow *>(window_.data()))
        quick->update();
    else if (window_)
        window_->requestUpdate();
}

QCoro::Task<void> HostWindow::quitFlow() { return quitFlow_.run(); }

// Unlike show() or setSize(), the queries and hide, restore and minimize throw when there is no
// window.
bool HostWindow::isVisible() {
    if (!window_) throw std::runtime_error("no window");
    return window_->isVisible();
}

bool HostWindow::isMinimized() {
    if (!window_) throw std::runtime_error("no window");
    return window_->windowStates() & Qt::WindowMinimized;
}

QCoro::Task<void> HostWindow::hide() {
    if (!window_) throw std::runtime_error("no window");
    window_->hide();
    co_return;
}

QCoro::Task<void> HostWindow::restore() {
    if (!window_) throw std::runtime_error("no window");
    // Clears the minimised flag alone, so a maximised window comes back maximised.
    window_->setWindowStates(window_->windowStates() & ~Qt::WindowMinimized);
    window_->show();
    co_return;
}

QCoro::Task<void> HostWindow::minimize() {
    if (!window_) throw std::runtime_error("no window");
    window_->showMinimized();
    co_return;
}

// Calls quit() directly, without the confirmation of the quit flow. With destroyed_ set, a later
// close event is no longer handed to the listeners.
QCoro::Task<void> HostWindow::destroy() {
    // The App has already stopped its work: the window closes without asking again.
    destroyed_ = true;
    if (window_) window_->hide();
    quit();
    co_return;
}

void HostWindow::requestQuit() {
    if (preventClose_)
        quitFlow_.request();
    else
        quit();
}
