#pragma once

#include <QString>

#include <firebase/value.h>

#include <optional>

// Time text of saved contexts and their snapshots.
namespace session_context_time {
// RFC 3339, else another ISO-8601 form (without a zone a local time); none when it does not parse.
std::optional<firebase::Timestamp> parseIso(const QString &text);
// UTC ISO-8601 with milliseconds, three more digits when the microseconds are not zero, and "Z".
QString isoUtcText(const firebase::Timestamp &time);
}  // namespace session_context_time
