/*
 * Answers the topic overview service's requests from functions a test supplies in a Script, which
 * converts into a shared twin holding its own copy. The asynchronous overrides are coroutines that
 * await the scripted function, so the twin must outlive their tasks. Unset members give empty or
 * default results, except the two gateway calls, which throw.
 */
#pragma once

// The topic overview service's App, scripted with the old member names: each answer a test sets;
// an unset one answers as an App without that neighbour would (default request inputs, no gateway,
// no topics or sessions, nothing stored). The script converts to the service's sources.
#include "features/topics/topic_overview_service.h"

#include <functional>
#include <memory>
#include <stdexcept>

struct TopicOverviewServiceTwin final : TopicOverviewService::Sources {
    using Json = nlohmann::ordered_json;
    struct Script {
        std::function<QCoro::Task<TopicOverviewRequestInputs>()> requestInputs;
        std::function<QCoro::Task<QString>(Request request)> send;
        // Text reaches the service only through onPiece, as the task itself carries no value. The
        // function also receives `stop` and has to watch it itself, since the twin does not act on
        // it.
        std::function<QCoro::Task<void>(Request request, std::function<void(const QString &piece)> onPiece, std::shared_ptr<AsyncEvent> stop)>
            stream;
        std::function<std::vector<Topic>()> topics;
        // Returns no topics: a test that wants loading to matter must let this function change
        // what `topics` answers.
        std::function<QCoro::Task<void>()> loadTopics;
        std::function<bool(const Topic &topic)> uploadableOnly;
        std::function<QCoro::Task<std::vector<Json>>(Topic topic, bool uploadableOnly)> contextSessions;
        std::function<QCoro::Task<bool>(Topic topic, QString json, QDateTime time)> storeOverview;
        operator std::shared_ptr<TopicOverviewService::Sources>() const { return std::make_shared<TopicOverviewServiceTwin>(*this); }
    };
    explicit TopicOverviewServiceTwin(Script script) : s(std::move(script)) {}

    QCoro::Task<TopicOverviewRequestInputs> requestInputs() override {
        if (!s.requestInputs) co_return TopicOverviewRequestInputs{};
        co_return co_await s.requestInputs();
    }
    QCoro::Task<QString> send(Request request) override {
        // The exception is kept in the task and surfaces when the caller awaits it, not at the
        // call.
        if (!s.send) throw std::runtime_error("no language-model gateway");
        co_return co_await s.send(std::move(request));
    }
    QCoro::Task<void> stream(Request request, std::function<void(const QString &)> onPiece, std::shared_ptr<AsyncEvent> stop) override {
        if (!s.stream) throw std::runtime_error("no language-model gateway");
        co_await s.stream(std::move(request), std::move(onPiece), std::move(stop));
    }
    std::vector<Topic> topics() const override { return s.topics ? s.topics() : std::vector<Topic>(); }
    QCoro::Task<void> loadTopics() override {
        if (s.loadTopics) co_await s.loadTopics();
    }
    bool uploadableOnly(const Topic &topic) const override { return s.uploadableOnly && s.uploadableOnly(topic); }
    QCoro::Task<std::vector<Json>> contextSessions(Topic topic, bool uploadableOnly) override {
        if (!s.contextSessions) co_return std::vector<Json>{};
        co_return co_await s.contextSessions(std::move(topic), uploadableOnly);
    }
    QCoro::Task<bool> storeOverview(Topic topic, QString json, QDateTime time) override {
        // Unset reports false, so a test of a successful store must script it.
        if (!s.storeOverview) co_return false;
        co_return co_await s.storeOverview(std::move(topic), std::move(json), std::move(time));
    }

    Script s;
};
