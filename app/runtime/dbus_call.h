#pragma once

// One D-Bus method call without blocking the thread: the answer, or an error message when it did
// not come within `timeoutMs` (or the bus is not connected). Main thread or any thread with an
// event loop.
#include <QDBusConnection>
#include <QDBusMessage>

#include <qcoro/qcorotask.h>

QCoro::Task<QDBusMessage> callDBus(QDBusConnection bus, QDBusMessage message, int timeoutMs);
