#include "features/notifications/fcm_token_service.h"

#include "runtime/async_event.h"
#include "runtime/logger.h"
#include "runtime/preferences_store.h"
#include "runtime/task_helpers.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QUuid>

#include <algorithm>
#include <stdexcept>

FcmTokenService::FcmTokenService(Ports ports, QObject *parent)
    : QObject(parent), platform_(std::move(ports.platform)), store_(std::move(ports.store)) {
    if (!platform_) throw std::invalid_argument("FcmTokenService needs its platform");
    if (!store_) throw std::invalid_argument("FcmTokenService needs its token store");
}

FcmTokenService::~FcmTokenService() { QObject::disconnect(refresh_); }

void FcmTokenService::start() {
    if (refresh_) return;
    refresh_ = platform_->watchTokens(this, [this](QString token) { handleTokenRefresh(token); });
}

QString FcmTokenService::legacyDigest(const QString &token) {
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

void FcmTokenService::handleTokenRefresh(const QString &token) {
    if (suspended_ || !currentUid_ || token.isEmpty()) return;
    fireAndForget(trackedWrite(*currentUid_, token), QStringLiteral("Failed to persist refreshed FCM token"), FailureLogLevel::Warning);
}

QCoro::Task<void> FcmTokenService::trackedWrite(QString uid, QString token) {
    if (suspended_) co_return;
    QPointer<FcmTokenService> self(this);
    auto done = std::make_shared<AsyncEvent>();
    inFlight_.push_back(done);
    std::exception_ptr failure;
    try {
        QCoro::Task<void> writing = writeToken(uid, token, QString());
        co_await std::move(writing);
    } catch (...) {
        failure = std::current_exception();
    }
    done->set();
    if (self) std::erase(inFlight_, done);
    if (failure) std::rethrow_exception(failure);
}

QString FcmTokenService::deviceId() {
    if (deviceId_) return *deviceId_;
    PreferencesStore &prefs = PreferencesStore::instance();
    QString id = prefs.getString(QString::fromLatin1(kDeviceIdKey)).value_or(QString());
    if (id.isEmpty()) {
        id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        prefs.setString(QString::fromLatin1(kDeviceIdKey), id);
    }
    deviceId_ = id;
    return id;
}

QCoro::Task<void> FcmTokenService::writeToken(QString uid, QString token, QString appVersion) {
    lastPersistedUid_ = uid;
    const QString id = deviceId();
    firebase::Map fields{{QStringLiteral("token"), firebase::Value(token)},
                         {QStringLiteral("platform"), firebase::Value(platform_->platform())},
                         {QStringLiteral("lastSeenAt"), firebase::FieldValue::serverTimestamp()},
                         {QStringLiteral("createdAt"), firebase::FieldValue::serverTimestamp()}};
    if (!appVersion.isEmpty()) fields.set(QStringLiteral("appVersion"), firebase::Value(appVersion));
    QCoro::Task<void> writing = store_->writeToken(uid, id, std::move(fields));
    co_await std::move(writing);
    const QString digest = legacyDigest(token);
    if (digest == id) co_return;
    try {
        QCoro::Task<void> deleting = store_->deleteToken(uid, digest);
        co_await std::move(deleting);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Failed to delete legacy FCM token doc"), e);
    }
}

QCoro::Task<void> FcmTokenService::registerForUid(QString uid, QString appVersion) {
    Q_UNUSED(uid);
    Q_UNUSED(appVersion);
    // No push messaging on this platform: nothing is registered.
    if (!supported() || suspended_) co_return;
    co_return;
}

QCoro::Task<void> FcmTokenService::setChannelEnabled(QString uid, bool enabled) {
    Q_UNUSED(uid);
    Q_UNUSED(enabled);
    co_return;
}

QCoro::Task<void> FcmTokenService::deleteCurrentDeviceToken() {
    if (!supported()) co_return;
    co_return;
}

QCoro::Task<void> FcmTokenService::suspendAndDrainForAccountDeletion(QString uid) {
    QPointer<FcmTokenService> self(this);
    suspended_ = true;
    resumeUid_ = uid;
    currentUid_.reset();
    const std::vector<std::shared_ptr<AsyncEvent>> running = inFlight_;
    for (const std::shared_ptr<AsyncEvent> &write : running) {
        co_await *write;
        if (!self) co_return;
    }
    QCoro::Task<void> deleting = deleteCurrentDeviceToken();
    co_await std::move(deleting);
}

QCoro::Task<void> FcmTokenService::resumeAfterAccountDeletionAbort() {
    suspended_ = false;
    const std::optional<QString> uid = resumeUid_;
    resumeUid_.reset();
    if (!uid) co_return;
    QCoro::Task<void> registering = registerForUid(*uid, QString());
    co_await std::move(registering);
}

QCoro::Task<void> FcmTokenService::resetUserData() {
    const std::optional<QString> uid = currentUid_ ? currentUid_ : lastPersistedUid_;
    currentUid_.reset();
    lastPersistedUid_.reset();
    if (uid) {
        QCoro::Task<void> deleting = deleteCurrentDeviceToken();
        co_await std::move(deleting);
    }
    suspended_ = false;
}
