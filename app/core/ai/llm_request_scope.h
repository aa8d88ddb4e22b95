#pragma once

// What a caller and a provider share about one request while it runs: the caller's hold on it
// (time left, still wanted, withdrawal) and where a streamed answer is written.
#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/shared_task.h"

// The caller's hold on a whole-answer request: time it still allows, whether it still wants the
// answer, and an event with which it withdraws the request.
struct LlmRequestScopeArgs {
    std::function<Clock::Duration()> remainingBudget;
    std::function<bool()> isCurrent;
    std::shared_ptr<AsyncEvent> invalidated;
    bool any() const { return remainingBudget || isCurrent || invalidated; }
};

// A scoped request's checks: expired once `invalidated` is set, `isCurrent` says no, or the
// budget is under a millisecond ("Reference request expired", code "reference_request_expired").
class ReferenceRequestScope {
public:
    explicit ReferenceRequestScope(LlmRequestScopeArgs args);
    void check() const;
    // Yields once to the event loop (so a due withdrawal is seen), then check().
    QCoro::Task<void> afterAwait() const;
    const LlmRequestScopeArgs &args() const { return args_; }

private:
    LlmRequestScopeArgs args_;
    std::shared_ptr<bool> expired_ = std::make_shared<bool>(false);
};

// Where a provider stream writes: it appends each visible piece to `buffer`, then calls
// `onUpdate`, then hands the piece to `onPiece` (when set).
struct LlmStreamSink {
    std::shared_ptr<QString> buffer;
    std::function<void()> onUpdate;
    std::function<void(const QString &)> onPiece;
};

// The caller's hold on one piece of local embedding work: `cancel` runs when the call expires
// after the work started; setting `invalidated`, `isCurrent` saying no or `remainingBudget`
// reaching zero ends the call; `onAdmissionRefused` tells a busy or owned runtime apart from an
// expiry; `retainFlight` receives the whole run, which may outlive the result.
struct EmbeddingWorkScope {
    std::function<void()> cancel;
    std::shared_ptr<AsyncEvent> invalidated;
    std::function<bool()> isCurrent;
    std::function<void()> onAdmissionRefused;
    std::function<Clock::Duration()> remainingBudget;
    std::function<void(SharedTask<void> flight)> retainFlight;
};

// Embedding work as the local route runs it: the work gets the may-dispatch test (asked before
// each native step) and completes when done.
using EmbeddingWorkFn = std::function<QCoro::Task<void>(std::function<bool()> mayDispatch)>;
