#pragma once

#include <QString>

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

// The topic's text in language-model prompts: its user-written context and the background drawn
// from its earlier sessions (session maps of the history store: "id", "firestore_id", "title",
// "date", "duration", "recap", "meeting_minutes"), in one layout and within fixed budgets.
namespace topic_context_text {

using SessionMap = nlohmann::ordered_json;

// Whole-notes blocks are added while the total stays at or under this.
inline constexpr qsizetype kPhaseOneBudget = 35000;
// Shortened blocks extend it to at most this; a longer result is cut here.
inline constexpr qsizetype kHardLimit = 50000;
// A summary or notes text longer than this is shortened in the second phase.
inline constexpr qsizetype kShortenedLength = 1000;
// The most earlier sessions of a topic loaded for a prompt.
inline constexpr int kSessionsLoaded = 25;
inline const QString kTruncationNote = QStringLiteral("\n\n[Content truncated due to size limits]");

// The header with the topic's name and description, then the user's context and the background
// in their tagged sections; empty when both the context and the background are blank.
QString combine(const QString &background, const QString &topicContext, const QString &description, const QString &name);

// What the user wrote on a topic: its context under the header; with no context, the "Topic name:"
// and "Topic description:" lines (each only when not blank), so the model still learns what the
// meeting belongs to. Empty when all three are blank.
QString authoredWithNameLines(const QString &topicContext, const QString &description, const QString &name);

// The line introducing one earlier session ("=== EARLIER SESSION: … ===").
QString earlierSessionHeader(const QString &title, const std::optional<QString> &isoDate);

// A text of at most the shortened length stays; a longer one is cut at its last space at or before
// the 997th character and ends in "...".
QString shortened(const QString &text);

// "{n} minutes" for a positive whole duration, the text as given otherwise; empty for none.
QString formatDuration(const nlohmann::ordered_json &duration);

enum class Level { wholeNotes, shortened };
// One session's block, numbered from 1 in newest-first order.
QString sessionBlock(const SessionMap &session, int number, Level level);

// The budgeted background of the sessions, newest first, after the topic overview when one is
// given; at most `maxSessions` sessions when set.
QString limitContext(std::vector<SessionMap> sessions, std::optional<int> maxSessions, const std::optional<QString> &topicOverview);

// The live session's background: every session, oldest first, nothing shortened.
QString liveContext(std::vector<SessionMap> sessions);

}  // namespace topic_context_text
