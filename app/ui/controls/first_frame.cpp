/*
 * Lets a frame swap and a clock timeout race for one shared callback: whichever fires first
 * empties it, and the other finds nothing to call.
 */
#include "ui/controls/first_frame.h"

#include "runtime/clock.h"

#include <QQuickWindow>

#include <memory>
#include <utility>

void afterFirstFrame(QQuickWindow *window, QObject *context, std::chrono::milliseconds wait,
                     std::function<void()> then) {
    auto swapped = std::make_shared<QMetaObject::Connection>();
    auto pending = std::make_shared<std::function<void()>>(std::move(then));
    auto fire = [swapped, pending] {
        QObject::disconnect(*swapped);
        if (!*pending) return;
        // Emptied before the call, so firing again from inside the callback does nothing.
        std::exchange(*pending, nullptr)();
    };
    // Queued: the render thread may swap the frame.
    *swapped = QObject::connect(window, &QQuickWindow::frameSwapped, context, fire, Qt::QueuedConnection);
    Clock::instance().singleShot(wait, context, fire);
}
