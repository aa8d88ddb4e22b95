#pragma once

#include <chrono>
#include <functional>

class QObject;
class QQuickWindow;

// Calls `then` once, on the event loop of `context`, after `window` has swapped its first frame
// from now, or once `wait` has passed on the clock when the window has drawn none by then (a
// window that is not exposed draws nothing). Nothing is called once `context` is gone.
void afterFirstFrame(QQuickWindow *window, QObject *context, std::chrono::milliseconds wait,
                     std::function<void()> then);
