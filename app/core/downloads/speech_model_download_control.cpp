/*
 * Lets one side pause, resume or cancel a download while a coroutine on the other side carries it
 * out. The transfer awaits checkpoint() and takes request tokens; pause() and cancel() set their
 * flag, fire the current token and run the stop hook through joinStop(). Stops are chained through
 * pendingStop_, so a later hook starts only once the earlier stop has ended. While a stop is
 * pending, checkpoint() waits and tokenForRequest() refuses.
 */
#include "speech_model_download_control.h"

#include "runtime/clock.h"

using namespace std::chrono_literals;

void DownloadCancelToken::cancel(const QString &reason) {
    if (cancelled_) return;
    cancelled_ = true;
    reason_ = reason;
    // The flag is already set and the list emptied before the calls, so a listener that comes back
    // to this token sees it cancelled and cannot disturb the loop.
    auto listeners = std::move(listeners_);
    listeners_.clear();
    for (auto &fn : listeners) fn();
}

void DownloadCancelToken::onCancel(std::function<void()> fn) {
    if (cancelled_) {
        fn();
        return;
    }
    listeners_.push_back(std::move(fn));
}

std::shared_ptr<SpeechModelDownloadControl> SpeechModelDownloadControl::create() {
    return std::shared_ptr<SpeechModelDownloadControl>(new SpeechModelDownloadControl());
}

QCoro::Task<void> SpeechModelDownloadControl::checkpoint() {
    auto self = shared_from_this();
    // Waking up proves nothing by itself: the transfer may have been paused again or cancelled
    // meanwhile, or the stop may still be running after a quick resume. Each round therefore
    // checks everything afresh.
    for (;;) {
        if (cancelled_) throw SpeechModelDownloadCancelled();
        if (pendingStop_.isValid()) {
            SharedTask<void> stop = pendingStop_;
            co_await stop.get();
        }
        if (cancelled_) throw SpeechModelDownloadCancelled();
        if (!paused_) co_return;
        // The local copy keeps this event alive when a later pause() puts a new one in the member.
        auto resume = resumeSignal_;
        if (resume) co_await *resume;
    }
}

std::shared_ptr<DownloadCancelToken> SpeechModelDownloadControl::tokenForRequest() {
    if (cancelled_) throw SpeechModelDownloadCancelled();
    if (paused_ || pendingStop_.isValid()) throw SpeechModelDownloadFailure(DesktopSpeechDownloadReason::ManagerBusy);
    requestToken_ = std::make_shared<DownloadCancelToken>();
    return requestToken_;
}

QCoro::Task<void> SpeechModelDownloadControl::pause() {
    auto self = shared_from_this();
    if (cancelled_) {
        if (cancelCompletion_.isValid()) co_await cancelCompletion_.get();
        co_return;
    }
    if (paused_) {
        if (pendingStop_.isValid()) {
            SharedTask<void> stop = pendingStop_;
            co_await stop.get();
        }
        co_return;
    }
    // Set before the token fires, because its listeners run synchronously and may ask for the
    // state.
    paused_ = true;
    resumeSignal_ = std::make_shared<AsyncEvent>();
    if (requestToken_) requestToken_->cancel(QStringLiteral("Speech model download paused"));
    SharedTask<void> stop = joinStop(false);
    co_await stop.get();
}

void SpeechModelDownloadControl::resume() {
    if (!paused_ || cancelled_) return;
    paused_ = false;
    if (resumeSignal_) resumeSignal_->set();
}

QCoro::Task<void> SpeechModelDownloadControl::cancel() {
    auto self = shared_from_this();
    if (!cancelled_) {
        cancelled_ = true;
        if (requestToken_) requestToken_->cancel(QStringLiteral("Speech model download cancelled"));
        if (paused_) {
            // Wakes a checkpoint() parked on the pause; as cancelled_ is already true, it throws
            // instead of continuing.
            if (resumeSignal_) resumeSignal_->set();
            paused_ = false;
        }
        cancelCompletion_ = joinStop(true);
    }
    if (cancelCompletion_.isValid()) {
        SharedTask<void> completion = cancelCompletion_;
        co_await completion.get();
    }
}

SharedTask<void> SpeechModelDownloadControl::joinStop(bool cancelled) {
    auto slot = std::make_shared<SharedTask<void>>();
    *slot = SharedTask<void>(runStop(shared_from_this(), pendingStop_, stopHook_, cancelled, slot));
    // A stop that is already over must not be recorded: its cleanup in runStop() has passed, so
    // nothing would clear the entry.
    if (!slot->isReady()) {
        pendingStop_ = *slot;
        pendingSlot_ = slot;
    }
    return *slot;
}

QCoro::Task<void> SpeechModelDownloadControl::runStop(std::shared_ptr<SpeechModelDownloadControl> self,
                                                      SharedTask<void> previous, StopHook hook, bool cancelled,
                                                      std::shared_ptr<SharedTask<void>> slot) {
    co_await Clock::instance().sleep(0ms);  // a later turn of the main loop
    std::exception_ptr previousFailure;
    if (previous.isValid()) {
        try {
            co_await previous.get();
        } catch (...) {
            previousFailure = std::current_exception();
        }
    }
    std::exception_ptr failure;
    if (hook) {
        try {
            auto stopping = hook(cancelled);
            co_await std::move(stopping);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Only the newest stop clears the entry. If cancel() arrives during a pause's stop, the slot
    // is the cancel's, and the ending pause leaves it alone.
    if (self->pendingSlot_ == slot) {
        self->pendingStop_ = SharedTask<void>();
        self->pendingSlot_.reset();
    }
    // The hook has run even if the previous stop failed; the older failure is the one reported.
    if (previousFailure) std::rethrow_exception(previousFailure);
    if (failure) std::rethrow_exception(failure);
}

bool isSpeechModelDownloadCancel(const std::exception_ptr &error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const SpeechModelDownloadCancelled &) {
        return true;
    } catch (...) {
    }
    return false;
}

DesktopSpeechDownloadReason speechModelDownloadReasonOf(const std::exception_ptr &error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const SpeechModelDownloadFailure &failure) {
        return failure.reason;
    } catch (...) {
    }
    return DesktopSpeechDownloadReason::Unknown;
}
