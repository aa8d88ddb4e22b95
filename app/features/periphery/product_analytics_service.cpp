/*
 * Turns product events into checked name and parameter sets and hands them to an analytics
 * backend. A log method validates its text arguments against fixed word lists, builds an event or
 * nothing, and passes the result to send(), the single gate that looks at the initialised and
 * supported flags. Backend calls run through a wrapper that limits their time and swallows their
 * failures, so analytics cannot disturb the caller. initialize() must run before events can pass;
 * onClose() shuts the gate again and starts the close-down, which works on its own reference to
 * the backend.
 */
#include "features/periphery/product_analytics_service.h"

#include "firebase/unavailable_services.h"
#include "runtime/task_helpers.h"
#include "runtime/logger.h"
#include "core/config/platform_init.h"

#include <QRegularExpression>

namespace {

// Exact, case-sensitive match: "google" passes the method list and "Google" does not. The words
// are read as Latin-1, so keep the lists to plain ASCII.
bool oneOf(const QString &value, std::initializer_list<const char *> allowed) {
    for (const char *a : allowed)
        if (value == QLatin1String(a)) return true;
    return false;
}

bool isFlow(const QString &v) { return oneOf(v, {"combined", "usecase", "org"}); }
bool isMethod(const QString &v) { return oneOf(v, {"email", "google", "apple"}); }
// Viewed, completed and failed steps share this list. A new onboarding screen has to be added
// here, or its events are dropped without a log line.
bool isStepId(const QString &v) {
    return oneOf(v, {"welcome", "rozi_language", "name", "meeting_language", "use_case", "challenge", "data_residency",
                     "signup", "cloud_sync", "email_signup", "context_intro", "context_q1", "context_q2", "context_q3",
                     "context_q4", "context_q5", "context_q6", "context_q7", "context_generate", "context_save"});
}
bool isCalendarProvider(const QString &v) { return oneOf(v, {"google", "microsoft"}); }
// Step, completion and failure events take the version from this one constant, so they cannot
// drift apart.
const QString kOnboardingVersion = QStringLiteral("2.0");

// The cloud SDK's analytics; on this build every call fails with "unavailable".
class FirebaseProductAnalyticsBackend final : public ProductAnalyticsBackend {
public:
    QCoro::Task<void> logEvent(QString name, QVariantMap parameters) override {
        // The SDK map takes typed values, so each variant is converted by its stored type. True
        // becomes the integer 1 and an index of 2 stays an integer, widened to 64 bits. Whatever
        // is neither a boolean nor one of the two signed integer types goes out as text, so a
        // double of 1.5 would arrive as "1.5".
        firebase::Map map;
        for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
            const QVariant &v = it.value();
            if (v.typeId() == QMetaType::Bool)
                map.set(it.key(), firebase::Value(qint64(v.toBool() ? 1 : 0)));
            else if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong)
                map.set(it.key(), firebase::Value(v.toLongLong()));
            else
                map.set(it.key(), firebase::Value(v.toString()));
        }
        co_await analytics_.logEvent(name, map);
    }
    QCoro::Task<void> setUserId(std::optional<QString> uid) override {
        // The SDK call takes a plain text, so an absent uid is handed over as an empty one.
        co_await analytics_.setUserId(uid.value_or(QString()));
    }
    QCoro::Task<void> setCollectionEnabled(bool enabled) override {
        co_await analytics_.setAnalyticsCollectionEnabled(enabled);
    }

private:
    firebase::FirebaseAnalytics analytics_;
};

// One backend call bounded by the operation limit; true when it completed in time.
QCoro::Task<bool> failOpen(QCoro::Task<void> call) {
    // The catch-all treats a timeout and a backend error alike: both answer false and nothing is
    // thrown. closeDown() relies on this, since an exception from its first wait would skip the
    // second.
    try {
        QCoro::Task<void> bounded = withTimeout(std::move(call), ProductAnalyticsService::kOperationTimeout);
        co_await std::move(bounded);
        co_return true;
    } catch (...) {
        co_return false;
    }
}

// The close-down: clears the user id and switches collection off, both started at once. The
// backend is held here, so the service may be gone before the calls end.
QCoro::Task<void> closeDown(std::shared_ptr<ProductAnalyticsBackend> backend) {
    // The user id call is started but not awaited yet, so that switching collection off does not
    // wait for it. Each call has its own two-second limit already running, which keeps the whole
    // close-down near two seconds at worst instead of four.
    SharedTask<bool> clearing(failOpen(backend->setUserId(std::nullopt)));
    QCoro::Task<bool> write = failOpen(backend->setCollectionEnabled(false));
    const bool written = co_await std::move(write);
    const bool cleared = co_await clearing.get();
    // One line covers both calls; it does not tell which of them failed or ran out of time.
    if (!written || !cleared) logger().d("Product analytics close-down did not reach the backend");
}

}  // namespace

ProductAnalyticsService::ProductAnalyticsService(QObject *parent)
    : ProductAnalyticsService(Dependencies{}, parent) { }

ProductAnalyticsService::ProductAnalyticsService(Dependencies dependencies, QObject *parent)
    : QObject(parent), deps_(std::move(dependencies)) {
    // From here on the backend is never null, which lets send() and onClose() use it unchecked.
    if (!deps_.backend) deps_.backend = std::make_shared<FirebaseProductAnalyticsBackend>();
}

QCoro::Task<void> ProductAnalyticsService::initialize() {
    // A repeated call changes nothing until onClose() has cleared the flag; after that the
    // platform is asked afresh.
    if (initialized_) co_return;
    initialized_ = true;
    // An injected answer wins over the platform gate. The gate is still called in that case,
    // because the argument of value_or is evaluated first.
    supported_ = deps_.platformSupported.value_or(PlatformInit::isProductAnalyticsSupported());
}

void ProductAnalyticsService::onClose() {
    ++generation_;
    // Cleared before the close-down starts, so an event logged from now on ends in send(). An
    // event already handed to the backend is not recalled.
    initialized_ = false;
    // Runs even when the service was never initialised or the platform is unsupported: neither
    // flag is checked here. The task gets its own shared reference to the backend because nobody
    // waits for it.
    fireAndForget(closeDown(deps_.backend), QStringLiteral("Product analytics close-down failed"),
                  FailureLogLevel::Warning);
}

QCoro::Task<void> ProductAnalyticsService::send(std::optional<Event> event) {
    // Sending needs a platform with analytics; this build has none, so a checked event ends here.
    if (!event || !initialized_ || !supported_) co_return;
    // Invalid and null values are left out instead of being sent as empty text. A false flag is a
    // valid value and stays, so has_topic = false still reaches the backend.
    QVariantMap parameters;
    for (auto it = event->parameters.cbegin(); it != event->parameters.cend(); ++it)
        if (it.value().isValid() && !it.value().isNull()) parameters.insert(it.key(), it.value());
    // The local reference keeps the backend alive during the wait. No member is touched after it,
    // so the service may be destroyed meanwhile.
    auto backend = deps_.backend;
    QCoro::Task<bool> call = failOpen(backend->logEvent(event->name, parameters));
    // The result is dropped on purpose: a lost event is neither retried nor reported to the
    // caller.
    co_await std::move(call);
}

// Accepts a lower-case UUID with hyphens, of version 1 to 5 and variant 8, 9, a or b. Upper-case
// digits fail, and so does a version 7 id, whose third group starts with 7. The expression is
// static, so it is built only once.
bool ProductAnalyticsService::isAnalyticsSessionId(const QString &id) {
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    return uuid.match(id).hasMatch();
}

std::optional<ProductAnalyticsService::Event> ProductAnalyticsService::signUpEvent(const QString &method) {
    if (!isMethod(method)) return std::nullopt;
    return Event{QStringLiteral("sign_up"), {{QStringLiteral("method"), method}}};
}

std::optional<ProductAnalyticsService::Event> ProductAnalyticsService::followUpChipEvent(int index,
                                                                                         const QString &surface) {
    // Three chip positions are valid, counted from zero: index 2 passes, while 3 and -1 drop the
    // event.
    if (index < 0 || index > 2 || !oneOf(surface, {"chat", "suggestion"})) return std::nullopt;
    return Event{QStringLiteral("follow_up_chip_tapped"), {{QStringLiteral("surface"), surface}, {QStringLiteral("index"), index}}};
}

std::optional<ProductAnalyticsService::Event> ProductAnalyticsService::funnelFailureEvent(
    const QString &failureClass, const QString &flow, const std::optional<QString> &method, const QString &stepId) {
    if (!isStepId(stepId) || !isFlow(flow) ||
        !oneOf(failureClass, {"error", "timeout", "cancelled", "cancelled_or_failed", "sync", "skipped"}))
        return std::nullopt;
    // A missing method is fine and an unknown one is not. With none the event goes out without the
    // "method" key, with "apple" the key is added, and with "github" the whole event is dropped,
    // not just the key.
    if (method && !isMethod(*method)) return std::nullopt;
    QVariantMap p{{QStringLiteral("step_id"), stepId},
                  {QStringLiteral("flow"), flow},
                  {QStringLiteral("onboarding_version"), kOnboardingVersion},
                  {QStringLiteral("failure_class"), failureClass}};
    if (method) p.insert(QStringLiteral("method"), *method);
    return Event{QStringLiteral("onboarding_failure"), p};
}

std::optional<ProductAnalyticsService::Event> ProductAnalyticsService::sessionStartedEvent(
    const QString &analyticsSessionId, const QString &sessionType, const QString &transcriptSource, bool hasTopic,
    bool hasContext) {
    // The id comes first because it ties the event to the completed and suggestion events of the
    // same session, which check it in the same way.
    if (!isAnalyticsSessionId(analyticsSessionId)) return std::nullopt;
    if (!oneOf(sessionType, {"business_meetings", "lecture_class", "coaching_mentoring", "recruitment_call",
                             "job_interview_candidate", "negotiation", "sales_meeting", "journalism",
                             "spiritual_teaching", "solo_brainstorm", "group_brainstorm", "personal_conversation",
                             "medical_consultation", "custom"}))
        return std::nullopt;
    if (!oneOf(transcriptSource, {"microphone", "omi"})) return std::nullopt;
    // Topic and context are reported only as present or absent; their text never enters the event.
    return Event{QStringLiteral("rozi_session_started"),
                 {{QStringLiteral("analytics_session_id"), analyticsSessionId},
                  {QStringLiteral("session_type"), sessionType},
                  {QStringLiteral("transcript_source"), transcriptSource},
                  {QStringLiteral("has_topic"), hasTopic},
                  {QStringLiteral("has_context"), hasContext}}};
}

// Like the other log methods, this is a plain function that returns the task of send(). Its
// arguments are therefore checked during the call itself, and a rejected event still gives the
// caller a task to await.
QCoro::Task<void> ProductAnalyticsService::logSignUp(QString method) { return send(signUpEvent(method)); }

QCoro::Task<void> ProductAnalyticsService::logOnboardingStep(QString stepId, bool completed, QString flow) {
    if (!isStepId(stepId) || !isFlow(flow)) return send(std::nullopt);
    // One check serves two events: the flag picks the name, and the parameters are the same for
    // both.
    return send(Event{completed ? QStringLiteral("onboarding_step_completed") : QStringLiteral("onboarding_step_viewed"),
                      {{QStringLiteral("step_id"), stepId},
                       {QStringLiteral("onboarding_version"), kOnboardingVersion},
                       {QStringLiteral("flow"), flow}}});
}

QCoro::Task<void> ProductAnalyticsService::logOnboardingCompleted(QString flow) {
    if (!isFlow(flow)) return send(std::nullopt);
    return send(Event{QStringLiteral("onboarding_completed"),
                      {{QStringLiteral("onboarding_version"), kOnboardingVersion}, {QStringLiteral("flow"), flow}}});
}

QCoro::Task<void> ProductAnalyticsService::logFunnelFailure(QString failureClass, QString flow,
                                                            std::optional<QString> method, QString stepId) {
    return send(funnelFailureEvent(failureClass, flow, method, stepId));
}

QCoro::Task<void> ProductAnalyticsService::logRoziSessionStarted(QString analyticsSessionId, QString sessionType,
                                                                 QString transcriptSource, bool hasTopic,
                                                                 bool hasContext) {
    return send(sessionStartedEvent(analyticsSessionId, sessionType, transcriptSource, hasTopic, hasContext));
}

QCoro::Task<void> ProductAnalyticsService::logRoziSessionCompleted(QString analyticsSessionId, QString durationBucket,
                                                                   QString completionClass) {
    // The caller sorts the duration into a bucket beforehand; a raw number such as "420" is
    // refused, while "5_15m" passes.
    if (!isAnalyticsSessionId(analyticsSessionId) ||
        !oneOf(durationBucket, {"under_1m", "1_5m", "5_15m", "15_30m", "30m_plus"}) ||
        !oneOf(completionClass, {"user", "limit", "app_lifecycle", "recovery", "other"}))
        return send(std::nullopt);
    return send(Event{QStringLiteral("rozi_session_completed"),
                      {{QStringLiteral("analytics_session_id"), analyticsSessionId},
                       {QStringLiteral("duration_bucket"), durationBucket},
                       {QStringLiteral("completion_class"), completionClass}}});
}

QCoro::Task<void> ProductAnalyticsService::logLiveSuggestionShown(QString analyticsSessionId, QString ordinalBucket) {
    // Only the rough position of a suggestion is accepted, so a third one has to arrive as "2_3"
    // and a fifth as "4_plus".
    if (!isAnalyticsSessionId(analyticsSessionId) || !oneOf(ordinalBucket, {"first", "2_3", "4_plus"}))
        return send(std::nullopt);
    return send(Event{QStringLiteral("live_suggestion_shown"),
                      {{QStringLiteral("analytics_session_id"), analyticsSessionId},
                       {QStringLiteral("suggestion_ordinal_bucket"), ordinalBucket}}});
}

QCoro::Task<void> ProductAnalyticsService::logFollowUpChipTapped(int index, QString surface) {
    return send(followUpChipEvent(index, surface));
}

QCoro::Task<void> ProductAnalyticsService::logHighlightSaved(bool hasTopic, bool cloudSyncEnabled) {
    // Two booleans cannot fall outside a vocabulary, so this event needs no check before send().
    return send(Event{QStringLiteral("highlight_saved"),
                      {{QStringLiteral("has_topic"), hasTopic}, {QStringLiteral("cloud_sync_enabled"), cloudSyncEnabled}}});
}

QCoro::Task<void> ProductAnalyticsService::logTopicCreated(bool hasContext, bool cloudSyncEnabled) {
    return send(Event{QStringLiteral("topic_created"), {{QStringLiteral("has_context"), hasContext},
                                                        {QStringLiteral("cloud_sync_enabled"), cloudSyncEnabled}}});
}

QCoro::Task<void> ProductAnalyticsService::logCalendarConnected(QString provider, QString source) {
    // Both arguments must pass; a known provider with an unknown source sends nothing.
    if (!isCalendarProvider(provider) || !oneOf(source, {"card", "settings"})) return send(std::nullopt);
    return send(Event{QStringLiteral("calendar_connected"),
                      {{QStringLiteral("provider"), provider}, {QStringLiteral("source"), source}}});
}

QCoro::Task<void> ProductAnalyticsService::logCalendarCardShown() {
    return send(Event{QStringLiteral("calendar_card_shown"), {}});
}

QCoro::Task<void> ProductAnalyticsService::logCalendarCardDismissed(QString mode) {
    if (!oneOf(mode, {"connect", "reminders"})) return send(std::nullopt);
    return send(Event{QStringLiteral("calendar_card_dismissed"), {{QStringLiteral("mode"), mode}}});
}

QCoro::Task<void> ProductAnalyticsService::logCalendarCardConnectTapped(QString provider) {
    if (!isCalendarProvider(provider)) return send(std::nullopt);
    return send(Event{QStringLiteral("calendar_card_connect_tapped"), {{QStringLiteral("provider"), provider}}});
}

QCoro::Task<void> ProductAnalyticsService::logCalendarRemindersEnabled(QString source) {
    // Narrower than the calendar connection event: "settings" is refused here although it is
    // accepted there.
    if (!oneOf(source, {"card"})) return send(std::nullopt);
    return send(Event{QStringLiteral("calendar_reminders_enabled"), {{QStringLiteral("source"), source}}});
}
