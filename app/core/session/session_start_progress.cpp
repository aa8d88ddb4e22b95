#include "core/session/session_start_progress.h"

#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "runtime/logger.h"
#include "core/session/session_health_telemetry.h"
#include "ui/theme/toast_service.h"
#include "runtime/json_variant.h"

#include <QRegularExpression>
#include <QUuid>

#include <array>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

constexpr std::array<const char *, 17> kStepNames = {
    "preamble",          "stt_init",          "capture_start",          "reset",
    "platform_channels", "device_select",     "plugin_init",            "mic_availability",
    "permission_status", "mic_permission_request", "system_permission", "native_capture_start",
    "capture_wiring",    "transcription_start", "persistence",          "calendar_context",
    "transcript_wiring"};

constexpr qint64 kMaxMs = 9'007'199'254'740'992LL;

qint64 clampMs(qint64 ms) { return std::clamp<qint64>(ms, 0, kMaxMs); }

QString newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// A write the preferences could not keep.
struct PreferencesWriteFailed : std::runtime_error {
    PreferencesWriteFailed() : std::runtime_error("PreferencesWriteFailed") {}
};

}  // namespace

QString sessionStartStepWireName(SessionStartStep step) { return QString::fromLatin1(kStepNames.at(std::size_t(step))); }

std::optional<SessionStartStep> sessionStartStepFromWireName(const QString &name) {
    for (std::size_t i = 0; i < kStepNames.size(); ++i)
        if (name == QLatin1String(kStepNames[i])) return SessionStartStep(i);
    return std::nullopt;
}

QString sessionStartCaptureKindName(SessionStartCaptureKind kind) {
    return kind == SessionStartCaptureKind::device ? QStringLiteral("device") : QStringLiteral("omi");
}

bool isCaptureStep(SessionStartStep step) {
    return int(step) >= int(SessionStartStep::captureStart) && int(step) <= int(SessionStartStep::captureWiring);
}

// ---- attempt

SessionStartAttempt::SessionStartAttempt(SessionStartProgress &progress, SessionStartCaptureKind kind, QDateTime now)
    : progress_(progress), kind_(kind), attemptId_(newUuid()), startedAt_(now), stepEnteredAt_(now) {}

QDateTime SessionStartAttempt::nowTime() { return Clock::instance().now(); }

bool SessionStartAttempt::isCurrent() const { return progress_.current_.lock().get() == this; }

void SessionStartAttempt::completeStep(const QDateTime &now) {
    const qint64 elapsed = stepEnteredAt_.msecsTo(now);
    if (step_ == SessionStartStep::nativeCaptureStart && capturePluginMs_)
        capturePostCallWiringMs_ = clampMs(elapsed - *capturePluginMs_ - captureRecoveryWaitMs_);
    if (!slowestStep_ || slowestStepMs_ < elapsed) {
        slowestStep_ = step_;
        slowestStepMs_ = clampMs(elapsed);
    }
}

void SessionStartAttempt::mark(SessionStartStep step) {
    if (settled_ || !isCurrent() || step == step_) return;
    const QDateTime now = nowTime();
    completeStep(now);
    step_ = step;
    stepEnteredAt_ = now;
    progress_.persist(*this);
}

void SessionStartAttempt::succeed() { settle(QStringLiteral("success"), std::nullopt); }

void SessionStartAttempt::fail(const QString &errorKind) { settle(QStringLiteral("failed"), errorKind); }

void SessionStartAttempt::fail(const std::exception &error) {
    // The plain class name of the error, as the health report keeps it.
    QString name = QString::fromLatin1(typeid(error).name());
    name.remove(QRegularExpression(QStringLiteral("^[0-9]+")));
    fail(name);
}

void SessionStartAttempt::cancel() {
    if (settled_ || !isCurrent()) return;
    settled_ = true;
    progress_.clearCurrent(*this);
    progress_.notify([](SessionStartListener &l) { l.clear(); });
}

void SessionStartAttempt::settle(const QString &outcome, const std::optional<QString> &errorKind) {
    if (settled_ || !isCurrent()) return;
    const QDateTime now = nowTime();
    if (outcome == QLatin1String("success")) {
        completeStep(now);
    } else if (step_ == SessionStartStep::nativeCaptureStart && capturePluginMs_) {
        capturePostCallWiringMs_ = clampMs(stepEnteredAt_.msecsTo(now) - *capturePluginMs_ - captureRecoveryWaitMs_);
    }
    settled_ = true;
    progress_.clearCurrent(*this);
    const bool success = outcome == QLatin1String("success");
    progress_.notify([success](SessionStartListener &l) { l.onStartEnded(success); });
    Json data = Json::object();
    data["outcome"] = outcome.toStdString();
    data["captureKind"] = sessionStartCaptureKindName(kind_).toStdString();
    data["startStep"] = sessionStartStepWireName(step_).toStdString();
    data["elapsedMs"] = clampMs(startedAt_.msecsTo(now));
    data["slowestStep"] = slowestStep_ ? sessionStartStepWireName(*slowestStep_).toStdString() : std::string("none");
    data["slowestStepMs"] = slowestStepMs_;
    if (capturePluginMs_) {
        data["capturePluginMs"] = *capturePluginMs_;
        data["captureRecoveryWaitMs"] = captureRecoveryWaitMs_;
        data["capturePostCallWiringMs"] = capturePostCallWiringMs_;
    }
    if (errorKind) data["errorKind"] = errorKind->toStdString();
    SessionHealthTelemetry::record(SessionHealthEventKind::startSettled, data);
}

void SessionStartAttempt::addMeasured(QDateTime start, bool recoveryWait) {
    if (settled_ || !isCurrent()) return;
    const qint64 elapsed = clampMs(start.msecsTo(nowTime()));
    if (recoveryWait)
        captureRecoveryWaitMs_ += elapsed;
    else
        capturePluginMs_ = capturePluginMs_.value_or(0) + elapsed;
}

// ---- progress

SessionStartProgress::SessionStartProgress() : processId_(newUuid()) {}

SessionStartProgress &SessionStartProgress::instance() {
    static SessionStartProgress *progress = new SessionStartProgress();  // never freed
    return *progress;
}

void SessionStartProgress::setListener(SlowNotice notice) {
    setListener(std::make_shared<SessionStartSlowNotice>(std::move(notice.hasPriorSessions), std::move(notice.showNotice)));
}

void SessionStartProgress::setListener(std::shared_ptr<SessionStartListener> listener) { listener_ = std::move(listener); }

std::shared_ptr<SessionStartAttempt> SessionStartProgress::begin(SessionStartCaptureKind kind) {
    auto attempt = std::make_shared<SessionStartAttempt>(*this, kind, Clock::instance().now());
    current_ = attempt;
    persist(*attempt);
    notify([kind](SessionStartListener &l) { l.onStartBegan(kind); });
    return attempt;
}

std::shared_ptr<SessionStartAttempt> SessionStartProgress::captureAttempt() const {
    auto attempt = current_.lock();
    return attempt && isCaptureStep(attempt->step()) ? attempt : nullptr;
}

void SessionStartProgress::markCaptureStep(SessionStartStep step) {
    auto attempt = current_.lock();
    if (attempt && isCaptureStep(attempt->step()) && isCaptureStep(step)) attempt->mark(step);
}

void SessionStartProgress::enqueue(const std::function<void()> &action) {
    // The preferences store answers at once, so actions run in call order as they arrive; the
    // previous launch's marker is read before this process writes its own.
    try {
        PreferencesStore &store = PreferencesStore::instance();
        if (!previousMarkerRead_) {
            previousMarker_ = store.getString(kInFlightKey);
            previousMarkerRead_ = true;
        }
        action();
    } catch (const std::exception &e) {
        QString name = QString::fromLatin1(typeid(e).name());
        name.remove(QRegularExpression(QStringLiteral("^[0-9]+")));
        logger().w("[SessionStartProgress] Persistence unavailable (" + name + ")");
    }
}

void SessionStartProgress::persist(const SessionStartAttempt &a) {
    Json marker = Json::object();
    marker["processId"] = processId_.toStdString();
    marker["attemptId"] = a.attemptId().toStdString();
    marker["captureKind"] = sessionStartCaptureKindName(a.captureKind()).toStdString();
    marker["startedAtMs"] = a.startedAt().toMSecsSinceEpoch();
    marker["stepEnteredAtMs"] = a.stepEnteredAt().toMSecsSinceEpoch();
    marker["step"] = sessionStartStepWireName(a.step()).toStdString();
    marker["slowestStep"] = a.slowestStep() ? sessionStartStepWireName(*a.slowestStep()).toStdString() : std::string("none");
    marker["slowestStepMs"] = a.slowestStepMs();
    const QString text = QString::fromStdString(marker.dump());
    enqueue([text] {
        if (!PreferencesStore::instance().setString(kInFlightKey, text)) throw PreferencesWriteFailed();
    });
}

void SessionStartProgress::clearCurrent(const SessionStartAttempt &attempt) {
    if (current_.lock().get() != &attempt) return;
    current_.reset();
    enqueue([] { PreferencesStore::instance().remove(kInFlightKey); });
}

void SessionStartProgress::notify(const std::function<void(SessionStartListener &)> &call) {
    if (!listener_) return;
    try {
        call(*listener_);
    } catch (const std::exception &e) {
        QString name = QString::fromLatin1(typeid(e).name());
        name.remove(QRegularExpression(QStringLiteral("^[0-9]+")));
        logger().w("[SessionStartProgress] Listener failed (" + name + ")");
    }
}

namespace {

// A member of the previous marker that is absent or of another type.
struct InvalidMarker : std::runtime_error {
    explicit InvalidMarker(const char *what) : std::runtime_error(what) {}
};

const Json &member(const Json &object, const char *key) {
    auto it = object.find(key);
    if (it == object.end()) throw InvalidMarker("MissingMember");
    return *it;
}

}  // namespace

void SessionStartProgress::reportAbandonedFromPreviousLaunch() {
    if (abandonedReportRequested_) return;
    abandonedReportRequested_ = true;
    enqueue([this] {
        const std::optional<QString> marker = previousMarker_;
        previousMarker_.reset();
        if (!marker) return;
        try {
            const Json decoded = JsonVariant::parseText(marker->toStdString()).value_or(Json(Json::value_t::discarded));
            if (decoded.is_discarded() || !decoded.is_object()) throw InvalidMarker("NotAJsonObject");
            const Json &processId = member(decoded, "processId");
            if (processId.is_string() && QString::fromStdString(processId.get<std::string>()) == processId_) return;
            const Json &startedAt = member(decoded, "startedAtMs");
            const Json &stepEnteredAt = member(decoded, "stepEnteredAtMs");
            const Json &stepName = member(decoded, "step");
            const Json &kind = member(decoded, "captureKind");
            const Json &slowest = member(decoded, "slowestStep");
            const Json &slowestMs = member(decoded, "slowestStepMs");
            if (!startedAt.is_number_integer() || !stepEnteredAt.is_number_integer() || !stepName.is_string() ||
                !kind.is_string() || !slowest.is_string() || !slowestMs.is_number_integer())
                throw InvalidMarker("WrongMemberType");
            const auto step = sessionStartStepFromWireName(QString::fromStdString(stepName.get<std::string>()));
            if (!step) throw InvalidMarker("UnknownStep");
            const qint64 started = startedAt.get<qint64>();
            Json data = Json::object();
            data["outcome"] = "abandoned";
            data["captureKind"] = kind;
            data["startStep"] = sessionStartStepWireName(*step).toStdString();
            data["elapsedMs"] = clampMs(stepEnteredAt.get<qint64>() - started);
            data["slowestStep"] = slowest;
            data["slowestStepMs"] = slowestMs;
            data["ageMs"] = clampMs(Clock::instance().now().toMSecsSinceEpoch() - started);
            SessionHealthTelemetry::record(SessionHealthEventKind::startSettled, data);
        } catch (const InvalidMarker &e) {
            logger().w("[SessionStartProgress] Invalid previous marker (" + QString::fromLatin1(e.what()) + ")");
        } catch (const std::exception &e) {
            logger().w("[SessionStartProgress] Invalid previous marker (" + QString::fromLatin1(typeid(e).name()) + ")");
        }
        if (!current_.lock()) PreferencesStore::instance().remove(kInFlightKey);
    });
}

void SessionStartProgress::restartForTests() {
    processId_ = newUuid();
    current_.reset();
    previousMarker_.reset();
    previousMarkerRead_ = false;
    abandonedReportRequested_ = false;
}

// ---- slow notice

SessionStartSlowNotice::SessionStartSlowNotice(std::function<bool()> hasPriorSessions,
                                               std::function<std::optional<QString>(bool)> show,
                                               std::function<void(const QString &)> dismiss, QObject *parent)
    : QObject(parent), hasPriorSessions_(std::move(hasPriorSessions)), show_(std::move(show)), dismiss_(std::move(dismiss)) {
    if (!dismiss_) dismiss_ = [](const QString &key) { ToastService::dismiss(key); };
}

SessionStartSlowNotice::~SessionStartSlowNotice() = default;

void SessionStartSlowNotice::onStartBegan(SessionStartCaptureKind kind) {
    clear();
    ++generation_;
    hasPrior_.reset();
    if (kind != SessionStartCaptureKind::device) return;
    loadFirstStartDone();
    loadHasPrior(generation_);
    timer_ = Clock::instance().createTimer(this);
    timer_->setSingleShot(true);
    connect(timer_, &ClockTimer::timeout, this, [this] {
        if (timer_) timer_->deleteLater();
        timer_ = nullptr;
        const bool firstStart = firstStartDone_ == false && hasPrior_ == false;
        if (show_) shownKey_ = show_(firstStart);
    });
    timer_->start(kDelay);
}

void SessionStartSlowNotice::loadFirstStartDone() {
    if (firstStartDone_) return;
    firstStartDone_ = PreferencesStore::instance().getBool(kFirstSuccessKey).value_or(false);
}

void SessionStartSlowNotice::loadHasPrior(quint64 generation) {
    try {
        const bool prior = hasPriorSessions_ && hasPriorSessions_();
        if (generation == generation_) hasPrior_ = prior;
    } catch (const std::exception &e) {
        QString name = QString::fromLatin1(typeid(e).name());
        name.remove(QRegularExpression(QStringLiteral("^[0-9]+")));
        logger().w("[SessionStartSlowNotice] Session check failed (" + name + ")");
    }
}

void SessionStartSlowNotice::onStartEnded(bool success) {
    clear();
    if (!success || firstStartDone_ == true) return;
    firstStartDone_ = true;
    if (!PreferencesStore::instance().setBool(kFirstSuccessKey, true))
        logger().w("[SessionStartSlowNotice] Preferences unavailable (PreferencesWriteFailed)");
}

void SessionStartSlowNotice::clear() {
    if (timer_) {
        timer_->stop();
        timer_->deleteLater();
        timer_ = nullptr;
    }
    if (shownKey_) {
        const QString key = *shownKey_;
        shownKey_.reset();
        if (dismiss_) dismiss_(key);
    }
}
