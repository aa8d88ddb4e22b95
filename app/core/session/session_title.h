#pragma once

#include <QSet>
#include <QString>

#include <optional>

#include <QHash>
#include <nlohmann/json.hpp>

// Title rules of a saved session: placeholder titles, the calendar event's title, and which title a
// finished session keeps.
namespace session_title {

// "Imported Audio Session", "Imported Transcript Session", "Session Summary", and the localised
// summary title when it is not blank.
QSet<QString> placeholderTitles(const std::optional<QString> &localizedSummaryTitle = std::nullopt);
// Not null, not blank and (trimmed, case-sensitive) no placeholder.
bool isRealTitle(const std::optional<QString> &title, const QSet<QString> &placeholders);
// Whether the trimmed title equals the trimmed title of the session's calendar event.
bool isCalendarInviteTitle(const std::optional<QString> &title, const std::optional<QString> &calendarContextJson);
// The title a finished session keeps: a real title the user or the plan gave wins over the
// generated one, except that the calendar event's own title gives way to a real generated one.
std::optional<QString> resolveSessionTitleForFinalize(const std::optional<QString> &calendarContextJson,
                                                      const std::optional<QString> &generatedTitle,
                                                      const std::optional<QString> &existingTitle,
                                                      const std::optional<QString> &localizedSummaryTitle = std::nullopt);

// A missing title may be replaced, a non-text one may not; a real title only when it is the
// calendar event's title; a placeholder or blank one may.
bool isSessionTitleReplaceable(const nlohmann::ordered_json &session,
                               const std::optional<QString> &localizedSummaryTitle = std::nullopt);
// Whether a finished session still waits for its post-processing (titles, recap, minutes and
// to-dos all empty) while nothing is processing it and it is not live anywhere.
bool isSessionStuckAwaitingProcessing(const std::optional<QString> &processingKey, const std::optional<QString> &inFlightStatus,
                                      bool live, const std::optional<QString> &localizedSummaryTitle,
                                      const QSet<QString> &recapPlaceholders, const nlohmann::ordered_json &session,
                                      const QString &sessionKey);
// The local id of a stuck session that may be retried; none otherwise.
std::optional<qint64> sessionIdIfStuckAndRetryable(const std::optional<QString> &processingKey,
                                                   const QHash<QString, QString> &inFlightStatus, bool live,
                                                   const std::optional<QString> &localizedSummaryTitle,
                                                   const QSet<QString> &recapPlaceholders, const nlohmann::ordered_json &session);

}  // namespace session_title
