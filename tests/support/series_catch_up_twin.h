#pragma once

// The series catch-up's App, scripted with the old member names; an unset one answers as an App
// without it would (nobody signed in, no database, a move that fails, a title only simplified, the
// topic as given). The script converts to the catch-up's sources.
#include "features/topics/series_catch_up.h"

#include <functional>
#include <memory>
#include <stdexcept>

struct SeriesCatchUpTwin final : SeriesCatchUp::Sources {
    struct Script {
        std::function<QString()> currentUid;
        std::function<SQLite::Database *()> database;
        std::function<QCoro::Task<void>(QString sessionIdentifier, Topic topic)> assignSession;
        std::function<std::optional<QString>(QString)> cleanTitle;
        std::function<std::optional<Topic>(const Topic &)> currentTopic;
        operator std::shared_ptr<SeriesCatchUp::Sources>() const { return std::make_shared<SeriesCatchUpTwin>(*this); }
    };
    explicit SeriesCatchUpTwin(Script script) : s(std::move(script)) {}

    QString currentUid() const override { return s.currentUid ? s.currentUid() : QString(); }
    SQLite::Database *database() const override { return s.database ? s.database() : nullptr; }
    QCoro::Task<void> assignSession(QString sessionIdentifier, Topic topic) override {
        if (!s.assignSession) throw std::runtime_error("no session update");
        co_await s.assignSession(std::move(sessionIdentifier), std::move(topic));
    }
    std::optional<QString> cleanTitle(const QString &title) const override {
        return s.cleanTitle ? s.cleanTitle(title) : std::optional<QString>(title.simplified());
    }
    std::optional<Topic> currentTopic(const Topic &topic) const override { return s.currentTopic ? s.currentTopic(topic) : topic; }

    Script s;
};
