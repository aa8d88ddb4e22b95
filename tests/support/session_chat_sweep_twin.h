#pragma once

// The chat sweep's sources, scripted with the old member names: each answer a test sets; an unset
// one answers as a missing neighbour did (nobody signed in, no database). The script converts to
// the sweep's sources; `liveSession` is the sweep's other constructor argument.
#include "features/chat/session_chat_sweep_service.h"

#include <functional>
#include <memory>
#include <stdexcept>

struct SessionChatSweepTwin final : SessionChatSweepService::Sources {
    struct Script {
        std::function<std::shared_ptr<SessionHistoryAccount>()> account;
        SessionChatStore::DatabaseSource database;
        std::shared_ptr<LiveSessionPort> liveSession;
        operator std::shared_ptr<SessionChatSweepService::Sources>() const { return std::make_shared<SessionChatSweepTwin>(*this); }
    };
    explicit SessionChatSweepTwin(Script script) : s(std::move(script)) {}

    std::shared_ptr<SessionHistoryAccount> account() override { return s.account ? s.account() : nullptr; }
    QCoro::Task<SQLite::Database *> database() override {
        if (!s.database) throw std::runtime_error("The chat database is not available");
        return s.database();
    }

    Script s;
};
