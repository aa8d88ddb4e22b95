/*
 * Races a task against a single-shot timer: both settle one shared state, the first to do so wins,
 * and the waiting coroutine then returns or rethrows the recorded error.
 */
#include "main/bounded_wait.h"

#include <qcoro/qcorosignal.h>

namespace {

// Both arguments are taken by value, so this coroutine's frame keeps the callable and the state
// alive after the waiter has left.
QCoro::Task<void> runWork(std::function<QCoro::Task<void>()> work, std::shared_ptr<detail::BoundedWaitState> state) {
    try {
        co_await work();
        state->settle(nullptr);
    } catch (...) {
        state->settle(std::current_exception());
    }
}

}  // namespace

QCoro::Task<void> waitBounded(std::function<QCoro::Task<void>()> work, Clock::Duration limit,
                              std::function<std::exception_ptr()> onTimeout) {
    // Deleted on a later turn: the last owner may let go while the state is still emitting.
    std::shared_ptr<detail::BoundedWaitState> state(new detail::BoundedWaitState,
                                                    [](detail::BoundedWaitState *s) { s->deleteLater(); });
    ClockTimer *timer = Clock::instance().createTimer(state.get());
    timer->setSingleShot(true);
    QObject::connect(timer, &ClockTimer::timeout, state.get(),
                     [raw = state.get(), onTimeout] { raw->settle(onTimeout()); });
    timer->start(limit);
    runWork(std::move(work), state);
    // Work that finished without suspending has already emitted done(); waiting for that signal
    // now would never resume.
    if (!state->settled) co_await qCoro(state.get(), &detail::BoundedWaitState::done);
    timer->stop();
    if (state->error) std::rethrow_exception(state->error);
}
