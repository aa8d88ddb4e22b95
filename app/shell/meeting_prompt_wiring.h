#pragma once

// Start-up wiring of the desktop meeting prompts and of the meeting-end prompt: the texts, probes and
// handlers the prompt coordinator receives, its two prompt sources, and the meeting-end presenter.

#include "l10n/app_localizations.h"
#include "features/meeting_prompts/mac_os_overlay_presenter.h"
#include "core/models/prompt_trigger.h"
#include "runtime/clock.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class ApplicationMeetingPrompter;
class MeetingPromptCoordinator;
class CalendarMeetingPrompter;
class GoogleCalendarAuth;
class LocalSessionSettingsController;
class SessionController;
class SessionHistoryController;
class WhisperEngine;

// What the wiring reads of the application around it. The defaults read the application frame's
// locale and the cloud app's signed-in user; tests replace single members.
struct MeetingPromptEnvironment {
    // The message catalogue of the navigation's current context; none while no context exists.
    std::function<std::optional<AppLocalizations>()> contextCatalogue;
    // A user is signed in to the authentication client.
    std::function<bool()> isSignedIn;

    static MeetingPromptEnvironment defaults();
    static MeetingPromptEnvironment &current();
    static void install(MeetingPromptEnvironment environment);
    static void resetToDefaults();
};

namespace meeting_prompts {

// The seven texts of the meeting prompt, read from the current context's catalogue at call time.
QString resolvedAcceptLabel();
QString resolvedBody();
QString resolvedIgnoreLabel(DetectedMeetingApp app);
QString resolvedMenuLabel();
QString resolvedRolloverAcceptLabel();
QString resolvedRolloverBody();
QString resolvedTitle(const PromptTrigger &trigger);

// How long a prompt stays: 600 seconds for application activity; for a calendar trigger until five
// minutes after its start, never below zero.
Clock::Duration macOsAutoDismissBuilder(const PromptTrigger &trigger);

// Probes of `session` at call time; false without one.
bool isSessionBusy(const SessionController *session);
bool isSessionPaused(const SessionController *session);
bool isSignedIn();
// The stored id of the paused session (preference "paused_session_id"), or none.
QCoro::Task<std::optional<QString>> pausedSessionId();

// The user accepted a prompt: the window comes to the front, then a signed-in user's session starts.
QCoro::Task<void> onAccept(PromptTrigger trigger);
// The user turned prompts off for `app`: stored, then confirmed with a toast.
QCoro::Task<void> onIgnoreApp(DetectedMeetingApp app);
// The user accepted a prompt offered while the session `sessionId` is paused; `session` ends it and
// starts the new one (none or gone: nothing is done).
QCoro::Task<void> onPausedRolloverAccept(QPointer<SessionController> session, PromptTrigger trigger, QString sessionId);

// The start of the plan an external start belongs to (set by the planned sessions' wiring; empty:
// every external start is a plain start). Answers an empty function when no plan matches.
using PlannedStartProvider =
    std::function<std::function<QCoro::Task<void>()>(const std::optional<CalendarEventPreview> &, const std::optional<PromptTrigger> &)>;
void setPlannedStartProvider(PlannedStartProvider provider);

// What the desktop meeting prompts built: the overlay presenter, the application meeting prompter
// and the prompt coordinator.
struct DesktopMeetingPrompts {
    std::shared_ptr<MacOsOverlayPresenter> presenter;
    QPointer<ApplicationMeetingPrompter> appPrompter;
    QPointer<MeetingPromptCoordinator> coordinator;
};

// Desktop meeting prompts: registers the application meeting prompter and the prompt coordinator
// (both permanent) and starts the coordinator; a meeting reminder's event is read fresh from
// `calendarEvents`; the prompts probe and drive `session` (none: no session is busy or paused).
DesktopMeetingPrompts registerDesktopMeetingPrompts(CalendarMeetingPrompter *calendarPrompter, GoogleCalendarAuth &calendarEvents,
                                                    SessionController *session);

// The catalogue of the meeting-end prompt: the current context's, else English.
AppLocalizations meetingEndCopy();
// What the meeting-end prompt reads of the live session and the application meeting prompter it
// tells; one absent or gone reads as no session, prompts on, no row, no transcript and nobody told.
struct MeetingEndServices {
    QPointer<SessionController> session;
    QPointer<LocalSessionSettingsController> sessionSettings;
    QPointer<SessionHistoryController> history;
    QPointer<WhisperEngine> whisper;
    QPointer<ApplicationMeetingPrompter> appPrompter;
};

// Registers the meeting-end prompt (permanent) on the overlay presenter of the desktop meeting
// prompts, over `services`.
void registerMeetingEndPrompt(std::shared_ptr<MacOsOverlayPresenter> overlayPresenter, const MeetingEndServices &services);

}  // namespace meeting_prompts
