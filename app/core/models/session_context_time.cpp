/*
 * Reads saved ISO-8601 text into timestamps and writes them back as UTC text.
 */
#include "core/models/session_context_time.h"

#include "core/models/custom_session_type_snapshot.h"

#include <QDateTime>

namespace session_context_time {

std::optional<firebase::Timestamp> parseIso(const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    if (auto exact = firebase::Timestamp::parseRfc3339(trimmed)) return exact;
    // Handles text without a zone, such as 2024-05-01T10:00:00. QDateTime holds whole
    // milliseconds, so finer digits do not survive this path.
    const QDateTime parsed = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (!parsed.isValid()) return std::nullopt;
    return firebase::Timestamp::fromDateTime(parsed);
}

QString isoUtcText(const firebase::Timestamp &time) { return custom_session_type_values::isoUtcText(time); }

}  // namespace session_context_time
