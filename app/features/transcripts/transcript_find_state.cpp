/*
 * Keeps the matches of one query over one text and steps through them. A change of text goes
 * through recompute, which reveals nothing; a move by the user goes through goToMatch, which does.
 * Both keep the matches empty while find is closed.
 */
#include "features/transcripts/transcript_find_state.h"

#include "l10n/localization_manager.h"

TranscriptFindState::TranscriptFindState(QObject *parent) : QObject(parent) { }

QString TranscriptFindState::statusText() const {
    if (query_.isEmpty()) return {};
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    if (matches_.isEmpty()) return t.noMatchesFound();
    return t.matchStatus(current_ + 1, int(matches_.size()));
}

void TranscriptFindState::setSearchedText(const QString &text) {
    if (text == text_) return;
    text_ = text;
    recompute();
}

void TranscriptFindState::recompute() {
    QList<TextMatch> found = open_ ? findTextMatches(text_, query_) : QList<TextMatch>{};
    // A current match past the end falls back to 0: with current 4 and only 3 matches left, the
    // first is taken.
    const int current = current_ < found.size() ? current_ : 0;
    if (found == matches_ && current == current_) return;
    matches_ = std::move(found);
    current_ = current;
    emit matchesChanged();
}

void TranscriptFindState::toggle() {
    if (open_) {
        close();
        return;
    }
    open_ = true;
    emit openChanged();
    recompute();
    emit focusRequested();
}

void TranscriptFindState::close() {
    const bool wasOpen = open_;
    open_ = false;
    current_ = 0;
    if (!query_.isEmpty()) {
        query_.clear();
        emit queryChanged();
    }
    if (wasOpen) emit openChanged();
    if (!matches_.isEmpty()) {
        matches_.clear();
    }
    // Emitted even when no matches were held, since statusText also notifies through it and must
    // drop "No matches".
    emit matchesChanged();
}

void TranscriptFindState::setQuery(const QString &query) {
    if (query != query_) {
        query_ = query;
        emit queryChanged();
        matches_ = open_ ? findTextMatches(text_, query_) : QList<TextMatch>{};
    }
    goToMatch(0);
}

void TranscriptFindState::next() {
    if (matches_.isEmpty()) return;
    goToMatch((current_ + 1) % int(matches_.size()));
}

void TranscriptFindState::previous() {
    if (matches_.isEmpty()) return;
    const int count = int(matches_.size());
    // Adding count keeps the remainder from going negative: from match 0 of 3, (0 + 3 - 1) % 3
    // gives 2.
    goToMatch((current_ + count - 1) % count);
}

void TranscriptFindState::submit() {
    if (!matches_.isEmpty()) next();
}

void TranscriptFindState::goToMatch(int index) {
    current_ = index;
    emit matchesChanged();
    // The range check matters for setQuery, which asks for index 0 even without matches.
    if (open_ && index >= 0 && index < matches_.size()) emit revealRequested(matches_[index].start);
}
