#pragma once

// English numbers, amounts, clock times, percentages, ordinals, years and a fixed set of symbols
// written out in words, one line at a time, for the English voice's pronunciation. Pure text work.
#include <QString>

namespace orvane {

class EnglishNumberNormalizer {
public:
    // One line (no line breaks) with its numbers and symbols spelled and white space collapsed.
    // Throws OrvaneFormatError ("Currency has more than two decimal places", "Invalid clock",
    // "Cardinal outside measured integer range") with the offending text as its source.
    QString normalize(const QString &line) const;
    // The cardinal reading of up to 19 digits (commas allowed).
    static QString cardinal(const QString &digits);
};

}  // namespace orvane
