/*
 * Keeps the matches of the last search and the index of the current one. Searching, stepping,
 * clearing and closing go through select, which updates bindings and asks the field to move its
 * selection; refreshAfterEdit only updates bindings. A current_ of -1 means that no match is
 * current.
 */
#include "features/transcripts/text_find_panel.h"

#include "l10n/localization_manager.h"

TextFindPanel::TextFindPanel(QObject *parent) : QObject(parent) { }

QString TextFindPanel::statusText() const {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    if (matches_.isEmpty()) return t.noMatchesFound();
    if (current_ < 0 || current_ >= matches_.size()) return t.matchesFound(int(matches_.size()));
    return t.matchStatus(current_ + 1, int(matches_.size()));
}

std::optional<TextMatch> TextFindPanel::current() const {
    if (current_ < 0 || current_ >= matches_.size()) return std::nullopt;
    return matches_[current_];
}

void TextFindPanel::find(const QString &text, const QString &query) {
    if (query.isEmpty()) {
        matches_.clear();
        lastQuery_.clear();
        select(-1);
        return;
    }
    // Steps on without reading `text`; a query that had found nothing is searched again.
    if (query == lastQuery_ && !matches_.isEmpty()) {
        next();
        return;
    }
    matches_ = findTextMatches(text, query);
    lastQuery_ = query;
    searchedText_ = text;
    select(matches_.isEmpty() ? -1 : 0);
}

void TextFindPanel::next() {
    if (matches_.isEmpty()) return;
    // From -1 this gives 0, and from 2 of 3 matches it wraps to 0.
    select((current_ + 1) % int(matches_.size()));
}

void TextFindPanel::previous() {
    if (matches_.isEmpty()) return;
    const int count = int(matches_.size());
    select(current_ <= 0 ? count - 1 : current_ - 1);
}

void TextFindPanel::refreshAfterEdit(const QString &text, int caret) {
    if (lastQuery_.isEmpty() || !searchedText_ || *searchedText_ == text) return;
    matches_ = findTextMatches(text, lastQuery_);
    searchedText_ = text;
    current_ = -1;
    // Needs matches in ascending order: starts 2, 10, 20 with caret 12 give 1.
    for (int i = 0; i < matches_.size() && matches_[i].start < caret; ++i) current_ = i;
    emit changed();
}

void TextFindPanel::clear() {
    // Without a searched text, refreshAfterEdit does nothing until the next search.
    searchedText_.reset();
    matches_.clear();
    select(-1);
}

void TextFindPanel::close() {
    lastQuery_.clear();
    clear();
}

void TextFindPanel::select(int index) {
    current_ = index;
    emit changed();
    emit selectionRequested();
}
