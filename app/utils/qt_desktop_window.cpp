/*
 * Adapts a Qt window to the DesktopWindow interface, whose coroutine methods here finish without
 * suspending. An event filter on the window turns close requests into closeRequested() while
 * preventClose_ is set. The window is not owned, and window() throws once it has been destroyed.
 */
#include "qt_desktop_window.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <stdexcept>

QtDesktopWindow::QtDesktopWindow(QWindow *window, QObject *parent) : QObject(parent), window_(window) {
    if (window_) window_->installEventFilter(this);
}

QWindow *QtDesktopWindow::window() const {
    if (!window_) throw std::runtime_error("the desktop window is gone");
    return window_;
}

QCoro::Task<void> QtDesktopWindow::ensureInitialized() {
    window()->create();
    co_return;
}

QCoro::Task<void> QtDesktopWindow::setPreventClose(bool prevent) {
    preventClose_ = prevent;
    co_return;
}

// Passing this as the timer's context drops the callback if this object is destroyed first.
void QtDesktopWindow::whenReadyToShow(std::function<void()> ready) {
    // The native window exists once create() ran; the callback runs on the next turn of the loop.
    QTimer::singleShot(0, this, std::move(ready));
}

std::optional<DesktopWindow::Screen> QtDesktopWindow::firstScreen() {
    const auto screens = QGuiApplication::screens();
    if (screens.isEmpty()) return std::nullopt;
    const QScreen *screen = screens.first();
    const double dpr = screen->devicePixelRatio();
    // Qt geometry is in device-independent pixels, so it is scaled to physical ones: 1920x1080 at
    // a ratio of 1.5 gives 2880x1620.
    return Screen{QSizeF(screen->geometry().size()) * dpr, dpr};
}

QSizeF QtDesktopWindow::size() { return window()->size(); }

QCoro::Task<void> QtDesktopWindow::setSize(QSizeF size) {
    window()->resize(size.toSize());
    co_return;
}

QCoro::Task<void> QtDesktopWindow::center() {
    QWindow *w = window();
    const QScreen *screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (!screen) co_return;
    // The available area leaves out space such as a taskbar, so the window is centred in what
    // remains.
    const QRect area = screen->availableGeometry();
    w->setPosition(area.center() - QPoint(w->width() / 2, w->height() / 2));
}

QCoro::Task<void> QtDesktopWindow::show() {
    window()->show();
    co_return;
}

QCoro::Task<void> QtDesktopWindow::focus() {
    window()->requestActivate();
    co_return;
}

void QtDesktopWindow::syncMetrics() { window()->requestUpdate(); }

bool QtDesktopWindow::eventFilter(QObject *watched, QEvent *event) {
    if (watched == window_ && event->type() == QEvent::Close && preventClose_) {
        // Ignoring the event tells Qt the close was refused, and returning true keeps the window
        // from handling it.
        event->ignore();
        emit closeRequested();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
