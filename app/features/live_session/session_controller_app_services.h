#pragma once

// The App's services behind the live session controller's narrow interfaces. Each adapter follows
// its service while that service lives; a call after the service is gone fails (or answers the
// neutral value for a plain read).
#include "features/live_session/session_controller_services.h"

#include <memory>

class DesktopSpeechDefaultService;
class MeetingMinutesService;
class MeetingSummaryService;
class ModelUpgradePromptService;
class SessionHistoryController;
class STTProviderManager;
class SessionTracker;
class SpeakerIdentificationService;

namespace live_session {

// The speech-to-text provider manager: its selected provider, connection, key check, time limit
// and the transcription stream of the session's PCM audio.
std::unique_ptr<SttProviders> providerManagerAdapter(STTProviderManager &manager);
// The session history store's live row members.
std::unique_ptr<SessionStore> historyStoreAdapter(SessionHistoryController &history);
// The cloud session document and the markers of the session tracker.
std::unique_ptr<SessionTracker> sessionTrackerAdapter(::SessionTracker &tracker);
// The managed default speech engine.
std::unique_ptr<SpeechDefault> speechDefaultAdapter(DesktopSpeechDefaultService &service);
// The speech-model upgrade offer.
std::unique_ptr<ModelUpgradePrompt> modelUpgradePromptAdapter(ModelUpgradePromptService &service);
// The recap of a finished session.
std::unique_ptr<MeetingSummary> meetingSummaryAdapter(MeetingSummaryService &service);
// The detailed minutes of a finished session.
std::unique_ptr<MeetingMinutes> meetingMinutesAdapter(MeetingMinutesService &service);
// The speaker naming before the recap and the minutes.
std::unique_ptr<SpeakerNaming> speakerNamingAdapter(SpeakerIdentificationService &service);

}  // namespace live_session
