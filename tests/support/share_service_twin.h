/*
 * Supplies the share service and its one-time upload with scripted neighbours, one twin for each.
 * A script converts implicitly into what the service takes, and that conversion copies it into a
 * new twin. The share script contains the upload script, so one object sets up both sides.
 * Questions with a natural empty answer fall back to it, while the others call their function
 * directly and throw when it is unset.
 */
#pragma once

// The share service's and its one-time upload's App, scripted: each answer a test sets, with the
// old member names; an unset one answers as the missing hook did (none, false, nothing done, and a
// call that must have an answer fails).
#include "features/sharing/session_share_sync_service.h"
#include "features/sharing/share_service.h"

#include <functional>
#include <memory>

struct SessionShareSyncTwin final : SessionShareSyncService::Sources {
    using Json = nlohmann::ordered_json;
    struct Script {
        std::function<QString()> currentUid;
        std::function<QCoro::Task<std::optional<Json>>(std::optional<qint64> localId, std::optional<QString> cloudId)> fullSession;
        std::function<QCoro::Task<std::optional<Json>>(qint64 localId)> localSession;
        std::function<bool(QString cloudId)> isRecordingHere;
        std::function<QCoro::Task<std::optional<QString>>(QString cloudId, std::optional<qint64> localId)> chatText;
        std::function<QCoro::Task<std::vector<Json>>(QString cloudId, std::optional<qint64> localId)> structuredChat;
        std::function<firebase::Firestore *()> regionalDatabase;
        // Each conversion makes a separate twin from a copy, so later changes to this script do
        // not reach a twin already made.
        operator std::shared_ptr<SessionShareSyncService::Sources>() const { return std::make_shared<SessionShareSyncTwin>(*this); }
    };
    explicit SessionShareSyncTwin(Script script) : s(std::move(script)) {}

    QString currentUid() const override { return s.currentUid ? s.currentUid() : QString(); }
    QCoro::Task<std::optional<Json>> fullSession(std::optional<qint64> localId, std::optional<QString> cloudId) override {
        // No fallback here: calling an empty std::function throws std::bad_function_call. As this
        // method is not a coroutine, the error comes from the call itself, before there is a task
        // to await.
        return s.fullSession(localId, std::move(cloudId));
    }
    QCoro::Task<std::optional<Json>> localSession(qint64 localId) override {
        // Unset, this reads as a session with no local row.
        if (!s.localSession) co_return std::nullopt;
        co_return co_await s.localSession(localId);
    }
    // Without a function, no session counts as being recorded here.
    bool isRecordingHere(const QString &cloudId) const override { return s.isRecordingHere && s.isRecordingHere(cloudId); }
    QCoro::Task<std::optional<QString>> chatText(QString cloudId, std::optional<qint64> localId) override {
        // Like fullSession, the chat reads need their function set.
        return s.chatText(std::move(cloudId), localId);
    }
    QCoro::Task<std::vector<Json>> structuredChat(QString cloudId, std::optional<qint64> localId) override {
        return s.structuredChat(std::move(cloudId), localId);
    }
    firebase::Firestore *regionalDatabase() override { return s.regionalDatabase ? s.regionalDatabase() : nullptr; }

    Script s;
};

struct ShareServiceTwin final : ShareService::Sources {
    using Json = nlohmann::ordered_json;
    struct Script {
        std::function<QString()> currentUid;
        std::function<firebase::Firestore *()> database;
        std::function<QCoro::Task<firebase::Map>(QString name, firebase::Map data)> call;
        std::function<std::optional<Json>(QString uid, QString targetId)> ownedSession;
        std::function<QCoro::Task<std::optional<Json>>(Json row)> fullSession;
        std::function<QCoro::Task<ShareValidationResult>(Json session, QString uid)> validate;
        std::function<bool()> cloudSyncOn;
        std::function<std::optional<QString>(QString uid, QString targetId)> ownTopicCloudId;
        std::function<bool()> isOrgAccount;
        // The one-time upload; without its full session no upload is offered.
        SessionShareSyncTwin::Script upload;
        std::function<void()> reloadSessions;
        // A test that sets no hosts gets the deployed ones.
        ShareHosts hosts = ShareHosts::deployed();
        operator ShareService::Environment() const {
            // The upload script goes out twice: inside the copied script, where offersUpload looks
            // at it, and as the environment's own upload field. Both come from the same script at
            // the moment of conversion.
            return ShareService::Environment{std::make_shared<ShareServiceTwin>(*this), upload, hosts};
        }
    };
    explicit ShareServiceTwin(Script script) : s(std::move(script)) {}

    QString currentUid() const override { return s.currentUid ? s.currentUid() : QString(); }
    firebase::Firestore *database() override { return s.database ? s.database() : nullptr; }
    // The cloud call, fullSession and validate have no fallback, so a test that reaches them must
    // script them.
    QCoro::Task<firebase::Map> call(QString name, firebase::Map data) override { return s.call(std::move(name), std::move(data)); }
    std::optional<Json> ownedSession(const QString &uid, const QString &targetId) const override {
        // An unset lookup answers like a target the user does not own.
        return s.ownedSession ? s.ownedSession(uid, targetId) : std::nullopt;
    }
    QCoro::Task<std::optional<Json>> fullSession(Json row) override { return s.fullSession(std::move(row)); }
    QCoro::Task<ShareValidationResult> validate(Json session, QString uid) override { return s.validate(std::move(session), std::move(uid)); }
    bool cloudSyncOn() const override { return s.cloudSyncOn && s.cloudSyncOn(); }
    std::optional<QString> ownTopicCloudId(const QString &uid, const QString &targetId) const override {
        return s.ownTopicCloudId ? s.ownTopicCloudId(uid, targetId) : std::nullopt;
    }
    bool isOrgAccount() const override { return s.isOrgAccount && s.isOrgAccount(); }
    // Only fullSession decides this. An upload script with just chatText set offers no upload.
    bool offersUpload() const override { return bool(s.upload.fullSession); }
    void reloadSessions() override {
        if (s.reloadSessions) s.reloadSessions();
    }

    Script s;
};
