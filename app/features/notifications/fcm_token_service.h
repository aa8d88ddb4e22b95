#pragma once

#include <QObject>
#include <QString>

#include <firebase/value.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>
#include "runtime/user_data_resettable.h"

class AsyncEvent;

// This device's push token in the signed-in user's cloud tree (users/{uid}/fcmTokens/{deviceId}).
// Registration, the reminders channel and the token's deletion stay inert where the platform probe
// answers false, as on this desktop build; the bookkeeping around them (the refresh subscription,
// the token writes in flight, the suspension around an account deletion, the per-account reset)
// is live.
class FcmTokenService : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    static constexpr const char *kDeviceIdKey = "fcm_device_id";

    struct Environment {
        std::function<bool()> supported;       // push messaging on this platform (false on the desktop)
        std::function<QString()> platform;     // the `platform` field ("unknown" on the desktop)
        // Connects `refreshed` to the messaging client's token refreshes.
        std::function<QMetaObject::Connection(QObject *context, std::function<void(QString token)> refreshed)> watchTokens;
        // Writes users/{uid}/fcmTokens/{id} with merge, and deletes such a document.
        std::function<QCoro::Task<void>(QString uid, QString id, firebase::Map fields)> writeToken;
        std::function<QCoro::Task<void>(QString uid, QString id)> deleteToken;
    };

    explicit FcmTokenService(QObject *parent = nullptr) : FcmTokenService(Environment{}, parent) { }
    explicit FcmTokenService(Environment environment, QObject *parent = nullptr);
    ~FcmTokenService() override;

    // The start hook: subscribes to token refreshes once.
    void start();

    QCoro::Task<void> resetUserData() override;
    virtual QCoro::Task<void> registerForUid(QString uid, QString appVersion);
    virtual QCoro::Task<void> setChannelEnabled(QString uid, bool enabled);
    QCoro::Task<void> deleteCurrentDeviceToken();

    // Stops token writes for an account deletion and waits for the writes already running.
    QCoro::Task<void> suspendAndDrainForAccountDeletion(QString uid);
    QCoro::Task<void> resumeAfterAccountDeletionAbort();

    // The refresh path: a new token from the messaging client.
    void handleTokenRefresh(const QString &token);
    // Registration's effect where push is supported (tests of the refresh path start from it).
    void setCurrentUserForTesting(const QString &uid) { currentUid_ = uid; }

    bool isSuspended() const { return suspended_; }
    int writesInFlight() const { return int(inFlight_.size()); }
    // The legacy document id of a token: its SHA-256 as 64 lowercase hex digits.
    static QString legacyDigest(const QString &token);

private:
    bool supported() const { return env_.supported && env_.supported(); }
    QCoro::Task<void> trackedWrite(QString uid, QString token);
    QCoro::Task<void> writeToken(QString uid, QString token, QString appVersion);
    QString deviceId();

    Environment env_;
    QMetaObject::Connection refresh_;
    std::optional<QString> currentUid_;
    std::optional<QString> lastPersistedUid_;
    std::optional<QString> deviceId_;
    std::vector<std::shared_ptr<AsyncEvent>> inFlight_;
    bool suspended_ = false;
    std::optional<QString> resumeUid_;
};
