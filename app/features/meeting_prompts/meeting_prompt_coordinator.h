#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>
#include "features/meeting_prompts/mac_os_overlay_presenter.h"
#include "core/models/prompt_trigger.h"
#include "runtime/clock.h"
#include "runtime/user_data_resettable.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class SessionController;

// A prompt source with the observable switch that turns it on: the object and its bool property.
struct MeetingPromptSourceRegistration {
    QPointer<QObject> enabledOwner;
    const char *enabledProperty = nullptr;
    QPointer<QObject> source;

    bool enabled() const { return enabledOwner && enabledOwner->property(enabledProperty).toBool(); }
};

// startup placeholder: the meeting prompt coordinator, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call, and keeps the functions, presenter and sources start-up hands it.
class MeetingPromptCoordinator : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    struct Options {
        std::function<Clock::Duration(const PromptTrigger &)> autoDismissBuilder;
        std::function<QCoro::Task<std::optional<QString>>()> pausedSessionId;
        std::function<bool()> isSignedIn;
        std::function<bool()> isSessionBusy;
        std::function<bool()> isSessionPaused;
        std::function<QCoro::Task<void>(PromptTrigger)> onAccept;
        std::function<QCoro::Task<void>(DetectedMeetingApp)> onIgnoreApp;
        std::function<QCoro::Task<void>(PromptTrigger, QString sessionId)> onPausedRolloverAccept;
        std::shared_ptr<MacOsOverlayPresenter> presenter;
        std::vector<MeetingPromptSourceRegistration> sources;
    };

    explicit MeetingPromptCoordinator(Options options, QObject *parent = nullptr)
        : QObject(parent), options_(std::move(options)) { }
    QCoro::Task<void> resetUserData() override { co_return; }
    void start() { started_ = true; }
    bool isStarted() const { return started_; }
    QCoro::Task<void> dispose() {
        started_ = false;
        co_return;
    }

    const Options &options() const { return options_; }

private:
    Options options_;
    bool started_ = false;
};

// startup placeholder: the accept of a prompt offered while a session is paused. It keeps each hand-over for
// inspection and acts on none.
struct PausedMeetingPromptAccept {
    PromptTrigger trigger;
    QString sessionId;
    std::function<QCoro::Task<void>()> bringToFront;
    std::function<SessionController *()> currentSessionController;
    std::function<bool()> isSignedIn;
    std::function<QCoro::Task<void>(SessionController *, PromptTrigger)> startSession;

    static std::vector<PausedMeetingPromptAccept> &handovers() {
        static std::vector<PausedMeetingPromptAccept> all;
        return all;
    }
};

inline QCoro::Task<void> handlePausedMeetingPromptAccept(
    PromptTrigger trigger, QString sessionId, std::function<QCoro::Task<void>()> bringToFront,
    std::function<SessionController *()> currentSessionController, std::function<bool()> isSignedIn,
    std::function<QCoro::Task<void>(SessionController *, PromptTrigger)> startSession) {
    PausedMeetingPromptAccept::handovers().push_back({std::move(trigger), std::move(sessionId), std::move(bringToFront),
                                                      std::move(currentSessionController), std::move(isSignedIn),
                                                      std::move(startSession)});
    co_return;
}
