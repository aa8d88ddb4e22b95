#pragma once

// The user's own session notes for prompts: read from the session history store and turned into
// the <user_notes> segment.
#include "features/attachments/session_notes_context.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace session_notes_wiring {

// The session's notes document: the local row's notes when a row is found (the in-memory list
// names the ids to use), else the full session's.
SessionNotesJsonReader notesJsonReader();

// The segment of notes JSON a chat question carries; empty when the notes have no text.
QCoro::Task<QString> chatNotesSegment(QString notesJson);

// The segment of the live session's notes for live feedback; empty without a session or notes.
QCoro::Task<QString> liveFeedbackNotesSegment();

}  // namespace session_notes_wiring
