/*
 * Holds a sorted copy of one session's highlights together with a separate copy of the selected
 * one, and offers both to the view as variant maps. refresh() rebuilds the list and carries the
 * selection over by identity, not by row, so a reordered list keeps its selection. Every change of
 * state ends in the one changed() signal, on which all properties depend.
 */
#include "features/session_details/session_highlights_model.h"

#include "features/highlights/ports.h"
#include "features/history/ports.h"
#include "features/session_details/session_details_sources.h"
#include "features/session_details/session_map_readers.h"
#include "l10n/localization_manager.h"
#include "runtime/logger.h"

#include <algorithm>


SessionHighlightsModel::SessionHighlightsModel(SessionDetailsSources *sources, std::function<const Json &()> shownSession,
                                               std::function<void(const QString &)> share, QObject *parent)
    : QObject(parent), sources_(sources), shownSession_(std::move(shownSession)), share_(std::move(share)) {
    // Connecting does not load anything: the list stays empty until the signal arrives or
    // refresh() is called.
    if (sources) connect(sources, &SessionDetailsSources::highlightsChanged, this, &SessionHighlightsModel::refresh);
}

void SessionHighlightsModel::refresh() {
    std::vector<Highlight> list;
    if (shownSession_ && sources_) {
        const Json &session = shownSession_();
        const auto id = session_record::idTextOf(session);
        const auto cloud = session_record::cloudIdOf(session);
        // Either id is enough; the one that is absent goes out as an empty string. With neither,
        // the list stays empty, which also clears the selection below.
        if (!id && !cloud)
            logger().w(QStringLiteral("No session ID available for highlights"));
        else
            list = sources_->highlightsForSession(id.value_or(QString()), cloud.value_or(QString()));
    }
    // Timestamps 10, 30, 20 come out as 30, 20, 10. The stable sort keeps equal timestamps in the
    // order the source gave them, so rows do not swap places between refreshes.
    std::stable_sort(list.begin(), list.end(), [](const Highlight &a, const Highlight &b) { return a.timestamp > b.timestamp; });
    highlights_ = std::move(list);
    // The selection follows its highlight's latest version (its analysis may land later); one
    // deleted elsewhere gives way to the newest.
    if (selected_) {
        // isSelected() compares against the old copy in selected_, so the list has to be searched
        // before that copy is replaced.
        const auto fresh = std::find_if(highlights_.begin(), highlights_.end(), [this](const Highlight &h) { return isSelected(h); });
        if (fresh != highlights_.end())
            selected_ = *fresh;
        else
            selected_.reset();
    }
    if (!selected_ && !highlights_.empty()) selected_ = highlights_.front();
    emit changed();
}

// Rows index the sorted list. A row left over from a longer list is ignored, and so is -1.
void SessionHighlightsModel::select(int row) {
    if (row < 0 || row >= count()) return;
    selected_ = highlights_[std::size_t(row)];
    emit changed();
}

void SessionHighlightsModel::copySelected() {
    if (!selected_ || !share_) return;
    share_(highlight_view::cardShareText(*selected_));
}

void SessionHighlightsModel::deleteSelected() {
    if (!selected_) return;
    // The copy is needed because reset() destroys the selected highlight. Clearing comes before
    // the delete call, so a refresh set off by the deletion finds no selection and picks the
    // newest. Until such a refresh the row itself stays in the list.
    const Highlight doomed = *selected_;
    selected_.reset();
    emit changed();
    if (sources_) sources_->deleteHighlight(doomed);
}

bool SessionHighlightsModel::isSelected(const Highlight &highlight) const {
    return selected_ && highlight_view::sameHighlight(*selected_, highlight);
}

QVariantList SessionHighlightsModel::rows() const {
    QVariantList rows;
    rows.reserve(qsizetype(highlights_.size()));
    for (const Highlight &h : highlights_) {
        rows.push_back(QVariantMap{{QStringLiteral("title"), highlight_view::displayTitle(h)},
                                   {QStringLiteral("timeLabel"), highlight_view::rowTimeLabel(h.timeIndex)},
                                   {QStringLiteral("detailTimeLabel"), highlight_view::detailTimeLabel(h.timeIndex)},
                                   {QStringLiteral("selected"), isSelected(h)}});
    }
    return rows;
}

// Reads the selected copy, not the list, and looks up the current language at each call.
QVariantMap SessionHighlightsModel::detail() const {
    if (!selected_) return {};
    const auto texts = highlight_view::sectionTexts(*selected_, LocalizationManager::currentOrEnglish());
    return {{QStringLiteral("title"), highlight_view::displayTitle(*selected_)},
            {QStringLiteral("timeLabel"), highlight_view::detailTimeLabel(selected_->timeIndex)},
            {QStringLiteral("mainIdea"), texts.mainIdea},
            {QStringLiteral("quote"), texts.quote},
            {QStringLiteral("insight"), texts.insight}};
}
