#pragma once

#include <QSet>
#include <QString>

#include <optional>

// Title rules of a saved session over its values: placeholder titles, the calendar event's title,
// and which title a finished session keeps.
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

}  // namespace session_title
