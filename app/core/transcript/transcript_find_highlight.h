#pragma once

// Marks find matches on the styled spans of a transcript: a match that crosses spans is marked in
// each of its parts, and every part keeps its style and tap action.
#include "core/transcript/transcript_display.h"
#include "core/transcript/transcript_find.h"

#include <QColor>
#include <QList>

// New spans with the matches' backgrounds: `currentColor` for the match at `currentIndex`,
// `otherColor` for the rest. Without matches the spans come back as given. Matches are ranges of
// the spans' concatenated text in ascending order.
QList<TranscriptTextSpan> highlightMatches(const QList<TranscriptTextSpan> &spans, const QList<TextMatch> &matches,
                                           int currentIndex, QRgb currentColor, QRgb otherColor);
