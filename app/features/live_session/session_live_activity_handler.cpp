#include "features/live_session/session_live_activity_handler.h"

#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "features/live_session/live_activity_service.h"
#include "runtime/logger.h"
#include "runtime/json_variant.h"

#include <chrono>
#include <cmath>

namespace {

using Json = nlohmann::ordered_json;

const QString kActivityIdKey = QStringLiteral("live_activity_activity_id");
const QString kMeetingIdKey = QStringLiteral("live_activity_meeting_id");
const QString kSessionStateKey = QStringLiteral("live_activity_session_state");

std::optional<QString> textOf(const std::optional<Json> &map, const char *key) {
    if (!map || !map->contains(key) || !(*map)[key].is_string()) return std::nullopt;
    return QString::fromStdString((*map)[key].get<std::string>());
}

// A number of the snapshot cut to an integer; none when absent or not a finite number.
std::optional<qint64> integerOf(const Json &map, const char *key) {
    if (!map.contains(key) || !map[key].is_number()) return std::nullopt;
    const double value = map[key].get<double>();
    if (!std::isfinite(value) || std::fabs(value) > 9.0e15) return std::nullopt;
    return static_cast<qint64>(value);
}

// The desktop's live activities: the platform creates none, so nothing is ever tracked.
class DesktopLiveActivities final : public LiveActivitySessionPort {
public:
    explicit DesktopLiveActivities(LiveActivityService *service) : service_(service) {}
    QCoro::Task<std::optional<QString>> start(QString, qint64, std::optional<QString>) override { co_return std::nullopt; }
    QCoro::Task<void> updateStatus(QString, qint64, LiveActivityStatus, qint64) override { co_return; }
    QCoro::Task<void> updateTip(QString, QString) override { co_return; }
    QCoro::Task<void> end(QString) override { co_return; }
    QCoro::Task<void> hydrateSession(Hydration) override { co_return; }
    QCoro::Task<void> refreshActivity(QString) override { co_return; }
    std::optional<Json> getSessionSnapshot(const QString &) override { return std::nullopt; }
    QCoro::Task<void> synchronizeWithPlatform() override {
        if (!service_) co_return;
        QCoro::Task<void> syncing = service_->synchronizeWithPlatform();
        co_await std::move(syncing);
    }
    QCoro::Task<void> endAllActivities() override {
        if (!service_) co_return;
        QCoro::Task<void> ending = service_->endAllActivities();
        co_await std::move(ending);
    }

private:
    QPointer<LiveActivityService> service_;
};

}  // namespace

SessionLiveActivityHandler::SessionLiveActivityHandler(LiveActivityService *liveActivityService, QObject *parent)
    : SessionLiveActivityHandler(std::make_shared<DesktopLiveActivities>(liveActivityService), parent) {}

SessionLiveActivityHandler::SessionLiveActivityHandler(std::shared_ptr<LiveActivitySessionPort> port, QObject *parent)
    : QObject(parent), port_(std::move(port)) {}

SessionLiveActivityHandler::~SessionLiveActivityHandler() = default;

QString SessionLiveActivityHandler::statusName(LiveActivityStatus status) {
    switch (status) {
    case LiveActivityStatus::running: return QStringLiteral("running");
    case LiveActivityStatus::paused: return QStringLiteral("paused");
    case LiveActivityStatus::ending: return QStringLiteral("ending");
    }
    return {};
}

// ---- stored state

QCoro::Task<void> SessionLiveActivityHandler::loadStateIfNeeded() {
    if (loaded_) co_return;
    const PreferencesStore &prefs = PreferencesStore::instance();
    meetingId_ = prefs.getString(kMeetingIdKey);
    activityId_ = prefs.getString(kActivityIdKey);
    if (const std::optional<QString> stored = prefs.getString(kSessionStateKey)) {
        try {
            Json snapshot = JsonVariant::parseTextOrThrow(stored->toStdString());
            if (snapshot.is_object()) {
                const Json meeting = snapshot.value("meetingId", Json());
                if (meeting.is_string() || meeting.is_null()) {
                    if (!meetingId_ && meeting.is_string()) meetingId_ = QString::fromStdString(meeting.get<std::string>());
                    cachedSnapshot_ = std::move(snapshot);
                }
            }
        } catch (const std::exception &) {
            // An unreadable snapshot is ignored; the stored ids still count.
            cachedSnapshot_.reset();
        }
    }
    loaded_ = true;
    if (activityId_ && cachedSnapshot_) {
        QCoro::Task<void> hydrating = hydrateCachedSessionIfNeeded();
        co_await std::move(hydrating);
    }
}

QCoro::Task<void> SessionLiveActivityHandler::hydrateCachedSessionIfNeeded() {
    if (!activityId_ || !cachedSnapshot_) co_return;
    QPointer self(this);
    const Json snapshot = *cachedSnapshot_;
    LiveActivitySessionPort::Hydration h;
    h.activityId = *activityId_;
    const QString status = textOf(snapshot, "status").value_or(QString());
    h.status = status == QLatin1String("paused") ? LiveActivityStatus::paused
             : status == QLatin1String("ending") ? LiveActivityStatus::ending
                                                 : LiveActivityStatus::running;
    QString meeting = textOf(snapshot, "meetingId").value_or(meetingId_.value_or(QString()));
    if (!meetingId_ && !meeting.isEmpty()) meetingId_ = meeting;
    h.meetingId = meeting;
    h.currentTip = textOf(snapshot, "currentTip");
    h.rawTip = textOf(snapshot, "rawTip");
    h.startEpochMs = integerOf(snapshot, "startEpochMs").value_or(0);
    h.pausedDurationMs = integerOf(snapshot, "pausedDurationMs").value_or(0);
    h.lastStatusChangeEpochMs = integerOf(snapshot, "lastStatusChangeEpochMs").value_or(0);
    h.lastTipUpdateEpochMs = integerOf(snapshot, "lastTipUpdateEpochMs");
    const QString activity = h.activityId;
    try {
        QCoro::Task<void> hydrating = port_->hydrateSession(std::move(h));
        co_await std::move(hydrating);
        QCoro::Task<void> refreshing = port_->refreshActivity(activity);
        co_await std::move(refreshing);
    } catch (const std::exception &e) {
        if (!self) co_return;
        logger().w(QStringLiteral("[SessionLiveActivityHandler] Failed to hydrate cached session"), e);
        clearState();
    }
}

void SessionLiveActivityHandler::persistState() {
    PreferencesStore &prefs = PreferencesStore::instance();
    if (!activityId_ || !meetingId_) {
        prefs.remove(kActivityIdKey);
        prefs.remove(kMeetingIdKey);
        prefs.remove(kSessionStateKey);
        cachedSnapshot_.reset();
        return;
    }
    prefs.setString(kActivityIdKey, *activityId_);
    prefs.setString(kMeetingIdKey, *meetingId_);
    if (std::optional<Json> snapshot = port_->getSessionSnapshot(*activityId_)) {
        prefs.setString(kSessionStateKey, QString::fromStdString(snapshot->dump()));
        cachedSnapshot_ = std::move(snapshot);
    }
}

void SessionLiveActivityHandler::clearState() {
    activityId_.reset();
    meetingId_.reset();
    cachedSnapshot_.reset();
    loaded_ = true;
    PreferencesStore &prefs = PreferencesStore::instance();
    prefs.remove(kActivityIdKey);
    prefs.remove(kMeetingIdKey);
    prefs.remove(kSessionStateKey);
}

// ---- session events

QCoro::Task<void> SessionLiveActivityHandler::onSessionStarted(std::optional<QString> tip, QString meetingId, qint64 startEpochMs) {
    QPointer self(this);
    QCoro::Task<void> loading = loadStateIfNeeded();
    co_await std::move(loading);
    if (!self) co_return;
    meetingId_ = meetingId;
    QCoro::Task<std::optional<QString>> starting = port_->start(meetingId, startEpochMs, std::move(tip));
    const std::optional<QString> activity = co_await std::move(starting);
    if (!self) co_return;
    activityId_ = activity;
    if (!activity) clearState();
    else persistState();
}

QCoro::Task<void> SessionLiveActivityHandler::statusChange(QString meetingId, LiveActivityStatus status, qint64 atEpochMs,
                                                           qint64 totalPausedMs) {
    QPointer self(this);
    QCoro::Task<void> loading = loadStateIfNeeded();
    co_await std::move(loading);
    if (!self || !activityId_ || meetingId_ != meetingId) co_return;
    QCoro::Task<void> updating = port_->updateStatus(*activityId_, totalPausedMs, status, atEpochMs);
    co_await std::move(updating);
    if (self) persistState();
}

QCoro::Task<void> SessionLiveActivityHandler::onSessionPaused(QString meetingId, qint64 pausedAtEpochMs, qint64 totalPausedMs) {
    QCoro::Task<void> changing = statusChange(std::move(meetingId), LiveActivityStatus::paused, pausedAtEpochMs, totalPausedMs);
    co_await std::move(changing);
}

QCoro::Task<void> SessionLiveActivityHandler::onSessionResumed(QString meetingId, qint64 resumedAtEpochMs, qint64 totalPausedMs) {
    QCoro::Task<void> changing = statusChange(std::move(meetingId), LiveActivityStatus::running, resumedAtEpochMs, totalPausedMs);
    co_await std::move(changing);
}

QCoro::Task<void> SessionLiveActivityHandler::onTipUpdated(QString meetingId, QString rawTip) {
    QPointer self(this);
    QCoro::Task<void> loading = loadStateIfNeeded();
    co_await std::move(loading);
    if (!self || !activityId_ || meetingId_ != meetingId) co_return;
    QCoro::Task<void> updating = port_->updateTip(*activityId_, std::move(rawTip));
    co_await std::move(updating);
    if (self) persistState();
}

QCoro::Task<void> SessionLiveActivityHandler::onSessionEnded(QString meetingId) {
    QPointer self(this);
    QCoro::Task<void> loading = loadStateIfNeeded();
    co_await std::move(loading);
    if (!self || !activityId_) co_return;
    const QString m = meetingId.trimmed();
    if (meetingId_ == m || textOf(cachedSnapshot_, "meetingId") == m) {
        QCoro::Task<void> ending = endTrackedActivity(0);
        co_await std::move(ending);
        co_return;
    }
    bool isNumber = false;
    const qint64 local = m.toLongLong(&isNumber);
    QCoro::Task<void> matching = terminateIfMatchingSession(m, isNumber ? std::optional<qint64>(local) : std::nullopt);
    co_await std::move(matching);
}

QCoro::Task<void> SessionLiveActivityHandler::terminateIfMatchingSession(QString sessionIdText, std::optional<qint64> localId) {
    QPointer self(this);
    QCoro::Task<void> loading = loadStateIfNeeded();
    co_await std::move(loading);
    if (!self || !activityId_) co_return;
    const std::optional<QString> local = localId ? std::optional<QString>(QString::number(*localId)) : std::nullopt;
    const std::optional<QString> snapshotMeeting = textOf(cachedSnapshot_, "meetingId");
    auto same = [](const std::optional<QString> &a, const std::optional<QString> &b) { return a && b && *a == *b; };
    const std::optional<QString> given(sessionIdText);
    if (same(meetingId_, local) || same(meetingId_, given) || same(snapshotMeeting, local) || same(snapshotMeeting, given)) {
        QCoro::Task<void> ending = endTrackedActivity(0);
        co_await std::move(ending);
    }
}

QCoro::Task<void> SessionLiveActivityHandler::endTrackedActivity(int retryCount) {
    QPointer self(this);
    // Three attempts, 500 ms and then 1,000 ms apart; after the last the state stays for a later try.
    for (int attempt = retryCount; self && activityId_; ++attempt) {
        const QString activity = *activityId_;
        try {
            QCoro::Task<void> ending = port_->end(activity);
            co_await std::move(ending);
            if (self) clearState();
            co_return;
        } catch (const std::exception &e) {
            if (!self) co_return;
            logger().w(QStringLiteral("[SessionLiveActivityHandler] Failed to end activityId=%1 (attempt=%2)").arg(activity).arg(attempt + 1), e);
        }
        if (attempt >= 2) break;
        co_await Clock::instance().sleep(std::chrono::milliseconds((attempt + 1) * 500));
    }
    if (!self) co_return;
    try {
        QCoro::Task<void> syncing = port_->synchronizeWithPlatform();
        co_await std::move(syncing);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[SessionLiveActivityHandler] synchronizeWithPlatform after failed end() threw"), e);
    }
}

QCoro::Task<void> SessionLiveActivityHandler::ensureLiveActivityConsistency(bool hasActiveOrPausedSession) {
    QPointer self(this);
    QCoro::Task<void> loading = loadStateIfNeeded();
    co_await std::move(loading);
    if (!self) co_return;
    try {
        QCoro::Task<void> syncing = port_->synchronizeWithPlatform();
        co_await std::move(syncing);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[SessionLiveActivityHandler] synchronizeWithPlatform failed"), e);
    }
    if (!self || hasActiveOrPausedSession || !activityId_) co_return;
    QCoro::Task<void> ending = endTrackedActivity(0);
    co_await std::move(ending);
}

QCoro::Task<void> SessionLiveActivityHandler::disableLiveActivities() {
    QPointer self(this);
    QCoro::Task<void> loading = loadStateIfNeeded();
    co_await std::move(loading);
    if (!self) co_return;
    QCoro::Task<void> ending = port_->endAllActivities();
    co_await std::move(ending);
    if (self) clearState();
}
