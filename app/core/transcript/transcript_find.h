#pragma once

// Find in transcript text: case-insensitive, plain substring, leftmost first, never overlapping.
#include <QList>
#include <QString>

// A half-open range [start, end) of UTF-16 code units.
struct TextMatch {
    int start = 0;
    int end = 0;
    bool operator==(const TextMatch &) const = default;
};

// The matches of `query` in `text`, in ascending order. Both are lower-cased with the full Unicode
// mapping; accents and other marks are not folded; the query is plain text, never a pattern. An
// empty query finds nothing.
QList<TextMatch> findTextMatches(const QString &text, const QString &query);
