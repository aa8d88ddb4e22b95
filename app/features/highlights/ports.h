#pragma once

// What sibling features may use of the highlights feature: how a highlight reads on any screen (its
// display title, the list's and the detail's time labels, its section texts and its share texts),
// so that every screen that shows a session's highlights shows them alike. Pure functions over
// values; the feature's own grouping and layout rules build on them in highlight_presentation.h.

#include "core/models/highlight.h"
#include "l10n/app_localizations.h"

#include <QString>
#include <QVariantMap>

namespace highlight_view {

// The highlight's title, or its main idea when the title is empty.
QString displayTitle(const Highlight &highlight);
// List rows: whole minutes into the session, at least 1 and at most 999, then "m".
QString rowTimeLabel(qint64 timeIndexMs);
// Detail panel and card: minutes (not capped), ":", seconds, each padded to two digits.
QString detailTimeLabel(qint64 timeIndexMs);
// The share form: title, main idea, quote and analysis, each block after a blank line.
QString shareText(const Highlight &highlight);
// The session card's share form: title, a blank line, the main idea.
QString cardShareText(const Highlight &highlight);

// The detail sections' texts: the main idea, the quote (cleaned, else raw) and the insight, each
// replaced by its "not available" message when empty.
struct SectionTexts {
    QString mainIdea;
    QString quote;
    QString insight;
};
SectionTexts sectionTexts(const Highlight &highlight, const AppLocalizations &texts);

// A highlight from the map of the store's list model ("title", "mainIdea", "cleanedQuote",
// "rawQuote", "aiInsight", "timeIndex", ids as text); missing or mistyped values read as empty.
Highlight highlightFromMap(const QVariantMap &map);
// The same map of a highlight, as a highlight card reads it.
QVariantMap highlightToMap(const Highlight &highlight);

// Two records are the same highlight when both have a local id and they match, or else when both
// have a cloud id and they match.
bool sameHighlight(const Highlight &a, const Highlight &b);

}  // namespace highlight_view
