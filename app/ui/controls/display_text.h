#pragma once

// Small text rules of the shared display elements.

#include <QString>
#include <QStringList>

#include <optional>

// "999", "1K" (truncated), "99K" at most, "+" appended when the real number is larger.
QString formatCompactCount(qint64 count, bool hasMore);

// The copied text of selected rendered Markdown pieces: pieces joined by newlines, except that a
// lone list marker ("•", "-", "*", "3.") is followed by one space; empty pieces are skipped.
// Nothing when no piece has text.
std::optional<QString> joinSelectedTexts(const QStringList &pieces);

// The opacity of the top fade of a list scrolled by `offset` pixels.
double listTopFadeOpacity(double offset);
