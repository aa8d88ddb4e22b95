#pragma once

// The meeting-end prompt's surroundings and its question's labels, scripted with the old member
// names. The environment: the session and the application prompter as given; an unset catalogue is
// the English one and an unset log records nothing. Each script converts to its port.
#include "features/meeting_prompts/meeting_end_prompt_service.h"

#include <functional>
#include <map>
#include <memory>

struct MeetingEndReportingTwin final : MeetingEndPromptService::Reporting {
    struct Script {
        std::shared_ptr<MeetingEndSession> session;
        QPointer<ApplicationMeetingPrompter> appPrompter;
        std::function<AppLocalizations()> copy;
        std::function<void(const QString &message, const std::map<QString, QString> &attributes)> structuredLog;
        operator MeetingEndPromptService::Environment() const {
            return {session, appPrompter, std::make_shared<MeetingEndReportingTwin>(*this)};
        }
    };
    explicit MeetingEndReportingTwin(Script script) : s(std::move(script)) {}

    AppLocalizations copy() const override {
        return s.copy ? s.copy() : lookupAppLocalizations(LocaleId{QStringLiteral("en"), {}});
    }
    void structuredLog(const QString &message, const std::map<QString, QString> &attributes) override {
        if (s.structuredLog) s.structuredLog(message, attributes);
    }

    Script s;
};

// The question's button texts, scripted; an unset one is empty.
struct MeetingEndLabelsTwin final : DesktopMeetingEndPresenter::Labels {
    struct Script {
        std::function<QString()> keepGoingLabel;
        std::function<QString()> endSessionLabel;
        operator std::shared_ptr<DesktopMeetingEndPresenter::Labels>() const { return std::make_shared<MeetingEndLabelsTwin>(*this); }
    };
    explicit MeetingEndLabelsTwin(Script script) : s(std::move(script)) {}

    QString keepGoing() const override { return s.keepGoingLabel ? s.keepGoingLabel() : QString(); }
    QString endSession() const override { return s.endSessionLabel ? s.endSessionLabel() : QString(); }

    Script s;
};
