#pragma once

#include "runtime/clock.h"

#include <QObject>

#include <exception>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

// Waits for `work` at most `limit` of Clock time. The limit ends only the wait, never the work:
// work that is still running keeps running and its late result is dropped. On time-out the
// exception made by `onTimeout` is thrown; a failure of the work is rethrown as it is.
QCoro::Task<void> waitBounded(std::function<QCoro::Task<void>()> work, Clock::Duration limit,
                              std::function<std::exception_ptr()> onTimeout);

namespace detail {
// The meeting point of the work and the limit: whichever comes first settles it.
class BoundedWaitState : public QObject {
    Q_OBJECT
public:
    bool settled = false;
    std::exception_ptr error;
    void settle(std::exception_ptr e) {
        if (settled) return;
        settled = true;
        error = std::move(e);
        emit done();
    }
signals:
    void done();
};
}  // namespace detail
