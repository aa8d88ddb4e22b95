#pragma once

#include "core/models/transcript_summary_state.h"
// The derived forms of a stored recap (the display form, the recap e-mail's blocks, plain text and
// headings moved under another heading), for the screens, the recap e-mail and the exports.
#include "core/text/recap_markdown.h"
// The recap and detailed notes made on request on a details screen: their requests, the save
// outcome of notes, and the recap drafts: the live session's background board and the screen's
// manual regenerations with their draft, each with a maker.
#include "features/meeting_ai/meeting_minutes_ports.h"
#include "features/meeting_ai/meeting_summary_ports.h"
#include "features/meeting_ai/recap_draft_ports.h"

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
