#include "features/periphery/prompt_throttle.h"

#include "runtime/clock.h"
#include "runtime/task_helpers.h"
#include "runtime/logger.h"
#include "features/periphery/modal_prompt_host.h"

#include <firebase/firestore.h>

bool PromptThrottle::tryMark() {
    const QDateTime now = Clock::instance().now();
    if (lastMarkedAt_ && lastMarkedAt_->msecsTo(now) < qint64(kInterval.count()) * 1000) return false;
    lastMarkedAt_ = now;
    return true;
}

PromptGateBase::PromptGateBase(QObject *owner, PromptEnvironment &environment, PromptThrottle &throttle,
                               bool usesPromptHost, QString logName, QString serviceName)
    : owner_(owner),
      environment_(environment),
      throttle_(throttle),
      logName_(std::move(logName)),
      serviceName_(std::move(serviceName)) {
    environment_.fillMissingFromDefaults();
    if (usesPromptHost)
        canShow_ = [] { return ModalPromptHost::instance().hasView(); };
    else
        canShow_ = [] { return true; };
}

bool PromptGateBase::isCurrentAccount(const std::optional<QString> &uid) const {
    const auto now = environment_.currentUserUid();
    return now && now == uid;
}

bool PromptGateBase::mayShowNow() {
    // Without a view to show it in, nothing is skipped for what covers the screen.
    if (!canShow_()) return false;
    if (environment_.blockingOverlayVisible()) {
        logger().i(serviceName_ + QStringLiteral(": skipping prompt — blocking dialog/sheet open"));
        return false;
    }
    return throttle_.tryMark();
}

void PromptGateBase::followAccount(std::function<void(std::optional<QString> uid)> changed) {
    if (following_) return;
    following_ = true;
    authSubscription_ = environment_.subscribeAuthChanges(owner_, std::move(changed));
}

void PromptGateBase::stopFollowing() { QObject::disconnect(authSubscription_); }

void PromptGateBase::logCacheReadFailure(const QString &logName, const std::exception &e) {
    logger().w(logName + QStringLiteral(" cache read failed; confirming against server"), exceptionText(e));
}

void PromptGateBase::logServerReadFailure(const QString &logName, const std::exception &e) {
    logger().w(logName + QStringLiteral(" server confirmation failed; suppressing prompt"), exceptionText(e));
}

std::optional<QDateTime> promptTimestamp(const firebase::Map &map, const QString &key) {
    const firebase::Value *v = map.find(key);
    if (!v) return std::nullopt;
    const auto ts = v->toTimestamp();
    if (!ts || v->type() != firebase::ValueType::Timestamp) return std::nullopt;
    return ts->toDateTime();
}

namespace {

std::optional<QString> currentUid(PromptCloud *cloud) { return cloud ? cloud->currentUid() : std::nullopt; }

std::optional<QString> readyUid(PromptCloud *cloud) {
    const auto uid = currentUid(cloud);
    if (!uid || !cloud->databaseReadyFor(*uid)) return std::nullopt;
    return uid;
}

QCoro::Task<int> defaultSessionCount(PromptAppSources *app) {
    if (!app || !app->sessionCount()) co_return 0;
    // The count is read once the database is open, or after two seconds at the latest.
    const QDateTime deadline = Clock::instance().now().addSecs(2);
    while (app->sessionCount() && !app->sessionHistoryReady() && Clock::instance().now() < deadline)
        co_await Clock::instance().sleep(std::chrono::milliseconds(100));
    co_return app->sessionCount().value_or(0);
}

QCoro::Task<firebase::DocumentSnapshot> readDocument(firebase::DocumentReference doc, firebase::Source source) {
    co_return co_await doc.get(source);
}

QCoro::Task<std::optional<firebase::Map>> defaultReadProfile(PromptCloud *cloud, bool forceServer) {
    const auto uid = readyUid(cloud);
    if (!uid) co_return std::nullopt;
    const firebase::DocumentReference doc = cloud->database().collection(QStringLiteral("users")).doc(*uid);
    if (forceServer) {
        QCoro::Task<firebase::DocumentSnapshot> read = readDocument(doc, firebase::Source::Server);
        const firebase::DocumentSnapshot snapshot = co_await std::move(read);
        co_return snapshot.data();
    }
    try {
        QCoro::Task<firebase::DocumentSnapshot> cached =
            withTimeout(readDocument(doc, firebase::Source::Cache), std::chrono::seconds(2));
        const firebase::DocumentSnapshot snapshot = co_await std::move(cached);
        if (snapshot.exists()) co_return snapshot.data();
    } catch (...) {
    }
    try {
        QCoro::Task<firebase::DocumentSnapshot> read = readDocument(doc, firebase::Source::Default);
        const firebase::DocumentSnapshot snapshot = co_await std::move(read);
        co_return snapshot.data();
    } catch (...) {
        co_return std::nullopt;
    }
}

void defaultTelemetry(const QString &feature, const QString &event, const QVariantMap &payload) {
    std::map<QString, CrashLogAttribute> attributes;
    attributes.emplace(QStringLiteral("feature"), CrashLogAttribute(feature));
    for (auto it = payload.cbegin(); it != payload.cend(); ++it)
        attributes.emplace(it.key(), CrashLogAttribute(it.value().toString()));
    RealSentryLogSink().info(event, attributes);
}

}  // namespace

PromptEnvironment PromptEnvironment::defaults(PromptAppSources *app, PromptCloud *cloud) {
    PromptEnvironment e;
    e.app = app;
    e.cloud = cloud;
    // Something already covers the screen: a prompt of the prompt host, a dialog or sheet of the
    // window, or a running import.
    e.blockingOverlayVisible = [app] {
        if (ModalPromptHost::instance().isOpen() || ModalPromptHost::windowShowsModalPopup()) return true;
        return app && app->importRunning();
    };
    e.sessionCount = [app] { return defaultSessionCount(app); };
    e.currentUserUid = [cloud] { return currentUid(cloud); };
    e.readyFirestoreUid = [cloud] { return readyUid(cloud); };
    e.readProfile = [cloud](bool forceServer) { return defaultReadProfile(cloud, forceServer); };
    e.telemetry = defaultTelemetry;
    e.subscribeAuthChanges = [cloud](QObject *context, std::function<void(std::optional<QString>)> listener) {
        if (!cloud || !context) return QMetaObject::Connection();
        return cloud->followAccount(context, std::move(listener));
    };
    return e;
}

void PromptEnvironment::fillMissingFromDefaults() {
    const PromptEnvironment fallback = defaults(app, cloud);
    if (!blockingOverlayVisible) blockingOverlayVisible = fallback.blockingOverlayVisible;
    if (!sessionCount) sessionCount = fallback.sessionCount;
    if (!currentUserUid) currentUserUid = fallback.currentUserUid;
    if (!readyFirestoreUid) readyFirestoreUid = fallback.readyFirestoreUid;
    if (!readProfile) readProfile = fallback.readProfile;
    if (!telemetry) telemetry = fallback.telemetry;
    if (!subscribeAuthChanges) subscribeAuthChanges = fallback.subscribeAuthChanges;
}

QCoro::Task<void> mergeIntoProfile(firebase::Firestore &database, const QString &uid, const QString &field, firebase::Map map) {
    firebase::DocumentReference doc = database.collection(QString::fromUtf8("users")).doc(uid);
    firebase::Map fields;
    fields.set(field, firebase::Value(std::move(map)));
    return doc.set(std::move(fields), firebase::SetOptions::mergeAll());
}
