#pragma once

// One live session per user across devices: the markers on the user document, whether the session
// behind a marker is live or stale, and the watch that follows a session running elsewhere.
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "firebase/firestore.h"
#include "runtime/registered_service.h"
#include "runtime/user_data_resettable.h"
#include "features/live_session/live_session_port.h"
#include "features/history/ports.h"
#include "features/live_session/session_tracker.h"

class ClockTimer;

// What a start check found on the user document.
struct ActiveSessionCheck {
    QString sessionId;
    QString deviceType;  // "Unknown Device" when the marker has none
    std::optional<QString> deviceId;
    bool isStale = false;
    std::optional<QDateTime> lastHeartbeat;
};

// Reads and clears the markers and judges the session behind one.
class FirestoreActiveSessionRepository {
public:
    static constexpr std::chrono::seconds kReadLimit{5};
    static constexpr qint64 kStaleAfterSeconds = 90;
    static constexpr qint64 kYoungMarkerSeconds = 30;

    explicit FirestoreActiveSessionRepository(std::shared_ptr<SessionHistoryAccount> account);

    QCoro::Task<std::optional<ActiveSessionCheck>> checkForActiveSession(QString uid);
    QCoro::Task<std::optional<ActiveSessionCheck>> checkForStartLock(QString uid);
    QCoro::Task<void> clearStaleSession(QString uid);
    firebase::ListenerRegistration watchUserDocument(const QString &uid, firebase::DocumentSnapshotCallback onNext,
                                                     firebase::ListenerErrorCallback onError);
    firebase::ListenerRegistration watchSession(const QString &uid, const QString &sessionId,
                                                firebase::DocumentSnapshotCallback onNext,
                                                firebase::ListenerErrorCallback onError);

    // A server read limited to 5 s, then the cache; none when both fail.
    static QCoro::Task<std::optional<firebase::DocumentSnapshot>> getWithTimeout(firebase::DocumentReference document);

private:
    QCoro::Task<std::optional<ActiveSessionCheck>> checkSessionFreshness(QString uid, QString sessionId, QString deviceType,
                                                                          std::optional<QDateTime> markedAt,
                                                                          std::optional<QString> deviceId,
                                                                          bool clearMissingFollowMark);
    firebase::Firestore *database() const;
    std::shared_ptr<SessionHistoryAccount> account_;
};

// What the guard follows and tells the user besides its ports: the changes of the cloud-sync switch
// and of the signed-in user's token, and its warning toast.
class ActiveSessionSurroundings {
public:
    virtual ~ActiveSessionSurroundings() = default;
    // Calls `changed` on every change of the cloud-sync switch (an empty connection when there is
    // no switch to follow).
    virtual QMetaObject::Connection watchCloudSync(QObject *context, std::function<void()> changed) = 0;
    // Calls `changed` on every change of the signed-in user's token (empty without an account).
    virtual QMetaObject::Connection watchIdToken(QObject *context, std::function<void()> changed) = 0;
    virtual void showWarningToast(QString title, QString description) = 0;
};

class ActiveSessionController : public QObject, public RegisteredService, public UserDataResettable {
    Q_OBJECT
    Q_PROPERTY(QString activeSessionId READ activeSessionIdText NOTIFY stateChanged)
    Q_PROPERTY(bool isRemoteSession READ isRemoteSession NOTIFY stateChanged)
    Q_PROPERTY(QString activeSessionDeviceType READ activeSessionDeviceTypeText NOTIFY stateChanged)
    Q_PROPERTY(bool isSessionStale READ isSessionStale NOTIFY stateChanged)
public:
    // What the guard reaches in neighbouring services. `surroundings` is required: a guard made
    // without it is refused (std::invalid_argument).
    struct Environment {
        std::shared_ptr<SessionHistoryAccount> account;
        std::shared_ptr<SessionHistoryCloudSyncSwitch> cloudSync;
        std::shared_ptr<SessionDeviceIdentity> device;
        std::shared_ptr<LiveSessionPort> liveSession;
        std::shared_ptr<ActiveSessionSurroundings> surroundings;
    };

    static constexpr std::chrono::seconds kHeartbeatInterval{15};
    static constexpr std::chrono::seconds kVerifyRetryDelay{2};

    explicit ActiveSessionController(Environment environment, QObject *parent = nullptr);
    ~ActiveSessionController() override;

    void onInit() override;
    void onClose() override;
    void onRegionalServiceReady();
    QCoro::Task<std::optional<ActiveSessionCheck>> checkForActiveSession();
    // Whether a marker's device is this one (false when either id is unknown).
    bool isThisDevice(const ActiveSessionCheck &check) const;
    QCoro::Task<std::optional<ActiveSessionCheck>> checkForStartLock();
    QCoro::Task<void> forceClearActiveSession();
    QCoro::Task<void> resetUserData() override;

    const std::optional<QString> &activeSessionId() const { return activeSessionId_; }
    QString activeSessionIdText() const { return activeSessionId_.value_or(QString()); }
    bool isRemoteSession() const { return isRemoteSession_; }
    const std::optional<QString> &activeSessionDeviceType() const { return deviceType_; }
    QString activeSessionDeviceTypeText() const { return deviceType_.value_or(QString()); }
    const std::optional<QString> &activeSessionDeviceId() const { return deviceId_; }
    bool isSessionStale() const { return isSessionStale_; }
    const std::optional<QDateTime> &lastHeartbeat() const { return lastHeartbeat_; }
    bool isMonitoring() const { return userSubscription_.isActive(); }
    bool isFollowingSession() const { return sessionSubscription_.isActive(); }

    FirestoreActiveSessionRepository &repository() { return *repository_; }

signals:
    void stateChanged();

private:
    QString uid() const;
    bool cloudSyncOn() const;
    void resetObservables();
    void startMonitoring();
    void stopMonitoring();
    void handleUserDocumentUpdate(const firebase::DocumentSnapshot &snapshot);
    void classify();
    void subscribeToActiveSession(const QString &sessionId);
    void handleSessionSnapshot(const QString &sessionId, const firebase::DocumentSnapshot &snapshot);
    void startHeartbeatTimer();
    void stopHeartbeatTimer();
    void checkHeartbeat();
    QCoro::Task<void> clearStaleSession();
    QCoro::Task<void> verifyIfSessionIsStillActive(QString sessionId);
    QCoro::Task<void> verifyActiveSession();
    void applyVerifiedSessionState(const ActiveSessionCheck &result);
    void handleMonitoringError(const firebase::FirestoreException &error);

    Environment env_;
    // Shared so that a check in flight keeps it alive when the controller goes.
    std::shared_ptr<FirestoreActiveSessionRepository> repository_;
    std::optional<QString> activeSessionId_;
    bool isRemoteSession_ = false;
    std::optional<QString> deviceType_;
    std::optional<QString> deviceId_;
    bool isSessionStale_ = false;
    std::optional<QDateTime> lastHeartbeat_;
    bool awaitingFirstUpdate_ = true;
    bool verifyRetryAvailable_ = true;
    firebase::ListenerRegistration userSubscription_;
    firebase::ListenerRegistration sessionSubscription_;
    ClockTimer *heartbeatTimer_ = nullptr;
    QMetaObject::Connection syncWatch_;
    QMetaObject::Connection tokenWatch_;
    bool lastSyncOn_ = false;
};
