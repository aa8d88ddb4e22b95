#pragma once

// The meeting prompts' neighbours, scripted with the old member names: each answer a test sets; an
// unset one answers as a missing neighbour does (the default display limit, no paused session,
// signed out, no session, and an answer that does nothing). The script, with the presenter and the
// sources, converts to the coordinator's options.
#include "features/meeting_prompts/application_meeting_prompter.h"
#include "features/meeting_prompts/meeting_prompt_coordinator.h"

#include <functional>
#include <memory>

struct MeetingPromptNeighboursTwin final : MeetingPromptCoordinator::Neighbours {
    struct Script {
        std::function<Clock::Duration(const PromptTrigger &)> autoDismissBuilder;
        std::function<QCoro::Task<std::optional<QString>>()> pausedSessionId;
        std::function<bool()> isSignedIn;
        std::function<bool()> isSessionBusy;
        std::function<bool()> isSessionPaused;
        std::function<QCoro::Task<void>(PromptTrigger)> onAccept;
        std::function<QCoro::Task<void>(DetectedMeetingApp)> onIgnoreApp;
        std::function<QCoro::Task<void>(PromptTrigger, QString sessionId)> onPausedRolloverAccept;
        std::shared_ptr<MeetingPromptPresenter> presenter;
        std::vector<MeetingPromptSourceRegistration> sources;
        operator MeetingPromptCoordinator::Options() const {
            return {std::make_shared<MeetingPromptNeighboursTwin>(*this), presenter, sources};
        }
    };
    explicit MeetingPromptNeighboursTwin(Script script) : s(std::move(script)) {}

    Clock::Duration autoDismissAfter(const PromptTrigger &trigger) override {
        return s.autoDismissBuilder ? s.autoDismissBuilder(trigger) : MeetingPromptCoordinator::kDefaultDisplayLimit;
    }
    QCoro::Task<std::optional<QString>> pausedSessionId() override {
        if (!s.pausedSessionId) co_return std::nullopt;
        co_return co_await s.pausedSessionId();
    }
    bool isSignedIn() override { return s.isSignedIn && s.isSignedIn(); }
    bool isSessionBusy() override { return s.isSessionBusy && s.isSessionBusy(); }
    bool isSessionPaused() override { return s.isSessionPaused && s.isSessionPaused(); }
    QCoro::Task<void> onAccept(PromptTrigger trigger) override {
        if (s.onAccept) co_await s.onAccept(std::move(trigger));
    }
    QCoro::Task<void> onIgnoreApp(DetectedMeetingApp app) override {
        if (s.onIgnoreApp) co_await s.onIgnoreApp(app);
    }
    QCoro::Task<void> onPausedRolloverAccept(PromptTrigger trigger, QString sessionId) override {
        if (s.onPausedRolloverAccept) co_await s.onPausedRolloverAccept(std::move(trigger), std::move(sessionId));
    }

    Script s;
};

// The meeting-app source's neighbours, scripted: an unset answer ignores no application and finds
// no calendar prompter.
struct ApplicationMeetingPrompterTwin final : ApplicationMeetingPrompter::Neighbours {
    struct Script {
        std::function<bool(DetectedMeetingApp)> isAppIgnored;
        std::function<CalendarMeetingPrompter *()> calendarPrompter;
        operator std::shared_ptr<ApplicationMeetingPrompter::Neighbours>() const {
            return std::make_shared<ApplicationMeetingPrompterTwin>(*this);
        }
    };
    explicit ApplicationMeetingPrompterTwin(Script script) : s(std::move(script)) {}

    bool isAppIgnored(DetectedMeetingApp app) const override { return s.isAppIgnored && s.isAppIgnored(app); }
    CalendarMeetingPrompter *calendarPrompter() const override { return s.calendarPrompter ? s.calendarPrompter() : nullptr; }

    Script s;
};
