#pragma once

// Ties the live session's life cycle to the live activity it shows outside the window: remembers
// which activity belongs to which meeting, forwards each session event to that activity only, and
// keeps its state in the preferences so that an activity that outlived the previous run is picked
// up (or ended) after a restart.
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

class LiveActivityService;

enum class LiveActivityStatus { running, paused, ending };

// What the handler needs of the live activity service.
class LiveActivitySessionPort {
public:
    using Json = nlohmann::ordered_json;
    struct Hydration {
        QString activityId;
        std::optional<QString> currentTip;
        std::optional<QString> rawTip;
        qint64 startEpochMs = 0;
        qint64 pausedDurationMs = 0;
        qint64 lastStatusChangeEpochMs = 0;
        std::optional<qint64> lastTipUpdateEpochMs;
        QString meetingId;
        LiveActivityStatus status = LiveActivityStatus::running;
    };
    virtual ~LiveActivitySessionPort() = default;
    // The new activity's id; none when the platform made none.
    virtual QCoro::Task<std::optional<QString>> start(QString meetingId, qint64 startEpochMs, std::optional<QString> tip) = 0;
    virtual QCoro::Task<void> updateStatus(QString activityId, qint64 totalPausedMs, LiveActivityStatus status, qint64 atEpochMs) = 0;
    virtual QCoro::Task<void> updateTip(QString activityId, QString rawTip) = 0;
    virtual QCoro::Task<void> end(QString activityId) = 0;
    virtual QCoro::Task<void> hydrateSession(Hydration hydration) = 0;
    virtual QCoro::Task<void> refreshActivity(QString activityId) = 0;
    virtual std::optional<Json> getSessionSnapshot(const QString &activityId) = 0;
    virtual QCoro::Task<void> synchronizeWithPlatform() = 0;
    virtual QCoro::Task<void> endAllActivities() = 0;
};

class SessionLiveActivityHandler : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    // Drives the registered service; on the desktop it creates no activity.
    explicit SessionLiveActivityHandler(LiveActivityService *liveActivityService, QObject *parent = nullptr);
    explicit SessionLiveActivityHandler(std::shared_ptr<LiveActivitySessionPort> port, QObject *parent = nullptr);
    ~SessionLiveActivityHandler() override;

    QCoro::Task<void> onSessionStarted(std::optional<QString> tip, QString meetingId, qint64 startEpochMs);
    QCoro::Task<void> onSessionPaused(QString meetingId, qint64 pausedAtEpochMs, qint64 totalPausedMs);
    QCoro::Task<void> onSessionResumed(QString meetingId, qint64 resumedAtEpochMs, qint64 totalPausedMs);
    QCoro::Task<void> onTipUpdated(QString meetingId, QString rawTip);
    QCoro::Task<void> onSessionEnded(QString meetingId);
    // Ends the tracked activity when it belongs to the session with this cloud id or local id.
    QCoro::Task<void> terminateIfMatchingSession(QString sessionIdText, std::optional<qint64> localId);
    // Reconciles with the platform; without a live or paused session a leftover activity ends.
    QCoro::Task<void> ensureLiveActivityConsistency(bool hasActiveOrPausedSession);
    QCoro::Task<void> disableLiveActivities();

    const std::optional<QString> &activityId() const { return activityId_; }
    const std::optional<QString> &meetingId() const { return meetingId_; }

    static QString statusName(LiveActivityStatus status);

private:
    QCoro::Task<void> loadStateIfNeeded();
    QCoro::Task<void> hydrateCachedSessionIfNeeded();
    void persistState();
    void clearState();
    QCoro::Task<void> endTrackedActivity(int retryCount);
    QCoro::Task<void> statusChange(QString meetingId, LiveActivityStatus status, qint64 atEpochMs, qint64 totalPausedMs);

    std::shared_ptr<LiveActivitySessionPort> port_;
    std::optional<QString> meetingId_;
    std::optional<QString> activityId_;
    bool loaded_ = false;
    std::optional<Json> cachedSnapshot_;
};
