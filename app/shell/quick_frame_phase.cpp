/*
 * Tells whether the navigator is in a transition and runs a callback once after the next swapped
 * frame.
 */
#include "shell/quick_frame_phase.h"

#include <QQuickWindow>
#include <QTimer>

#include <memory>

bool QuickFramePhase::producingFrame() const { return navigator_ && navigator_->property("busy").toBool(); }

void QuickFramePhase::afterFrame(std::function<void()> callback) {
    QQuickWindow *window = navigator_ ? navigator_->window() : nullptr;
    if (!window || !window->isExposed()) {
        QTimer::singleShot(0, context_, std::move(callback));
        return;
    }
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = QObject::connect(window, &QQuickWindow::frameSwapped, context_, [once, callback = std::move(callback)] {
        // Disconnecting first makes the callback run once, though frameSwapped fires for each
        // frame.
        QObject::disconnect(*once);
        callback();
    });
    // An idle window may draw nothing, so a frame is requested.
    window->update();
}
