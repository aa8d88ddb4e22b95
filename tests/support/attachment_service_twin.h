/*
 * Lets a test stand in for the attachment service's parts, account surroundings, topic lookups and
 * photo cloud by filling in one struct of functions. Converting that struct builds two objects:
 * one answers the first three ports, the other answers for the cloud. A call looks at its function
 * at that moment and falls back to a default if it is empty, so the twins remember nothing between
 * calls. State that several answers share has to live in what the test's functions capture.
 */
#pragma once

// The attachment service's ports, scripted with the old member names: each answer a test sets;
// an unset one answers as a missing neighbour did (no part, no user, no device id, "Mac", the
// clock's time, sync on and never changing, no topic, no regional database and no session rows).
// The script converts to the service's environment.
#include "features/attachments/attachment_service.h"
#include "features/attachments/session_photo_cloud.h"
#include "runtime/clock.h"

#include <functional>
#include <memory>

struct AttachmentServiceTwin final : AttachmentService::Parts, AttachmentService::Surroundings, AttachmentService::Topics {
    struct Script {
        std::function<QString()> currentUid;
        std::function<QCoro::Task<QString>()> deviceId;
        std::function<QCoro::Task<QString>()> originDeviceName;
        // The twin does not own what these functions return, and it asks again on each call. A
        // test can build the environment first and fill in a captured pointer later, but the
        // object must outlive its use.
        std::function<AttachmentRunState *()> runState;
        std::function<AttachmentStore *()> store;
        std::function<AttachmentSync *()> sync;
        std::function<AttachmentIndexingQueue *()> indexing;
        std::function<AttachmentStaging *()> staging;
        std::function<AttachmentEmbeddingQueue *()> embedding;
        std::function<qint64()> nowMs;
        struct Topics {
            std::function<bool(const QString &uid, const QString &topicParentId)> topicExists;
            std::function<QCoro::Task<std::optional<QString>>(QString sessionId)> parentIdForSession;
            std::function<std::optional<QString>()> liveSessionParentId;
        } topics;
        std::function<bool()> effectiveSync;
        std::function<QMetaObject::Connection(QObject *context, std::function<void()> changed)> observeSync;
        // The session photos' cloud proof and the session rows it makes.
        std::function<firebase::Firestore *(const QString &uid)> regionalDatabase;
        // Both `fenced` and `onlineCurrent` are passed on uncalled, so the test's function chooses
        // when to evaluate them, for example before and after a wait.
        std::function<QCoro::Task<std::optional<SessionPhotoCloud::OwnedRow>>(std::function<bool()> fenced, QString sessionId,
                                                                              std::function<bool()> onlineCurrent, QString uid,
                                                                              firebase::Map data)>
            ensureOwnedSession;
        std::function<QCoro::Task<void>(qint64 localId, QString sessionId, std::function<bool()> onlineCurrent, QString uid)>
            removePreparedSession;
        // Only declared here, because the body makes a SessionPhotoCloudTwin, which is defined
        // further down and itself holds a Script.
        operator AttachmentService::Environment() const;
    };
    explicit AttachmentServiceTwin(Script script) : s(std::move(script)) {}

    AttachmentRunState *runState() const override { return s.runState ? s.runState() : nullptr; }
    AttachmentStore *store() const override { return s.store ? s.store() : nullptr; }
    AttachmentSync *sync() const override { return s.sync ? s.sync() : nullptr; }
    AttachmentIndexingQueue *indexing() const override { return s.indexing ? s.indexing() : nullptr; }
    AttachmentStaging *staging() const override { return s.staging ? s.staging() : nullptr; }
    AttachmentEmbeddingQueue *embedding() const override { return s.embedding ? s.embedding() : nullptr; }

    QString currentUid() const override { return s.currentUid ? s.currentUid() : QString(); }
    QCoro::Task<QString> deviceId() override {
        // Being a coroutine, this gives even the default as a finished task, and an exception from
        // the test's function reaches the caller at its await.
        if (!s.deviceId) co_return QString();
        co_return co_await s.deviceId();
    }
    QCoro::Task<QString> originDeviceName() override {
        if (!s.originDeviceName) co_return QStringLiteral("Mac");
        co_return co_await s.originDeviceName();
    }
    qint64 nowMs() const override { return s.nowMs ? s.nowMs() : Clock::instance().now().toMSecsSinceEpoch(); }
    // The negation makes an unset function mean on. A test that wants sync off must set one
    // returning false, which gives false || false.
    bool effectiveSync() const override { return !s.effectiveSync || s.effectiveSync(); }
    QMetaObject::Connection observeSync(QObject *context, std::function<void()> changed) override {
        // A default Connection is invalid and tests as false; the callback is dropped, so no
        // change is reported.
        return s.observeSync ? s.observeSync(context, std::move(changed)) : QMetaObject::Connection();
    }

    bool topicExists(const QString &uid, const QString &topicParentId) const override {
        return s.topics.topicExists && s.topics.topicExists(uid, topicParentId);
    }
    QCoro::Task<std::optional<QString>> parentIdForSession(QString sessionId) override {
        if (!s.topics.parentIdForSession) co_return std::nullopt;
        co_return co_await s.topics.parentIdForSession(std::move(sessionId));
    }
    std::optional<QString> liveSessionParentId() const override {
        return s.topics.liveSessionParentId ? s.topics.liveSessionParentId() : std::nullopt;
    }

    Script s;
};

struct SessionPhotoCloudTwin final : SessionPhotoCloud {
    explicit SessionPhotoCloudTwin(AttachmentServiceTwin::Script script) : s(std::move(script)) {}
    firebase::Firestore *regionalDatabase(const QString &uid) override { return s.regionalDatabase ? s.regionalDatabase(uid) : nullptr; }
    // Whether the function is set is itself the answer here, so a test turns row making on just by
    // scripting ensureOwnedSession.
    bool makesSessionRows() const override { return bool(s.ensureOwnedSession); }
    QCoro::Task<std::optional<OwnedRow>> ensureOwnedSession(std::function<bool()> fenced, QString sessionId, std::function<bool()> onlineCurrent,
                                                            QString uid, firebase::Map data) override {
        // There is no fallback: calling an empty std::function throws std::bad_function_call, so
        // makesSessionRows has to be true before this is called. The test's task is returned as it
        // is, without a wrapping coroutine.
        return s.ensureOwnedSession(std::move(fenced), std::move(sessionId), std::move(onlineCurrent), std::move(uid), std::move(data));
    }
    QCoro::Task<void> removePreparedSession(qint64 localId, QString sessionId, std::function<bool()> onlineCurrent, QString uid) override {
        if (!s.removePreparedSession) co_return;
        co_await s.removePreparedSession(localId, std::move(sessionId), std::move(onlineCurrent), std::move(uid));
    }

    AttachmentServiceTwin::Script s;
};

inline AttachmentServiceTwin::Script::operator AttachmentService::Environment() const {
    // One object fills the first three slots, so those ports share a single script copy, while the
    // cloud twin gets a second. Changing the Script after the conversion reaches neither, and a
    // counter held by value in a mutable lambda would count separately in the two.
    auto twin = std::make_shared<AttachmentServiceTwin>(*this);
    return AttachmentService::Environment{twin, twin, twin, std::make_shared<SessionPhotoCloudTwin>(*this)};
}
