#pragma once
// Awaits a signal's next emission in a test coroutine. For signals that carry Qt's private tag
// argument (QTimer::timeout, QObject::objectNameChanged): Qt passes that argument as a null
// pointer, and QCoro's own signal awaiter binds it to a reference, which UndefinedBehaviorSanitizer
// rejects. The slot here takes no arguments, so nothing is bound. Resumes also when the object is
// destroyed first.
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <coroutine>
#include <memory>

namespace rozi::test {

template <typename Object, typename Signal>
class NextEmission {
public:
    NextEmission(Object *object, Signal signal) : object_(object), signal_(signal) {}

    bool await_ready() const noexcept { return object_.isNull(); }
    void await_suspend(std::coroutine_handle<> handle) {
        auto state = std::make_shared<State>();
        state->handle = handle;
        auto resume = [state] {
            if (state->done) return;
            state->done = true;
            QObject::disconnect(state->emitted);
            QObject::disconnect(state->destroyed);
            state->handle.resume();
        };
        state->emitted = QObject::connect(object_.data(), signal_, object_.data(), resume);
        state->destroyed = QObject::connect(object_.data(), &QObject::destroyed, resume);
    }
    void await_resume() const noexcept {}

private:
    struct State {
        std::coroutine_handle<> handle;
        QMetaObject::Connection emitted;
        QMetaObject::Connection destroyed;
        bool done = false;
    };
    QPointer<Object> object_;
    Signal signal_;
};

template <typename Object, typename Signal>
NextEmission<Object, Signal> nextEmission(Object *object, Signal signal) {
    return NextEmission<Object, Signal>(object, signal);
}

}  // namespace rozi::test
