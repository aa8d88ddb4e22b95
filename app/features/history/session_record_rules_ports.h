#pragma once

// Rules over a saved session's record that several features share: the type most of a topic's
// sessions have, whether a finished session still waits for its post-processing, and a session's
// part of its topic's to-do view.
#include "core/session/topic_todo_projection.h"
#include "features/history/session_record_ports.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace session_record {

std::vector<SessionRecord> recordsOf(const std::vector<nlohmann::ordered_json> &sessions);
// The cloud id when it is set and not empty, else the local id as text; none without either.
std::optional<QString> sessionIdentifierOf(const SessionRecord &session);
// The most frequent session type of the sessions; a tie goes to the type used most recently (by
// the session's date, else its start), else to the type seen first. None when no session has a type.
std::optional<QString> dominantSessionType(const std::vector<SessionRecord> &sessions);

// A missing title may be replaced, a non-text one may not; a real title only when it is the
// calendar event's title; a placeholder or blank one may.
bool isSessionTitleReplaceable(const SessionRecord &session, const std::optional<QString> &localizedSummaryTitle = std::nullopt);
// Whether a finished session still waits for its post-processing (titles, recap, minutes and
// to-dos all empty) while nothing is processing it and it is not live anywhere.
bool isSessionStuckAwaitingProcessing(const std::optional<QString> &processingKey, const std::optional<QString> &inFlightStatus,
                                      bool live, const std::optional<QString> &localizedSummaryTitle,
                                      const QSet<QString> &recapPlaceholders, const SessionRecord &session,
                                      const QString &sessionKey);
// The local id of a stuck session that may be retried; none otherwise.
std::optional<qint64> sessionIdIfStuckAndRetryable(const std::optional<QString> &processingKey,
                                                   const QHash<QString, QString> &inFlightStatus, bool live,
                                                   const std::optional<QString> &localizedSummaryTitle,
                                                   const QSet<QString> &recapPlaceholders, const SessionRecord &session);

// The session's part of its topic's to-do view; the map rides along on the view's entries.
TopicTodoSession topicTodoSessionOf(const nlohmann::ordered_json &session);

}  // namespace session_record

namespace session_title {

// sessionIdIfStuckAndRetryable of the session map's record, for readers that hold the map.
std::optional<qint64> sessionIdIfStuckAndRetryable(const std::optional<QString> &processingKey,
                                                   const QHash<QString, QString> &inFlightStatus, bool live,
                                                   const std::optional<QString> &localizedSummaryTitle,
                                                   const QSet<QString> &recapPlaceholders, const nlohmann::ordered_json &session);

}  // namespace session_title
