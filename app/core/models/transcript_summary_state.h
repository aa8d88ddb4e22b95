#pragma once

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// The rolling summary of a live transcript: a narrative of the transcript's first
// `summarizedUpToPosition` UTF-16 code units. Stored as JSON text in the local-only column
// `sessions.transcript_summary_state` of the live session's row.
struct TranscriptSummaryState {
    // Longest stored text the reader accepts; a longer one reads as no state.
    static constexpr qsizetype kMaxStoredChars = 1 << 20;

    QString accumulatedSummary;
    qint64 summarizedUpToPosition = 0;
    // Local time of the last chunk; omitted from the JSON when none.
    std::optional<QDateTime> lastSummaryGeneratedAt;

    // A state with the invariant applied: a position below 1 or an empty summary resets both.
    static TranscriptSummaryState make(QString summary, qint64 position, std::optional<QDateTime> generatedAt);

    bool hasSummary() const { return !accumulatedSummary.isEmpty(); }

    // {"accumulatedSummary", "summarizedUpToPosition", "lastSummaryGeneratedAt" (ISO 8601, when set)}
    nlohmann::ordered_json toJson() const;
    // A missing summary reads as empty, a missing position as 0; the invariant is applied.
    // Throws std::invalid_argument for a value that is not an object of this form.
    static TranscriptSummaryState fromJson(const nlohmann::ordered_json &json);

    QString toDatabaseString() const;
    // None for none, the empty text, a text over kMaxStoredChars and anything that is not a JSON
    // object of this form. Never throws.
    static std::optional<TranscriptSummaryState> fromDatabaseString(const std::optional<QString> &text);

    // "TranscriptSummaryState(summaryLength: n, position: p, lastGenerated: t)"
    QString toString() const;

    bool operator==(const TranscriptSummaryState &) const = default;
};

// What a live-suggestion request carries as its transcript.
struct TranscriptContext {
    QString text;
    bool isSummarized = false;
    // Length of the full transcript in UTF-16 code units.
    qint64 originalLength = 0;

    // "TranscriptContext(isSummarized: b, originalLength: n, contextLength: m)"
    QString toString() const;
};
