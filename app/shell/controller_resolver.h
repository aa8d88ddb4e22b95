#pragma once

#include "runtime/service_registry.h"
#include "runtime/shared_task.h"

#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <stdexcept>

#include <qcoro/qcorotimer.h>

// Reaches the one registered controller of type T for a screen: registers a new one when it is
// missing, and runs a one-time set-up callback for every controller instance it has not seen before.
template <class T>
class ControllerResolver {
public:
    using Create = std::function<std::unique_ptr<T>()>;
    using OnResolve = std::function<QCoro::Task<void>(T *)>;

    // Answers the controller at once; its set-up callback runs in a later task. Throws
    // std::logic_error when no controller was obtained.
    T *ensure(Create create, OnResolve onResolve = {}) {
        ensureInternal(std::move(create), std::move(onResolve));
        if (!current_) throw std::logic_error("ControllerResolver did not create a controller.");
        return current_.data();
    }

    // The resolution itself: completes when the set-up callback has finished (or failed).
    SharedTask<T *> ensureInternal(Create create, OnResolve onResolve) {
        auto &reg = ServiceRegistry::instance();
        T *controller = reg.find<T>();
        if (!controller) {
            std::unique_ptr<T> made = create ? create() : nullptr;
            if (made) controller = reg.put<T>(std::move(made));
        }
        if (!controller) {
            current_.clear();
            return SharedTask<T *>(noController());
        }
        T *previous = current_.data();
        current_ = controller;
        if (controller == previous) {
            if (pending_.isValid()) return pending_;
            return SharedTask<T *>(ready(controller));
        }
        const quint64 serial = ++serial_;
        pending_ = SharedTask<T *>(setUp(QPointer<T>(controller), std::move(onResolve), this, alive_, serial));
        return pending_;
    }

    T *current() const { return current_.data(); }

private:
    static QCoro::Task<T *> ready(T *controller) { co_return controller; }
    static QCoro::Task<T *> noController() {
        throw std::logic_error("ControllerResolver did not create a controller.");
        co_return nullptr;
    }

    static QCoro::Task<T *> setUp(QPointer<T> controller, OnResolve onResolve, ControllerResolver *self,
                                  std::shared_ptr<bool> alive, quint64 serial) {
        // Runs after the current task, never inside ensure().
        QTimer turn;
        turn.setSingleShot(true);
        turn.start(0);
        co_await turn;
        std::exception_ptr failure;
        try {
            if (onResolve && controller) co_await onResolve(controller.data());
        } catch (...) {
            failure = std::current_exception();
        }
        // `self` lives as long as its screen state; a resolver gone meanwhile is not touched.
        if (*alive) {
            if (failure && self->current_ == controller) self->current_.clear();
            if (self->serial_ == serial) self->pending_ = SharedTask<T *>();
        }
        if (failure) std::rethrow_exception(failure);
        co_return controller.data();
    }

public:
    ControllerResolver() = default;
    ~ControllerResolver() { *alive_ = false; }
    ControllerResolver(const ControllerResolver &) = delete;
    ControllerResolver &operator=(const ControllerResolver &) = delete;

private:
    QPointer<T> current_;
    SharedTask<T *> pending_;
    quint64 serial_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
