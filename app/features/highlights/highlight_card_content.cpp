/*
 * Turns one highlight map into the texts a card binds to. setHighlight derives them all before it
 * emits the one signal the properties share, and the constructor runs it with an empty map, so
 * they start out consistent.
 */
#include "features/highlights/highlight_card_content.h"

#include "features/highlights/highlight_presentation.h"
#include "l10n/localization_manager.h"

HighlightCardContent::HighlightCardContent(QObject *parent) : QObject(parent) { setHighlight({}); }

void HighlightCardContent::setHighlight(const QVariantMap &highlight) {
    highlight_ = highlight;
    const Highlight h = highlight_view::highlightFromMap(highlight);
    const highlight_view::SectionTexts sections = highlight_view::sectionTexts(h, LocalizationManager::currentOrEnglish());
    title_ = highlight_view::displayTitle(h);
    timeLabel_ = highlight_view::detailTimeLabel(h.timeIndex);
    mainIdea_ = sections.mainIdea;
    quote_ = sections.quote;
    insight_ = sections.insight;
    shareText_ = highlight_view::cardShareText(h);
    emit changed();
}
