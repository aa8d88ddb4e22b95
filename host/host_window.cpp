#include "host_window.h"

#include "utils/logger.h"
#include "runtime/method_channel.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QCloseEvent>
#include <QQuickWindow>
#include <QScreen>

namespace {
const QString kAppStateChannel = QStringLiteral("com.example.dize_dedare/app_state");
}  // namespace

HostWindow::HostWindow(QObject *parent) : QObject(parent) {
    confirmQuit = [](const QString &state) {
        const QString text = state == QLatin1String("active")
                                 ? QStringLiteral("A session is still running. Stop it and quit Rozi?")
                                 : QStringLiteral("Rozi is still processing your last session. Quit anyway?");
        return QMessageBox::question(nullptr, QStringLiteral("Quit Rozi"), text) == QMessageBox::Yes;
    };
    quit = [] { QCoreApplication::quit(); };
}

void HostWindow::attach(QWindow *window) {
    window_ = window;
    if (!window_) return;
    if (pendingSize_) window_->resize(pendingSize_->toSize());
    window_->installEventFilter(this);
    if (ready_) {
        auto ready = std::move(ready_);
        ready_ = nullptr;
        ready();
    }
}

bool HostWindow::eventFilter(QObject *watched, QEvent *event) {
    if (watched == window_ && event->type() == QEvent::Close && preventClose_ && !quitting_) {
        event->ignore();
        quitFlow();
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

void HostWindow::whenReadyToShow(std::function<void()> ready) {
    if (window_)
        ready();
    else
        ready_ = std::move(ready);
}

std::optional<DesktopWindow::Screen> HostWindow::firstScreen() {
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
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

QCoro::Task<void> HostWindow::quitFlow() {
    QPointer<HostWindow> self(this);
    QString state = QStringLiteral("none");
    try {
        const MethodChannel channel(kAppStateChannel);
        QCoro::Task<QVariant> call = channel.invokeMethod(QStringLiteral("quitState"));
        state = (co_await std::move(call)).toString();
    } catch (const std::exception &e) {
        logger().w("[Host] Could not ask the application for its quit state", QString::fromUtf8(e.what()));
    }
    if (!self) co_return;
    if (state != QLatin1String("none") && !confirmQuit(state)) co_return;
    // Local AI work is shut down on every quit, with or without a session.
    try {
        const MethodChannel channel(kAppStateChannel);
        QCoro::Task<QVariant> call = channel.invokeMethod(QStringLiteral("stopSessionAndCleanup"));
        co_await std::move(call);
    } catch (const std::exception &e) {
        logger().e("[Host] Clean-up before quitting failed", QString::fromUtf8(e.what()));
    }
    if (!self) co_return;
    quitting_ = true;
    quit();
}
