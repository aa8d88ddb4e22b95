// The topic details screen's state: the topic, its loading for own and invite-shared topics, the
// freshness merge from the session history store and the pending-session navigation.
#include "features/topic_details/topic_details_overlay_state.h"

#include "features/history/ports.h"
#include "features/topic_details/shared_topic_sessions.h"
#include "features/topic_details/topic_settings_tab_model.h"
#include "features/topics/ports.h"
#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "runtime/json_variant.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"
#include "ui/theme/toast_service.h"

#include <QPointer>
#include <QScopeGuard>

#include <algorithm>
#include <stdexcept>
#include <map>

using namespace std::chrono_literals;

namespace {

// How long after the list shows the topic's statistics are brought up to date.
constexpr auto kStatsDelay = 300ms;

// Fetched at each use rather than kept, so a message shown after a wait uses the texts in force at
// that moment.
AppLocalizations texts() { return LocalizationManager::currentOrEnglish(); }

// Reads an id or text field that may be stored as a string or a number, so 42 and "42" both give
// "42". A missing key, null, a boolean, a list or a map gives nothing. An empty string comes back
// as an empty string, so callers that need a real id must test for that too.
std::optional<QString> textOf(const nlohmann::ordered_json &map, const char *key) {
    const auto found = map.find(key);
    if (found == map.end() || found->is_null()) return std::nullopt;
    if (found->is_string()) return QString::fromStdString(found->get<std::string>());
    // Integers are taken before the general number case, which would match them as well: through a
    // double, QString::number keeps six significant digits, and an id of 1234567 would become
    // "1.23457e+06".
    if (found->is_number_integer()) return QString::number(found->get<qint64>());
    if (found->is_number()) return QString::number(found->get<double>());
    return std::nullopt;
}

// A session map's identity: its non-empty cloud id, else its local id as text.
std::optional<QString> identityOf(const nlohmann::ordered_json &session) {
    const std::optional<QString> cloud = textOf(session, "firestore_id");
    if (cloud && !cloud->isEmpty()) return cloud;
    const std::optional<QString> local = textOf(session, "id");
    if (local && !local->isEmpty()) return local;
    return std::nullopt;
}

// A session without a date text and one whose text does not parse as ISO 8601 both give nothing,
// so newestFirst() treats them alike, as undated.
std::optional<QDateTime> parseDate(const nlohmann::ordered_json &session) {
    const std::string *date = session_record::dateTextIn(session);
    if (!date) return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(QString::fromStdString(*date), Qt::ISODateWithMs);
    if (!parsed.isValid()) return std::nullopt;
    return parsed;
}

}  // namespace

// The strongest pair of ids decides alone. With cloud ids "a" and "b" the answer is false even if
// both local ids are 7; if one side has no cloud id, the local ids are compared and 7 matches 7.
// Without a comparable pair the answer is false, so two sessions without ids are not the same.
bool topicSessionMatchesIdentity(const nlohmann::ordered_json &session, const std::optional<QString> &firestoreId,
                                 const std::optional<QString> &id) {
    // An empty id counts as no id. Otherwise two sessions not yet in the cloud, both with an empty
    // cloud id, would match each other and their local ids would not be looked at.
    const auto norm = [](const std::optional<QString> &v) -> std::optional<QString> {
        if (!v || v->isEmpty()) return std::nullopt;
        return v;
    };
    const std::optional<QString> givenCloud = norm(firestoreId);
    const std::optional<QString> ownCloud = norm(textOf(session, "firestore_id"));
    if (givenCloud && ownCloud) return *givenCloud == *ownCloud;
    const std::optional<QString> givenLocal = norm(id);
    const std::optional<QString> ownLocal = norm(textOf(session, "id"));
    if (givenLocal && ownLocal) return *givenLocal == *ownLocal;
    return false;
}

namespace {

bool sameSession(const nlohmann::ordered_json &row, const nlohmann::ordered_json &session) {
    return topicSessionMatchesIdentity(row, textOf(session, "firestore_id"), textOf(session, "id"));
}

// The rows newest first (by `date`, each parsed once); rows without a date last, in their order.
std::vector<nlohmann::ordered_json> newestFirst(std::vector<nlohmann::ordered_json> rows) {
    // Pairs of time and original index are sorted instead of the JSON maps, so a date is not
    // parsed again in each comparison and the maps are moved just once, at the end.
    std::vector<std::pair<std::optional<qint64>, std::size_t>> order;
    order.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::optional<QDateTime> date = parseDate(rows[i]);
        order.emplace_back(date ? std::optional<qint64>(date->toMSecsSinceEpoch()) : std::nullopt, i);
    }
    // Two undated rows compare as equal in both directions, which keeps the ordering valid for the
    // sort and, as it is stable, leaves them in their old order. Rows dated [none, 10, 20, none]
    // come out as indexes 2, 1, 0, 3.
    std::stable_sort(order.begin(), order.end(), [](const auto &a, const auto &b) {
        if (a.first && b.first) return *a.first > *b.first;
        return a.first.has_value() && !b.first.has_value();
    });
    std::vector<nlohmann::ordered_json> sorted;
    sorted.reserve(rows.size());
    // Each index occurs once in `order`, so no row is read after it was moved from.
    for (const auto &entry : order) sorted.push_back(std::move(rows[entry.second]));
    return sorted;
}

// The settings tab's sources over the screen's: a team topic (`teamId`) saves through the team's
// functions and may be changed only by those who manage it; an own topic is never a team's.
class SettingsTabSources final : public TopicSettingsTabModel::Sources {
public:
    // The presence of `teamId` marks a team topic, not its content: open() passes an empty text
    // for a team topic without a cloud id, and that still takes the team's road below.
    SettingsTabSources(std::shared_ptr<TopicDetailsSources> sources, std::optional<QString> teamId)
        : sources_(std::move(sources)), teamId_(std::move(teamId)) {}

    // For a team topic the whole edited topic from the payload is handed over and the baseline is
    // not used; for an own topic both go on to the sources.
    QCoro::Task<bool> updateTopic(Topic baseline, TopicSettingsUpdatePayload payload) override {
        if (teamId_) return sources_->saveTeamTopic(*teamId_, std::move(payload.topic));
        return sources_->updateTopic(std::move(baseline), std::move(payload));
    }
    QCoro::Task<std::optional<Topic>> setUseOtherSessions(Topic topic, bool useOtherSessions) override {
        return sources_->setUseOtherSessions(std::move(topic), useOtherSessions);
    }
    QString currentUid() override { return sources_->currentUid(); }
    std::optional<QString> fileParentId(const Topic &topic) override { return sources_->topicFileParentId(topic); }
    QCoro::Task<std::optional<QString>> ensureFileParentId(Topic topic) override { return sources_->ensureTopicFileParentId(std::move(topic)); }
    // Without a team id the answer is false before the sources are asked, so the id is not
    // dereferenced for an own topic.
    bool manageTeamTopic(const Topic &) override { return teamId_ && sources_->teamCanManage(*teamId_); }

private:
    const std::shared_ptr<TopicDetailsSources> sources_;
    const std::optional<QString> teamId_;
};

}  // namespace

// The form QML creates: the same construction, with the App's own environment.
TopicDetailsOverlayState::TopicDetailsOverlayState(QObject *parent) : TopicDetailsOverlayState(appEnvironment(), parent) {}

TopicDetailsOverlayState::TopicDetailsOverlayState(Environment environment, QObject *parent)
    : QObject(parent), env_(std::move(environment)) {
    // Checked before anything else because src() dereferences this pointer unconditionally, and
    // the subscriptions further down already use it.
    if (!env_.sources) throw std::invalid_argument("The topic details screen needs the App's sources");
    // The header's view is built again after any change of the topic or of its list.
    connect(this, &TopicDetailsOverlayState::topicChanged, this, [this] { topicViewCache_.reset(); }, Qt::DirectConnection);
    todos_ = new TopicTodosTabModel(this);
    // The overview model gets functions instead of values, so it reads the topic and the sessions
    // as they are at the time of the call. A topic it hands back goes through setTopic() and so
    // reaches the other tabs too.
    overview_ = new TopicOverviewTabModel(
        env_.overview ? env_.overview : TopicOverviewTabModel::noSources(), [this] { return currentTopic_; }, [this] { return sessions_; }, [this] { return isInviteShared(); },
        [this](Topic topic) { setTopic(std::move(topic)); }, this);
    connect(this, &TopicDetailsOverlayState::topicChanged, overview_, &TopicOverviewTabModel::changed);
    chat_ = new TopicChatPaneModel(env_.chat, this);
    // The explicit reference return type matters: without it the lambda would return a copy of the
    // whole session list at each call.
    chat_->setSessionsSource([this]() -> const std::vector<SessionMap> & { return sessions_; });
    followChatLayoutSettings();
    // The to-do model only asks for changes; the coroutines of this object carry them out. They
    // are started without being waited for, and each has its own message for a failure.
    connect(todos_, &TopicTodosTabModel::toggleRequested, this, [this](const QString &key, bool completed) {
        fireAndForget(toggleTopicTodo(key, completed), QStringLiteral("[TopicDetails] Toggling a topic to-do failed"));
    });
    connect(todos_, &TopicTodosTabModel::updateRequested, this, [this](const QString &key, const QString &text, const QString &dueDate) {
        fireAndForget(updateTopicTodo(key, text, dueDate), QStringLiteral("[TopicDetails] Updating a topic to-do failed"));
    });
    connect(todos_, &TopicTodosTabModel::deleteRequested, this, [this](const QString &key) {
        fireAndForget(deleteTopicTodo(key), QStringLiteral("[TopicDetails] Deleting a topic to-do failed"));
    });
    connect(todos_, &TopicTodosTabModel::exportRequested, this, [this](const QString &key) {
        fireAndForget(exportTopicTodo(key), QStringLiteral("[TopicDetails] Exporting a topic to-do failed"));
    });
    connect(this, &TopicDetailsOverlayState::selectedSessionChanged, this, [this] { refreshSessionDetailTodos(); });
    // The rows are built again after any change of the list, a row or the selection.
    connect(this, &TopicDetailsOverlayState::sessionsChanged, this, [this] { sessionRowsCache_.reset(); }, Qt::DirectConnection);
    statsDelay_ = Clock::instance().createTimer(this);
    statsDelay_->setSingleShot(true);
    // The topic is looked at when the timer fires, not when it was started, so a topic that is no
    // longer an own one by then is skipped. The cloud id is passed only when there is no local id:
    // with id 7 and cloud id "c" the call gets 7 and no cloud id.
    connect(statsDelay_, &ClockTimer::timeout, this, [this] {
        const Topic topic = currentTopic_;
        if (!topic.isOwn()) return;
        fireAndForget(src().updateTopicStats(topic.id, topic.id ? std::nullopt : topic.firestoreId),
                      QStringLiteral("[TopicDetails] Updating the topic's statistics failed"));
    });
    // Changes of the session history are merged through this timer, 250 ms after a change, and not
    // inside the notification itself. Each merge walks the whole history and can rebuild the list.
    historyDebounce_ = Clock::instance().createTimer(this);
    historyDebounce_->setSingleShot(true);
    connect(historyDebounce_, &ClockTimer::timeout, this, [this] { syncSessionsFromSessionHistory(); });
    src().subscribeHistory(this, [this] {
            if (currentTopic_.isOwn()) historyDebounce_->start(250ms);
        });
    // A request for another topic's session stays for that topic's screen.
    src().subscribePendingSession(this, [this] {
            // Before the first load has ended there may be no list to search, and loadTopicData()
            // looks for the pending session itself. Afterwards an id not found here is kept, as it
            // may belong to another topic.
            if (initialLoadComplete_) consumePendingSessionNavigation(true);
        });
    src().subscribeHighlights(this, [this] {
            // The cached answer must go first: the selection and the tabs worked out next depend
            // on whether the topic has highlights now.
            hasHighlightsCache_.reset();
            selectNewestHighlightIfNone();
            emit highlightsChanged();
            updateTabs();
        });
}


// Finds the topic for the key and opens it. Once a topic is open, further keys are ignored, so the
// screen stays with one topic for its lifetime. A key that finds no topic leaves the screen
// unopened, and a later key is still accepted.
void TopicDetailsOverlayState::setTopicKey(const QString &key) {
    if (opened_ || key.isEmpty()) return;
    topicKey_ = key;
    if (key.startsWith(QLatin1String(kTeamKeyPrefix))) {
        // Cuts the prefix off: "team:x1" looks up the team topic "x1".
        if (const std::optional<Topic> team = src().teamTopic(key.mid(int(qstrlen(kTeamKeyPrefix))))) {
            open(*team);
            return;
        }
        // Loading starts out as true, so it has to be ended by hand here: no load runs that would
        // do it.
        logger().w(QStringLiteral("[TopicDetails] No team topic for key ") + key);
        setLoading(false);
        emit topicChanged();
        return;
    }
    const std::vector<Topic> topics = src().topics();
    for (const Topic &t : topics) {
        // A key can name a topic by its cloud id or by its local id in decimal; the first topic in
        // list order that fits either way is opened.
        const bool byCloud = t.firestoreId && !t.firestoreId->isEmpty() && *t.firestoreId == key;
        const bool byLocal = t.id && QString::number(*t.id) == key;
        if (byCloud || byLocal) {
            // Read from the topics' list just now: the load finds nothing there to add to it.
            openedFromList_ = true;
            open(t);
            return;
        }
    }
    // A topic that is gone (deleted meanwhile) shows an empty screen rather than a spinner.
    logger().w(QStringLiteral("[TopicDetails] No topic for key ") + key);
    setLoading(false);
    emit topicChanged();
}

// Prepares the team delegate, the tab models and the settings for one topic, then starts the load
// without waiting for it. The flag is set before any other work, so a second call, also one made
// while this one runs, does nothing.
void TopicDetailsOverlayState::open(Topic topic) {
    if (opened_) return;
    opened_ = true;
    // When the record was passed in directly there is no key yet. It is derived here because
    // visit() uses it to tell whether a finished wait still belongs to this screen.
    if (topicKey_.isEmpty()) topicKey_ = topic.firestoreId.value_or(topic.id ? QString::number(*topic.id) : QString());
    if (topic.orgId) {
        team_ = src().teamDelegate(topic.firestoreId.value_or(QString()));
        if (team_) {
            // The delegate is shared and may outlive the screen, so its callback holds a guarded
            // pointer and does nothing once the screen is destroyed.
            QPointer<TopicDetailsOverlayState> self(this);
            team_->bindOverlayPruning([self] {
                if (self) self->wipeTeamOverlay();
            });
        }
    }
    // The overview and the chat learn of the delegate before setTopic() gives them the topic, so
    // they do not handle a team topic without it.
    overview_->setTeam(team_);
    chat_->setTeam(team_);
    setTopic(std::move(topic));
    // A team topic saves through the team's functions, and only for those who manage it.
    const std::optional<QString> teamId = currentTopic_.orgId ? std::optional<QString>(currentTopic_.firestoreId.value_or(QString())) : std::nullopt;
    settings_ = new TopicSettingsTabModel(std::make_shared<SettingsTabSources>(env_.sources, teamId), currentTopic_, this);
    // A saved topic comes back through setTopic(), which passes it to the chat, the to-dos, the
    // share count and the header.
    connect(settings_, &TopicSettingsTabModel::topicUpdated, this, [this](const Topic &saved) { setTopic(saved); });
    connect(settings_, &TopicSettingsTabModel::deleteRequested, this, [this] { emit deleteConfirmationRequested(); });
    // The `settings` property announces its changes with this signal. The one sent by setTopic()
    // above came before the settings model existed, so without this one QML would keep a null
    // model.
    emit topicChanged();
    fireAndForget(loadTopicData(), QStringLiteral("[TopicDetails] Loading the topic failed"));
}

// Taken before a wait and compared after it by stillOn(), so that rows read for one account are
// not shown to another.
TopicDetailsOverlayState::Visit TopicDetailsOverlayState::visit() const {
    return {src().currentUid(), topicKey_};
}

bool TopicDetailsOverlayState::stillOn(const QPointer<TopicDetailsOverlayState> &self, const Visit &visit) {
    // Tested first, since the screen may have been destroyed during the wait and reading its visit
    // would then use a dead object.
    if (!self) return false;
    const Visit now = self->visit();
    return now.uid == visit.uid && now.topicKey == visit.topicKey;
}

// The one road by which the shown topic changes after construction. The topic is stored and the
// highlights' answer dropped before the models and signals, so whoever reacts reads the new state.
void TopicDetailsOverlayState::setTopic(Topic topic) {
    currentTopic_ = std::move(topic);
    hasHighlightsCache_.reset();
    // Null during the first call, made by open() before it creates the settings model, which then
    // gets the topic through its constructor.
    if (settings_) settings_->setTopic(currentTopic_);
    chat_->setTopic(currentTopic_, isInviteShared());
    emit topicChanged();
    refreshTodosTab();
    followShareCount();
}

// Both ids are required along with the flag because the shared load is addressed by owner and
// cloud id; loadSessions() dereferences both once this returned true.
bool TopicDetailsOverlayState::isInviteShared() const {
    return currentTopic_.isShared && currentTopic_.ownerId && !currentTopic_.ownerId->isEmpty() && currentTopic_.firestoreId &&
           !currentTopic_.firestoreId->isEmpty();
}

void TopicDetailsOverlayState::setLoading(bool loading) {
    if (isLoading_ == loading) return;
    isLoading_ = loading;
    emit loadingChanged();
}

void TopicDetailsOverlayState::setLoadingSessions(bool loading) {
    if (isLoadingSessions_ == loading) return;
    isLoadingSessions_ = loading;
    emit loadingChanged();
    // The to-dos tab has a loading state of its own that follows this flag, not the screen's
    // general one.
    refreshTodosTab();
}

// Replaces the whole list and brings everything derived from it up to date. The caches go first,
// because the signals below make QML read again at once; the row cache is dropped by the
// constructor's direct connection to sessionsChanged. An empty list is valid and clears what was
// shown.
void TopicDetailsOverlayState::setSessions(std::vector<SessionMap> sessions) {
    sessions_ = std::move(sessions);
    hasHighlightsCache_.reset();
    todoProjection_.reset();
    chat_->sessionsChanged();
    emit sessionsChanged();
    emit topicChanged();  // the metadata line counts the sessions
    selectNewestHighlightIfNone();
    emit highlightsChanged();
    updateTabs();  // the highlights were worked out for this list just above
    // Comes after the list is stored and announced, as the selection is made from the new rows.
    autoSelectFirstSession();
    refreshTodosTab();
}

// Completes a topic opened with only one of its ids from the topics' list, so that the session
// load can use both. When no entry fits, the topic stays as it was and the load goes on with the
// id it has.
void TopicDetailsOverlayState::ensureTopicHydrated() {
    if (currentTopic_.id && currentTopic_.firestoreId) return;
    if (currentTopic_.orgId) return;  // a team topic has no local row
    if (openedFromList_) return;      // the topic is the list's own record
    const std::vector<Topic> topics = src().topics();
    const auto match = std::find_if(topics.begin(), topics.end(), [this](const Topic &t) {
        return (t.firestoreId && currentTopic_.firestoreId && *t.firestoreId == *currentTopic_.firestoreId);
    });
    // The whole list is searched by cloud id before local ids are tried, so an earlier entry with
    // the same local id cannot win over a later one with the right cloud id.
    const auto byLocal = match != topics.end() ? match : std::find_if(topics.begin(), topics.end(), [this](const Topic &t) {
        return t.id && currentTopic_.id && *t.id == *currentTopic_.id;
    });
    if (byLocal == topics.end()) {
        logger().w(QStringLiteral("[TopicDetails] Could not hydrate topic from TopicController"));
        return;
    }
    logger().i(QStringLiteral("[TopicDetails] Hydrated topic: id=%1, firestoreId=%2")
                   .arg(byLocal->id ? QString::number(*byLocal->id) : QStringLiteral("null"), byLocal->firestoreId.value_or(QStringLiteral("null"))));
    setTopic(*byLocal);
}

// The first load: complete the topic, read its sessions, then work out the tabs, follow a pending
// session and start the overview. Errors of the session load are caught inside loadSessions(), so
// the steps after it run also when reading failed.
QCoro::Task<void> TopicDetailsOverlayState::loadTopicData() {
    QPointer<TopicDetailsOverlayState> self(this);
    const Visit began = visit();
    setLoading(true);
    // Must come before loadSessions(), which copies the topic at its start and would miss an id
    // added later.
    ensureTopicHydrated();
    auto loading = loadSessions();
    co_await std::move(loading);
    // Separate from the check below, which still changes the loading flag and therefore needs a
    // living screen.
    if (!self) co_return;
    if (!stillOn(self, began)) {
        // Another account signed in meanwhile: what was read is dropped, and the screen does not
        // wait on for a load that ended.
        self->setLoading(false);
        co_return;
    }
    // From here on the history merge and the pending-session subscription act; until now both held
    // back so as not to work on a list still being loaded.
    initialLoadComplete_ = true;
    // The highlights' part was worked out with the list (and again whenever the highlights changed).
    updateTabs();
    // The list has been read to its end, so a pending id that is not in it is cleared now and not
    // kept for another try.
    consumePendingSessionNavigation(false);
    setLoading(false);
    // A team topic's overview is only ever the member's private one, made through its delegate.
    if (!teamTopicGone_ && (!currentTopic_.orgId || team_)) overview_->loadInBackground();
}

void TopicDetailsOverlayState::wipeTeamOverlay() {
    if (teamTopicGone_) return;
    // Set before the clearing below, so that loads already waiting and anything reacting to the
    // signals find the topic gone and bring no rows back.
    teamTopicGone_ = true;
    logger().i(QStringLiteral("[TopicDetails] The team topic is no longer available; its screen is cleared"));
    // A hydration still running belongs to the topic that is gone.
    ++hydrationGeneration_;
    isHydratingSession_ = false;
    selectedHighlight_.reset();
    statsDelay_->stop();
    historyDebounce_->stop();
    // The blank topic has neither a cloud nor a local id, so nothing can be loaded or matched
    // through it.
    Topic blank;
    blank.createdAt = currentTopic_.createdAt;
    blank.updatedAt = currentTopic_.updatedAt;
    // The member the topic was opened for, never the account signed in since.
    blank.userId = team_ ? team_->capturedUid().value_or(QString()) : QString();
    blank.orgId = QString();  // still a team topic's screen: nothing of the member's own topics merges in
    overview_->wipe();
    chat_->wipe();
    // The selection ends before the list is emptied, so no session of the lost topic stays open
    // beside an empty list.
    closeSelectedSession();
    setTopic(std::move(blank));
    setSessions({});
}

// Reads the list by one of three roads: a team topic through its delegate, an invite-shared one
// through its owner's id, any other one in pages from the own sources. After each wait the visit
// is checked before members are touched, since the screen, the account or the team access may be
// gone by then.
QCoro::Task<void> TopicDetailsOverlayState::loadSessions() {
    QPointer<TopicDetailsOverlayState> self(this);
    const Visit began = visit();
    if (teamTopicGone_) co_return;  // nothing of a team topic the member lost is loaded again
    setLoadingSessions(true);
    // The load ends on every path, also when the account changed meanwhile and its rows are dropped.
    const auto ended = qScopeGuard([self] {
        if (self) self->setLoadingSessions(false);
    });
    // A copy, because setTopic() can replace the current topic while this coroutine waits; the
    // branches and the error handling must go on judging the topic the load began with.
    const Topic topic = currentTopic_;
    const QString ids = QStringLiteral("ID: %1, FirestoreID: %2")
                            .arg(topic.id ? QString::number(*topic.id) : QStringLiteral("null"), topic.firestoreId.value_or(QStringLiteral("null")));
    if (!topic.id && !(topic.firestoreId && !topic.firestoreId->isEmpty())) {
        logger().e(QStringLiteral("[TopicDetails] Cannot load sessions for topic: Both local ID and Firestore ID are null."));
        setSessions({});
        ToastService::showError(texts().error(), ToastService::described(texts().errorLoadSessionDetailsMissingIdentifier()));
        co_return;
    }
    try {
        if (!topic.id && !topic.orgId)
            logger().w(QStringLiteral("[TopicDetails] Attempting to load sessions for topic with null local ID. Will use Firestore ID: %1.")
                           .arg(topic.firestoreId.value_or(QString())));
        std::vector<SessionMap> result;
        if (topic.orgId) {
            logger().i(QStringLiteral("[TopicDetails] Loading sessions for team topic %1").arg(topic.firestoreId.value_or(QString())));
            // Held locally so the delegate lives through the wait, and so it can be compared with
            // the current one afterwards before its topic is taken over.
            const std::shared_ptr<topics::TeamTopicVisit> team = team_;
            auto fetching = src().loadTeamSessions(topic.firestoreId.value_or(QString()), team);
            result = co_await std::move(fetching);
            // Lost meanwhile: the wiped screen stays empty.
            if (!self || self->teamTopicGone_) co_return;
            // The listing may have found a later change of the topic, which dates its overview.
            if (stillOn(self, began) && team && team == team_ && team->isCurrent()) setTopic(team->presentation());
        } else if (isInviteShared()) {
            logger().i(QStringLiteral("[TopicDetails] Loading sessions for shared topic %1 of owner %2").arg(*topic.firestoreId, *topic.ownerId));
            auto fetching = sharedTopicSessions(*topic.ownerId, *topic.firestoreId);
            result = co_await std::move(fetching);
        } else {
            logger().i(QStringLiteral("[TopicDetails] Loading sessions for topic (%1)").arg(ids));
            // Each page replaces the shown list, and the first one ends the screen's spinner while
            // the session loading flag stays on until the load returns. A pending session not
            // found yet is kept, as a later page may bring it.
            PageCallback onPage = [self, began](std::vector<SessionMap> rows, bool morePending) {
                if (!stillOn(self, began)) return;
                self->sessionListIncomplete_ = morePending;
                self->setSessions(std::move(rows));
                self->setLoading(false);
                self->consumePendingSessionNavigation(true);
            };
            auto loading = src().loadOwnSessions(topic, std::move(onPage));
            SessionLoad load = co_await std::move(loading);
            if (!stillOn(self, began)) co_return;
            // Decides how syncSessionsFromSessionHistory() treats rows with a cloud id: after a
            // complete load it leaves them out.
            cloudSessionListComplete_ = load.complete;
            sessionListIncomplete_ = load.partial;
            // A partial result is told to the user, yet its rows are still shown below.
            if (load.partial) ToastService::showError(texts().errorLoadingSessions(), ToastService::described(texts().unexpectedError()));
            result = std::move(load.rows);
        }
        // Also catches the empty list sharedTopicSessions() returns when the visit ended during
        // its own wait; without this check it would replace the list.
        if (!stillOn(self, began)) co_return;
        // Only logged: the shorter list is still taken, since sessions may really have been
        // deleted or moved.
        if (initialLoadComplete_ && !sessions_.empty() && result.size() < sessions_.size())
            logger().w(QStringLiteral("[TopicDetails] SESSION LIST SHRINKAGE DETECTED in _loadSessions: %1 -> %2 (%3)")
                           .arg(sessions_.size())
                           .arg(result.size())
                           .arg(ids));
        // Counted before the move, after which `result` no longer holds the rows.
        const std::size_t received = result.size();
        setSessions(std::move(result));
        logger().i(QStringLiteral("[TopicDetails] Received %1 sessions").arg(received));
        // The statistics read every session of the topic again: they follow once the list shows.
        if (topic.isOwn()) statsDelay_->start(kStatsDelay);
    } catch (const std::exception &error) {
        // After a failure a team topic's list is emptied, while the other kinds keep the rows
        // shown so far, such as the pages that arrived before the error.
        if (topic.orgId) {
            logger().e(QStringLiteral("Error loading Team Topic sessions: ") + QString::fromUtf8(error.what()));
            if (stillOn(self, began) && !self->teamTopicGone_) {
                setSessions({});
                ToastService::showError(texts().errorLoadingSessions(), ToastService::described(texts().sharedTopicLoadFailed()));
            }
            co_return;
        }
        logger().e(QStringLiteral("[TopicDetails] Error loading sessions for topic (%1): %2").arg(ids, QString::fromUtf8(error.what())));
        if (stillOn(self, began)) ToastService::showError(texts().errorLoadingSessions(), ToastService::described(QString::fromUtf8(error.what())));
    }
}

// Asks for the sessions of a topic another user shared and turns the answer into rows. An ended
// visit, an unsuccessful answer and one without a session list give no rows; a failure of the call
// itself passes on to loadSessions().
QCoro::Task<std::vector<nlohmann::ordered_json>> TopicDetailsOverlayState::sharedTopicSessions(QString ownerId, QString topicId) {
    QPointer<TopicDetailsOverlayState> self(this);
    const Visit began = visit();
    nlohmann::ordered_json payload{{"ownerId", ownerId.toStdString()}, {"topicId", topicId.toStdString()}, {"limit", 500}};
    // The wait is bounded to 25 seconds, so a call that gets no answer does not keep the list
    // loading for good.
    auto calling = withTimeout(src().callSharedTopicSessions(std::move(payload)), 25s);
    const nlohmann::ordered_json response = co_await std::move(calling);
    if (!stillOn(self, began)) co_return std::vector<SessionMap>();
    const SharedTopicSessions read = readSharedTopicSessions(response, ownerId);
    if (!read.success) {
        logger().w(QStringLiteral("[TopicDetails] getSharedTopicSessions returned non-success: ") + read.successText);
        co_return std::vector<SessionMap>();
    }
    // A topic its owner deleted is announced only during the first load; the screen then asks to
    // be closed two seconds after the message. The pointer is checked again in the callback, as
    // the user may have closed the screen by then.
    if (!self->initialLoadComplete_ && read.topicMissing) {
        ToastService::showError(texts().error(), ToastService::described(texts().sharedTopicDeletedByOwner()));
        Clock::instance().singleShot(2s, self, [self] {
            if (self) emit self->closeRequested();
        });
    }
    if (!read.sessionsIsList) {
        logger().w(QStringLiteral("[TopicDetails] getSharedTopicSessions sessions field not a list: ") + read.sessionsType);
        co_return std::vector<SessionMap>();
    }
    logger().i(QStringLiteral("[TopicDetails] Mapped %1 shared sessions").arg(read.rows.size()));
    co_return read.rows;
}

// Merges rows of the session history into the shown list without a new load. It adds and updates
// sessions but does not take one out because the history lacks it. Only own topics take part, and
// only after the first load.
void TopicDetailsOverlayState::syncSessionsFromSessionHistory() {
    if (!initialLoadComplete_ || !currentTopic_.isOwn()) return;
    const std::optional<QString> localId = currentTopic_.id ? std::optional<QString>(QString::number(*currentTopic_.id)) : std::nullopt;
    const std::optional<QString> cloudId =
        currentTopic_.firestoreId && !currentTopic_.firestoreId->isEmpty() ? currentTopic_.firestoreId : std::nullopt;
    if (!localId && !cloudId) return;
    std::vector<SessionMap> incoming;
    for (const SessionMap &row : src().historySessions()) {
        const std::optional<QString> rowLocal = textOf(row, "topic_id");
        std::optional<QString> rowCloud = textOf(row, "topic_firestore_id");
        // A row may carry the topic's cloud id under either key; the second is read only when the
        // first is missing or empty.
        if (!rowCloud || rowCloud->isEmpty()) rowCloud = textOf(row, "topicId");
        if (rowCloud && rowCloud->isEmpty()) rowCloud.reset();
        // One matching id is enough. For a topic with local id 7 and cloud id "c", a row with 7
        // and "x" is taken, as is one with 8 and "c"; a row with 8 and "x", or with no topic id,
        // is left out.
        const bool localMatch = rowLocal && localId && *rowLocal == *localId;
        const bool cloudMatch = rowCloud && cloudId && *rowCloud == *cloudId;
        if (rowLocal && localId && *rowLocal != *localId && !cloudMatch) continue;
        if (rowCloud && cloudId && *rowCloud != *cloudId && !localMatch) continue;
        if (localMatch || cloudMatch) incoming.push_back(row);
    }
    if (incoming.empty()) return;
    std::vector<SessionMap> merged;
    // Maps a session's identity to its position in `merged`, so an incoming row finds its listed
    // one without a search. Rows with neither id cannot be matched and are not carried over.
    std::map<QString, std::size_t> index;
    for (const SessionMap &row : sessions_) {
        const std::optional<QString> identity = identityOf(row);
        if (!identity) continue;
        index[*identity] = merged.size();
        merged.push_back(row);
    }
    int mergedCount = 0;
    for (const SessionMap &row : incoming) {
        const std::optional<QString> identity = identityOf(row);
        if (!identity) continue;
        const std::optional<QString> rowCloud = textOf(row, "firestore_id");
        // After a complete cloud load the list already has the cloud's sessions, so only rows
        // without a cloud id, those that exist just locally, are still merged.
        if (cloudSessionListComplete_ && rowCloud && !rowCloud->isEmpty()) continue;
        ++mergedCount;
        const auto found = index.find(*identity);
        if (found != index.end()) {
            SessionMap over = merged[found->second];
            // The history's values win key by key, and keys only the listed row has stay: {title:
            // A, recap: R} merged with {title: B} gives {title: B, recap: R}.
            for (auto it = row.begin(); it != row.end(); ++it) over[it.key()] = it.value();
            merged[found->second] = std::move(over);
        } else {
            // Registered at once, so a second history row with the same identity updates this one
            // instead of being added twice.
            index[*identity] = merged.size();
            merged.push_back(row);
        }
    }
    // Ends without a signal when every incoming row was skipped, which spares the rebuilding of
    // the list and the tabs.
    if (mergedCount == 0) return;
    merged = newestFirst(std::move(merged));
    if (merged.size() < sessions_.size())
        logger().w(QStringLiteral("[TopicDetails] SESSION LIST SHRINKAGE DETECTED in history sync: %1 -> %2 (incoming %3, merged %4)")
                       .arg(sessions_.size())
                       .arg(merged.size())
                       .arg(incoming.size())
                       .arg(mergedCount));
    // Must run before the next line, which moves the rows away.
    followSelectedRow(merged);
    setSessions(std::move(merged));
}

void TopicDetailsOverlayState::followSelectedRow(const std::vector<SessionMap> &rows) {
    // Keep the shown selection's fields in step with its row (a rename shows at once).
    if (!selectedSession_) return;
    for (const SessionMap &row : rows)
        if (sameSession(row, *selectedSession_)) {
            // Just these three fields are copied, so the recap, notes and other loaded content of
            // the selection stay. The test for the key is needed because reading a missing key
            // from a constant JSON map is undefined behaviour.
            for (const char *key : {"title", "date", "duration"})
                if (row.contains(key)) (*selectedSession_)[key] = row[key];
            // Sends selectionChanged and not selectedSessionChanged: the latter makes the embedded
            // screen anew, which would lose its state after a mere rename.
            emit selectionChanged();
            return;
        }
}

void TopicDetailsOverlayState::sessionEdited(const QString &sessionKey, const QVariantMap &changes) {
    if (sessionKey.isEmpty()) return;
    const SessionMap edited = JsonVariant::fromVariant(changes);
    if (!edited.is_object()) return;
    // The edit is made on a copy, so the shown list stays untouched until it is known that
    // something changed.
    std::vector<SessionMap> rows = sessions_;
    bool changed = false;
    for (SessionMap &row : rows) {
        // The key may be either kind of id, so a row is skipped only when neither equals it. An
        // absent id does not equal the key, which is not empty here.
        if (textOf(row, "id") != sessionKey && textOf(row, "firestore_id") != sessionKey) continue;
        // Only what the list and the drop-down show; the rest comes with the next load.
        for (const char *key : {"title", "date"})
            if (const auto found = edited.find(key); found != edited.end() && found->is_string() && row.value(key, SessionMap()) != *found) {
                row[key] = *found;
                changed = true;
            }
    }
    // Saving the same title and date again ends here, without rebuilding the list.
    if (!changed) return;
    // A new title cannot move a row; only an edit that carries a date needs the order worked out
    // again.
    if (edited.contains("date")) rows = newestFirst(std::move(rows));
    followSelectedRow(rows);
    setSessions(std::move(rows));
}

// Opens the session another part of the App asked for, if it is in the list. `keepIfMissing` says
// what happens when it is not: true leaves the request for a later page or another screen, false
// clears it.
void TopicDetailsOverlayState::consumePendingSessionNavigation(bool keepIfMissing) {
    const std::optional<QString> pending = src().pendingSessionId();
    // Past this line the id has a value, so a session lacking one of its ids cannot match by
    // having nothing on both sides.
    if (!pending || pending->isEmpty()) return;
    const auto found = std::find_if(sessions_.begin(), sessions_.end(), [&](const SessionMap &s) {
        return textOf(s, "firestore_id") == pending || textOf(s, "id") == pending;
    });
    if (found == sessions_.end() && keepIfMissing) return;
    // Cleared before the session is shown, so a further call made meanwhile finds no request and
    // does not open it twice.
    src().clearPendingSessionId();
    if (found == sessions_.end()) return;
    showSession(*found);
}

void TopicDetailsOverlayState::showSession(const SessionMap &session) {
    // Both selections are set, the one for the narrow layout and the one for the others, so the
    // sessions tab shows at any window width and also after a resize.
    mobileTab_ = TopicDetailsTab::sessions;
    selectedTab_ = TopicDetailsTab::sessions;
    emit tabsChanged();
    selectWideSession(session);
}
