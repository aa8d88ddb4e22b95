#pragma once

// The App's neighbours of the transcripts feature: for the clean-up, the session history store it
// reads and saves into, the custom vocabulary, the job it runs and the model gateway's local
// generation; for the notes editors, the notes edits that lost against the cloud.
#include "features/transcripts/transcript_cleaner_controller.h"
#include "features/transcripts/transcript_cleaner_service.h"

#include <memory>

class CustomVocabularyController;
class SessionHistoryController;

namespace transcripts_wiring {

// The clean-up job's vocabulary (none when `vocabulary` is null or gone), full session reads, prompt and
// provider name.
std::shared_ptr<TranscriptCleanerService::Sources> serviceSources(CustomVocabularyController *vocabulary, SessionHistoryController &history);

// The clean-up's session reads and save through `history` (failing once it is gone).
std::shared_ptr<transcripts::CleanupSessionStore> cleanupSessions(SessionHistoryController &history);
// The rest of what the controller talks to: the App's sign-in and its changes, the model gateway's
// local generation and the toasts.
std::shared_ptr<TranscriptCleanerController::Neighbours> controllerNeighbours();

// Feeds the notes editors the notes edits kept back while sync was off that lost against the cloud
// (once a process, however often it is called).
void forwardNotesConflictLosses();

}  // namespace transcripts_wiring
