#pragma once

// The overview tab's sources, scripted with the old member names: each answer a test sets; an unset
// one answers as a missing neighbour did (no overview made without a model and, for a topic not a
// team's, its context; nothing stored or copied; English). The script converts to the tab's sources.
#include "features/topic_details/topic_overview_tab_model.h"

#include <functional>
#include <memory>

struct TopicOverviewTabTwin final : TopicOverviewTabModel::Sources {
    using GenerationContext = TopicOverviewTabModel::GenerationContext;
    using SessionMap = TopicOverviewTabModel::SessionMap;
    struct Script {
        std::function<QCoro::Task<GenerationContext>(Topic topic, std::vector<SessionMap> sessions, bool inviteShared)> context;
        std::function<QCoro::Task<TopicOverviewResponse>(std::optional<QString> sessionType, int sessionCount, QString context,
                                                         QString topicName, std::function<void(const TopicOverviewStreamUpdate &)> onUpdate,
                                                         std::shared_ptr<AsyncEvent> stop)>
            stream;
        std::function<QCoro::Task<TopicOverviewResponse>(std::optional<QString> sessionType, int sessionCount, QString context,
                                                         QString topicName)>
            generate;
        std::function<QCoro::Task<bool>(Topic topic, QString json, QDateTime time)> store;
        std::function<void(QString text)> copyText;
        std::function<QString()> languageCode;
        operator std::shared_ptr<TopicOverviewTabModel::Sources>() const { return std::make_shared<TopicOverviewTabTwin>(*this); }
    };
    explicit TopicOverviewTabTwin(Script script) : s(std::move(script)) {}

    bool generates() override { return s.stream && s.generate; }
    bool readsContext() override { return bool(s.context); }
    QCoro::Task<GenerationContext> context(Topic topic, std::vector<SessionMap> sessions, bool inviteShared) override {
        return s.context(std::move(topic), std::move(sessions), inviteShared);
    }
    QCoro::Task<TopicOverviewResponse> stream(std::optional<QString> sessionType, int sessionCount, QString context, QString topicName,
                                              std::function<void(const TopicOverviewStreamUpdate &)> onUpdate,
                                              std::shared_ptr<AsyncEvent> stop) override {
        return s.stream(std::move(sessionType), sessionCount, std::move(context), std::move(topicName), std::move(onUpdate), std::move(stop));
    }
    QCoro::Task<TopicOverviewResponse> generate(std::optional<QString> sessionType, int sessionCount, QString context, QString topicName) override {
        return s.generate(std::move(sessionType), sessionCount, std::move(context), std::move(topicName));
    }
    QCoro::Task<bool> store(Topic topic, QString json, QDateTime time) override {
        if (!s.store) return storesNothing();
        return s.store(std::move(topic), std::move(json), std::move(time));
    }
    void copyText(QString text) override {
        if (s.copyText) s.copyText(std::move(text));
    }
    QString languageCode() override { return s.languageCode ? s.languageCode() : QStringLiteral("en"); }

    Script s;

private:
    static QCoro::Task<bool> storesNothing() { co_return false; }
};
