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

    // What the platform offers: whether push messaging exists, its `platform` field and the
    // messaging client's token refreshes.
    class Platform {
    public:
        virtual ~Platform() = default;
        virtual bool supported() = 0;
        virtual QString platform() = 0;
        // Connects `refreshed` to the messaging client's token refreshes (an empty connection where
        // the client refreshes none).
        virtual QMetaObject::Connection watchTokens(QObject *context, std::function<void(QString token)> refreshed) = 0;
    };
    // The token documents: writes users/{uid}/fcmTokens/{id} with merge, and deletes such a document.
    class TokenStore {
    public:
        virtual ~TokenStore() = default;
        virtual QCoro::Task<void> writeToken(QString uid, QString id, firebase::Map fields) = 0;
        virtual QCoro::Task<void> deleteToken(QString uid, QString id) = 0;
    };
    struct Ports {
        std::shared_ptr<Platform> platform;
        std::shared_ptr<TokenStore> store;
    };

    // Refuses a missing platform or token store.
    explicit FcmTokenService(Ports ports, QObject *parent = nullptr);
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
    bool supported() const { return platform_->supported(); }
    QCoro::Task<void> trackedWrite(QString uid, QString token);
    QCoro::Task<void> writeToken(QString uid, QString token, QString appVersion);
    QString deviceId();

    std::shared_ptr<Platform> platform_;
    std::shared_ptr<TokenStore> store_;
    QMetaObject::Connection refresh_;
    std::optional<QString> currentUid_;
    std::optional<QString> lastPersistedUid_;
    std::optional<QString> deviceId_;
    std::vector<std::shared_ptr<AsyncEvent>> inFlight_;
    bool suspended_ = false;
    std::optional<QString> resumeUid_;
};
