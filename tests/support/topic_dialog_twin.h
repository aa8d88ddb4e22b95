#pragma once

// The topic dialog's App, scripted with the old member names; an unset one answers as an App
// without that service would (nothing created or updated, no topics, no team). The script
// converts to the dialog's sources.
#include "features/topics/topic_dialog_model.h"

#include <functional>
#include <memory>

struct TopicDialogTwin final : TopicDialogModel::Sources {
    struct Script {
        std::function<QCoro::Task<std::optional<Topic>>(QString name, std::optional<QString> description, QString color, QString iconName,
                                                        std::optional<QString> context, bool useOtherSessions)>
            create;
        std::function<QCoro::Task<bool>(Topic topic, TopicController::TopicEdit edit)> update;
        std::function<std::vector<Topic>()> topics;
        std::function<SharedTopicController *()> teamController;
        operator std::shared_ptr<TopicDialogModel::Sources>() const { return std::make_shared<TopicDialogTwin>(*this); }
    };
    explicit TopicDialogTwin(Script script) : s(std::move(script)) {}

    QCoro::Task<std::optional<Topic>> create(QString name, std::optional<QString> description, QString color, QString iconName,
                                             std::optional<QString> context, bool useOtherSessions) override {
        if (!s.create) co_return std::nullopt;
        co_return co_await s.create(std::move(name), std::move(description), std::move(color), std::move(iconName), std::move(context),
                                    useOtherSessions);
    }
    QCoro::Task<bool> update(Topic topic, TopicController::TopicEdit edit) override {
        if (!s.update) co_return false;
        co_return co_await s.update(std::move(topic), std::move(edit));
    }
    std::vector<Topic> topics() const override { return s.topics ? s.topics() : std::vector<Topic>(); }
    SharedTopicController *teamController() const override { return s.teamController ? s.teamController() : nullptr; }

    Script s;
};
