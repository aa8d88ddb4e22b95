#pragma once

// The team build notice's App, scripted with the old member names; an unset one answers as an App
// without that service would (no team topics, no session). The script converts to the sources.
#include "features/topics/team_topic_build_notice_model.h"

#include <functional>
#include <memory>

struct TeamTopicBuildNoticeTwin final : TeamTopicBuildNoticeModel::Sources {
    struct Script {
        std::function<SharedTopicController *()> controller;
        std::function<bool()> sessionBusy;
        std::function<void(QObject *receiver, std::function<void()> changed)> watchSession;
        operator std::shared_ptr<TeamTopicBuildNoticeModel::Sources>() const { return std::make_shared<TeamTopicBuildNoticeTwin>(*this); }
    };
    explicit TeamTopicBuildNoticeTwin(Script script) : s(std::move(script)) {}

    SharedTopicController *controller() const override { return s.controller ? s.controller() : nullptr; }
    bool sessionBusy() const override { return s.sessionBusy && s.sessionBusy(); }
    void watchSession(QObject *receiver, std::function<void()> changed) override {
        if (s.watchSession) s.watchSession(receiver, std::move(changed));
    }

    Script s;
};
