#pragma once

// The webhook queue's sources, scripted with the old member names: each answer a test sets runs
// its function; one it leaves unset answers as a missing neighbour did (nobody signed in, no
// database, sync off, an upload that may go, no chat, no topic, no overview). The script converts
// to the service's sources.
#include "features/notifications/webhook_event_service.h"

#include <functional>
#include <memory>

struct WebhookEventSourcesTwin final : WebhookEventService::Sources {
    using Json = WebhookEventService::Json;
    using TopicTuple = WebhookEventService::TopicTuple;
    struct Script {
        std::function<QString()> currentUid;
        std::function<firebase::Firestore *()> database;
        std::function<bool()> cloudSyncEnabled;
        std::function<QCoro::Task<bool>(QString uid, std::optional<qint64> localId, QString cloudId)> mayUpload;
        std::function<QCoro::Task<Json>(std::optional<QString> cloudId, std::optional<qint64> localId)> structuredHistory;
        std::function<QCoro::Task<std::optional<QString>>(std::optional<QString> cloudId, std::optional<qint64> localId)> historyAsQa;
        std::function<QCoro::Task<std::optional<TopicTuple>>(Json cloudSession, Json localSession, QString uid)> exportTopicTuple;
        std::function<QCoro::Task<bool>(Json topicDocument, QString topicId, TopicTuple tuple, QString uid)> mayAttachTopicInsights;
        operator std::shared_ptr<WebhookEventService::Sources>() const { return std::make_shared<WebhookEventSourcesTwin>(*this); }
    };
    explicit WebhookEventSourcesTwin(Script script) : s(std::move(script)) {}

    QString currentUid() override { return s.currentUid ? s.currentUid() : QString(); }
    firebase::Firestore *database() override { return s.database ? s.database() : nullptr; }
    bool cloudSyncEnabled() override { return s.cloudSyncEnabled && s.cloudSyncEnabled(); }
    QCoro::Task<bool> mayUpload(QString uid, std::optional<qint64> localId, QString cloudId) override {
        if (!s.mayUpload) co_return true;
        co_return co_await s.mayUpload(std::move(uid), localId, std::move(cloudId));
    }
    QCoro::Task<Json> structuredHistory(std::optional<QString> cloudId, std::optional<qint64> localId) override {
        if (!s.structuredHistory) co_return Json::array();
        co_return co_await s.structuredHistory(std::move(cloudId), localId);
    }
    QCoro::Task<std::optional<QString>> historyAsQa(std::optional<QString> cloudId, std::optional<qint64> localId) override {
        if (!s.historyAsQa) co_return std::nullopt;
        co_return co_await s.historyAsQa(std::move(cloudId), localId);
    }
    QCoro::Task<std::optional<TopicTuple>> exportTopicTuple(Json cloudSession, Json localSession, QString uid) override {
        if (!s.exportTopicTuple) co_return std::nullopt;
        co_return co_await s.exportTopicTuple(std::move(cloudSession), std::move(localSession), std::move(uid));
    }
    QCoro::Task<bool> mayAttachTopicInsights(Json topicDocument, QString topicId, TopicTuple tuple, QString uid) override {
        if (!s.mayAttachTopicInsights) co_return false;
        co_return co_await s.mayAttachTopicInsights(std::move(topicDocument), std::move(topicId), std::move(tuple), std::move(uid));
    }

    Script s;
};
