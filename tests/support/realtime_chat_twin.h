#pragma once

// The cloud chat messages' and the realtime chat's sources, scripted with the old member names: each
// answer a test sets; an unset one answers as a missing neighbour did (no database, nothing
// uploaded, the uid not checked again; signed out, no active session, no device id, no notice).
#include "features/chat/chat_repository.h"
#include "features/chat/realtime_chat_service.h"

#include <functional>
#include <memory>

struct CloudChatTwin final : FirestoreChatRepository::Sources {
    struct Script {
        std::function<firebase::Firestore *()> database;
        std::function<QCoro::Task<bool>(QString uid, QString sessionId)> mayUpload;
        std::function<QString()> currentUid;
        operator std::shared_ptr<FirestoreChatRepository::Sources>() const { return std::make_shared<CloudChatTwin>(*this); }
    };
    explicit CloudChatTwin(Script script) : s(std::move(script)) {}

    firebase::Firestore *database() override { return s.database ? s.database() : nullptr; }
    QCoro::Task<bool> mayUpload(QString uid, QString sessionId) override {
        if (!s.mayUpload) co_return false;
        co_return co_await s.mayUpload(std::move(uid), std::move(sessionId));
    }
    std::optional<QString> currentUid() override { return s.currentUid ? std::optional<QString>(s.currentUid()) : std::nullopt; }

    Script s;
};

struct RealtimeChatTwin final : RealtimeChatService::Sources {
    struct Script {
        std::function<QString()> currentUid;
        std::function<std::optional<QString>()> activeSessionId;
        std::function<QCoro::Task<QString>()> deviceId;
        std::shared_ptr<FirestoreChatRepository> repository;
        std::function<void()> showSendFailure;
        operator std::shared_ptr<RealtimeChatService::Sources>() const { return std::make_shared<RealtimeChatTwin>(*this); }
    };
    explicit RealtimeChatTwin(Script script) : s(std::move(script)) {}

    QString currentUid() override { return s.currentUid ? s.currentUid() : QString(); }
    std::optional<QString> activeSessionId() override { return s.activeSessionId ? s.activeSessionId() : std::nullopt; }
    QCoro::Task<QString> deviceId() override {
        if (!s.deviceId) co_return QString();
        co_return co_await s.deviceId();
    }
    void showSendFailure() override {
        if (s.showSendFailure) s.showSendFailure();
    }

    Script s;
};
