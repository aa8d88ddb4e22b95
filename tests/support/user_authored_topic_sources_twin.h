#pragma once

// What the user wrote on a session's topic, scripted with the old member names; an unset one
// answers as an App without that service would (nobody signed in, no session, no topics). The
// script converts to the sources.
#include "features/topics/ports.h"

#include <functional>
#include <memory>

struct UserAuthoredTopicSourcesTwin final : topics::UserAuthoredTopicSources {
    struct Script {
        std::function<QString()> currentUid;
        std::function<QCoro::Task<std::optional<nlohmann::ordered_json>>(std::optional<qint64> localId, std::optional<QString> cloudId)>
            fullSession;
        std::function<std::vector<Topic>()> topics;
        std::function<std::vector<Topic>()> teamTopics;
        operator std::shared_ptr<topics::UserAuthoredTopicSources>() const { return std::make_shared<UserAuthoredTopicSourcesTwin>(*this); }
    };
    explicit UserAuthoredTopicSourcesTwin(Script script) : s(std::move(script)) {}

    QString currentUid() const override { return s.currentUid ? s.currentUid() : QString(); }
    QCoro::Task<std::optional<nlohmann::ordered_json>> fullSession(std::optional<qint64> localId, std::optional<QString> cloudId) override {
        if (!s.fullSession) co_return std::nullopt;
        co_return co_await s.fullSession(localId, std::move(cloudId));
    }
    std::vector<Topic> topics() const override { return s.topics ? s.topics() : std::vector<Topic>(); }
    std::vector<Topic> teamTopics() const override { return s.teamTopics ? s.teamTopics() : std::vector<Topic>(); }

    Script s;
};
