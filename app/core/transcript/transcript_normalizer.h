#pragma once

// The one way a stored or remote `transcript` value (text, or a list of chunks) becomes flat text,
// and the one-sentence-per-paragraph layout of recognised text.
#include <QString>

#include <nlohmann/json.hpp>

// Trimmed flat text of a transcript value; a staircase of cumulative snapshots (as chunks or run
// together in one text) collapses to its last snapshot. Null and other types give "".
QString normalizeTranscript(const nlohmann::ordered_json &value);
// normalizeTranscript(value) and the trimmed temporary text, joined by one space when both exist.
QString normalizeTranscriptWithTemp(const nlohmann::ordered_json &value, const QString &temporary);

class TranscriptFormatter {
public:
    // One sentence per paragraph; the result ends with "\n\n" after a sentence end, else one space.
    static QString format(const QString &text);
};
