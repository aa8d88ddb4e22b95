#pragma once

#include "core/models/transcript_summary_state.h"

#include <QString>

// What the other features ask of the meeting AI. Each works without its service registered.
namespace meeting_ai {

// The transcript a live-suggestion request carries for the live session: the rolling summary in
// `<earlier_conversation_summary>` and the transcript after it, or the transcript itself.
TranscriptContext liveTranscriptContext(const QString &transcript);

// After each coach request: starts the next rolling-summary chunk of the live session when one is
// due, without waiting for it.
void maintainTranscriptSummary();

}  // namespace meeting_ai
