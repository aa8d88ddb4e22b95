/*
 * Turns a session store into the rows, texts and signals of a sessions screen with a details pane.
 * Store changes come in through watchers and mostly end in refreshList, which composes the list
 * anew and hands it to publishRows. Changes that only move marks, such as multi-select checks or
 * the finish flash, call publishRows alone, which works from the last composition. The open
 * session is kept by the sources, not here: a tap writes it there, and the change comes back
 * through onSelectionChanged. Parsed days, row maps and tile texts are cached between
 * compositions, so a refresh mainly pays for rows that changed.
 */
#include "features/sessions/transcript_screen.h"

#include "features/sessions/session_share_count_follower.h"

#include "core/session/session_helpers.h"
#include "features/history/ports.h"
#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "runtime/json_variant.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"
#include "system/process_memory.h"

#include <firebase/firestore.h>

#include <algorithm>
#include <stdexcept>
#include <chrono>
#include <exception>
#include <limits>

using session_list::EntryKind;
using Json = nlohmann::ordered_json;

namespace {

const QString kTag = QStringLiteral("[TranscriptScreen] ");

std::optional<QString> identifierOf(const Json &session) { return session_helpers::sessionIdentifierFromMap(session); }

QString trimmedTitle(const Json &session) { return session_record::recordOf(session).title.trimmed(); }

// No challenge gives the fallback text. The switch has no default, so a compiler can warn when an
// enumerator is added without a text; the return after it covers a value outside the enumerators.
QString challengeText(const AppLocalizations &t, std::optional<SpecificChallenge> challenge) {
    if (!challenge) return t.sessionsEmptyFallback();
    switch (*challenge) {
    case SpecificChallenge::FocusParticipation: return t.sessionsEmptyFocusParticipation();
    case SpecificChallenge::ClientDetails: return t.sessionsEmptyClientDetails();
    case SpecificChallenge::ActionItems: return t.sessionsEmptyActionItems();
    case SpecificChallenge::SalesCalls: return t.sessionsEmptySalesCalls();
    case SpecificChallenge::University: return t.sessionsEmptyUniversity();
    case SpecificChallenge::Conferences: return t.sessionsEmptyConferences();
    case SpecificChallenge::OnlineCourses: return t.sessionsEmptyOnlineCourses();
    case SpecificChallenge::Coaching: return t.sessionsEmptyCoaching();
    case SpecificChallenge::AdhdSupport: return t.sessionsEmptyAdhdSupport();
    case SpecificChallenge::Medical: return t.sessionsEmptyMedical();
    case SpecificChallenge::Journaling: return t.sessionsEmptyJournaling();
    case SpecificChallenge::Research: return t.sessionsEmptyResearch();
    case SpecificChallenge::Interviews: return t.sessionsEmptyInterviews();
    case SpecificChallenge::IdeaCapture: return t.sessionsEmptyIdeaCapture();
    case SpecificChallenge::KnowledgeBase: return t.sessionsEmptyKnowledgeBase();
    case SpecificChallenge::Summaries: return t.sessionsEmptySummaries();
    }
    return t.sessionsEmptyFallback();
}

}  // namespace

namespace {

// tapSession tells teammate rows from own sessions by this prefix alone; an identifier built
// without it would be looked up among the own sessions.
constexpr auto kTeammatePrefix = "teammate:";

// The list identifier of a merged teammate row ("teammate:owner uid/session id"), "" for others.
QString teammateIdentifier(const Json &row) {
    // Only a JSON boolean true marks a teammate row. The type is tested before get<bool>, which
    // throws on another type, so a text "true" or a number 1 leaves the row an own session.
    auto mark = row.find("_teammate_share");
    if (mark == row.end() || !mark->is_boolean() || !mark->get<bool>()) return {};
    // Owner "u1" and id "s9" give "teammate:u1/s9". A missing field gives an empty part, but the
    // slash is there in any case; publishRows relies on that when it marks the open row.
    return QLatin1String(kTeammatePrefix) + QString::fromStdString(row.value("_team_owner_uid", std::string())) + u'/' +
           QString::fromStdString(row.value("firestore_id", std::string()));
}

}  // namespace

TranscriptScreen::TranscriptScreen(Environment environment, QObject *parent)
    : QObject(parent), env_(std::move(environment)), model_(new SessionListModel(this)) {
    // Checked before anything else, since the rest of the constructor reads its starting state
    // from the sources.
    if (!env_.sources) throw std::invalid_argument("The Sessions screen needs the App's sources");
    shareCounts_ = new SessionShareCountFollower(env_.shareCounts, this);
    connect(shareCounts_, &SessionShareCountFollower::changed, this, &TranscriptScreen::shareCountsChanged);
    // The timers come from the same Clock that tells the current time, so delays and the day shown
    // follow one clock.
    Clock &clock = Clock::instance();
    finishFlashTimer_ = clock.createTimer(this);
    finishFlashTimer_->setSingleShot(true);
    connect(finishFlashTimer_, &ClockTimer::timeout, this, [this] { setFinishFlashKey(std::nullopt); });
    remoteDebounce_ = clock.createTimer(this);
    remoteDebounce_->setSingleShot(true);
    // lastRemote_ is read when the timer fires, not when it is started: if the flag turns true and
    // back to false within the delay, the handler is given false. The active id below works the
    // same way.
    connect(remoteDebounce_, &ClockTimer::timeout, this, [this] { remoteChangeDebounced(lastRemote_); });
    activeIdDebounce_ = clock.createTimer(this);
    activeIdDebounce_->setSingleShot(true);
    connect(activeIdDebounce_, &ClockTimer::timeout, this, [this] { activeIdDebounced(lastActiveId_); });
    dayTimer_ = clock.createTimer(this);
    dayTimer_->setSingleShot(true);
    connect(dayTimer_, &ClockTimer::timeout, this, [this] { onDayMayHaveChanged(); });
    // The empty view across the split layout depends on the list and on the open session.
    connect(this, &TranscriptScreen::listChanged, this, &TranscriptScreen::splitShowsEmptyChanged);
    connect(this, &TranscriptScreen::selectedSessionChanged, this, &TranscriptScreen::splitShowsEmptyChanged);

    // Starting values are taken before watching begins, so the first notification is compared with
    // the state at construction. A session already finalizing at this point therefore still gets
    // its flash when it ends.
    lastFinalizingKey_ = src().finalizingKey();
    lastRemote_ = src().isRemoteSession();
    lastActiveId_ = src().activeSessionId();
    {
        Watchers w;
        w.listChanged = [this] { refreshList(); };
        w.selectionChanged = [this] { onSelectionChanged(); };
        w.finalizingChanged = [this] { onFinalizingKeyChanged(); };
        w.remoteChanged = [this] { onRemoteStateChanged(); };
        w.layoutChanged = [this] { onLayoutChanged(); };
        w.dayMayHaveChanged = [this] { onDayMayHaveChanged(); };
        src().watch(this, std::move(w));
    }
    if (env_.teammateShares)
        env_.teammateShares->setOnChanged([this] {
            // Teammate rows are part of the composition, so the list is composed first.
            // refreshList looks at the layout only when an own session is or was open; a
            // teammate's session opening or closing needs the call to onLayoutChanged here.
            refreshList();
            emit teammateChanged();
            emit splitShowsEmptyChanged();
            onLayoutChanged();
        });
    // The details key and the layout are recorded before the first refreshList, which would
    // otherwise report the starting layout as a change.
    updateDetailsKey();
    lastLayout_ = layout();
    refreshList();
    armDayTimer();
}

TranscriptScreen::~TranscriptScreen() = default;

void TranscriptScreen::followShareCount(const QString &identifier) { shareCounts_->follow(identifier); }

void TranscriptScreen::unfollowShareCount(const QString &identifier) { shareCounts_->unfollow(identifier); }

int TranscriptScreen::shareCountOf(const QString &identifier) const { return shareCounts_->countOf(identifier); }

int TranscriptScreen::shareCountsRevision() const { return shareCounts_->revision(); }

// Nothing is awaited in here, so the whole reset runs in one go and no other event sees it half
// done.
QCoro::Task<void> TranscriptScreen::resetUserData() {
    // Another account: each followed count starts again from nothing, for that account.
    shareCounts_->restart();
    exitMultiSelect();
    finishFlashTimer_->stop();
    setFinishFlashKey(std::nullopt);
    // Forgotten so that the next selection scrolls even if it has the same identifier as the last
    // one.
    lastScrolledSessionId_.reset();
    // Rows on show are not lost by this: rowStates_ shares ownership of them until the next
    // refreshList replaces it.
    rowCache_.clear();
    dayCache_.clear();
    setOnboardingChallenge(std::nullopt);
    // Lets the next refreshList or screenShown read the challenge again, for the account then
    // signed in.
    challengeRead_ = false;
    co_return;
}

// ---------------------------------------------------------------------------------- reading

QString TranscriptScreen::viewState() const {
    switch (composition_.state) {
    case session_list::ViewState::Skeleton: return QStringLiteral("skeleton");
    case session_list::ViewState::Empty: return QStringLiteral("empty");
    case session_list::ViewState::FilteredEmpty: return QStringLiteral("filteredEmpty");
    case session_list::ViewState::List: return QStringLiteral("list");
    }
    return QStringLiteral("list");
}

// A teammate's open session counts as an open detail just like an own one. A wide desktop with
// nothing open stays on "list", and so does a narrow window with a detail open.
QString TranscriptScreen::layout() const {
    const bool detailOpen = hasSelection() || (env_.teammateShares && env_.teammateShares->hasSelection());
    return src().isXlDesktop() && detailOpen ? QStringLiteral("split") : QStringLiteral("list");
}

// Gives an empty map when nothing is selected or the selection is not a JSON object.
QVariantMap TranscriptScreen::selectedSession() const {
    const std::optional<Json> selected = src().selectedSession();
    if (!selected || !selected->is_object()) return {};
    return JsonVariant::toVariant(*selected).toMap();
}

bool TranscriptScreen::hasSelection() const {
    const std::optional<Json> selected = src().selectedSession();
    return selected && selected->is_object();
}

// True when the open session is the one running on this device. Two sessions without a list id
// would compare equal, hence the test for an empty id first.
bool TranscriptScreen::selectedIsLive() const {
    if (!src().sessionActiveHere()) return false;
    const std::optional<Json> selected = src().selectedSession();
    const std::optional<Json> current = src().currentSession();
    if (!selected || !current || !selected->is_object() || !current->is_object()) return false;
    const QString a = session_record::listIdOf(*selected);
    return !a.isEmpty() && a == session_record::listIdOf(*current);
}

// Tells whether the open session has no tile because of the filter. A session that matches the
// filter, or that has no identifier to compare, is reported as not hidden.
bool TranscriptScreen::selectedHiddenByFilter() const {
    const std::optional<Json> selected = src().selectedSession();
    if (!selected || !selected->is_object()) return false;
    const SessionFilter filter = src().sessionFilter();
    if (filter.isEmpty() || filter.matches(session_record::filterFactsOf(*selected))) return false;
    const std::optional<QString> id = identifierOf(*selected);
    if (!id) return false;
    // The live, finalizing and remotely active sessions show on top whatever the filter.
    const std::optional<QString> activeId = src().activeSessionId();
    if (activeId && *activeId == *id) return false;
    if (src().sessionActiveHere()) {
        const std::optional<Json> current = src().currentSession();
        if (current && identifierOf(*current) == id) return false;
    }
    if (processing()) {
        const std::optional<QString> key = src().finalizingKey();
        if (key && *key == *id) return false;
    }
    return true;
}

QString TranscriptScreen::emptyDescription() const {
    return challengeText(LocalizationManager::currentOrEnglish(), onboardingChallenge_);
}

// Cuts the hint into the marker and single words, each word keeping its trailing space, so that
// the tokens joined together give the hint again. With M as the marker, "Tap M to start" becomes
// "Tap ", M, " ", "to ", "start". A marker at the very start or end leaves an empty piece, which
// adds no token.
QStringList TranscriptScreen::startHintTokensOf(const QString &hint) {
    const QString marker = startHintMarkerText();
    const QStringList pieces = hint.split(marker);
    QStringList tokens;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i > 0) tokens << marker;
        const QString &piece = pieces[i];
        qsizetype start = 0;
        while (start < piece.size()) {
            qsizetype end = piece.indexOf(u' ', start);
            // The space belongs to the word before it, so the end lies one past it; the last word
            // runs to the end of the piece.
            end = end < 0 ? piece.size() : end + 1;
            tokens << piece.mid(start, end - start);
            start = end;
        }
    }
    return tokens;
}

// The marker is passed in as the hint's argument, so the translation decides where it stands and
// the split finds it there again. startHintHtml does the same.
QStringList TranscriptScreen::startHintTokens() const {
    return startHintTokensOf(LocalizationManager::currentOrEnglish().sessionsEmptyStartHint(startHintMarkerText()));
}

// Each text piece is escaped on its own, before the badge markup is joined in. Escaping the
// finished string would turn the img tag into visible text.
QString TranscriptScreen::startHintHtmlOf(const QString &hint, const QString &badgeSource) {
    const QStringList pieces = hint.split(startHintMarkerText());
    const QString badge = QStringLiteral("<img src=\"%1\" width=\"22\" height=\"22\" align=\"middle\">").arg(badgeSource);
    QString html;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i > 0) html += badge;
        html += pieces[i].toHtmlEscaped();
    }
    return html;
}

QString TranscriptScreen::startHintHtml() const {
    return startHintHtmlOf(LocalizationManager::currentOrEnglish().sessionsEmptyStartHint(startHintMarkerText()), startHintBadgeSource());
}

bool TranscriptScreen::splitShowsEmpty() const {
    // A session open in the details pane (a link, or a tile the filter hides) keeps the two panes.
    const bool detailOpen = hasSelection() || (env_.teammateShares && env_.teammateShares->hasSelection());
    if (detailOpen) return false;
    // Asks for the store's whole list, not the filtered one: a filter that hides everything is no
    // reason to show the empty view across both panes.
    const bool noSessions = src().sessions().empty();
    const bool shares = env_.teammateShares && env_.teammateShares->hasRows();
    const bool activeSomewhere = src().activeSessionId().has_value();
    return noSessions && !shares && !src().isLoading() && !src().sessionActiveHere() &&
           !processing() && !src().importTileVisible() && !activeSomewhere;
}

// The limits are exclusive, and the text scale counts for a live card only. A card 600 wide shows
// the button unless it is live; a live card 700 wide shows it at text scale 1.0 but not at 1.5.
bool TranscriptScreen::statusButtonShown(bool liveHere, double cardWidth, double textScale) {
    return liveHere ? cardWidth > 640 && textScale <= 1.3 : cardWidth > 500;
}

bool TranscriptScreen::filterEmpty() const { return src().sessionFilter().isEmpty(); }

// With a filter set, scrolling loads no further pages (see listScrolled), so sessions not loaded
// yet may still match. filteredEmptyText picks its wording by this.
bool TranscriptScreen::moreMatchesAvailable() const { return !filterEmpty() && src().hasMoreSessions(); }

QString TranscriptScreen::filteredEmptyText() const {
    const AppLocalizations texts = LocalizationManager::currentOrEnglish();
    return moreMatchesAvailable() ? texts.sessionFilterEmptyResultNoMatchesInLoaded() : texts.sessionFilterEmptyResult();
}

bool TranscriptScreen::isLoadingMore() const { return src().isLoadingMore(); }

// A row counts as own unless its is_shared flag is set, so a row without the flag is an own one.
// One such row is enough.
bool TranscriptScreen::showsOwnSession() const {
    for (const auto &row : rowStates_) {
        if (!row || !row->map || !row->map->is_object()) continue;
        const auto shared = row->map->find("is_shared");
        if (shared == row->map->end() || !session_helpers::storedFlag(*shared)) return true;
    }
    return false;
}

// A total known to the sources wins and is clamped to the range of int: -1 gives 0, and
// 5,000,000,000 gives 2,147,483,647. Without it, the loaded sessions that pass the filter are
// counted.
int TranscriptScreen::sessionCount() const {
    if (const std::optional<qint64> total = src().totalSessionCount()) return int(std::clamp<qint64>(*total, 0, INT_MAX));
    const SessionFilter filter = src().sessionFilter();
    const SessionList &sessions = src().sessions();
    if (filter.isEmpty()) return int(sessions.size());
    return int(std::count_if(sessions.begin(), sessions.end(), [&](const SessionListRow &s) { return filter.matches(session_record::filterFactsOf(s)); }));
}

// Without a total, sessionCount knows only the sessions loaded so far.
bool TranscriptScreen::sessionCountIsLowerBound() const {
    return !(src().totalSessionCount().has_value());
}

// A session running here takes precedence: while it runs, a finalizing key alone does not count as
// processing.
bool TranscriptScreen::processing() const {
    return !src().sessionActiveHere() && src().finalizingKey().has_value();
}

// Searches the store's own sessions only, so teammate rows are never found here. The result is a
// separate JSON value, which stays usable when the store's list changes afterwards.
std::optional<Json> TranscriptScreen::findSession(const QString &identifier) const {
    if (identifier.isEmpty()) return std::nullopt;
    for (const SessionListRow &s : src().sessions())
        if (session_helpers::sessionIdentifierFromMap(s) == identifier) return s.toJson();
    return std::nullopt;
}

// ------------------------------------------------------------------------------ multi-select

void TranscriptScreen::enterMultiSelect(QString identifier) {
    // In multi-select mode already, the call changes nothing, not even the selection.
    if (isMultiSelectMode_) return;
    toggleMultiSelectMode();
    toggleSessionSelection(identifier);
}

// Leaving the mode drops the checked sessions, so a later entry starts with none.
void TranscriptScreen::toggleMultiSelectMode() {
    isMultiSelectMode_ = !isMultiSelectMode_;
    if (!isMultiSelectMode_) selectedSessionIds_.clear();
    emit selectionChanged();
    publishRows();
}

void TranscriptScreen::toggleSessionSelection(QString identifier) {
    if (identifier.isEmpty()) return;
    // removeOne returns false when the identifier was not in the list, and only then is it
    // appended. An identifier is therefore in the list at most once.
    if (!selectedSessionIds_.removeOne(identifier)) selectedSessionIds_.append(identifier);
    emit selectionChanged();
    publishRows();
}

void TranscriptScreen::exitMultiSelect() {
    // Nothing to leave: no signal and no rebuilding of the rows. resetUserData and
    // clearSessionFilters can thus call this in any state.
    if (!isMultiSelectMode_ && selectedSessionIds_.isEmpty()) return;
    isMultiSelectMode_ = false;
    selectedSessionIds_.clear();
    emit selectionChanged();
    publishRows();
}

// -------------------------------------------------------------------------------------- taps

QString TranscriptScreen::teammateFooter() const {
    // The note about a cut-off list is given only when at least one teammate row is in the current
    // composition; without one it would refer to nothing on the screen.
    if (!env_.teammateShares || !env_.teammateShares->truncated()) return {};
    for (const auto &state : rowStates_)
        if (state && state->map && !teammateIdentifier(*state->map).isEmpty())
            return LocalizationManager::currentOrEnglish().teammateShareTruncated();
    return {};
}

// The prefix decides the path: teammate rows go to the share list, the rest are looked up in the
// store. An identifier that is no longer found is ignored, as the list may have changed since the
// row was drawn.
void TranscriptScreen::tapSession(QString identifier) {
    if (identifier.startsWith(QLatin1String(kTeammatePrefix))) {
        if (!env_.teammateShares) return;
        std::optional<Json> tapped;
        // Teammate sessions are not in the store's list, so the row is taken from the composed
        // rows.
        for (const auto &state : rowStates_)
            if (state && state->map && teammateIdentifier(*state->map) == identifier) tapped = *state->map;
        if (!tapped) return;
        // One detail at a time: opening a teammate's session closes the own one first (which may
        // compose the list anew, so the row was copied out of it).
        if (!isMultiSelectMode_ && hasSelection()) src().setSelectedSession(std::nullopt);
        if (env_.teammateShares) env_.teammateShares->tapRow(*tapped, isMultiSelectMode_);
        return;
    }
    const std::optional<Json> session = findSession(identifier);
    if (!session) return;
    const bool isCurrent = src().sessionActiveHere() &&
                           src().currentSession() && identifierOf(*src().currentSession()) == identifier;
    if (isMultiSelectMode_) {
        // The session running on this device cannot be checked.
        if (!isCurrent) toggleSessionSelection(identifier);
        return;
    }
    // A tap on the open session closes it; a tap on another replaces it.
    const std::optional<Json> selected = src().selectedSession();
    if (selected && identifierOf(*selected) == identifier) src().setSelectedSession(std::nullopt);
    else src().setSelectedSession(*session);
}

void TranscriptScreen::openLiveSession() {
    if (std::optional<Json> current = src().currentSession()) src().setSelectedSession(std::move(current));
}

void TranscriptScreen::openRemoteSession() {
    // Takes the remote session found by the last refreshList, the same one its tile was drawn
    // from. Without one, the selection stays as it is.
    if (composition_.remoteSession) src().setSelectedSession(composition_.remoteSession);
}

void TranscriptScreen::closeSelection() {
    src().setSelectedSession(std::nullopt);
}

// Closes at most one detail per call, a teammate's before an own one. False means nothing was open
// and the caller may handle the step back itself.
bool TranscriptScreen::back() {
    if (env_.teammateShares && env_.teammateShares->hasSelection()) {
        env_.teammateShares->closeSelection();
        return true;
    }
    if (!hasSelection()) return false;
    closeSelection();
    return true;
}

void TranscriptScreen::releaseClosedDetails() { process_memory::releaseFreed(); }

void TranscriptScreen::toggleDay(QString isoDay) {
    // The text is the ISO day that publishRows put into the day header's row. Text that is no date
    // gives an invalid QDate and is ignored.
    const QDate day = QDate::fromString(isoDay, Qt::ISODate);
    if (day.isValid()) src().toggleDateExpansion(day);
}

void TranscriptScreen::startSession() {
    src().startSession();
}

// ------------------------------------------------------------------------- list and paging

void TranscriptScreen::listScrolled(double maxScrollExtent, double position) {
    // Scrolling pages only an unfiltered list. With a filter set, more sessions come only through
    // a direct call of loadMoreSessions.
    if (!filterEmpty() || !src().hasMoreSessions()) return;
    if (!session_list::shouldTriggerSessionPagination(maxScrollExtent, position)) return;
    loadMoreSessions();
}

void TranscriptScreen::loadMoreSessions() {
    fireAndForget(src().loadMoreSessions(), kTag + QStringLiteral("Loading more sessions failed"), FailureLogLevel::Warning);
}

void TranscriptScreen::refreshSessions() {
    // The task shares ownership of the sources and the share list but only points weakly at the
    // screen. It can therefore finish after the screen is gone, in which case refreshFinished is
    // not sent.
    QPointer self(this);
    const std::shared_ptr<TranscriptScreenSources> sources = env_.sources;
    // The sessions teammates share are listed afresh too: one withdrawn meanwhile closes and goes.
    std::shared_ptr<sharing::TeammateShareList> teammates = env_.teammateShares;
    fireAndForget(
        [self, sources, teammates]() -> QCoro::Task<void> {
            // Each list is refreshed whatever became of the other; the first failure is logged
            // once both have ended, and the refresh indicator ends all the same.
            std::exception_ptr failure;
            try {
                QCoro::Task<void> loading = sources->loadSessions(true);
                co_await std::move(loading);
            } catch (...) {
                failure = std::current_exception();
            }
            try {
                if (teammates) co_await teammates->refresh();
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
            if (self) emit self->refreshFinished();
            if (failure) std::rethrow_exception(failure);
        },
        kTag + QStringLiteral("Refreshing sessions failed"), FailureLogLevel::Warning);
}

void TranscriptScreen::clearSessionFilters() {
    // The checks go first, so no session stays checked from the filtered view once the filter is
    // gone.
    exitMultiSelect();
    fireAndForget(src().resetFilter(), kTag + QStringLiteral("Clearing the filter failed"), FailureLogLevel::Warning);
}

// Takes the store's state into Inputs, composes it, turns the composed rows into shared RowStates,
// publishes them and only then emits the signals, so that a listener already finds the new rows.
void TranscriptScreen::refreshList() {
    session_list::Inputs in;
    // Only a pointer to the store's list. The composition points into that list too, so the list
    // must stay unchanged until the row pointers are cleared further down.
    in.sessions = &src().sessions();
    in.filter = src().sessionFilter();
    in.sortType = src().sortType();
    in.currentSession = src().currentSession();
    in.sessionActiveHere = src().sessionActiveHere();
    in.finalizingKey = src().finalizingKey();
    in.activeSessionId = src().activeSessionId();
    in.isLoading = src().isLoading();
    in.isLoadingMore = src().isLoadingMore();
    in.hasMoreSessions = src().hasMoreSessions();
    in.importTileVisible = src().importTileVisible();
    in.expandedDates = src().expandedDates();
    // Kept for onDayMayHaveChanged, which composes again only when the local date differs from
    // this one.
    composedDay_ = Clock::instance().now().toLocalTime().date();
    in.currentYear = composedDay_.year();
    in.teammateShares = env_.teammateShares.get();
    const size_t sessionCount = in.sessions ? in.sessions->size() : 0;
    // With 100 sessions, up to 264 entries are kept; one more empties the cache. Emptying it costs
    // only time, as missing days are worked out again.
    if (size_t(dayCache_.size()) > 2 * sessionCount + 64) dayCache_.clear();  // bounded by the store's list
    // Remembers the day by the date's text, so equal texts are parsed once. A text that yields no
    // day is remembered as well. Rows that hold no text under "date" go to sessionDay each time.
    in.localDay = [this](const SessionListRow &row) -> std::optional<QDate> {
        if (!row.holdsText("date")) return session_list::sessionDay(row);
        const std::string_view text = row.textView("date");
        // This key only borrows the row's characters and serves for the lookup alone. The insert
        // below makes its own copy, because the cache outlives the row.
        const QByteArray key = QByteArray::fromRawData(text.data(), qsizetype(text.size()));
        if (const auto it = dayCache_.constFind(key); it != dayCache_.constEnd()) return *it;
        const std::optional<QDate> day = session_list::sessionDay(row);
        dayCache_.insert(QByteArray(text.data(), qsizetype(text.size())), day);
        return day;
    };
    composition_ = session_list::compose(in);
    // The rows become shared maps that the list's entries point at, each copied only when the
    // store's map is new or changed; the composition's pointers into the store go.
    if (size_t(rowCache_.size()) > 2 * sessionCount + 64) rowCache_.clear();  // bounded by the store's list
    // rowStates_ keeps the order of composition_.rows, one state per row: publishRows uses an
    // entry's row number as the index here, so no row may be skipped.
    rowStates_.clear();
    rowStates_.reserve(composition_.rows.size());
    for (const SessionListRow *row : composition_.rows) rowStates_.push_back(rowStateFor(*row));
    composition_.rows.clear();
    composition_.mergedRows.clear();
    publishRows();
    const std::pair<SessionFilter, SessionSortType> order{in.filter, in.sortType};
    // The first composition has no earlier order and is not a restart. Afterwards a change of
    // filter or sort type is one, and it is announced before listChanged.
    const bool restarted = lastOrder_ && !(lastOrder_->first == order.first && lastOrder_->second == order.second);
    lastOrder_ = order;
    if (restarted) emit listRestarted();
    emit listChanged();
    maybeLoadOnboardingChallenge();
    // The store also drops its selection without telling (a deleted or hidden session).
    const bool selection = hasSelection();
    // hadSelection_ makes the loss of a selection known exactly once: after an open session is
    // deleted, this refresh still emits, and the next one finds both false and stays silent. While
    // a session is open, each refresh emits, since its data may have changed.
    if (selection || hadSelection_) {
        hadSelection_ = selection;
        updateDetailsKey();
        emit selectedSessionChanged();
        onLayoutChanged();
    }
}

// Returns the cached state when the identifier is known and the store's row still equals the one
// it was made from. Otherwise a new state replaces it, with no tile texts yet, so tileTextsOf
// makes them afresh. A row without an identifier cannot be cached and is converted each time.
std::shared_ptr<TranscriptScreen::RowState> TranscriptScreen::rowStateFor(const SessionListRow &row) {
    const std::optional<QString> id = session_helpers::sessionIdentifierFromMap(row);
    if (id) {
        const auto it = rowCache_.constFind(*id);
        if (it != rowCache_.constEnd() && (*it)->source == row) return *it;
    }
    auto state = std::make_shared<RowState>();
    state->source = row;
    state->map = std::make_shared<const Json>(row.toJson());
    if (id) rowCache_.insert(*id, state);
    return state;
}

// Keeps two sets of texts per row, with and without the inline date, since a session can be shown
// either way. A set is made anew when the generation or the type name differs from the one it was
// made with. The returned reference points into the state and holds only until that set is made
// again.
const session_list::TileTexts &TranscriptScreen::tileTextsOf(RowState &state, const QString &typeName, bool suppressInlineDate,
                                                             const QDateTime &now, const session_list::TileLabels &labels) {
    const int k = suppressInlineDate ? 1 : 0;
    if (!state.texts[k] || state.generation[k] != textsGeneration_ || state.typeName[k] != typeName) {
        state.texts[k] = session_list::tileTexts(*state.map, now, *formats_, labels, typeName, suppressInlineDate);
        state.typeName[k] = typeName;
        state.generation[k] = textsGeneration_;
    }
    return *state.texts[k];
}

// Builds all model rows from the last composition and the current marks: open, checked, current
// and flashing. It does not ask the store for the list again, so sessions added since the last
// refreshList do not appear through this call.
void TranscriptScreen::publishRows() {
    const AppLocalizations texts = LocalizationManager::currentOrEnglish();
    // Turns a locale name such as "pt_BR" into the language tag "pt-BR". The date formats are
    // built again only when that tag changes.
    const QString languageCode = (src().localeName()).replace(u'_', u'-');
    if (!formats_ || formats_->languageCode != languageCode) formats_ = std::make_unique<session_list::DateFormats>(languageCode);
    const session_list::TileLabels labels{texts.untitledSession(), texts.today(),     texts.yesterday(),
                                          texts.minutes(),         texts.oneMinute(), texts.underAMinute()};
    const QDateTime now = Clock::instance().now().toLocalTime();
    // Today's day names the "Today" and "Yesterday" tiles: a new day, language or catalogue makes
    // every tile text anew.
    const QString context = languageCode + u'|' + now.date().toString(Qt::ISODate) + u'|' + labels.untitled + u'|' +
                            labels.today + u'|' + labels.yesterday + u'|' + labels.minutes;
    if (context != textsContext_) {
        textsContext_ = context;
        // Raising the number outdates the texts in every RowState at once, without visiting them;
        // each is made again when its row is next published.
        ++textsGeneration_;
        dayCache_.clear();
    }
    const std::optional<Json> selected = src().selectedSession();
    const std::optional<QString> selectedId = selected ? identifierOf(*selected) : std::nullopt;
    const bool activeHere = src().sessionActiveHere();
    const std::optional<Json> current = src().currentSession();
    // Stays empty unless a session runs here, so a leftover current session marks no row as
    // current.
    const std::optional<QString> currentId = activeHere && current ? identifierOf(*current) : std::nullopt;

    const std::function<QString(const Json &)> typeNamer = src().sessionTypeNamer();
    std::vector<SessionListModel::Row> rows;
    rows.reserve(composition_.entries.size());
    for (const session_list::Entry &entry : composition_.entries) {
        SessionListModel::Row r;
        r.kind = entry.kind;
        switch (entry.kind) {
        case EntryKind::ProcessingTile: {
            const std::optional<QString> key = src().finalizingKey();
            const std::optional<QString> step = key ? src().processingStep(*key) : std::nullopt;
            // A step that is missing or empty falls back to the general processing text, so the
            // tile is not left without a title.
            r.title = step && !step->isEmpty() ? *step : texts.processingEllipsis();
            r.heading = texts.sessionFinalizingTitle();
            r.identifier = key.value_or(QString());
            break;
        }
        case EntryKind::LiveTile: {
            const QString title = current ? trimmedTitle(*current) : QString();
            r.title = title.isEmpty() ? texts.currentSession() : title;
            if (current) r.session = std::make_shared<const Json>(*current);
            r.identifier = currentId.value_or(QString());
            r.paused = src().sessionPaused();
            r.isCurrent = true;
            break;
        }
        case EntryKind::RemoteTile:
            r.title = texts.currentSession();
            if (composition_.remoteSession) {
                r.session = std::make_shared<const Json>(*composition_.remoteSession);
                r.identifier = identifierOf(*composition_.remoteSession).value_or(QString());
            }
            break;
        case EntryKind::YearHeading: r.heading = entry.text; break;
        case EntryKind::DayHeader:
            r.heading = session_list::dayHeaderText(entry.day, *formats_);
            r.day = entry.day.toString(Qt::ISODate);
            r.expanded = entry.expanded;
            break;
        case EntryKind::Session: {
            RowState &state = *rowStates_[size_t(entry.row)];
            const Json &session = *state.map;
            if (const QString teammate = teammateIdentifier(session); !teammate.isEmpty()) {
                const session_list::TileTexts &t = tileTextsOf(state, QString(), entry.suppressInlineDate, now, labels);
                const qint64 minutes = session_list::storedMinutes(session);
                // Without a known start, the usual meta text is replaced by the duration alone,
                // and by nothing when no minutes are stored.
                const bool dated = session.value("_team_has_start", false);
                r.teammate = true;
                r.title = t.title;
                r.meta = dated ? t.meta : minutes > 0 ? session_list::durationText(minutes, labels) : QString();
                r.heading = texts.teammateShareSharedBy(QString::fromStdString(session.value("_team_owner_label", std::string())));
                r.session = state.map;
                r.identifier = teammate;
                // With no teammate session open, the right side is the bare prefix. It matches no
                // row, since a teammate identifier contains at least a slash after the prefix.
                r.isOpen = teammate == QLatin1String(kTeammatePrefix) + env_.teammateShares->openKey().value_or(QString());
                break;
            }
            const QString typeName = typeNamer ? typeNamer(session) : QString();
            const session_list::TileTexts &t = tileTextsOf(state, typeName, entry.suppressInlineDate, now, labels);
            r.title = t.title;
            r.meta = t.meta;
            r.session = state.map;
            const std::optional<QString> id = identifierOf(session);
            r.identifier = id.value_or(QString());
            // Two empty optionals compare equal. Without the test of id, a session that has no
            // identifier would be marked open whenever nothing is selected; the marks below are
            // guarded for the same reason.
            r.isOpen = id && selectedId == id;
            r.isChecked = id && selectedSessionIds_.contains(*id);
            r.isCurrent = id && currentId == id;
            r.flashing = id && finishFlashKey_ == id;
            break;
        }
        case EntryKind::LoadMoreMatches:
        case EntryKind::LoadingMore: break;
        }
        rows.push_back(std::move(r));
    }
    model_->setRows(std::move(rows));

}

void TranscriptScreen::armDayTimer() {
    const QDateTime now = Clock::instance().now().toLocalTime();
    // The first moment of tomorrow, also where a time-zone change skips midnight.
    const QDateTime next = now.date().addDays(1).startOfDay();
    // At 23:59:58.500 this waits 1,500 milliseconds. The lower limit of 1 keeps the delay positive
    // even if the clock has already reached the next day.
    dayTimer_->start(Clock::Duration(std::max<qint64>(1, now.msecsTo(next))));
}

void TranscriptScreen::onDayMayHaveChanged() {
    // A timer that fired early (coarse system timers) finds the same day and only re-arms.
    if (Clock::instance().now().toLocalTime().date() != composedDay_) refreshList();
    armDayTimer();
}

// ------------------------------------------------------------------------------- selection

void TranscriptScreen::updateDetailsKey() {
    // The key stays the same as long as the same session is open, however often its data changes:
    // session "a1" keeps "session_detail_a1" through each refresh. The cloud id stands in when the
    // session has no list id.
    const std::optional<Json> selected = src().selectedSession();
    if (!selected || !selected->is_object()) return;  // the last key stays for the next selection
    QString text = session_record::listIdOf(*selected);
    if (text.isEmpty()) text = session_record::cloudIdOf(*selected).value_or(QString());
    // The second test matters for a first selection without any id: its empty text equals the
    // empty starting value, yet a key must still be made.
    if (text == detailsKeySessionId_ && !detailsKey_.isEmpty()) return;
    detailsKeySessionId_ = text;
    detailsKey_ = QStringLiteral("session_detail_") + text;
}

void TranscriptScreen::onSelectionChanged() {
    // Recorded here as well, so that a later refreshList notices when the store drops this
    // selection.
    hadSelection_ = hasSelection();
    // At most one detail is open: an own session closes the teammate share.
    if (hadSelection_ && env_.teammateShares && env_.teammateShares->hasSelection()) env_.teammateShares->closeSelection();
    updateDetailsKey();
    emit selectedSessionChanged();
    onLayoutChanged();
    // Only the open mark moves: the other tiles' texts are what they were.
    const std::optional<Json> selected = src().selectedSession();
    model_->setOpenSession(selected ? identifierOf(*selected) : std::nullopt);
    if (!selected || !src().scrollToSelected()) return;
    const std::optional<QString> id = identifierOf(*selected);
    // The same session does not scroll the list twice in a row. screenShown does not make this
    // test and scrolls again when the screen is shown.
    if (id && id == lastScrolledSessionId_) return;
    lastScrolledSessionId_ = id;
    requestScrollTo(*selected);
}

void TranscriptScreen::maybeLoadOnboardingChallenge() {
    // Read once per account, as soon as the screen shows and the account's regional database is ready.
    if (!viewShown_ || challengeRead_) return;
    const QString uid = src().currentUid();
    // Returning without setting challengeRead_ leaves the read open, and the next refreshList
    // tries again.
    if (uid.isEmpty() || !src().regionalDatabaseReadyFor(uid)) return;
    // Set before the read starts, so that refreshes during the read do not start a second one. It
    // stays set when the read fails; only resetUserData clears it.
    challengeRead_ = true;
    fireAndForget(loadOnboardingChallenge(), kTag + QStringLiteral("Onboarding challenge load failed"), FailureLogLevel::Warning);
}

// From now on refreshList may read the challenge too. A scroll asked for before the screen was
// shown is carried out here.
void TranscriptScreen::screenShown() {
    viewShown_ = true;
    maybeLoadOnboardingChallenge();
    const std::optional<Json> selected = src().selectedSession();
    if (selected && src().scrollToSelected()) {
        lastScrolledSessionId_ = identifierOf(*selected);
        requestScrollTo(*selected);
    }
}

void TranscriptScreen::requestScrollTo(const Json &session) {
    // After the list has laid out the new state: the next turn of the event loop.
    QPointer self(this);
    // A copy, because the selection may have changed by the time the callback runs.
    Json captured = session;
    Clock::instance().singleShot(Clock::Duration(0), this, [self, captured] {
        if (!self) return;
        self->scrollToSelectedSession(captured);
        // The request is used up only after the scroll, so the flag is still set while the list is
        // being laid out.
        self->src().setScrollToSelected(false);
    });
}

// Counts the sessions before the wanted one that pass the filter and turns the count into an
// estimated offset. Headings are not counted, so the target is approximate. A session that the
// filter hides or that is not loaded causes no scroll.
void TranscriptScreen::scrollToSelectedSession(const Json &session) {
    const std::optional<QString> id = identifierOf(session);
    if (!id) return;
    const SessionFilter filter = src().sessionFilter();
    int index = 0;
    bool found = false;
    for (const SessionListRow &s : src().sessions()) {
        if (!filter.isEmpty() && !filter.matches(session_record::filterFactsOf(s))) continue;
        if (session_helpers::sessionIdentifierFromMap(s) == id) {
            found = true;
            break;
        }
        ++index;
    }
    if (!found) return;
    // A live or processing tile on top moves the sessions down by one row. The third matching
    // session has index 2, so below such a tile the offset is 3 * kRowEstimate + 8.
    const int extra = src().sessionActiveHere() || processing() ? 1 : 0;
    emit scrollRequested((index + extra) * kRowEstimate + 8);
}

// May be called after any change: the signal goes out only when the layout's name differs from the
// last one announced.
void TranscriptScreen::onLayoutChanged() {
    const QString now = layout();
    if (now == lastLayout_) return;
    lastLayout_ = now;
    emit layoutChanged();
}

// -------------------------------------------------------------------------- finish flash

void TranscriptScreen::onFinalizingKeyChanged() {
    const std::optional<QString> key = src().finalizingKey();
    // Only the step from a key to no key is a finish. When one key is replaced by another, nothing
    // flashes.
    const std::optional<QString> flash = lastFinalizingKey_ && !key ? lastFinalizingKey_ : std::nullopt;
    lastFinalizingKey_ = key;
    // The list is composed before the flash is set, so that the finished session can already have
    // its own row when the mark is published.
    refreshList();
    if (!flash) return;
    setFinishFlashKey(flash);
    finishFlashTimer_->stop();
    finishFlashTimer_->start(std::chrono::milliseconds(kFinishFlashMs));
}

void TranscriptScreen::setFinishFlashKey(std::optional<QString> key) {
    // Setting the same key again neither emits nor rebuilds the rows.
    if (finishFlashKey_ == key) return;
    finishFlashKey_ = std::move(key);
    emit finishFlashKeyChanged();
    publishRows();
}

// ------------------------------------------------------------- a session on another device

void TranscriptScreen::onRemoteStateChanged() {
    // The list follows the new state at once, while reloading from the source waits for the
    // debounce timers. Each timer starts only when its own value has really changed.
    const bool remote = src().isRemoteSession();
    const std::optional<QString> id = src().activeSessionId();
    if (remote != lastRemote_) {
        lastRemote_ = remote;
        remoteDebounce_->start(std::chrono::milliseconds(kDebounceMs));
    }
    if (id != lastActiveId_) {
        lastActiveId_ = id;
        activeIdDebounce_->start(std::chrono::milliseconds(kDebounceMs));
    }
    refreshList();
}

void TranscriptScreen::remoteChangeDebounced(bool remote) {
    logger().i(kTag + QStringLiteral("isRemoteSession debounced trigger: %1").arg(remote ? u"true" : u"false"));
    if (remote) {
        const std::optional<QString> id = src().activeSessionId();
        // The session may have ended during the delay; without an active id there is nothing to
        // reload for.
        if (!id) return;
        QString device = src().activeSessionDeviceType();
        if (device.isEmpty()) device = QStringLiteral("Unknown Device");
        logger().i(kTag + QStringLiteral("New remote active session detected: %1 from %2, reloading sessions").arg(*id, device));
    } else {
        logger().i(kTag + QStringLiteral("Remote session ended, reloading sessions"));
    }
    fireAndForget(src().loadSessions(false), kTag + QStringLiteral("Reloading sessions failed"), FailureLogLevel::Warning);
}

void TranscriptScreen::activeIdDebounced(std::optional<QString> id) {
    // Checked again after the delay. A reload is needed only while the active session runs
    // elsewhere; one that runs on this device is left alone.
    if (!id || !src().isRemoteSession() || src().sessionActiveHere()) return;
    logger().i(kTag + QStringLiteral("Active session ID changed to remote session: %1, reloading sessions").arg(*id));
    fireAndForget(src().loadSessions(false), kTag + QStringLiteral("Reloading sessions failed"), FailureLogLevel::Warning);
}

// --------------------------------------------------------------------- onboarding challenge

void TranscriptScreen::setOnboardingChallenge(std::optional<SpecificChallenge> challenge) {
    // An unchanged challenge leaves the empty view's text as it is, so no signal is sent.
    if (onboardingChallenge_ == challenge) return;
    onboardingChallenge_ = challenge;
    emit emptyDescriptionChanged();
}

// Reads the challenge from users/<uid>/settings/onboarding. Any early return leaves the present
// text in place, which is the fallback as long as no challenge is set.
QCoro::Task<void> TranscriptScreen::loadOnboardingChallenge() {
    QPointer self(this);
    const QString uid = src().currentUid();
    if (uid.isEmpty() || !src().regionalDatabaseReadyFor(uid)) co_return;
    firebase::Firestore *database = src().regionalDatabase();
    if (!database) co_return;
    try {
        const firebase::DocumentReference ref =
            database->doc(QStringLiteral("users/") + uid + QStringLiteral("/settings/onboarding"));
        QCoro::Task<firebase::DocumentSnapshot> reading = ref.get();
        const firebase::DocumentSnapshot snapshot = co_await std::move(reading);
        // The screen may have been destroyed during the read, so self is tested first and used in
        // place of this from here on. A document that does not exist changes nothing.
        if (!self || !snapshot.exists()) co_return;
        // The account may have changed during the read as well; an answer for the former account
        // must not set the text of the new one.
        if ((self->src().currentUid()) != uid) co_return;
        self->setOnboardingChallenge(UserOnboardingData::fromFirestore(snapshot.data()).specificChallenge);
    } catch (const std::exception &e) {
        if (!self) co_return;
        logger().w(QStringLiteral("Failed to load onboarding challenge for empty state: ") + QString::fromUtf8(e.what()));
    }
}
