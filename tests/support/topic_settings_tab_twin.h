#pragma once

// The settings tab's sources, scripted with the old member names: each answer a test sets; an unset
// one answers as a missing neighbour did (nothing stored, signed out, no file parent, no team
// rights). The script converts to the tab's sources.
#include "features/topic_details/topic_settings_tab_model.h"

#include <functional>
#include <memory>

struct TopicSettingsTabTwin final : TopicSettingsTabModel::Sources {
    struct Script {
        std::function<QCoro::Task<bool>(Topic baseline, TopicSettingsUpdatePayload payload)> updateTopic;
        std::function<QCoro::Task<std::optional<Topic>>(Topic topic, bool useOtherSessions)> setUseOtherSessions;
        std::function<QString()> currentUid;
        std::function<std::optional<QString>(const Topic &topic)> fileParentId;
        std::function<QCoro::Task<std::optional<QString>>(Topic topic)> ensureFileParentId;
        std::function<bool(const Topic &topic)> manageTeamTopic;
        operator std::shared_ptr<TopicSettingsTabModel::Sources>() const { return std::make_shared<TopicSettingsTabTwin>(*this); }
    };
    explicit TopicSettingsTabTwin(Script script) : s(std::move(script)) {}

    QCoro::Task<bool> updateTopic(Topic baseline, TopicSettingsUpdatePayload payload) override {
        if (!s.updateTopic) co_return false;
        co_return co_await s.updateTopic(std::move(baseline), std::move(payload));
    }
    QCoro::Task<std::optional<Topic>> setUseOtherSessions(Topic topic, bool useOtherSessions) override {
        if (!s.setUseOtherSessions) co_return std::nullopt;
        co_return co_await s.setUseOtherSessions(std::move(topic), useOtherSessions);
    }
    QString currentUid() override { return s.currentUid ? s.currentUid() : QString(); }
    std::optional<QString> fileParentId(const Topic &topic) override { return s.fileParentId ? s.fileParentId(topic) : std::nullopt; }
    QCoro::Task<std::optional<QString>> ensureFileParentId(Topic topic) override {
        if (!s.ensureFileParentId) co_return std::nullopt;
        co_return co_await s.ensureFileParentId(std::move(topic));
    }
    bool manageTeamTopic(const Topic &topic) override { return s.manageTeamTopic && s.manageTeamTopic(topic); }

    Script s;
};
