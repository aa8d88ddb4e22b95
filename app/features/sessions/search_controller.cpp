/*
 * Runs a global search in two speeds: topics and highlights are filtered in memory at once, while
 * session hits arrive later from an awaited store call. Text enters through setText(), which
 * normalises it and either clears at once or restarts the debounce timer that leads to
 * performSearch(). The run counter and the current query together decide whether a late answer may
 * still replace the session hits. The row lists for the view are built from the stored hit vectors
 * in the same order, so a row's index is also the index the open methods expect.
 */
#include "features/sessions/search_controller.h"

#include "runtime/account_guard.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <QVariantMap>

SearchController::SearchController(Sources &sources, QObject *parent)
    : QObject(parent), sources_(sources), debounce_(Clock::instance().createTimer(this)) {
    debounce_->setSingleShot(true);
    connect(debounce_, &ClockTimer::timeout, this, &SearchController::performSearch);
}

SearchController::~SearchController() = default;

QVariantList SearchController::sessionResults() const {
    QVariantList rows;
    for (const auto &hit : sessions_) {
        const auto &s = hit.session;
        const auto title = s.is_object() ? s.find("title") : s.end();
        // The null test is reached only for an object that has a "title", so the end iterator is
        // never dereferenced. A title that is neither text nor null gives an empty title with
        // `untitled` false.
        const bool untitled = !s.is_object() || title == s.end() || title->is_null();
        QVariantMap row;
        row["title"] = !untitled && title->is_string() ? QString::fromStdString(title->get<std::string>()) : QString();
        row["untitled"] = untitled;
        // Shown on one line.
        row["excerpt"] = hit.matchedField == u"title" ? QString() : hit.matchedExcerpt.simplified();
        rows << row;
    }
    return rows;
}

QVariantList SearchController::topicResults() const {
    QVariantList rows;
    for (const auto &t : topics_) rows << QVariantMap{{"name", t.name}};
    return rows;
}

QVariantList SearchController::highlightResults() const {
    QVariantList rows;
    for (const auto &h : highlights_) {
        rows << QVariantMap{{"text", h.highlight.title.isEmpty() ? h.highlight.cleanedQuote : h.highlight.title}};
    }
    return rows;
}

void SearchController::setText(const QString &text) {
    const QString query = text.toLower().trimmed();
    if (query != query_) {
        query_ = query;
        emit queryChanged();
    }
    // Restarting even for an unchanged query means the search runs again after the pause. An empty
    // query skips the pause, so old hits vanish immediately.
    debounce_->stop();
    if (query_.isEmpty()) {
        performSearch();
    } else {
        debounce_->start(std::chrono::milliseconds(kDebounceMs));
    }
}

void SearchController::performSearch() {
    // Bumped before the empty-query exit too, so clearing the field also drops an answer still
    // under way.
    const quint64 run = ++run_;
    const QString q = query_;
    if (q.isEmpty()) {
        sessions_.clear();
        topics_.clear();
        highlights_.clear();
        emit resultsChanged();
        return;
    }
    const auto topicList = sources_.topics();
    const auto highlightList = sources_.highlights();
    sessions_.clear();
    topics_ = topicList ? search_helper::filterTopics(*topicList, q) : std::vector<topics::ListedTopic>();
    highlights_ = highlightList ? search_helper::filterHighlights(*highlightList, q)
                                : std::vector<search_helper::HighlightSearchResult>();
    emit resultsChanged();
    fireAndForget(searchSessionsFor(q, run), QStringLiteral("Session search failed"), FailureLogLevel::Warning);
}

QCoro::Task<void> SearchController::searchSessionsFor(QString query, quint64 run) {
    QPointer<SearchController> self(this);
    const AccountGuard::Ticket ticket = AccountGuard::instance().capture();
    auto searching = sources_.searchSessions(query);
    std::vector<search_helper::SessionSearchResult> hits = co_await std::move(searching);
    // `self` is tested first because the other checks read members, and the object may have been
    // destroyed during the wait.
    if (!self || run != run_ || !ticket.stillCurrent()) co_return;
    // Catches typing inside the debounce: with "pla" under way as run 4, typing "plan" changes
    // `query_` at once, but `run_` stays 4 until the timer fires.
    if (!search_helper::shouldApplySessionSearchResults(query_, query)) co_return;
    sessions_ = std::move(hits);
    logger().d(QStringLiteral("[Search] %1 session hits for a query of %2 characters").arg(sessions_.size()).arg(query.size()));
    emit resultsChanged();
}

void SearchController::openSession(int index) {
    if (index < 0 || std::size_t(index) >= sessions_.size()) return;
    // Copied before the signal, since a directly connected slot could change the hits and leave a
    // reference dangling.
    const search_helper::Json session = sessions_[std::size_t(index)].session;
    emit closeRequested();
    dismiss();
    sources_.showPage(kSessionsPage);
    sources_.selectSession(session);
}

void SearchController::openTopic(int index) {
    if (index < 0 || std::size_t(index) >= topics_.size()) return;
    const topics::ListedTopic topic = topics_[std::size_t(index)];
    emit closeRequested();
    dismiss();
    sources_.showPage(kTopicsPage);
    sources_.selectTopic(topic);
}

void SearchController::openHighlight(int index) {
    if (index < 0 || std::size_t(index) >= highlights_.size()) return;
    const Highlight highlight = highlights_[std::size_t(index)].highlight;
    emit closeRequested();
    dismiss();
    sources_.showPage(kHighlightsPage);
    sources_.selectHighlight(highlight);
}

void SearchController::dismiss() {
    ++run_;
    debounce_->stop();
}
