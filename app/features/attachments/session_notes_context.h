#pragma once

// The user's own session notes as the <user_notes> prompt segment: a fixed instruction that marks
// them as evidence, not instructions, and guidance by the purpose of the request.
#include "core/prompts/session_context_prompt_builder.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

enum class NotesContextIntent { summary, minutes, feedback, chat };

// "summary", "minutes", "feedback", "chat"; none for any other text.
std::optional<NotesContextIntent> notesContextIntentFromText(const QString &text);

inline constexpr int kSessionNotesLimit = 10000;

// The notes document's plain text, cut to 10,000 characters (at the last line break when it
// falls past the middle) and escaped for placing between tags. A value that is not a rich-text
// document is used as it is, escaped the same way.
QString sessionNotesPromptText(const QString &notesJson);

// Adds the segment for notes text already prepared; nothing when it is blank.
void buildSessionNotesSegment(SessionContextPromptBuilder &builder, NotesContextIntent intent, const QString &notesText);

// The session's notes document as JSON text, or none.
using SessionNotesJsonReader = std::function<QCoro::Task<std::optional<QString>>(std::optional<qint64> sessionId, std::optional<QString> firestoreId)>;

// The segment of the session's notes for `intent`, as the builder renders it; empty without notes.
QCoro::Task<QString> sessionNotesSegment(SessionNotesJsonReader reader, std::optional<QString> firestoreId, NotesContextIntent intent,
                                         std::optional<qint64> sessionId);
