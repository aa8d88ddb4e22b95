#pragma once

#include <QString>

// The language model's note on a highlighted quote: the four texts a highlight is made of. Every
// text is present; fallback texts stand in for what the model did not give.
struct HighlightAnalysis {
    QString title;
    QString cleanedQuote;
    QString mainIdea;
    QString insight;
    bool operator==(const HighlightAnalysis &) const = default;
};
