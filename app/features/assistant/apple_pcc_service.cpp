/*
 * Takes each private cloud compute request from a start line in the log, through its scope checks,
 * to a single finish that records the outcome and wakes the waiting coroutine. A stop signal, a
 * withdrawal of the scope and the "unsupported" verdict all go through that same finish, and the
 * first to arrive decides how the request ends. Numbers and ids come from process-wide statics, so
 * separate service objects continue one numbering. Going to the background and closing both lead
 * to cancelAll, which works on a copy of the cancellers.
 */
#include "features/assistant/apple_pcc_service.h"

#include <QDateTime>
#include <QPointer>

#include "runtime/task_helpers.h"
#include "runtime/logger.h"

namespace {

qint64 &requestCounter() {
    static qint64 counter = 0;
    return counter;
}

// errorCode compares with these exactly, case included. "pcc_error" is in the list itself, so
// passing a code through twice changes nothing.
const char *const kKnownCodes[] = {"unsupported",   "unavailable",      "apple_intelligence_not_enabled", "missing_entitlement",
                                   "quota_reached", "network_failure",  "service_unavailable",           "context_exceeded",
                                   "rate_limited",  "guardrail",        "refusal",                       "unsupported_locale",
                                   "timeout",       "cancelled",        "invalid_response",              "busy",
                                   "pcc_error",     "reference_request_expired"};

// Only these names or "other" reach the log as the operation, so a caller's own text never lands
// there.
const char *const kLoggedOperations[] = {"chat", "summary", "meeting_minutes", "feedback", "suggestions", "todos", "transcript_cleanup"};

}  // namespace

// Owned by the running streamRequest; listeners on outside events hold it weakly, so an event that
// fires after the request is gone does nothing.
struct ApplePccService::Request {
    qint64 number = 0;
    QString id;
    QString operation;
    qint64 startedMs = 0;
    ApplePccRequestScope scope;
    bool scoped = false;
    // Stays true once set, so expired() keeps its answer even when the scope's callbacks would
    // still agree to go on.
    bool invalidatedSeen = false;
    bool finished = false;
    AsyncEvent done;
    // Still empty after finish means a quiet end; streamRequest throws for any value.
    std::optional<QString> error;

    // A callback that was not given never expires the request. A budget under 1 ms counts as
    // spent: 0 ms is expired, 1 ms is not.
    bool expired() const {
        return invalidatedSeen || (scope.isCurrent && !scope.isCurrent()) ||
               (scope.remainingBudget && scope.remainingBudget() < std::chrono::milliseconds(1));
    }
};

ApplePccService::ApplePccService(QObject *parent) : ApplePccService(thisMachinesApplePccPlatform(), parent) {}

// A null platform is replaced by the machine's own, so availability() can use platform_ without a
// check.
ApplePccService::ApplePccService(std::shared_ptr<ApplePccPlatform> platform, QObject *parent)
    : QObject(parent), platform_(platform ? std::move(platform) : thisMachinesApplePccPlatform()) {
    instancePrefix();  // fixed on first use
}

ApplePccService::~ApplePccService() { QObject::disconnect(lifecycle_); }

// Milliseconds times 1000, set once per process: a first use at 1700000000000 ms gives
// "1700000000000000", and the third request's id is then "1700000000000000-3".
QString ApplePccService::instancePrefix() {
    static const QString prefix = QString::number(QDateTime::currentMSecsSinceEpoch() * 1000);
    return prefix;
}

// The number given out last, 0 before any request; streamRequest increments first, so the next
// request gets this plus one.
qint64 ApplePccService::requestCount() { return requestCounter(); }

QString ApplePccService::errorCode(const QString &code) {
    for (const char *known : kKnownCodes)
        if (code == QLatin1String(known)) return code;
    return QStringLiteral("pcc_error");
}

QString ApplePccService::operationFor(const QString &intent) {
    for (const char *known : kLoggedOperations)
        if (intent == QLatin1String(known)) return intent;
    return QStringLiteral("other");
}

QCoro::Task<QString> ApplePccService::availability() {
    const qint64 started = Clock::instance().monotonicMs();
    const QString status = platform_->availability();
    logger().i(QStringLiteral("[PCC] provider=pcc event=availability status=%1 duration_ms=%2")
                   .arg(status)
                   .arg(Clock::instance().monotonicMs() - started));
    co_return status;
}

void ApplePccService::diagnostic(const Request &request, const QString &event, const std::optional<QString> &code) const {
    QString line = QStringLiteral("[PCC] provider=pcc request=%1 operation=%2 event=%3 duration_ms=%4")
                       .arg(request.number)
                       .arg(request.operation, event)
                       .arg(Clock::instance().monotonicMs() - request.startedMs);
    // The code is mapped first, so an unknown one is logged as "pcc_error" and not as its own
    // text.
    if (code) line += QStringLiteral(" code=") + errorCode(*code);
    logger().i(line);
}

// Later calls return at once, so the first outcome stands. No error together with cancelNative
// means the listener left and is logged as "cancelled"; no error without it is "complete".
void ApplePccService::finish(const std::shared_ptr<Request> &request, std::optional<QString> error, bool cancelNative) {
    if (request->finished) return;
    request->finished = true;
    const bool cancelled = (error && *error == QLatin1String("cancelled")) || (!error && cancelNative);
    diagnostic(*request, cancelled ? QStringLiteral("cancelled") : !error ? QStringLiteral("complete") : QStringLiteral("error"), error);
    // A request that ran on the platform would be cancelled there too (cancelNative); none does here.
    cancellers_.erase(request->id);
    activeRequests_.erase(request->id);
    request->error = std::move(error);
    // Comes last because the waiting coroutine may resume here and reads the error straight away.
    request->done.set();
}

QCoro::Task<void> ApplePccService::streamRequest(QString operation, std::vector<Message> messages, ApplePccRequestScope scope,
                                                 std::function<void(const QString &)> onPiece, std::shared_ptr<AsyncEvent> stopListening) {
    Q_UNUSED(messages);  // the platform request's input; this machine runs none
    Q_UNUSED(onPiece);   // no text is ever produced here
    auto request = std::make_shared<Request>();
    request->number = ++requestCounter();
    request->id = instancePrefix() + QLatin1Char('-') + QString::number(request->number);
    request->operation = operationFor(operation);
    request->scope = std::move(scope);
    request->scoped = request->scope.any();
    request->startedMs = Clock::instance().monotonicMs();
    diagnostic(*request, QStringLiteral("start"), std::nullopt);

    // The outside events may outlive both the service and the request, so their listeners check
    // both before calling finish.
    QPointer self(this);
    std::weak_ptr<Request> weak = request;
    if (stopListening)
        stopListening->onSet([self, weak] {
            if (auto r = weak.lock(); r && self) self->finish(r, std::nullopt, true);
        });
    // Without a scope there is nothing to wait for, so the request ends before any suspension.
    if (!request->scoped) {
        finish(request, QStringLiteral("unsupported"), false);
    } else {
        if (request->scope.invalidated)
            request->scope.invalidated->onSet([self, weak] {
                auto r = weak.lock();
                if (!r || !self) return;
                r->invalidatedSeen = true;
                self->finish(r, QStringLiteral("reference_request_expired"), true);
            });
        if (!request->finished && request->expired()) finish(request, QStringLiteral("reference_request_expired"), false);
        if (!request->finished && request->scope.invalidated) {
            co_await Clock::instance().sleep(std::chrono::milliseconds(0));  // a due withdrawal is seen first
            // The service may have been destroyed during the sleep; its members must not be
            // touched after that.
            if (!self) throw ApplePccException(QStringLiteral("cancelled"));
        }
        // The scope is asked again because it may have ended during the sleep; expiry then wins
        // over "unsupported".
        if (!request->finished)
            finish(request, request->expired() ? QStringLiteral("reference_request_expired") : QStringLiteral("unsupported"), false);
    }
    // Every path above has called finish. From here only the shared request is used, not the
    // service.
    co_await request->done;
    if (request->error) throw ApplePccException(errorCode(*request->error));
}

// The functions are copied first, since cancellers_ may change while a cancellation is awaited and
// would invalidate the loop. With three cancellers and a failure in the second, the third still
// runs and the second's error is thrown at the end.
QCoro::Task<void> ApplePccService::cancelAll() {
    std::vector<std::function<QCoro::Task<void>()>> cancels;
    for (const auto &[id, cancel] : cancellers_) cancels.push_back(cancel);
    std::exception_ptr failure;
    for (auto &cancel : cancels) {
        try {
            QCoro::Task<void> cancelling = cancel();
            co_await std::move(cancelling);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

void ApplePccService::requestCancellation() {
    fireAndForget(cancelAll(), QStringLiteral("[PCC] cancellation cleanup incomplete"), FailureLogLevel::Warning);
}

// An inactive or resumed App leaves requests running.
void ApplePccService::didChangeAppLifecycleState(AppLifecycle state) {
    if (state == AppLifecycle::paused || state == AppLifecycle::hidden || state == AppLifecycle::detached) requestCancellation();
}

// A second call replaces the earlier listener. The current state is handled after subscribing, so
// an App already in the background cancels at once.
void ApplePccService::observeLifecycle(std::function<QMetaObject::Connection(std::function<void(AppLifecycle)>)> subscribe,
                                       std::optional<AppLifecycle> current) {
    QObject::disconnect(lifecycle_);
    QPointer self(this);
    if (subscribe)
        lifecycle_ = subscribe([self](AppLifecycle state) {
            if (self) self->didChangeAppLifecycleState(state);
        });
    if (current) didChangeAppLifecycleState(*current);
}

void ApplePccService::onClose() {
    QObject::disconnect(lifecycle_);
    requestCancellation();
}

std::vector<Message> addApplePccGroundingInstructions(const std::vector<Message> &messages) {
    // The grounding text goes in first, so even an empty list yields a system message. User A,
    // system S, assistant B becomes system (grounding, blank line, S), A, B.
    QStringList system{QString::fromUtf8(ApplePccService::kGroundingText)};
    std::vector<Message> rest;
    for (const Message &m : messages) {
        if (m.role == QLatin1String("system")) system << m.content;
        else rest.push_back(m);
    }
    std::vector<Message> grounded{{QStringLiteral("system"), system.join(QStringLiteral("\n\n"))}};
    grounded.insert(grounded.end(), rest.begin(), rest.end());
    return grounded;
}
