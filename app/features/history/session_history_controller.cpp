/*
 * Keeps the signed-in user's session list in memory, filled from a local SQLite file, together
 * with its sort order, filter and expanded date groups. onInit restores the saved sort and filter,
 * then opens the database; once the schema steps and startup checks pass, databaseReady is raised,
 * while a failure puts up a notice with a retry. Loads and sorts change the list through
 * mutateSessions, which queues them, brings the rows to list form, rebuilds both lookup indexes
 * and emits sessionsChanged. Account tickets taken when work is queued let late work notice that
 * the user has changed. Coroutines hold the controller through a QPointer and test it after a wait
 * before they touch it again.
 */
#include "features/history/session_history_controller.h"

#include "features/history/database_unavailable_notice.h"
#include "features/attachments/ports.h"
#include "features/chat/ports.h"
#include "features/cloud/ports.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "runtime/signal_wait.h"
#include "runtime/task_helpers.h"
#include "features/history/session_list_data.h"
#include "features/history/session_record_mapping.h"
#include "features/history/session_search_index.h"
#include "features/history/shared_session_mapping.h"
#include "features/history/session_speaker_map_store.h"
#include "runtime/logger.h"
#include "core/session/session_helpers.h"
#include "runtime/iso_time_text.h"
#include "runtime/json_variant.h"

#include <QDir>
#include <QStandardPaths>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <utility>

#include <firebase/firestore.h>

namespace {

constexpr const char *kDatabaseFileName = "rozi_sessions.db";

// A std::exception carries no stack trace, so the stack argument of the startup log calls is left
// empty.
QString stackOf(const std::exception &) { return {}; }

// The sessions schema over the tables of the stores that share the file.
class SessionSchemaSteps final : public DatabaseSchemaSteps {
public:
    // Holds its own steps: initDatabase hands this object to the recovery service in a shared_ptr,
    // and the schema calls come later, while the file is being opened.
    explicit SessionSchemaSteps(SharedStoreTableSteps stores) : stores_(std::move(stores)) {}
    void create(SQLite::Database &db, int) override { session_schema::createStep(db, stores_); }
    void upgrade(SQLite::Database &db, int oldVersion, int newVersion) override {
        session_schema::upgradeStep(db, oldVersion, newVersion, stores_);
    }
    void open(SQLite::Database &db) override { session_schema::openStep(db, stores_); }

private:
    const SharedStoreTableSteps stores_;
};

}  // namespace

// The stores built so far that keep their tables in the sessions database.
SharedStoreTableSteps SessionHistoryController::appTableSteps() {
    // The lambdas capture nothing, so the returned steps refer to no controller and may be kept
    // for longer than one lives.
    SharedStoreTableSteps steps;
    steps.personalizationCreateTables = [](SQLite::Database &db) { personalization::createTables(db); };
    steps.sessionChatCreateTables = [](SQLite::Database &db) { session_chat::createTables(db); };
    steps.attachmentCreateTables = [](SQLite::Database &db) { attachments::createTables(db); };
    steps.attachmentEnsureVisibilityColumns = [](SQLite::Database &db) { attachments::ensureVisibilityColumns(db); };
    steps.attachmentEnsureVectorTables = [](SQLite::Database &db) { attachments::ensureVectorTables(db); };
    steps.attachmentPurgeOrphanVectors = [](SQLite::Database &db) { attachments::purgeOrphanVectors(db); };
    steps.orgContextCreateTables = [](SQLite::Database &db) { attachments::orgContextCreateTables(db); };
    steps.sessionNotesEnsureTables = [](SQLite::Database &db) { attachments::sessionNotesEnsureTables(db); };
    return steps;
}

namespace {

// The options with what the store cannot work without, refused before any part of it is made.
SessionHistoryController::Options checkedOptions(SessionHistoryController::Options options) {
    // Runs from the constructor's member initialisers, so a throw here means that no controller
    // comes into being and its destructor does not run. Later code relies on this check:
    // currentUid, for one, uses the account with no null test.
    if (!options.cloud.account || !options.cloud.cloudSync || !options.cloud.keptBackEdits)
        throw std::invalid_argument("The session history store needs its cloud access");
    if (!options.neighbours) throw std::invalid_argument("The session history store needs its neighbours");
    return options;
}

}  // namespace

SessionHistoryController::SessionHistoryController(Options options, QObject *parent)
    : QObject(parent),
      options_(checkedOptions(std::move(options))),
      currentRecord_(makeCurrentRecord()),
      sessionReader_(makeSessionReader()),
      sessionListMutationQueue_(std::make_unique<SerialQueue>()) {
    // Fills in only an empty opener, so a caller can pass its own way of opening the file through
    // the options.
    if (!options_.opener) options_.opener = openSqliteDatabase;
    QPointer self(this);
    auto account = options_.cloud.account;
    // Both callbacks hold the account handle and not the controller, so a count that is still
    // waiting for its answer does not reach into a destroyed object. For uid "u1" the count runs
    // over "users/u1/sessions"; it is an aggregate query, so the documents themselves are not
    // downloaded. With no regional database it throws, so that an unreachable cloud is not taken
    // for a count of zero.
    countTracker_ = std::make_unique<SessionCountTracker>(
        [account](QString uid) -> QCoro::Task<qint64> {
            firebase::Firestore *cloud = account->regionalDatabase();
            if (!cloud) throw std::runtime_error("No cloud database");
            auto counting = cloud->collection("users/" + uid + "/sessions").count();
            co_return co_await std::move(counting);
        },
        [account] { return account->currentUid(); });
    connect(countTracker_.get(), &SessionCountTracker::countChanged, this, &SessionHistoryController::totalSessionCountChanged);
    // The callback looks the database up at each call because none is open yet at this point. It
    // gives null before initDatabase has stored a handle, after onClose has dropped it, and once
    // the controller is gone.
    uploadEligibility_ = std::make_unique<SessionUploadEligibility>(
        [self]() -> SQLite::Database * { return self && self->database_ ? self->database_.get() : nullptr; },
        options_.cloud.account, options_.cloud.cloudSync);
}

SessionHistoryController::~SessionHistoryController() {
    // The notice is one shared instance that outlives the controller, so one still on screen has
    // to be taken down here. The flag keeps a controller from closing a notice it did not put up.
    if (databaseUnavailableScreenShown_) DatabaseUnavailableNotice::instance().close();
}

// ---------------------------------------------------------------- life cycle

void SessionHistoryController::onInit() {
    // A second call does nothing; otherwise the database would be opened twice.
    if (initialised_) return;
    initialised_ = true;
    QPointer self(this);
    // The order matters: the sort and the filter are in place before the database reports ready,
    // so a list loaded on that signal is sorted and filtered by the user's saved choice from the
    // start. The controller may be destroyed during any of the waits, hence the test before each
    // step.
    fireAndForget(
        [self]() -> QCoro::Task<void> {
            if (!self) co_return;
            co_await self->loadPersistedSortType();
            if (!self) co_return;
            co_await self->loadPersistedFilter();
            if (!self) co_return;
            co_await self->initDatabase();
        },
        QStringLiteral("Session database initialisation failed"));
}

void SessionHistoryController::onClose() {
    // The timer, the worker connection, the backfill service, the cloud subscriptions and the
    // count tracker are stopped first and the database handle is dropped last, so the sources of
    // new work are quiet by the time the file closes.
    closed_ = true;
    if (remoteUpsertDebounce_) remoteUpsertDebounce_->stop();
    QObject::disconnect(sessionActiveWorker_);
    if (historyBackfillServiceInstance_) historyBackfillServiceInstance_->dispose();
    recentSessionsSubscription_.remove();
    activeSessionSubscription_.remove();
    countTracker_->dispose();
    if (databaseReady_ && database_) {
        try {
            database_.reset();
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("Error closing database in onClose: ") + e.what());
        }
    }
}

// Takes the controller back to the state of having no account. It has no co_await, so it runs to
// its end in one go, but slots on the signals it emits see it part way: when sortTypeChanged goes
// out, the list is already empty while the paging and loading flags still have their old values.
QCoro::Task<void> SessionHistoryController::resetUserData() {
    session_chat::cancelSweep();
    // Comes before the state is cleared, so that tickets taken for the previous account stop being
    // current and work still under way under them cannot write its rows into the emptied list.
    accountGuard_.bump();
    countTracker_->reset();
    if (historyBackfillServiceInstance_) historyBackfillServiceInstance_->invalidate();
    if (sessionListMembershipInstance_) sessionListMembershipInstance_->reset();
    pendingCloudDeletions_.forgetRemovals();
    topicFilingsInFlight_.clear();
    if (remoteUpsertDebounce_) remoteUpsertDebounce_->stop();
    setRemoteSyncActive(false);
    setViewingSession(false);
    // Mutations queued for the previous account never start; a running one re-checks its ticket.
    sessionListMutationQueue_->clearPending();
    // The running job, if any, keeps its own chain; the next account starts a new one.
    auto old = std::move(sessionListMutationQueue_);
    sessionListMutationQueue_ = std::make_unique<SerialQueue>();
    // An idle queue can go at once. A busy one must live until its running job ends, so it is
    // released from the unique_ptr and deletes itself when it becomes idle; deleteLater puts that
    // off to the event loop, so the queue is not destroyed inside its own signal. The next account
    // does not wait for it, as its mutations go to the new queue.
    if (old->isIdle()) {
        old.reset();
    } else {
        SerialQueue *raw = old.release();
        connect(raw, &SerialQueue::becameIdle, raw, &QObject::deleteLater);
    }
    sessions_.clear();
    currentRecord_->forget();
    selectedSession_.reset();
    scrollToSelected_ = false;
    // Given back, not only emptied: the next account's list builds its own.
    sessionIndexById_ = decltype(sessionIndexById_)();
    sessionIndexByLocalId_ = decltype(sessionIndexByLocalId_)();
    sortType_ = SessionSortType::MostRecent;
    sessionFilter_ = SessionFilter();
    expandedDates_.clear();
    emit sortTypeChanged();
    emit sessionFilterChanged();
    emit expandedDatesChanged();
    stopCloudListeners();
    // A recording that ends after the sign-out reports its end with no user, so its pause mark
    // would outlive the account and keep the next account's recording from resting the listener.
    listenersPausedForRecording_ = false;
    hasMoreSessions_ = true;
    lastCloudPageDocument_.reset();
    userLoadedMorePages_ = false;
    isLoadingMore_ = false;
    emit loadingMoreChanged();
    initialCloudFetchCompleted_ = false;
    hasLoadedSessions_ = false;
    listRead_ = false;
    localListComplete_ = false;
    readonlyErrorReported_ = false;
    setLoading(false);
    emit sessionsChanged();
    // Only the filter is taken out of the preferences. The saved sort type stays there, although
    // sortType_ itself has gone back to MostRecent, and loadPersistedSortType reads it again.
    if (!PreferencesStore::instance().remove(QStringLiteral("session_filter"))) {
        logger().e(QStringLiteral("Error clearing persisted session filter on reset"));
    }
    co_return;
}

QString SessionHistoryController::currentUid() const { return options_.cloud.account->currentUid(); }

// Ends the cloud list and active-session listeners; a late answer of an ended listener is ignored
// by its generation.
void SessionHistoryController::stopCloudListeners() {
    ++recentSessionsListenerGeneration_;
    recentSessionsSubscription_.remove();
    activeSessionSubscription_.remove();
    remoteRemovalTokens_.clear();
    activeSessionId_.reset();
}

// Brings the guard up to the signed-in user before it captures: if the guard still holds "a" and
// the account says "b", the guard is set to "b" first, so the ticket carries "b". The const_cast
// allows this catching up from const callers.
AccountGuard::Ticket SessionHistoryController::captureTicket() const {
    auto &guard = const_cast<AccountGuard &>(accountGuard_);
    const QString uid = currentUid();
    if (guard.userId() != uid) guard.setUserId(uid);
    return guard.capture();
}

// Two tests, as either alone can miss a change: the ticket's own state covers a reset since it was
// taken, and the uid comparison covers an account that has already switched while the guard has
// not been told yet.
bool SessionHistoryController::stillCurrent(const AccountGuard::Ticket &ticket) const {
    return ticket.stillCurrent() && ticket.userId() == currentUid();
}

// ---------------------------------------------------------------- the database

QString SessionHistoryController::databasePath() const {
    // A directory given in the options wins, so "/tmp/x" leads to "/tmp/x/rozi_sessions.db". An
    // empty one means the "databases" folder under the platform's application data location.
    QString dir = options_.databaseDirectory;
    if (dir.isEmpty()) dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/databases");
    return QDir(dir).filePath(QString::fromLatin1(kDatabaseFileName));
}

// Throws when nothing is open, so callers need no null test. In populateSessionsFromLocal the
// exception lands in the catch block, which turns it into a failed load with an empty list.
SQLite::Database &SessionHistoryController::database() const {
    if (!database_) throw std::logic_error("The sessions database is not open");
    return *database_;
}

// The field changes before the signal goes out, so a slot that asks isDatabaseReady gets the new
// value. A retry that fails goes from false to false and emits nothing, which leaves
// untilDatabaseReady waiting.
void SessionHistoryController::setDatabaseReady(bool ready) {
    if (databaseReady_ == ready) return;
    databaseReady_ = ready;
    emit databaseReadyChanged();
}

void SessionHistoryController::setRemoteSyncActive(bool active) {
    if (isRemoteSyncActive_ == active) return;
    isRemoteSyncActive_ = active;
    emit remoteSyncActiveChanged();
}

void SessionHistoryController::setLoading(bool loading) {
    if (isLoading_ == loading) return;
    isLoading_ = loading;
    emit loadingChanged();
}

// Sets both flags before its single loadingChanged, so a listener never sees loading ended with
// the list still marked unread. Unlike setLoading(false), it also emits when loading was already
// off but the list had not yet been marked as read.
void SessionHistoryController::endListRead() {
    if (!isLoading_ && listRead_) return;
    isLoading_ = false;
    listRead_ = true;
    emit loadingChanged();
}

QCoro::Task<void> SessionHistoryController::initDatabase() {
    QPointer self(this);
    // Cleared first because this also runs on a retry: a value left from an earlier attempt must
    // not shape queries if the new attempt fails before the startup checks set it.
    hasSuggestedTopicColumn_ = false;
    DatabaseHandle handle;
    try {
        const QString path = databasePath();
        const QString dir = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(dir)) throw std::runtime_error("cannot create the databases folder");
        logger().i(QStringLiteral("Using standard database path"));
        DatabaseRecoveryService recovery(options_.opener);
        auto opening = recovery.openDatabase(path, std::make_shared<SessionSchemaSteps>(options_.sharedStores));
        handle = co_await std::move(opening);
    } catch (const std::exception &e) {
        if (!self) co_return;
        logger().e(QStringLiteral("Database startup failed"), e, stackOf(e));
        setDatabaseReady(false);
        showDatabaseUnavailableScreen();
        co_return;
    }
    // Until this point the handle belongs to the coroutine alone. If the controller went away
    // during the opening, the handle is let go with the coroutine and nothing is written to the
    // dead object.
    if (!self) co_return;
    // Stored before the startup checks, so database_ can be set while databaseReady_ is still
    // false. Code that needs a checked schema has to test databaseReady_ and not just the handle.
    database_ = handle;
    try {
        hasSuggestedTopicColumn_ = session_schema::runStartupChecks(*database_);
    } catch (const std::exception &e) {
        // The file opened but its checks failed: the same notice, so the user is not left waiting.
        logger().e(QStringLiteral("Database startup failed"), e, stackOf(e));
        setDatabaseReady(false);
        showDatabaseUnavailableScreen();
        co_return;
    }
    logger().i(QStringLiteral("Database initialized successfully"));
    setDatabaseReady(true);
    expandMostRecentDate();
    startSearchIndexFill();
}

void SessionHistoryController::showDatabaseUnavailableScreen() {
    // A failed retry comes back here through initDatabase. The notice is then still up with its
    // callback in place, so it is not shown a second time.
    if (databaseUnavailableScreenShown_) return;
    databaseUnavailableScreenShown_ = true;
    QPointer self(this);
    DatabaseUnavailableNotice::instance().show([self] {
        if (!self) return;
        fireAndForget(
            [self]() -> QCoro::Task<void> {
                if (self) co_await self->retryDatabaseInit();
            },
            QStringLiteral("Database retry failed"));
    });
}

// Runs the whole opening again while the notice shows that it is busy. The notice closes only if
// the database became ready; otherwise it stays with its retry on offer. Clearing the flag before
// the close lets a later failure show the notice again. If the controller dies during the wait,
// its destructor has already closed the notice.
QCoro::Task<void> SessionHistoryController::retryDatabaseInit() {
    QPointer self(this);
    auto &notice = DatabaseUnavailableNotice::instance();
    notice.setRetrying(true);
    co_await initDatabase();
    if (!self) co_return;
    notice.setRetrying(false);
    if (databaseReady_) {
        databaseUnavailableScreenShown_ = false;
        notice.close();
    }
}

QCoro::Task<void> SessionHistoryController::untilDatabaseReady(QPointer<SessionHistoryController> store) {
    // Loops because databaseReadyChanged also goes out when the state turns to false, so waking up
    // does not by itself mean ready. Destruction of the store ends the wait too, and the QPointer,
    // taken by value, then reads as null.
    while (store && !store->isDatabaseReady())
        co_await signalOrDestroyed(store.data(), &SessionHistoryController::databaseReadyChanged);
}

// Returns normally on a timeout as well, after a warning, so coming back does not prove that the
// database is open: callers still have to look at databaseReady_.
QCoro::Task<void> SessionHistoryController::waitForDatabaseReady() {
    if (databaseReady_) co_return;
    try {
        {
            auto pending_ = withTimeout(untilDatabaseReady(this), kDatabaseReadyTimeout);
            co_await std::move(pending_);
        }
    } catch (const TimeoutError &) {
        logger().w(QString::fromUtf8(
            "[DatabaseReady] Timed out waiting for database initialization — proceeding without database."));
    }
}

// ---------------------------------------------------------------- the in-memory list

QCoro::Task<void> SessionHistoryController::mutateSessions(ListMutation mutation, QString producer) {
    // The ticket is taken at the call and not when the job starts, so a reset in between makes the
    // job end without touching the list. A caller sees a normal return both for such a job and for
    // one dropped from the queue, and so has to compare its own ticket before it goes on. An
    // exception from the mutation is logged and passed on; populateSessionsFromLocal builds its
    // error path on that.
    QPointer self(this);
    const AccountGuard::Ticket ticket = captureTicket();
    auto job = [self, mutation = std::move(mutation), ticket, producer]() -> QCoro::Task<void> {
        // A mutation queued for an account that is gone writes nothing.
        if (!self || !self->stillCurrent(ticket)) co_return;
        try {
            auto running = mutation(self->sessions_, ticket);
            co_await std::move(running);
            if (!self) co_return;
            // Bodies are stripped and the indexes rebuilt before the signal, so a slot that reads
            // the list finds rows in list form and index positions that match them.
            self->stripSessionBodiesAfterMutation(producer);
            self->rebuildIndexes();
            emit self->sessionsChanged();
        } catch (const std::exception &e) {
            logger().e(QStringLiteral("Session mutation failed"), e);
            logger().w(QStringLiteral("Session mutation chain continuing after error"), e);
            if (self) emit self->sessionsChanged();
            throw;
        }
    };
    auto queued = sessionListMutationQueue_->run(std::move(job));
    try {
        co_await std::move(queued);
    } catch (const SerialQueueCancelled &) {
        // Dropped by a reset before it started: its caller's account is gone.
    }
}

void SessionHistoryController::stripSessionBodiesAfterMutation(const QString &producer) {
    // Rows not in list form are all replaced, but only those that hold a body key are counted.
    // With three rows, two of them not in list form and one of these with a body, two are replaced
    // and the log says one; the producer name tells which mutation let it in.
    int stripped = 0;
    for (SessionListRow &entry : sessions_) {
        // An entry in list form is its own projection: only the others are replaced.
        if (session_list_data::isListForm(entry)) continue;
        if (session_list_data::holdsBodyKey(entry)) ++stripped;
        entry = session_list_data::projectToListSession(entry.toJson());
    }
    if (stripped > 0) {
        logger().w("Session list projection guard stripped bodies from " + QString::number(stripped) +
                   " row(s); producer=" + producer);
    }
}

namespace {

// Sorts (key, row) pairs by key and keeps one a key: the later row, each earlier one reported.
template <typename Key, typename Report>
void keepLastRowPerKey(std::vector<std::pair<Key, int>> &entries, Report report) {
    // The sort must be stable: rows with equal keys then stay in list order, and the last of them
    // is the later row. The entries are then packed in place behind kept. For (a,0), (b,1), (a,2)
    // the sorted order is (a,0), (a,2), (b,1); the second entry reports a with 0 and 2 and
    // overwrites the row, leaving (a,2), (b,1).
    std::stable_sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    auto kept = entries.begin();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (kept != entries.begin() && std::prev(kept)->first == it->first) {
            report(it->first, std::prev(kept)->second, it->second);
            std::prev(kept)->second = it->second;
            continue;
        }
        // Skipped while nothing has been dropped yet, since the entry would otherwise be moved
        // onto itself.
        if (kept != it) *kept = std::move(*it);
        ++kept;
    }
    entries.erase(kept, entries.end());
    // The vectors were reserved for one entry a session, so rows without an id and repeated keys
    // leave spare room; this asks for it back.
    entries.shrink_to_fit();
}

// A binary search, so it needs the sorted, unique entries that keepLastRowPerKey leaves. With
// entries (3,0) and (8,1), key 5 lands on 8, does not match and gives -1; so does a key beyond the
// last entry.
template <typename Key>
int rowOfKey(const std::vector<std::pair<Key, int>> &index, const Key &key) {
    const auto it = std::lower_bound(index.begin(), index.end(), key, [](const auto &entry, const Key &k) { return entry.first < k; });
    return it != index.end() && it->first == key ? it->second : -1;
}

}  // namespace

// The indexes hold positions and not rows, so any insertion, removal or sort makes them stale.
// That is why they are built anew over the whole list after each successful mutation.
void SessionHistoryController::rebuildIndexes() {
    std::vector<std::pair<QString, int>> byId;
    std::vector<std::pair<qint64, int>> byLocalId;
    byId.reserve(sessions_.size());
    byLocalId.reserve(sessions_.size());
    for (int i = 0; i < int(sessions_.size()); ++i) {
        const SessionListRow &s = sessions_[std::size_t(i)];
        if (const std::optional<QString> cloud = session_record::cloudIdOf(s)) {
            QString id = cloud->trimmed();
            // The cloud id finds the user's own sessions only: a share is known by its owner and id
            // together, and may carry the id of one of the user's own sessions or of another share.
            if (!id.isEmpty() && !sharedSessionKey(s)) byId.emplace_back(std::move(id), i);
        }
        if (const std::optional<qint64> local = session_record::localIdOf(s)) byLocalId.emplace_back(*local, i);
    }
    // A repeated key is reported and takes the later position.
    keepLastRowPerKey(byId, [](const QString &id, int existing, int added) {
        logger().w("TOPIC_BUG: Duplicate firestore_id detected while rebuilding indexes (firestore_id=" + id +
                   ", existingIndex=" + QString::number(existing) + ", newIndex=" + QString::number(added) + ")");
    });
    keepLastRowPerKey(byLocalId, [](qint64 id, int existing, int added) {
        logger().w("TOPIC_BUG: Duplicate local session id detected while rebuilding indexes (localId=" + QString::number(id) +
                   ", existingIndex=" + QString::number(existing) + ", newIndex=" + QString::number(added) + ")");
    });
    sessionIndexById_ = std::move(byId);
    sessionIndexByLocalId_ = std::move(byLocalId);
}

// The local id is tried first, and the cloud id is the fallback when the local one is absent or
// finds nothing. The positions are those of sessions_ at the last rebuildIndexes, so the list
// passed in must have that same order; the range test only keeps a position from pointing past the
// end of a shorter list. A share is not found by its cloud id. The answer is -1 when neither id
// matches.
int SessionHistoryController::resolveSessionIndex(const SessionList &list,
                                                  const std::optional<QString> &firestoreId,
                                                  std::optional<qint64> localId) const {
    if (localId) {
        const int at = rowOfKey(sessionIndexByLocalId_, *localId);
        if (at >= 0 && at < int(list.size())) return at;
    }
    if (!firestoreId) return -1;
    const QString id = firestoreId->trimmed();
    if (id.isEmpty()) return -1;
    const int at = rowOfKey(sessionIndexById_, id);
    return at >= 0 && at < int(list.size()) ? at : -1;
}

// Decides which rows a local load keeps. Being active, waiting for sync, having either transcript
// or having an audio path is each enough alone; otherwise the duration decides. A row with none of
// these and a duration of 0 is dropped, while one with a duration of 12 stays.
bool SessionHistoryController::isValidSession(const SessionListRow &s) {
    const session_record::ListEntryFlags flags = session_record::listEntryFlagsOf(s);
    if (flags.activeTrue || flags.pendingSyncTrue) return true;
    if (flags.transcriptTrue || flags.cleanedTranscriptTrue) return true;
    // Run over the whole list at each load: no whole record per entry.
    if (flags.hasAudioFilePath) return true;
    return flags.durationNumber && *flags.durationNumber > 0;
}

void SessionHistoryController::sortSessionsListInternal(SessionList &list, SessionSortType sortType) {
    // Dates are parsed once, as instants; a pair with a missing or unreadable date compares equal.
    std::vector<std::pair<std::optional<qint64>, SessionListRow>> keyed;
    keyed.reserve(list.size());
    // At most one unreadable date is logged a sort, so a list full of them does not flood the log.
    bool reported = false;
    for (SessionListRow &s : list) {
        // The stored form is read by hand; any other text goes to the general parser.
        std::optional<qint64> when = s.holdsText("date") ? storedIsoMsecs(s.textView("date")) : std::nullopt;
        // A date that is not text reads as unreadable.
        const session_record::StoredDate date = when ? session_record::StoredDate{} : session_record::storedDateOf(s);
        if (!when && date.present) {
            const QDateTime parsed = date.text ? QDateTime::fromString(*date.text, Qt::ISODateWithMs) : QDateTime();
            if (parsed.isValid()) {
                when = parsed.toMSecsSinceEpoch();
            } else if (!reported) {
                reported = true;
                logger().e(QStringLiteral("Error sorting sessions by date"), LogError(QStringLiteral("FormatException"), date.written));
            }
        }
        keyed.emplace_back(when, std::move(s));
    }
    // Only Oldest sorts upwards; every other sort type, GroupedByDate included, puts the newest
    // first.
    const bool oldest = sortType == SessionSortType::Oldest;
    std::stable_sort(keyed.begin(), keyed.end(), [oldest](const auto &a, const auto &b) {
        if (!a.first || !b.first) return false;
        return oldest ? *a.first < *b.first : *b.first < *a.first;
    });
    // The rows were moved out into keyed, so the list held only emptied entries until now. Each
    // row moved out has one slot to go back to, as the two have the same length.
    for (std::size_t i = 0; i < list.size(); ++i) list[i] = std::move(keyed[i].second);
}

// ---------------------------------------------------------------- loading

std::vector<SessionMap> SessionHistoryController::querySessionsForList(const QString &uid) const {
    return session_list_data::querySessionsForList(database(), uid, {}, hasSuggestedTopicColumn_);
}

// Sync that is both registered and enabled is enough for a false answer, however complete the
// local list is.
bool SessionHistoryController::holdsWholeHistory() const {
    const auto &cloudSync = options_.cloud.cloudSync;
    return localListComplete_ && !(cloudSync && cloudSync->isRegistered() && cloudSync->isEnabled());
}

// Loads in two mutations: the first replaces the list with the stored rows, the second drops
// invalid ones and sorts, so sessionsChanged goes out twice. False means that the load failed and
// the list was emptied. A load overtaken by an account change or by the controller's end gives
// true, because nothing went wrong and the result no longer matters.
QCoro::Task<bool> SessionHistoryController::populateSessionsFromLocal(QString uid, AccountGuard::Ticket ticket) {
    QPointer self(this);
    bool failed = false;
    try {
        std::vector<SessionMap> rows = session_list_data::dedupeSessionsByIdentifier(querySessionsForList(uid));
        // Sessions whose cloud session is gone stay hidden while sync is on.
        std::erase_if(rows, [this](const SessionMap &row) { return isSuppressedRow(row); });
        auto shared = std::make_shared<std::vector<SessionMap>>(std::move(rows));
        {
            auto pending_ = mutateSessions(
            [shared](SessionList &list, AccountGuard::Ticket) -> QCoro::Task<void> {
                list.clear();
                // The rows are this mutation's alone (it runs once): moved in, not copied.
                list.reserve(shared->size());
                for (SessionMap &row : *shared) list.emplace_back(session_list_data::projectToListSession(std::move(row)));
                shared->clear();
                co_return;
            },
            QStringLiteral("_populateSessionsFromLocal:replace"));
            co_await std::move(pending_);
        }
        if (!self || !self->stillCurrent(ticket)) co_return true;
        // Copied now, so that the queued job does not read the controller. If the user picks
        // another sort meanwhile, setSortType queues a sort of its own behind this one.
        const SessionSortType sort = sortType_;
        {
            auto pending_ = mutateSessions(
            [sort](SessionList &list, AccountGuard::Ticket) -> QCoro::Task<void> {
                list.erase(std::remove_if(list.begin(), list.end(), [](const SessionListRow &s) { return !isValidSession(s); }),
                           list.end());
                sortSessionsListInternal(list, sort);
                co_return;
            },
            QStringLiteral("_populateSessionsFromLocal:filter"));
            co_await std::move(pending_);
        }
        if (self) self->expandMostRecentDate();
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error loading local sessions"), e);
        failed = true;
    }
    // Clearing the list needs a co_await, which C++ does not allow inside a catch block, so the
    // handler only sets the flag and the work is done here.
    if (failed && self) {
        {
            auto pending_ = mutateSessions(
            [](SessionList &list, AccountGuard::Ticket) -> QCoro::Task<void> {
                list.clear();
                co_return;
            },
            QStringLiteral("_populateSessionsFromLocal:error"));
            co_await std::move(pending_);
        }
    }
    co_return !failed;
}

// Signed out or without a ready database, hits stays empty and the merge has only the in-memory
// list to work with. The limit grows by the number of hidden ids: with three hidden, eight rows
// are asked for, so five remain even if all three are among them.
QCoro::Task<std::vector<session_list_data::SessionSearchResult>> SessionHistoryController::searchSessions(QString query) {
    std::vector<session_list_data::SessionSearchResult> hits;
    const QString uid = currentUid();
    if (!uid.isEmpty() && databaseReady_) {
        // Room for the hidden sessions, which are dropped after the query.
        const int hidden = sessionListMembershipInstance_ ? sessionListMembershipInstance_->absentIdCount() : 0;
        hits = session_list_data::searchSessionsForList(database(), uid, query, {}, hasSuggestedTopicColumn_, 5 + hidden, true);
        std::erase_if(hits, [this](const session_list_data::SessionSearchResult &hit) { return isSuppressedRow(hit.session); });
    }
    co_return session_list_data::mergeNativeSessionSearchResults(hits, sessions_, query);
}

// ---------------------------------------------------------------- sort, filter and date groups

SessionList SessionHistoryController::displaySessions() const {
    // Gives a copy in list order. Callers that need only the number or the first row have
    // displaySessionCount and firstDisplaySession, which apply the same test without copying rows.
    if (sessionFilter_.isEmpty()) return sessions_;
    SessionList shown;
    for (const SessionListRow &s : sessions_) {
        if (sessionFilter_.matches(session_record::filterFactsOf(s))) shown.push_back(s);
    }
    return shown;
}

int SessionHistoryController::displaySessionCount() const {
    if (sessionFilter_.isEmpty()) return int(sessions_.size());
    return int(std::count_if(sessions_.begin(), sessions_.end(), [this](const SessionListRow &s) { return sessionFilter_.matches(session_record::filterFactsOf(s)); }));
}

// The pointer leads into sessions_ itself, so it is good only until the list next changes and must
// not be held across a co_await.
const SessionListRow *SessionHistoryController::firstDisplaySession() const {
    for (const SessionListRow &s : sessions_)
        if (sessionFilter_.isEmpty() || sessionFilter_.matches(session_record::filterFactsOf(s))) return &s;
    return nullptr;
}

// False for an empty list, so that having no sessions at all can be told apart from a filter that
// hides all of them.
bool SessionHistoryController::hasNoFilteredHistoricalSessions() const {
    return !sessions_.empty() && !firstDisplaySession();
}

void SessionHistoryController::toggleDateExpansion(const QDate &day) {
    // erase returns how many days it removed: one means that the day was open and is now closed,
    // zero that it was closed and has to be inserted.
    if (!expandedDates_.erase(day)) expandedDates_.insert(day);
    emit expandedDatesChanged();
}

// Takes the first displayed row, whatever the sort, and opens its day without closing others. The
// stored instant is turned into a local day first: a session stored at 23:30 UTC belongs to the
// next day for a user two hours ahead. The signal goes out only if the day was not open already.
void SessionHistoryController::expandMostRecentDate() {
    const SessionListRow *first = firstDisplaySession();
    if (!first) return;
    const QDateTime when = QDateTime::fromString(session_record::recordOf(*first).date, Qt::ISODateWithMs);
    if (!when.isValid()) return;
    if (expandedDates_.insert(when.toLocalTime().date()).second) emit expandedDatesChanged();
}

// With no known types there is nothing to check against, so the filter passes unchanged. Otherwise
// unknown types fall out: known a and b with a filter on b and c leaves b.
SessionFilter SessionHistoryController::withKnownTypes(const SessionFilter &filter) const {
    if (knownSessionTypes_.isEmpty()) return filter;
    QStringList kept;
    for (const QString &type : filter.sessionTypes()) {
        if (knownSessionTypes_.contains(type)) kept << type;
    }
    return filter.withSessionTypes(kept);
}

QCoro::Task<void> SessionHistoryController::applySortToSessions() {
    const SessionSortType sort = sortType_;
    auto sorting = mutateSessions(
        [sort](SessionList &list, AccountGuard::Ticket) -> QCoro::Task<void> {
            sortSessionsListInternal(list, sort);
            co_return;
        },
        QStringLiteral("_applySortToSessions"));
    co_await std::move(sorting);
}

// The new type is announced before the rows have moved, and the choice is saved only after the
// queued sort has run.
QCoro::Task<void> SessionHistoryController::setSortType(SessionSortType type) {
    QPointer self(this);
    sortType_ = type;
    emit sortTypeChanged();
    co_await applySortToSessions();
    if (!self) co_return;
    if (type == SessionSortType::GroupedByDate) expandMostRecentDate();
    // The enum's number is what gets stored, so renumbering the sort types would change what saved
    // preferences mean.
    if (!PreferencesStore::instance().setInt(QStringLiteral("session_sort_type"), int(type))) {
        logger().e(QStringLiteral("Error persisting session sort type"));
    }
}

QCoro::Task<void> SessionHistoryController::loadPersistedSortType() {
    QPointer self(this);
    auto &prefs = PreferencesStore::instance();
    const QString key = QStringLiteral("session_sort_type");
    if (!prefs.contains(key)) co_return;
    const std::optional<qint64> stored = prefs.getInt(key);
    // A stored value that names no sort (out of range, or not a whole number) reads as the default.
    const SessionSortType read = stored && *stored >= 0 && *stored <= 2 ? SessionSortType(*stored) : SessionSortType::MostRecent;
    // The upper bound of 2 has to follow the enum: a type with a higher number would be saved but
    // read back as MostRecent. The stored value itself is left as it is; only sortType_ falls
    // back.
    if (!stored || *stored < 0 || *stored > 2)
        logger().w(QStringLiteral("Ignoring unreadable session sort type prefs; using mostRecent"));
    const bool changed = read != sortType_;
    sortType_ = read;
    if (changed) emit sortTypeChanged();
    co_await applySortToSessions();
    if (self && sortType_ == SessionSortType::GroupedByDate) expandMostRecentDate();
}

// The list is not touched and no mutation is queued, since the filter is applied when rows are
// read, as in displaySessions. An empty filter is saved by removing its key, which
// loadPersistedFilter reads back as an empty filter.
QCoro::Task<void> SessionHistoryController::setFilter(SessionFilter filter) {
    sessionFilter_ = withKnownTypes(filter);
    emit sessionFilterChanged();
    if (sortType_ == SessionSortType::GroupedByDate) expandMostRecentDate();
    // Saved a moment later, so that the list does not wait for the disk (a failure is logged there).
    auto &prefs = PreferencesStore::instance();
    if (sessionFilter_.isEmpty()) prefs.removeSoon(QStringLiteral("session_filter"));
    else prefs.setStringSoon(QStringLiteral("session_filter"), QString::fromStdString(sessionFilter_.toJson().dump()));
    co_return;
}

QCoro::Task<void> SessionHistoryController::loadPersistedFilter() {
    auto &prefs = PreferencesStore::instance();
    const QString key = QStringLiteral("session_filter");
    const std::optional<QString> stored = prefs.getString(key);
    if (!stored) {
        // Stored as something other than text: as unreadable as broken JSON.
        if (prefs.contains(key)) {
            logger().w(QStringLiteral("Discarding corrupted session filter prefs: the stored value is not text"));
            prefs.remove(key);
        }
        sessionFilter_ = SessionFilter();
        emit sessionFilterChanged();
        co_return;
    }
    try {
        // Broken JSON, JSON that is no object, a wrong field and a reversed date range all end in
        // the one handler below. It removes the key as well, so the same warning does not come
        // back at the next start.
        const auto json = JsonVariant::parseTextOrThrow(stored->toStdString());
        if (!json.is_object()) throw SessionFilterFormatError("Session filter prefs must be a JSON object");
        SessionFilter read = SessionFilter::fromJson(json);
        // The panel never stores a range whose start is after its end; such a range would hide every session.
        if (!read.isValid()) throw SessionFilterFormatError("Session filter prefs hold a date range that ends before it starts");
        sessionFilter_ = withKnownTypes(read);
    } catch (const std::exception &e) {
        // The reason names the field, not the stored text, which can be of any length.
        logger().w(QStringLiteral("Discarding corrupted session filter prefs: ") + QString::fromUtf8(e.what()).left(120) +
                   QStringLiteral(" (%1 chars)").arg(stored->size()));
        sessionFilter_ = SessionFilter();
        prefs.remove(key);
    }
    emit sessionFilterChanged();
    if (sortType_ == SessionSortType::GroupedByDate) expandMostRecentDate();
}

void SessionHistoryController::startSearchIndexFill() {
    if (!database_ || !session_search_index::ensure(*database_)) return;
    QPointer self(this);
    fireAndForget(
        [self]() -> QCoro::Task<void> {
            // Fills in batches of 200, each queued as a database mutation of its own, so other
            // writes can take their turn between two batches.
            for (;;) {
                if (!self || !self->database_) co_return;
                auto batch = self->serializeSessionDatabaseMutation([self]() -> QCoro::Task<bool> {
                    // Tested again because the database may be closed while the batch waits for
                    // its turn; true then reads as done and ends the loop.
                    if (!self || !self->database_) co_return true;
                    co_return session_search_index::fillBatch(*self->database_, 200);
                });
                const bool done = co_await std::move(batch);
                if (done) co_return;
            }
        },
        QStringLiteral("Session search index fill failed"), FailureLogLevel::Warning);
}

QCoro::Task<std::optional<qint64>> SessionHistoryController::refreshCloudSessionCountForBackfill(QString uid) {
    QPointer self(this);
    auto refreshing = countTracker_->refresh(uid, false);
    co_await std::move(refreshing);
    // The signed-in user may have changed during the refresh, and the tracker's count would then
    // belong to someone else, so the answer is empty instead.
    if (!self || currentUid() != uid) co_return std::nullopt;
    co_return countTracker_->count();
}
