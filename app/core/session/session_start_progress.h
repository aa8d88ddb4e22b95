#pragma once

// The progress of the one session start under way: every step timed, the slowest remembered, an
// in-flight marker kept in the preferences so that a start cut off by the end of the launch is
// reported on the next one, and every outcome reported as session health. Its listener shows a
// notice when a start of this computer's capture takes longer than 8 seconds.
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <typeinfo>

#include <qcoro/qcorotask.h>

class ClockTimer;
class SessionStartProgress;

enum class SessionStartCaptureKind { device, omi };

enum class SessionStartStep {
    preamble,
    sttInit,
    captureStart,
    reset,
    platformChannels,
    deviceSelect,
    pluginInit,
    micAvailability,
    permissionStatus,
    micPermissionRequest,
    systemPermission,
    nativeCaptureStart,
    captureWiring,
    transcriptionStart,
    persistence,
    calendarContext,
    transcriptWiring,
};

QString sessionStartStepWireName(SessionStartStep step);
std::optional<SessionStartStep> sessionStartStepFromWireName(const QString &name);
QString sessionStartCaptureKindName(SessionStartCaptureKind kind);
bool isCaptureStep(SessionStartStep step);

// Told when a start begins and ends; clear() removes whatever it shows.
class SessionStartListener {
public:
    virtual ~SessionStartListener() = default;
    virtual void onStartBegan(SessionStartCaptureKind kind) = 0;
    virtual void onStartEnded(bool success) = 0;
    virtual void clear() = 0;
};

// One start, from begin() to its settling; calls on an attempt that is settled or no longer the
// current one do nothing.
class SessionStartAttempt : public std::enable_shared_from_this<SessionStartAttempt> {
public:
    SessionStartAttempt(SessionStartProgress &progress, SessionStartCaptureKind kind, QDateTime now);

    void mark(SessionStartStep step);
    void succeed();
    // `errorKind`: the error's type name.
    void fail(const QString &errorKind);
    void fail(const std::exception &error);
    void cancel();

    // Run `call`, add its time to the plug-in calls (or the recovery waits) and give back its
    // result or rethrow its failure.
    template <typename T>
    QCoro::Task<T> measureCapturePluginCall(QCoro::Task<T> call) { return measure<T>(std::move(call), false); }
    template <typename T>
    QCoro::Task<T> measureCaptureRecoveryWait(QCoro::Task<T> call) { return measure<T>(std::move(call), true); }

    SessionStartCaptureKind captureKind() const { return kind_; }
    const QString &attemptId() const { return attemptId_; }
    SessionStartStep step() const { return step_; }
    std::optional<SessionStartStep> slowestStep() const { return slowestStep_; }
    qint64 slowestStepMs() const { return slowestStepMs_; }
    bool isSettled() const { return settled_; }
    std::optional<qint64> capturePluginMs() const { return capturePluginMs_; }
    qint64 captureRecoveryWaitMs() const { return captureRecoveryWaitMs_; }
    qint64 capturePostCallWiringMs() const { return capturePostCallWiringMs_; }
    QDateTime startedAt() const { return startedAt_; }
    QDateTime stepEnteredAt() const { return stepEnteredAt_; }

private:
    friend class SessionStartProgress;
    bool isCurrent() const;
    void completeStep(const QDateTime &now);
    void settle(const QString &outcome, const std::optional<QString> &errorKind);
    void addMeasured(QDateTime start, bool recoveryWait);

    template <typename T>
    QCoro::Task<T> measure(QCoro::Task<T> call, bool recoveryWait) {
        std::weak_ptr<SessionStartAttempt> weak = weak_from_this();
        const QDateTime start = nowTime();
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(call);
                if (auto self = weak.lock()) self->addMeasured(start, recoveryWait);
                co_return;
            } else {
                T value = co_await std::move(call);
                if (auto self = weak.lock()) self->addMeasured(start, recoveryWait);
                co_return value;
            }
        } catch (...) {
            if (auto self = weak.lock()) self->addMeasured(start, recoveryWait);
            throw;
        }
    }
    static QDateTime nowTime();

    SessionStartProgress &progress_;
    SessionStartCaptureKind kind_;
    QString attemptId_;
    QDateTime startedAt_;
    QDateTime stepEnteredAt_;
    SessionStartStep step_ = SessionStartStep::preamble;
    std::optional<SessionStartStep> slowestStep_;
    qint64 slowestStepMs_ = 0;
    bool settled_ = false;
    std::optional<qint64> capturePluginMs_;
    qint64 captureRecoveryWaitMs_ = 0;
    qint64 capturePostCallWiringMs_ = 0;
};

// Shows a persistent notice when a device start takes longer than 8 seconds, with first-time
// wording while no start has ever succeeded and no session is stored.
class SessionStartSlowNotice : public QObject, public SessionStartListener {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kDelay{8};
    static constexpr const char *kFirstSuccessKey = "session_start_first_success_done";

    SessionStartSlowNotice(std::function<bool()> hasPriorSessions, std::function<std::optional<QString>(bool firstStart)> show,
                           std::function<void(const QString &key)> dismiss = {}, QObject *parent = nullptr);
    ~SessionStartSlowNotice() override;

    void onStartBegan(SessionStartCaptureKind kind) override;
    void onStartEnded(bool success) override;
    void clear() override;

    std::optional<QString> shownKey() const { return shownKey_; }

private:
    void loadFirstStartDone();
    void loadHasPrior(quint64 generation);

    std::function<bool()> hasPriorSessions_;
    std::function<std::optional<QString>(bool)> show_;
    std::function<void(const QString &)> dismiss_;
    ClockTimer *timer_ = nullptr;
    std::optional<QString> shownKey_;
    std::optional<bool> firstStartDone_;
    std::optional<bool> hasPrior_;
    quint64 generation_ = 0;
};

class SessionStartProgress : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kInFlightKey = "session_start_in_flight";

    // The slow-start notice's two functions, as start-up hands them over.
    struct SlowNotice {
        std::function<bool()> hasPriorSessions;
        std::function<std::optional<QString>(bool firstStart)> showNotice;
    };

    static SessionStartProgress &instance();

    // Installs a SessionStartSlowNotice made of `notice` as the listener.
    void setListener(SlowNotice notice);
    void setListener(std::shared_ptr<SessionStartListener> listener);
    SessionStartListener *listener() const { return listener_.get(); }

    std::shared_ptr<SessionStartAttempt> begin(SessionStartCaptureKind kind);
    // The current attempt while it is in a capture step; none otherwise.
    std::shared_ptr<SessionStartAttempt> captureAttempt() const;
    void markCaptureStep(SessionStartStep step);
    // Reports the previous launch's unfinished start, at most once per process.
    void reportAbandonedFromPreviousLaunch();

    const QString &processId() const { return processId_; }
    // A fresh process: new id, no attempt, the previous marker unread (tests of a relaunch).
    void restartForTests();

private:
    friend class SessionStartAttempt;
    SessionStartProgress();
    void persist(const SessionStartAttempt &attempt);
    void clearCurrent(const SessionStartAttempt &attempt);
    void enqueue(const std::function<void()> &action);
    void notify(const std::function<void(SessionStartListener &)> &call);

    std::shared_ptr<SessionStartListener> listener_;
    QString processId_;
    std::weak_ptr<SessionStartAttempt> current_;
    std::optional<QString> previousMarker_;
    bool previousMarkerRead_ = false;
    bool abandonedReportRequested_ = false;
};
