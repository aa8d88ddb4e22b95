#pragma once

#include "shell/frame_phase.h"

#include <QObject>
#include <QPointer>
#include <QQuickItem>

// The frame phase of a StackView navigator's window: a transition in progress counts as a frame
// being produced, and "after the frame" is the window's next swapped frame (the next turn of the
// event loop while the window is not shown). Callbacks run in the context of `context`.
class QuickFramePhase : public FramePhase {
public:
    explicit QuickFramePhase(QObject *context) : context_(context) {}

    void setNavigator(QQuickItem *navigator) { navigator_ = navigator; }

    bool producingFrame() const override;
    void afterFrame(std::function<void()> callback) override;

private:
    QObject *context_;
    QPointer<QQuickItem> navigator_;
};
