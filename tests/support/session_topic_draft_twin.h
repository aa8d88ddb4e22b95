#pragma once

// A session topic draft's App, scripted with the old member names; an unset one answers as an App
// without it would (no route, no language, no vocabulary, an empty answer). The script converts to
// the draft's sources.
#include "features/topics/session_topic_draft.h"

#include <functional>
#include <memory>

struct SessionTopicDraftTwin final : session_topic_draft::Sources {
    struct Script {
        std::function<QString()> route;
        std::function<QCoro::Task<QString>()> userLanguage;
        std::function<QStringList()> knownLanguages;
        std::function<QString()> vocabulary;
        std::function<QCoro::Task<QString>(QString system, QString user)> send;
        operator std::shared_ptr<session_topic_draft::Sources>() const { return std::make_shared<SessionTopicDraftTwin>(*this); }
    };
    explicit SessionTopicDraftTwin(Script script) : s(std::move(script)) {}

    QString route() const override { return s.route ? s.route() : QString(); }
    QCoro::Task<QString> userLanguage() override {
        if (!s.userLanguage) co_return QString();
        co_return co_await s.userLanguage();
    }
    QStringList knownLanguages() const override { return s.knownLanguages ? s.knownLanguages() : QStringList(); }
    QString vocabulary() const override { return s.vocabulary ? s.vocabulary() : QString(); }
    QCoro::Task<QString> send(QString system, QString user) override {
        if (!s.send) co_return QString();
        co_return co_await s.send(std::move(system), std::move(user));
    }

    Script s;
};
