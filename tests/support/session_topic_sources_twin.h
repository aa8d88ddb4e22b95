#pragma once

// A session's topic sources, scripted with the old member names: each answer a test sets; an unset
// one answers as a source without it (no user, no topics, no decisions kept, no team topics, no
// notes search). A list or the notes search is offered only when set (the owned list together with
// the whole-session read). Without the database or the topic list there is no database at all.
#include "features/topics/session_topic_context.h"

#include <functional>
#include <memory>

struct SessionTopicSourcesTwin final : SessionTopicContext::Sources {
    using Json = nlohmann::ordered_json;
    struct Script {
        std::function<QString()> currentUid;
        std::function<QCoro::Task<SQLite::Database *>()> database;
        std::function<std::vector<Topic>()> topics;
        std::function<QCoro::Task<std::map<qint64, std::optional<int>>>(std::set<qint64> localIds, QString uid)> uploadDecisions;
        std::function<QCoro::Task<std::vector<Json>>(std::optional<QString> cloudId, std::optional<qint64> localId, int limit)> boundedSessions;
        std::function<QCoro::Task<std::vector<Json>>(std::optional<QString> cloudId, std::optional<qint64> localId)> ownedSessions;
        topic_background_policy::Services backgroundPolicy;
        topic_background_policy::FullSessionReader fullSession;
        std::function<SharedTopicController *()> teamTopics;
        std::function<QCoro::Task<QString>(SessionTopicContext::NotesRequest request)> notesBackground;
        operator std::shared_ptr<SessionTopicContext::Sources>() const { return std::make_shared<SessionTopicSourcesTwin>(*this); }
    };
    explicit SessionTopicSourcesTwin(Script script) : s(std::move(script)) {}

    QString currentUid() const override { return s.currentUid ? s.currentUid() : QString(); }
    QCoro::Task<SQLite::Database *> database() override {
        if (s.database && s.topics) return s.database();
        return []() -> QCoro::Task<SQLite::Database *> { co_return nullptr; }();
    }
    std::vector<Topic> topics() const override { return s.topics ? s.topics() : std::vector<Topic>{}; }
    bool keepsUploadDecisions() const override { return bool(s.uploadDecisions); }
    QCoro::Task<std::map<qint64, std::optional<int>>> uploadDecisions(std::set<qint64> localIds, QString uid) override {
        return s.uploadDecisions(std::move(localIds), std::move(uid));
    }
    bool hasBoundedSessions() const override { return bool(s.boundedSessions); }
    QCoro::Task<std::vector<Json>> boundedSessions(std::optional<QString> cloudId, std::optional<qint64> localId, int limit) override {
        return s.boundedSessions(std::move(cloudId), localId, limit);
    }
    bool hasOwnedSessions() const override { return s.ownedSessions && s.fullSession; }
    QCoro::Task<std::vector<Json>> ownedSessions(std::optional<QString> cloudId, std::optional<qint64> localId) override {
        return s.ownedSessions(std::move(cloudId), localId);
    }
    QCoro::Task<std::optional<Json>> fullSession(std::optional<qint64> localId, std::optional<QString> cloudId) override {
        return s.fullSession(localId, std::move(cloudId));
    }
    topic_background_policy::Services backgroundPolicy() const override { return s.backgroundPolicy; }
    SharedTopicController *teamTopics() const override { return s.teamTopics ? s.teamTopics() : nullptr; }
    bool searchesNotes() const override { return bool(s.notesBackground); }
    QCoro::Task<QString> notesBackground(SessionTopicContext::NotesRequest request) override { return s.notesBackground(std::move(request)); }

    Script s;
};
