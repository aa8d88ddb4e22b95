#pragma once

// The topic chat store's sources, scripted with the old member names: each answer a test sets; an
// unset one goes to `base` when given, else answers as a missing neighbour did (no database,
// cloud sync off, a fresh UUID). The script converts to the store's sources; `account` is the
// store's other constructor argument.
#include "features/chat/topic_chat_service.h"

#include <QUuid>

#include <functional>
#include <memory>

struct TopicChatServiceTwin final : TopicChatService::Sources {
    struct Script {
        std::function<QCoro::Task<SQLite::Database *>()> database;
        std::shared_ptr<SessionHistoryAccount> account;
        std::function<bool()> cloudSyncEnabled;
        std::function<QString()> newId;
        std::shared_ptr<TopicChatService::Sources> base;
        operator std::shared_ptr<TopicChatService::Sources>() const { return std::make_shared<TopicChatServiceTwin>(*this); }
    };
    explicit TopicChatServiceTwin(Script script) : s(std::move(script)) {}

    QCoro::Task<SQLite::Database *> database() override {
        if (s.database) return s.database();
        if (s.base) return s.base->database();
        return none();
    }
    bool cloudSyncEnabled() override {
        if (s.cloudSyncEnabled) return s.cloudSyncEnabled();
        return s.base && s.base->cloudSyncEnabled();
    }
    QString newId() override {
        if (s.newId) return s.newId();
        return s.base ? s.base->newId() : QUuid::createUuid().toString(QUuid::WithoutBraces);
    }

    Script s;

private:
    static QCoro::Task<SQLite::Database *> none() { co_return nullptr; }
};
