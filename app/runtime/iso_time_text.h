#pragma once

#include <QtGlobal>

#include <optional>
#include <string_view>

// "YYYY-MM-DDTHH:MM:SS[.mmm][Z|±HH:MM]" (or a blank for the T), the form the App stores its times
// in, read by hand as milliseconds since the epoch, exactly as QDateTime::fromString(text,
// Qt::ISODateWithMs) places it (a local time without a zone); none for any other text, which the
// caller gives to that parser.
std::optional<qint64> storedIsoMsecs(std::string_view text);
