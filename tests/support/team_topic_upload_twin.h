#pragma once

// The team topic upload's rules and preparation, scripted with the old member names; an unset one
// answers as an App without it would (nobody signed in, no permission, no session being recorded,
// a readiness, notice and dialog that all decline, no warning). The scripts convert to the
// interfaces.
#include "features/topics/team_topic_upload.h"

#include <functional>
#include <memory>

struct TeamTopicRulesTwin final : team_topic_upload::Rules {
    using Session = team_topic_upload::Session;
    struct Script {
        std::function<QString()> uid;
        std::function<QCoro::Task<bool>(QString uid, std::optional<qint64> localId, std::optional<QString> cloudId, bool storedOnly)> mayUpload;
        std::function<std::optional<Session>()> liveSession;
        operator std::shared_ptr<team_topic_upload::Rules>() const { return std::make_shared<TeamTopicRulesTwin>(*this); }
    };
    explicit TeamTopicRulesTwin(Script script) : s(std::move(script)) {}

    QString uid() const override { return s.uid ? s.uid() : QString(); }
    QCoro::Task<bool> mayUpload(QString uid, std::optional<qint64> localId, std::optional<QString> cloudId, bool storedOnly) override {
        if (!s.mayUpload) co_return false;
        co_return co_await s.mayUpload(std::move(uid), localId, std::move(cloudId), storedOnly);
    }
    std::optional<Session> liveSession() const override { return s.liveSession ? s.liveSession() : std::nullopt; }

    Script s;
};

struct TeamTopicPreparationTwin final : team_topic_upload::Preparation {
    struct Script {
        TeamTopicRulesTwin::Script rules;
        std::function<QCoro::Task<bool>(std::function<QCoro::Task<bool>()> confirmNotice)> prepare;
        std::function<QCoro::Task<bool>()> confirmSharingNotice;
        std::function<void(QString text)> warn;
        std::function<QCoro::Task<bool>(TeamTopicPrompts::Upload)> uploadDialog;
        operator std::shared_ptr<team_topic_upload::Preparation>() const { return std::make_shared<TeamTopicPreparationTwin>(*this); }
    };
    explicit TeamTopicPreparationTwin(Script script) : s(std::move(script)), rules_(s.rules) {}

    std::shared_ptr<team_topic_upload::Rules> rules() const override { return rules_; }
    QCoro::Task<bool> prepare(std::function<QCoro::Task<bool>()> confirmNotice) override {
        if (!s.prepare) co_return false;
        co_return co_await s.prepare(std::move(confirmNotice));
    }
    QCoro::Task<bool> confirmSharingNotice() override {
        if (!s.confirmSharingNotice) co_return false;
        co_return co_await s.confirmSharingNotice();
    }
    void warn(const QString &text) override {
        if (s.warn) s.warn(text);
    }
    QCoro::Task<bool> uploadDialog(TeamTopicPrompts::Upload upload) override {
        if (!s.uploadDialog) co_return false;
        co_return co_await s.uploadDialog(std::move(upload));
    }

    Script s;
    std::shared_ptr<team_topic_upload::Rules> rules_;
};
