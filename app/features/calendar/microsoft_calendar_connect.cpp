/*
 * Runs one Outlook calendar connection attempt at a time: it asks the cloud for a sign-in address,
 * checks it, opens the browser and waits for the watched calendar state to report the outcome.
 * begin() creates the attempt in pending_ or joins the one already there, start() drives it, and
 * observe() judges each state. The attempt ends through finish(), or through the destructor, and
 * either one wakes the waiting callers by setting the attempt's event. Code that resumes after a
 * wait or is called back checks isLive() first, so a late answer cannot touch a newer attempt.
 */
#include "features/calendar/microsoft_calendar_connect.h"

#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <firebase/errors.h>

#include <QHostAddress>
#include <QPointer>
#include <QUrl>

#include <cmath>
#include <stdexcept>

namespace {
const QString kTag = QStringLiteral("[MicrosoftCalendarConnect] ");

// https always; plain http only when the configured sign-in host is this machine (a development
// cloud standing in for the Microsoft sign-in pages).
bool acceptedScheme(const QUrl &url, const QString &signInHost) {
    if (url.scheme() == QLatin1String("https")) return true;
    if (url.scheme() != QLatin1String("http")) return false;
    const QHostAddress host(signInHost);
    return signInHost == QLatin1String("localhost") || (!host.isNull() && host.isLoopback());
}
}  // namespace

// One attempt, shared by its waiting callers, the start() coroutine and the state watcher, so it
// outlives whichever of them ends first. The result must be written before the event is set,
// because waiters read it as soon as they wake.
struct MicrosoftCalendarConnect::Attempt {
    std::optional<QString> connectionId;
    bool extra = false;
    bool reconnectPrimary = false;
    bool finished = false;
    CalendarAuthResult result = CalendarAuthResult::failed();
    AsyncEvent done;
};

MicrosoftCalendarConnect::MicrosoftCalendarConnect(Environment environment, QObject *parent)
    : QObject(parent), env_(std::move(environment)) {
    if (!env_.sources) throw std::invalid_argument("MicrosoftCalendarConnect needs its sources");
    timeout_ = Clock::instance().createTimer(this);
    timeout_->setSingleShot(true);
    QObject::connect(timeout_, &ClockTimer::timeout, this, [this] {
        if (!pending_) return;
        logger().w(kTag + QStringLiteral("Outlook calendar connection timed out"));
        finish(pending_, CalendarAuthResult::failed());
    });
}

MicrosoftCalendarConnect::~MicrosoftCalendarConnect() {
    // Stops state callbacks before the attempt is taken down.
    QObject::disconnect(stateSubscription_);
    // A caller still waiting learns the attempt ended.
    if (pending_) {
        auto attempt = std::exchange(pending_, nullptr);
        attempt->finished = true;
        attempt->result = CalendarAuthResult::cancelled();
        attempt->done.set();
    }
}

// This name hides QObject::connect inside the class, so signal connections here need the qualified
// call.
QCoro::Task<CalendarAuthResult> MicrosoftCalendarConnect::connect(bool reconnectPrimary) {
    QCoro::Task<CalendarAuthResult> running = begin(std::nullopt, false, reconnectPrimary);
    co_return co_await std::move(running);
}

QCoro::Task<CalendarAuthResult> MicrosoftCalendarConnect::connectExtra(std::optional<QString> connectionId) {
    QCoro::Task<CalendarAuthResult> running = begin(std::move(connectionId), true, false);
    co_return co_await std::move(running);
}

// A call made while an attempt is pending joins it: its own arguments are ignored and it receives
// that attempt's result. A connectExtra() during a waiting connect() thus gets the primary
// calendar's outcome.
QCoro::Task<CalendarAuthResult> MicrosoftCalendarConnect::begin(std::optional<QString> connectionId, bool extra,
                                                                bool reconnectPrimary) {
    std::shared_ptr<Attempt> attempt = pending_;
    if (!attempt) {
        attempt = std::make_shared<Attempt>();
        attempt->connectionId = std::move(connectionId);
        attempt->extra = extra;
        attempt->reconnectPrimary = reconnectPrimary;
        // Set before start() runs, because start() executes at once up to its first wait and
        // isLive() compares against pending_.
        pending_ = attempt;
        // With no id, observe() ignores incoming states, so the previous attempt's id cannot
        // settle this one.
        attemptId_.reset();
        adminConsentUrl_.reset();
        // Started before start(), so that an attempt ending right there has its timer stopped by
        // finish() instead of leaving it running.
        timeout_->start(std::chrono::duration_cast<Clock::Duration>(kAttemptLimit));
        fireAndForget(start(attempt), kTag + QStringLiteral("Outlook calendar browser could not open"), FailureLogLevel::Warning);
    }
    // The attempt may already have ended inside start(). After the wait only the shared attempt is
    // read, so the result is still available if this object has been destroyed.
    if (!attempt->done.isSet()) co_await attempt->done;
    co_return attempt->result;
}

bool MicrosoftCalendarConnect::isLive(const std::shared_ptr<Attempt> &attempt) const {
    return attempt && pending_ == attempt && !attempt->finished;
}

QCoro::Task<void> MicrosoftCalendarConnect::start(std::shared_ptr<Attempt> attempt) {
    QPointer<MicrosoftCalendarConnect> self(this);
    lastState_ = env_.sources->state();
    // The callback holds its own reference to the attempt. Both finish() and the destructor
    // disconnect it.
    stateSubscription_ = env_.sources->watchState(this, [this, attempt] {
        lastState_ = env_.sources->state();
        observe(attempt);
    });
    const qint64 nowMs = Clock::instance().now().toMSecsSinceEpoch();
    try {
        // Reconnecting the primary calendar first removes the existing connection; if that fails,
        // the attempt ends without asking for a sign-in.
        if (attempt->reconnectPrimary) {
            try {
                QCoro::Task<firebase::Map> disconnecting = env_.sources->call(QStringLiteral("disconnectCalendar"), {});
                co_await std::move(disconnecting);
            } catch (const std::exception &e) {
                // self is tested first because isLive() reads members, which are gone if the
                // object was destroyed during the wait.
                if (!self || !isLive(attempt)) co_return;
                logger().w(kTag + QStringLiteral("Outlook calendar disconnect failed"), LogError(e));
                finish(attempt, CalendarAuthResult::failed());
                co_return;
            }
            // A cancel or time-out during the disconnect stops here, before a new connection is
            // requested.
            if (!self || !isLive(attempt)) co_return;
        }
        firebase::Map data;
        QString function;
        if (attempt->extra) {
            function = QStringLiteral("manageCalendarConnections");
            data.set(QStringLiteral("action"), QStringLiteral("beginMicrosoft"));
            if (attempt->connectionId) data.set(QStringLiteral("connectionId"), *attempt->connectionId);
        } else {
            function = QStringLiteral("connectMicrosoftCalendar");
            data.set(QStringLiteral("returnTo"), QStringLiteral("native"));
        }
        QCoro::Task<firebase::Map> calling = env_.sources->call(function, std::move(data));
        const firebase::Map answer = co_await std::move(calling);
        if (!self || !isLive(attempt)) co_return;

        const firebase::Value id = answer.value(u"attemptId");
        const firebase::Value authorize = answer.value(u"authorizeUrl");
        const firebase::Value expires = answer.value(u"expiresAt");
        // Strict parsing makes a malformed address invalid instead of repairing it, and the check
        // below then refuses it.
        const QUrl url = authorize.isString() ? QUrl(authorize.toString(), QUrl::StrictMode) : QUrl();
        // A missing or non-numeric expiry becomes NaN, which the finite test below refuses.
        const double expiresMs = expires.isNumber() ? expires.toDouble() : NAN;
        const qint64 nowAfter = Clock::instance().now().toMSecsSinceEpoch();
        QString refused;
        // The first failing check names the reason. The host must match exactly, so a subdomain of
        // the sign-in host is refused, and so is everything while no host is configured. QUrl
        // gives hosts in lower case, so signInHost has to be lower case too.
        if (!id.isString() || id.toString().isEmpty()) refused = QStringLiteral("no attempt id");
        else if (!url.isValid() || !acceptedScheme(url, env_.signInHost) || env_.signInHost.isEmpty() ||
                 url.host() != env_.signInHost)
            refused = QStringLiteral("the sign-in address is not the Microsoft sign-in host over https");
        else if (!std::isfinite(expiresMs) || expiresMs <= double(std::max(nowMs, nowAfter)))
            refused = QStringLiteral("the attempt has expired");
        if (!refused.isEmpty()) {
            logger().w(kTag + QStringLiteral("Outlook calendar start answer refused: ") + refused);
            finish(attempt, CalendarAuthResult::failed());
            co_return;
        }
        attemptId_ = id.toString();
        const firebase::Value consent = answer.value(u"adminConsentUrl");
        adminConsentUrl_ = consent.isString() ? std::optional(consent.toString()) : std::nullopt;
        // The outcome may have reached the state before the id was known, when observe() had to
        // ignore it, so the last state is judged again now.
        observe(attempt);
        // If that already settled the attempt, the browser must not open.
        if (!isLive(attempt)) co_return;
        // After a successful launch this coroutine ends, and the attempt stays pending until a
        // state change, the timer, cancel() or the destructor ends it.
        if (!env_.sources->launch(url)) {
            if (!isLive(attempt)) co_return;
            logger().w(kTag + QStringLiteral("Outlook calendar browser could not open"));
            finish(attempt, CalendarAuthResult::failed());
        }
    } catch (const firebase::FirebaseFunctionsException &e) {
        if (!self || !isLive(attempt)) co_return;
        logger().w(kTag + QStringLiteral("Outlook calendar start callable failed"), LogError(e));
        // An extra account passes the function's message on in its result. The primary calendar
        // recognises just one message and treats the rest as a plain failure.
        if (attempt->extra) finish(attempt, CalendarAuthResult::managementFailure(e.message()));
        else if (e.message() == QLatin1String("other_provider_connected"))
            finish(attempt, resultForReason(QStringLiteral("other_provider_connected")));
        else finish(attempt, CalendarAuthResult::failed());
    } catch (const std::exception &e) {
        if (!self || !isLive(attempt)) co_return;
        logger().w(kTag + QStringLiteral("Outlook calendar connection failed"), LogError(e));
        finish(attempt, CalendarAuthResult::failed());
    }
}

void MicrosoftCalendarConnect::observe(const std::shared_ptr<Attempt> &attempt) {
    if (!isLive(attempt) || !lastState_ || !attemptId_) return;
    const auto &a = lastState_->connectAttempt;
    // The state may still describe an earlier attempt; only the one with the id from the start
    // answer counts.
    if (!a || a->id != *attemptId_) return;
    switch (a->status) {
    case CalendarConnectAttemptStatus::failed:
        finish(attempt, resultForReason(a->reason));
        return;
    case CalendarConnectAttemptStatus::succeeded: {
        // A reconnect already knows its connection; an added account takes the id the state
        // reports.
        const std::optional<QString> target = attempt->connectionId ? attempt->connectionId : a->targetConnectionId;
        if (attempt->extra) {
            // Returning leaves the attempt pending for the next state. An add that reports "c7"
            // finishes only once "c7" is also among the accounts, so callers that see success can
            // find the account.
            if (!target || a->targetConnectionId != target) return;
            const auto accounts = lastState_->accounts();
            if (std::none_of(accounts.begin(), accounts.end(), [&](const CalendarAccount &x) { return x.id == *target; })) return;
        } else if (!lastState_->connected || lastState_->provider != CalendarProvider::microsoft) {
            return;  // the document is still catching up
        }
        // "Already connected" can apply only to an added account, not to a reconnect or the
        // primary calendar.
        finish(attempt, CalendarAuthResult::succeeded(attempt->extra && !attempt->connectionId && a->alreadyConnected));
        return;
    }
    case CalendarConnectAttemptStatus::pending:
        return;
    }
}

void MicrosoftCalendarConnect::cancel() {
    // Callers that joined the attempt are cancelled together; with nothing pending this does
    // nothing.
    if (pending_) finish(pending_, CalendarAuthResult::cancelled());
}

// The attempt is taken by value because cancel() and the timer pass pending_ itself, which is
// reset below; a reference would turn null before the result is written.
void MicrosoftCalendarConnect::finish(std::shared_ptr<Attempt> attempt, CalendarAuthResult result) {
    if (!isLive(attempt)) return;
    attempt->finished = true;
    timeout_->stop();
    QObject::disconnect(stateSubscription_);
    // Cleared before the event is set, so a caller that wakes can begin a new attempt instead of
    // joining the finished one.
    pending_.reset();
    attempt->result = result;
    attempt->done.set();
}

CalendarAuthResult MicrosoftCalendarConnect::resultForReason(const std::optional<QString> &reason) {
    using R = CalendarAuthFailureReason;
    static const std::pair<const char *, R> table[] = {
        {"admin_consent_required", R::adminConsentRequired}, {"admin_approval_requested", R::adminApprovalRequested},
        {"assignment_required", R::assignmentRequired},       {"blocked_by_policy", R::blockedByPolicy},
        {"other_provider_connected", R::otherProviderConnected}, {"account_mismatch", R::accountMismatch},
        {"user_declined", R::cancelled},
    };
    // The match is exact and case-sensitive. "user_declined" gives a failure with the cancelled
    // reason, while an absent or unlisted reason falls through to the plain failure.
    if (reason)
        for (const auto &[text, value] : table)
            if (*reason == QLatin1String(text)) return CalendarAuthResult::failure(value);
    return CalendarAuthResult::failed();
}
