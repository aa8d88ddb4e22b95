#pragma once

// Start-up wiring of the desktop meeting prompts and of the meeting-end prompt: the texts, probes and
// handlers the prompt coordinator receives, its two prompt sources, and the meeting-end presenter.

#include "l10n/app_localizations.h"
#include "features/meeting_prompts/mac_os_overlay_presenter.h"
#include "core/models/prompt_trigger.h"
#include "runtime/clock.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class CalendarMeetingPrompter;
class GoogleCalendarAuth;
class SessionController;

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

// Probes of the registered session controller at call time; false while none is registered.
bool isSessionBusy();
bool isSessionPaused();
bool isSignedIn();
// The stored id of the paused session (preference "paused_session_id"), or none.
QCoro::Task<std::optional<QString>> pausedSessionId();

// The user accepted a prompt: the window comes to the front, then a signed-in user's session starts.
QCoro::Task<void> onAccept(PromptTrigger trigger);
// The user turned prompts off for `app`: stored, then confirmed with a toast.
QCoro::Task<void> onIgnoreApp(DetectedMeetingApp app);
// The user accepted a prompt offered while the session `sessionId` is paused.
QCoro::Task<void> onPausedRolloverAccept(PromptTrigger trigger, QString sessionId);

// The start of the plan an external start belongs to (set by the planned sessions' wiring; empty:
// every external start is a plain start). Answers an empty function when no plan matches.
using PlannedStartProvider =
    std::function<std::function<QCoro::Task<void>()>(const std::optional<CalendarEventPreview> &, const std::optional<PromptTrigger> &)>;
void setPlannedStartProvider(PlannedStartProvider provider);

// Desktop meeting prompts: registers the application meeting prompter and the prompt coordinator
// (both permanent) and starts the coordinator; a meeting reminder's event is read fresh from
// `calendarEvents`. Answers the overlay presenter it built.
std::shared_ptr<MacOsOverlayPresenter> registerDesktopMeetingPrompts(CalendarMeetingPrompter *calendarPrompter,
                                                                     GoogleCalendarAuth &calendarEvents);

// The catalogue of the meeting-end prompt: the current context's, else English.
AppLocalizations meetingEndCopy();
// Registers the meeting-end prompt (permanent) on the overlay presenter of the desktop meeting
// prompts, after the session controller and the local session settings.
void registerMeetingEndPrompt(std::shared_ptr<MacOsOverlayPresenter> overlayPresenter);

}  // namespace meeting_prompts
