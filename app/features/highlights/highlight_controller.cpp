/*
 * Keeps the signed-in user's highlights as one list, fed from the local table, the cloud and this
 * device's own changes. A load reads the table, adds cloud documents the table does not hold,
 * publishes the result and attaches a snapshot listener that files later cloud changes in table
 * and list. Two counters guard the waits in between: `generation_` moves on with a new load, a
 * close or a reset, `accountEpoch_` with a close or a reset only. Changes made while a load runs
 * are also noted in its journal, so that its older reading does not undo them.
 */
#include "features/highlights/highlight_controller.h"

#include "features/highlights/highlight_load_data.h"
#include "features/highlights/highlight_load_journal.h"
#include "features/highlights/highlight_rows.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <exception>
#include <set>
#include <stdexcept>

using highlight_rows::bindId;
using highlight_rows::collectionPath;
using highlight_rows::insertRow;
using highlight_rows::sortNewestFirst;
using highlight_rows::updateRow;

namespace {

// Stands in when no sources are given: nobody is signed in and there is no database, so onInit
// starts no load and a load asked for directly publishes an empty list. The connection it returns
// is empty and tests false in the destructor.
class NoHighlightSources final : public HighlightController::Sources {
public:
    QString currentUid() const override { return {}; }
    SQLite::Database *database() const override { return nullptr; }
    QMetaObject::Connection watchDatabaseReady(QObject *, std::function<void()>) override { return {}; }
    bool isCloudSyncEnabled() const override { return false; }
    firebase::Firestore *regionalDatabaseFor(QString) const override { return nullptr; }
};

}  // namespace

std::shared_ptr<HighlightController::Sources> HighlightController::noSources() { return std::make_shared<NoHighlightSources>(); }

HighlightController::HighlightController(QObject *parent) : HighlightController(noSources(), parent) {}

HighlightController::HighlightController(std::shared_ptr<Sources> sources, QObject *parent)
    : QObject(parent), sources_(std::move(sources)) {
    // Later code calls `sources_` without testing it, so a null pointer is refused here, before
    // the model is made.
    if (!sources_) throw std::invalid_argument("HighlightController needs its sources");
    model_ = new HighlightListModel(this);
}

HighlightController::~HighlightController() {
    // The listener and the database watch can both call back into this object, so they are cut
    // here. Suspended coroutines are not waited for; they hold a QPointer and test it before they
    // go on using the controller.
    listener_.remove();
    if (databaseWatch_) disconnect(databaseWatch_);
}

// ------------------------------------------------------------------------------ environment

QString HighlightController::currentUid() const { return sources_->currentUid(); }

SQLite::Database *HighlightController::database() const { return sources_->database(); }

// With no open database the answer is false, so a session is not taken for deleted when nothing
// could be looked up. A missing or non-numeric id gives true: "42" is looked up, "abc" is not. The
// user is part of the query, so a row with the same id under another account does not count as
// this user's session.
bool HighlightController::sessionDeleted(const QString &uid, const std::optional<QString> &sessionId) const {
    SQLite::Database *db = database();
    if (!db) return false;
    bool numeric = false;
    const qint64 id = sessionId ? sessionId->toLongLong(&numeric) : 0;
    if (!numeric) return true;
    SQLite::Statement q(*db, "SELECT 1 FROM sessions WHERE id = ? AND user_id = ? LIMIT 1");
    q.bind(1, static_cast<int64_t>(id));
    q.bind(2, uid.toStdString());
    return !q.executeStep();
}

bool HighlightController::cloudSyncOn() const { return sources_->isCloudSyncEnabled(); }

// Null stands for a regional service that is not ready as well as for an empty uid; callers either
// put the cloud part off or throw.
firebase::Firestore *HighlightController::regionalDatabase(const QString &uid) const {
    return !uid.isEmpty() ? sources_->regionalDatabaseFor(uid) : nullptr;
}

// ------------------------------------------------------------------------------ life cycle

void HighlightController::onInit() {
    // The watch is set before the direct check, so a database that opens between the two is not
    // missed. If both lead to a load, startHighlightLoad joins the second call to the first one
    // while that still runs for the same user.
    databaseWatch_ = sources_->watchDatabaseReady(this, [this] {
        if (database()) loadHighlights();
    });
    if (database()) loadHighlights();
}

void HighlightController::onClose() {
    // Raising the counters makes canWriteLoad fail for a suspended load, whose closing step then
    // also returns early. The in-flight record therefore has to be cleared here, as the old load
    // will no longer do it.
    ++generation_;
    ++accountEpoch_;
    inFlightLoad_ = {};
    inFlightUid_.clear();
    activeState_.reset();
    listener_.remove();
}

QCoro::Task<void> HighlightController::resetUserData() {
    ++generation_;
    ++accountEpoch_;
    inFlightLoad_ = {};
    inFlightUid_.clear();
    activeState_.reset();
    cancelListener();
    publish({});
    setSelectedHighlight(std::nullopt);
    // A load cut off above does not reach its own setLoading(false), because its generation is
    // outdated; without this line the flag would stay on.
    setLoading(false);
    resetCaptureState();
    co_return;
}

// ------------------------------------------------------------------------------ list

const std::vector<Highlight> &HighlightController::highlights() const { return model_->items(); }

int HighlightController::count() const { return model_->count(); }

void HighlightController::publish(std::vector<Highlight> list, const QString &sessionFirestoreId) {
    // The model changes before the signal goes out, so a slot that reads highlights() sees the new
    // list.
    model_->reset(std::move(list));
    emit highlightsChanged(sessionFirestoreId);
}

// Works on a copy and publishes that. When nothing matches there is neither a model reset nor a
// signal, so callers need not check first whether an entry exists.
void HighlightController::removeWhere(const std::function<bool(const Highlight &)> &match, const QString &sessionFirestoreId) {
    std::vector<Highlight> list = highlights();
    const auto end = std::remove_if(list.begin(), list.end(), match);
    if (end == list.end()) return;
    list.erase(end, list.end());
    publish(std::move(list), sessionFirestoreId);
}

void HighlightController::setLoading(bool loading) {
    if (isLoading_ == loading) return;
    isLoading_ = loading;
    emit isLoadingChanged();
}

void HighlightController::setSelectedHighlight(std::optional<Highlight> highlight) {
    if (selected_ == highlight) return;
    selected_ = std::move(highlight);
    emit selectedHighlightChanged();
}

QVariantMap HighlightController::selectedHighlightMap() const {
    return selected_ ? HighlightListModel::toMap(*selected_) : QVariantMap();
}

void HighlightController::selectHighlightAt(int row) {
    if (row < 0 || row >= count()) return;
    // The selection is a copy of the entry, so it stays as it was when the list is reset or the
    // row moves; deleteHighlight clears it by local id.
    setSelectedHighlight(highlights()[std::size_t(row)]);
}

void HighlightController::clearSelection() { setSelectedHighlight(std::nullopt); }

void HighlightController::replaceHighlight(std::size_t index, Highlight highlight) {
    if (index >= highlights().size()) return;
    // Read before the move below, after which the content of `highlight` can no longer be relied
    // on.
    const QString session = highlight.sessionFirestoreId;
    model_->replaceAt(index, std::move(highlight));
    emit highlightsChanged(session);
}

void HighlightController::updateRemoteHighlights(const QString &sessionFirestoreId, std::vector<Highlight> list) {
    try {
        logger().i("Updating " + QString::number(list.size()) + " remote highlights for session " + sessionFirestoreId);
        // The session's entries are dropped and the given ones take their place, so a highlight
        // missing from `list` disappears: with A and B shown and B and C given, B and C remain.
        // The journal gets the same replacement, since a load still running may have read older
        // data.
        std::vector<Highlight> next = highlights();
        std::erase_if(next, [&](const Highlight &h) { return h.sessionFirestoreId == sessionFirestoreId; });
        next.insert(next.end(), list.begin(), list.end());
        recordFirestoreSessionReplace(currentUid(), sessionFirestoreId, list);
        sortNewestFirst(next);
        publish(std::move(next), sessionFirestoreId);
        logger().i(QStringLiteral("Remote highlights updated successfully"));
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error updating remote highlights"), e);
    }
}

std::vector<Highlight> HighlightController::getHighlightsForSession(const std::optional<QString> &sessionId,
                                                                    const std::optional<QString> &sessionFirestoreId) const {
    std::vector<Highlight> out;
    // A cloud session id, when given, decides alone, and the local id is then not looked at. The
    // local branch takes only entries without a cloud session id, so an entry that has one is
    // found through that id only.
    if (sessionFirestoreId && !sessionFirestoreId->isEmpty()) {
        for (const Highlight &h : highlights())
            if (h.sessionFirestoreId == *sessionFirestoreId) out.push_back(h);
    } else if (sessionId) {
        for (const Highlight &h : highlights())
            if (h.localSessionId == sessionId && h.sessionFirestoreId.isEmpty()) out.push_back(h);
    }
    return out;
}

// ------------------------------------------------------------------------------ journal

bool HighlightController::canWriteLoad(const QString &uid, quint64 generation) const {
    // Both tests are needed: the user can change before a new load has begun, and a new load for
    // the same user outdates the earlier one. Either can happen during a wait, so the loading and
    // listener code asks again after a co_await before it writes.
    return generation == generation_ && currentUid() == uid;
}

// Gives the journal of the load now running for this user, or null. With null the record methods
// below do nothing, which is enough, as no older reading is then waiting to be published.
std::shared_ptr<HighlightController::LoadState> HighlightController::activeJournal(const QString &uid) const {
    if (activeState_ && activeState_->userId == uid && activeState_->generation == generation_) return activeState_;
    return nullptr;
}

void HighlightController::recordUpsert(const QString &uid, const Highlight &h) {
    if (auto journal = activeJournal(uid)) journal->upsert(h);
}

void HighlightController::recordDelete(const QString &uid, const QString &cloudId, const std::optional<QString> &id) {
    if (auto journal = activeJournal(uid)) journal->remove(cloudId, id);
}

void HighlightController::recordSessionDelete(const QString &uid, const QString &sessionId) {
    if (auto journal = activeJournal(uid)) journal->removeSession(sessionId);
}

void HighlightController::recordFirestoreSessionDelete(const QString &uid, const QString &sessionFirestoreId) {
    if (auto journal = activeJournal(uid)) journal->removeFirestoreSession(sessionFirestoreId);
}

void HighlightController::recordFirestoreSessionReplace(const QString &uid, const QString &sessionFirestoreId,
                                                        const std::vector<Highlight> &replacement) {
    if (auto journal = activeJournal(uid)) journal->replaceFirestoreSession(sessionFirestoreId, replacement);
}

// ------------------------------------------------------------------------------ pending cloud deletions

QStringList HighlightController::pendingCloudDeletions(const QString &uid) { return highlight_pending_deletions::forUser(uid); }

QCoro::Task<void> HighlightController::deleteCloudDocument(QPointer<HighlightController> self, QString uid, QString cloudId) {
    if (!self) co_return;
    // Kept for the user before the attempt, so that neither a snapshot that arrives while the delete
    // is refused nor a later load brings the highlight back; retried at each load until it lands.
    highlight_pending_deletions::note(uid, cloudId);
    try {
        firebase::Firestore *cloud = self->regionalDatabase(uid);
        // Thrown into the same handler as a refused delete, so both cases leave the pending note
        // in place and are logged. The caller gets no exception from either.
        if (!cloud) throw std::runtime_error("The regional database is not ready");
        co_await cloud->collection(collectionPath(uid)).doc(cloudId).deleteDocument();
        highlight_pending_deletions::clear(uid, cloudId);
    } catch (const std::exception &e) {
        logger().w("Failed to delete highlight from Firestore: " + cloudId, e);
    }
}

QCoro::Task<void> HighlightController::retryPendingDeletions(QPointer<HighlightController> self, QString uid) {
    // Goes through the ids as they were at the call. User and database are asked for anew in each
    // round, because a wait lies between rounds. A document that fails keeps its note, and the
    // next one is still tried.
    for (const QString &cloudId : pendingCloudDeletions(uid)) {
        if (!self || self->currentUid() != uid) co_return;
        firebase::Firestore *cloud = self->regionalDatabase(uid);
        if (!cloud) co_return;
        try {
            co_await cloud->collection(collectionPath(uid)).doc(cloudId).deleteDocument();
            highlight_pending_deletions::clear(uid, cloudId);
            logger().i("Retried cloud deletion of highlight " + cloudId);
        } catch (const std::exception &e) {
            logger().w("Pending cloud deletion of highlight still failing: " + cloudId, e);
        }
    }
}

// ------------------------------------------------------------------------------ loading

void HighlightController::loadHighlights() {
    fireAndForget(startHighlightLoad(), QStringLiteral("Failed to load highlights"), FailureLogLevel::Warning);
}

QCoro::Task<void> HighlightController::startHighlightLoad(bool forceNewGeneration) {
    // A plain function that returns a task, not a coroutine itself: calls for the same user share
    // the running load through the SharedTask. A forced call, or one for another user, raises
    // `generation_` and so outdates the load before it.
    const QString uid = currentUid();
    if (!forceNewGeneration && inFlightLoad_.isValid() && !inFlightLoad_.isReady() && inFlightUid_ == uid)
        return inFlightLoad_.get();
    std::shared_ptr<LoadState> previous = activeState_;
    const quint64 generation = ++generation_;
    inFlightUid_ = uid;
    auto state = std::make_shared<LoadState>(generation, uid);
    // A forced reload outdates a load whose journal may already hold changes; taking them over
    // keeps them from being lost with it. The user test keeps another account's changes out.
    if (forceNewGeneration && previous && previous->userId == uid) state->inherit(*previous);
    // Must be set before runLoad is called: a QCoro task runs at once up to its first real wait,
    // and the closing step of the load resets `activeState_`. Set afterwards, a load that finished
    // straight away would leave its journal behind.
    activeState_ = state;
    SharedTask<void> running(runLoad(QPointer<HighlightController>(this), uid, generation, state));
    // A load that ended without waiting has already cleared its own state.
    if (!running.isReady()) inFlightLoad_ = running;
    return running.get();
}

void HighlightController::onRegionalServiceReady() {
    const QString uid = currentUid();
    if (uid.isEmpty() || !database()) return;
    logger().i(QStringLiteral("HighlightController: regional service ready, reloading highlights"));
    const bool running = inFlightLoad_.isValid() && !inFlightLoad_.isReady();
    // A running load of this user is normally joined. One that has already passed its cloud step
    // without a database would not bring the cloud entries, so it is replaced by a new generation.
    // With no load running, the call starts one without force.
    const bool force = running && inFlightUid_ == uid && activeState_ && activeState_->userId == uid && activeState_->cloudLoadDeferred;
    fireAndForget(startHighlightLoad(force), QStringLiteral("Failed to load highlights"), FailureLogLevel::Warning);
}

QCoro::Task<void> HighlightController::runLoad(QPointer<HighlightController> self, QString uid, quint64 generation,
                                               std::shared_ptr<LoadState> state) {
    // Ends this load: its flag and, while it is still the current one, the in-flight record.
    auto end = [&self, generation] {
        // Once the generation has moved on, the flag and the record belong to the newer load. If
        // load 8 starts while load 7 waits, the end of 7 changes nothing and the end of 8 clears
        // both.
        if (!self || self->generation_ != generation) return;
        self->setLoading(false);
        self->inFlightLoad_ = {};
        self->inFlightUid_.clear();
        self->activeState_.reset();
    };
    self->setLoading(true);
    // The old listener goes before the first read, so that it does not feed a list about to be
    // replaced; subscribe attaches the next one after the publish.
    self->cancelListener();
    if (!self->canWriteLoad(uid, generation)) {
        end();
        co_return;
    }
    if (uid.isEmpty()) {
        // Signed out: the list is emptied, so that entries of the previous account do not stay
        // visible.
        self->publish({});
        end();
        co_return;
    }

    std::exception_ptr failure;
    try {
        SQLite::Database *db = self->database();
        if (!db) throw std::runtime_error("The session database is not open");
        HighlightLoadData::LocalResult local = HighlightLoadData::loadLocal(*db, uid);
        if (!self->canWriteLoad(uid, generation)) {
            logger().w(QStringLiteral("Highlight load superseded (after local query), discarding stale data"));
            end();
            co_return;
        }
        // An entry without quote text is not shown. Cloud documents meet the same rule, in the
        // merge below and in processChange.
        std::erase_if(local.highlights, [](const Highlight &h) { return h.rawQuote.isEmpty(); });
        std::vector<Highlight> result = std::move(local.highlights);

        const bool sync = self->cloudSyncOn();
        firebase::Firestore *cloud = sync ? self->regionalDatabase(uid) : nullptr;
        if (sync && !cloud) {
            // The load goes on with the local rows alone; the flag tells onRegionalServiceReady
            // that this load has left the cloud out.
            state->cloudLoadDeferred = true;
            logger().i("HighlightController: deferring cloud load — regional service not ready for " + uid);
        } else if (sync) {
            bool superseded = false;
            // Deletes the cloud refused earlier are tried again beside the read (an offline delete
            // waits in the cloud layer's queue); what was pending when the read began stays out of it.
            const QStringList pendingAtStart = pendingCloudDeletions(uid);
            if (!pendingAtStart.isEmpty())
                fireAndForget(retryPendingDeletions(self, uid), QStringLiteral("Pending highlight cloud deletions failed"),
                              FailureLogLevel::Warning);
            try {
                const firebase::Query query = cloud->collection(collectionPath(uid)).orderBy(QStringLiteral("timestamp"), true);
                // A cache that gives anything is enough for this load, and the server is asked
                // only when it gives nothing. A failed cache read counts as empty, and a failed
                // server read leaves just the local rows. Later cloud changes come through the
                // listener.
                std::vector<Highlight> fromCloud;
                try {
                    fromCloud = co_await HighlightLoadData::loadCloud(query, firebase::Source::Cache, std::nullopt);
                } catch (const std::exception &) {
                    fromCloud.clear();
                }
                if (!fromCloud.empty()) logger().i("Loaded " + QString::number(fromCloud.size()) + " highlights from cache");
                if (fromCloud.empty() && self && self->canWriteLoad(uid, generation)) {
                    try {
                        fromCloud = co_await HighlightLoadData::loadCloud(query, firebase::Source::Default, kServerReadLimit);
                        logger().i("Loaded " + QString::number(fromCloud.size()) + " highlights from server");
                    } catch (const std::exception &e) {
                        logger().w(QStringLiteral("Highlights server fetch failed (offline or timeout)"), e);
                        fromCloud.clear();
                    }
                }
                if (!self || !self->canWriteLoad(uid, generation)) {
                    superseded = true;
                } else {
                    // The local row wins over its cloud copy.
                    std::set<QString> localCloudIds;
                    for (const Highlight &h : result)
                        if (!h.firestoreId.isEmpty()) localCloudIds.insert(h.firestoreId);
                    // Both lists are needed. Suppose A is pending when the read begins, the retry
                    // deletes it meanwhile and clears its note, and the user deletes B during the
                    // read: the current list holds only B, the earlier one only A, yet the reading
                    // may contain both.
                    const QStringList pendingIds = pendingCloudDeletions(uid) + pendingAtStart;
                    const std::set<QString> pending(pendingIds.begin(), pendingIds.end());
                    for (Highlight &h : fromCloud) {
                        if (h.rawQuote.isEmpty() || localCloudIds.count(h.firestoreId) || pending.count(h.firestoreId)) continue;
                        result.push_back(std::move(h));
                    }
                }
            } catch (const std::exception &e) {
                superseded = !self || !self->canWriteLoad(uid, generation);
                // A cloud failure in a load that is still current is only logged: `result` holds
                // the local rows and is published below.
                if (!superseded) logger().e(QStringLiteral("Error fetching cloud highlights"), e);
            }
            if (superseded) {
                logger().w(QStringLiteral("Highlight load superseded (after cloud snapshot), discarding stale data"));
                end();
                co_return;
            }
        }

        if (!self || !self->canWriteLoad(uid, generation)) {
            logger().w(QStringLiteral("Highlight load superseded (before write), discarding stale data"));
            end();
            co_return;
        }
        // The journal is applied after the last wait, so that a highlight deleted or stored during
        // the cloud read is not undone by that older reading. Between the check above and the
        // publish there is no co_await, so the test still holds when the list is replaced.
        result = state->reconcile(std::move(result));
        sortNewestFirst(result);
        self->publish(std::move(result));
        // Attached after the publish, because snapshot changes are merged into the published list.
        // subscribe tests the generation once more, which matters if a slot of the publish signal
        // has started another load.
        self->subscribe(uid, generation);
        end();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    logger().w(QStringLiteral("Failed to load highlights"), LogError::fromException(failure));
    if (self && self->canWriteLoad(uid, generation)) {
        // A failure, such as a database that is not open, keeps the list shown so far instead of
        // emptying it; the journal is applied to it and the order restored.
        std::vector<Highlight> current = state->reconcile(self->highlights());
        sortNewestFirst(current);
        self->publish(std::move(current));
    }
    end();
}

// ------------------------------------------------------------------------------ listener

firebase::Query HighlightController::boundedHighlightListenerQuery(const firebase::CollectionReference &collection) {
    // `true` asks for descending time, so the limit keeps the newest documents. A new one can push
    // the oldest out of this window, which the listener reports as Removed although the document
    // still exists; processChange has to tell the two cases apart.
    return collection.orderBy(QStringLiteral("timestamp"), true).limit(kListenerLimit);
}

void HighlightController::cancelListener() { listener_.remove(); }

void HighlightController::subscribe(const QString &uid, quint64 generation) {
    cancelListener();
    if (!canWriteLoad(uid, generation) || !cloudSyncOn()) return;
    firebase::Firestore *cloud = regionalDatabase(uid);
    if (!cloud) {
        logger().i("HighlightController: deferring listener — regional service not ready for " + uid);
        return;
    }
    QPointer<HighlightController> self(this);
    // Notes which load the attached listener belongs to. The callbacks carry their own copies of
    // uid and generation, and onSnapshot compares that generation with this field.
    listenerGeneration_ = generation;
    listener_ = boundedHighlightListenerQuery(cloud->collection(collectionPath(uid)))
                    .addSnapshotListener(
                        [self, uid, generation](const firebase::QuerySnapshot &snapshot) {
                            if (self) self->onSnapshot(uid, generation, snapshot);
                        },
                        [self, uid, generation](const firebase::FirestoreException &e) {
                            if (self && self->canWriteLoad(uid, generation)) logger().e(QStringLiteral("Highlights stream error"), e);
                        });
}

void HighlightController::onSnapshot(QString uid, quint64 generation, firebase::QuerySnapshot snapshot) {
    if (!canWriteLoad(uid, generation)) {
        // A late snapshot may come from a listener already replaced. If generation 4 reports while
        // 5 is attached, the snapshot is dropped and the listener of 5 stays; if the attached one
        // reports after the user has changed, it is removed.
        if (listenerGeneration_ == generation) cancelListener();
        return;
    }
    fireAndForget(processSnapshot(QPointer<HighlightController>(this), uid, generation, snapshot.docChanges()),
                  QStringLiteral("Highlights stream error"));
}

QCoro::Task<void> HighlightController::processSnapshot(QPointer<HighlightController> self, QString uid, quint64 generation,
                                                       std::vector<firebase::DocumentChange> changes) {
    bool changed = false;
    // Changes are handled one after another, with a new test before each, as a Removed change
    // waits for a read. processChange resets the model without emitting highlightsChanged. If two
    // of three changes take effect, the model has been reset twice when this method sorts the list
    // and publishes it once.
    for (firebase::DocumentChange &change : changes) {
        if (!self || !self->canWriteLoad(uid, generation)) co_return;
        const bool one = co_await processChange(self, uid, generation, std::move(change));
        changed = changed || one;
    }
    if (!changed || !self || !self->canWriteLoad(uid, generation)) co_return;
    std::vector<Highlight> list = self->highlights();
    sortNewestFirst(list);
    self->publish(std::move(list));
}

QCoro::Task<bool> HighlightController::processChange(QPointer<HighlightController> self, QString uid, quint64 generation,
                                                     firebase::DocumentChange change) {
    if (!self || !self->canWriteLoad(uid, generation)) co_return false;
    const QString cloudId = change.doc.id();
    // Searches anew at each call, because a position kept over a wait could point at another entry
    // after the list has changed. It uses `self` without a test, so it may be called only after
    // one.
    const auto entryWithCloudId = [&self, &cloudId]() -> std::optional<std::size_t> {
        const auto &list = self->highlights();
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].firestoreId == cloudId) return i;
        return std::nullopt;
    };

    if (change.type == firebase::DocumentChange::Type::Removed) {
        // Gone from the window of the newest documents, or deleted: only a read tells.
        try {
            const firebase::DocumentSnapshot now = co_await change.doc.reference().get();
            if (!self || !self->canWriteLoad(uid, generation)) co_return false;
            if (now.exists()) {
                logger().d("Highlight left the listener window and stays: " + cloudId);
                co_return false;
            }
        } catch (const std::exception &e) {
            logger().d(QStringLiteral("Highlight removal verification failed; deferring to reload: ") + exceptionText(e));
            // Without an answer from the cloud the entry stays; taking it for deleted would also
            // drop the local row.
            co_return false;
        }
        // An id that is not in the list ends here, with the table untouched and nothing to
        // publish.
        if (!entryWithCloudId()) co_return false;
        try {
            // A failure of this delete is logged and does not stop the entry from leaving the
            // list.
            if (SQLite::Database *db = self->database()) {
                SQLite::Statement del(*db, "DELETE FROM highlights WHERE firestore_id = ? AND user_id = ?");
                del.bind(1, cloudId.toStdString());
                del.bind(2, uid.toStdString());
                del.exec();
            }
        } catch (const std::exception &e) {
            logger().d(QStringLiteral("SQLite delete for highlight failed (may be on web): ") + exceptionText(e));
        }
        if (!self->canWriteLoad(uid, generation)) co_return false;
        const auto at = entryWithCloudId();
        if (!at) co_return false;
        std::vector<Highlight> list = self->highlights();
        list.erase(list.begin() + std::ptrdiff_t(*at));
        self->model_->reset(std::move(list));
        co_return true;
    }

    // This device's own write, not yet acknowledged: its writer files it (and undoes it when the
    // write is refused), so the listener must not bind it to a row.
    if (change.doc.metadata().hasPendingWrites) co_return false;
    const firebase::Map &data = change.doc.data();
    const firebase::Value *raw = data.find(u"rawQuote");
    if (data.isEmpty() || !raw || !raw->isString() || raw->toString().isEmpty()) co_return false;
    // Deleted here while the cloud delete failed: it stays deleted.
    if (pendingCloudDeletions(uid).contains(cloudId)) {
        logger().d("Highlight with a pending cloud deletion skipped: " + cloudId);
        co_return false;
    }

    std::optional<QString> localId;
    if (const auto at = entryWithCloudId()) localId = self->highlights()[*at].localId;
    SQLite::Database *db = self->database();
    // The list is asked first and the table second, since a row can exist without a list entry.
    // Finding row 12 for this cloud id turns the write below into an update; without the lookup
    // the same document would get a second row.
    if (!localId && db) {
        try {
            SQLite::Statement q(*db, "SELECT id FROM highlights WHERE firestore_id = ? AND user_id = ? LIMIT 1");
            q.bind(1, cloudId.toStdString());
            q.bind(2, uid.toStdString());
            if (q.executeStep()) localId = QString::number(q.getColumn(0).getInt64());
        } catch (const std::exception &e) {
            logger().d(QStringLiteral("SQLite lookup for highlight failed (may be on web): ") + exceptionText(e));
        }
    }
    if (!self->canWriteLoad(uid, generation)) co_return false;
    Highlight h = Highlight::fromFirestore(cloudId, data);
    if (localId) h.localId = localId;
    try {
        if (!db) throw std::runtime_error("The session database is not open");
        // A local id equal to the cloud id is not taken for a row id and leads to an insert, like
        // a missing one. The id of the new row then goes into the list entry.
        if (!localId || *localId == cloudId) {
            localId = QString::number(insertRow(*db, uid, h));
        } else {
            updateRow(*db, uid, h, *localId);
        }
    } catch (const std::exception &e) {
        logger().d(QStringLiteral("SQLite upsert for highlight failed (may be on web): ") + exceptionText(e));
    }
    if (!self->canWriteLoad(uid, generation)) co_return false;
    if (localId && *localId != cloudId) h.localId = localId;
    // Also reached after a failed table write, so the highlight is shown even when it could not be
    // stored. A new entry goes to the end for now; processSnapshot sorts once the whole batch is
    // done.
    std::vector<Highlight> list = self->highlights();
    if (const auto at = entryWithCloudId()) list[*at] = std::move(h);
    else list.push_back(std::move(h));
    self->model_->reset(std::move(list));
    co_return true;
}

// ------------------------------------------------------------------------------ deleting

QCoro::Task<void> HighlightController::deleteHighlight(Highlight highlight) {
    // The row goes first, then the list entry, then the cloud document. A failure in the local
    // part is logged and thrown on to the caller, while a failed cloud delete is dealt with in
    // deleteCloudDocument and does not bring the highlight back.
    QPointer<HighlightController> self(this);
    const QString uid = currentUid();
    QString cloudId;
    try {
        SQLite::Database *db = database();
        if (!db) throw std::runtime_error("The session database is not open");
        cloudId = highlight.firestoreId;
        // An entry can lack its cloud id while the row has it. The row must be asked before the
        // delete, as the id goes with it.
        if (cloudId.isEmpty() && highlight.localId) {
            SQLite::Statement q(*db, "SELECT firestore_id FROM highlights WHERE id = ? AND user_id = ? LIMIT 1");
            bindId(q, 1, highlight.localId);
            q.bind(2, uid.toStdString());
            if (q.executeStep() && !q.getColumn(0).isNull()) cloudId = QString::fromStdString(q.getColumn(0).getString());
        }
        SQLite::Statement del(*db, "DELETE FROM highlights WHERE id = ? AND user_id = ?");
        bindId(del, 1, highlight.localId);
        del.bind(2, uid.toStdString());
        // Without a local id the test stops before exec, so no delete runs. With one, zero deleted
        // rows means that this user has no such highlight. Either way the exception comes before
        // the journal and the list are touched.
        if (!highlight.localId || del.exec() == 0) throw std::runtime_error("Highlight not found in local database");
        // A load that read the row before the delete would otherwise publish it again.
        recordDelete(uid, cloudId, highlight.localId);
        const std::optional<QString> id = highlight.localId;
        removeWhere([&id](const Highlight &h) { return h.localId == id; }, highlight.sessionFirestoreId);
        if (selected_ && selected_->localId == id) setSelectedHighlight(std::nullopt);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Failed to delete highlight"), e);
        throw;
    }
    if (!cloudId.isEmpty()) co_await deleteCloudDocument(self, uid, cloudId);
}

void HighlightController::deleteHighlightAt(int row) {
    if (row < 0 || row >= count()) return;
    // The entry is copied into the coroutine's argument, so it stays valid when the list is reset
    // during the delete.
    fireAndForget(deleteHighlight(highlights()[std::size_t(row)]), QStringLiteral("Failed to delete highlight"),
                  FailureLogLevel::Warning);
}

QCoro::Task<void> HighlightController::deleteHighlightsForSession(qint64 localSessionId) {
    QPointer<HighlightController> self(this);
    const QString uid = currentUid();
    // Filled before the rows are deleted, since the cloud ids of the session are read from those
    // rows.
    std::vector<QString> cloudIds;
    try {
        SQLite::Database *db = database();
        if (!db) throw std::runtime_error("The session database is not open");
        SQLite::Statement q(*db, "SELECT firestore_id FROM highlights WHERE session_id = ? AND user_id = ?");
        q.bind(1, static_cast<int64_t>(localSessionId));
        q.bind(2, uid.toStdString());
        while (q.executeStep())
            if (!q.getColumn(0).isNull() && !q.getColumn(0).getString().empty())
                cloudIds.push_back(QString::fromStdString(q.getColumn(0).getString()));
        SQLite::Statement del(*db, "DELETE FROM highlights WHERE session_id = ? AND user_id = ?");
        del.bind(1, static_cast<int64_t>(localSessionId));
        del.bind(2, uid.toStdString());
        del.exec();
        const QString sessionId = QString::number(localSessionId);
        recordSessionDelete(uid, sessionId);
        // Started but not awaited, so the method ends without the cloud's answer. Each call runs
        // at once up to its first wait and has noted its id as pending by then, so a snapshot
        // arriving meanwhile does not bring the highlight back.
        for (const QString &cloudId : cloudIds)
            fireAndForget(deleteCloudDocument(self, uid, cloudId), QStringLiteral("Failed to delete highlight from Firestore"),
                          FailureLogLevel::Warning);
        removeWhere([&sessionId](const Highlight &h) { return h.localSessionId == sessionId; });
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Failed to delete highlights for session"), e);
        throw;
    }
    co_return;
}

QCoro::Task<void> HighlightController::deleteHighlightsForFirestoreSession(QString sessionFirestoreId) {
    QPointer<HighlightController> self(this);
    const QString uid = currentUid();
    // The epoch is kept rather than the generation: an ordinary reload for the same user raises
    // only the generation and must not stop this delete halfway, whereas a close or a reset of the
    // account raises both.
    const quint64 epoch = accountEpoch_;
    if (uid.isEmpty()) {
        logger().i(QStringLiteral("No user logged in for deleting highlights by Firestore session ID"));
        co_return;
    }
    if (sessionFirestoreId.isEmpty()) {
        logger().w(QStringLiteral("Attempted to delete highlights with empty sessionFirestoreId"));
        co_return;
    }
    try {
        // The cloud comes first. A failed query or batch goes to the outer handler and skips the
        // local steps, so rows and entries stay. That handler only logs, so the caller does not
        // learn of the failure through an exception.
        firebase::Firestore *cloud = regionalDatabase(uid);
        if (!cloud) throw std::runtime_error("The regional database is not ready");
        const firebase::QuerySnapshot found = co_await cloud->collection(collectionPath(uid))
                                                  .where(QStringLiteral("sessionFirestoreId"), firebase::Query::Op::Equal,
                                                         firebase::Value(sessionFirestoreId))
                                                  .get();
        if (!self || !self->stillFor(uid, epoch)) co_return;
        if (!found.empty()) {
            // A batch holds at most 500 writes.
            constexpr int kBatch = 450;
            // With 1000 documents found, the rounds start at 0, 450 and 900 and delete 450, 450
            // and 100. Batches are committed one at a time, so a failure in the second leaves the
            // deletions of the first in force.
            for (int start = 0; start < found.size(); start += kBatch) {
                firebase::WriteBatch batch = cloud->batch();
                for (int i = start; i < std::min(found.size(), start + kBatch); ++i)
                    batch.deleteDocument(found.docs()[std::size_t(i)].reference());
                co_await batch.commit();
                // A wait has passed, so controller and account are tested again; if either is
                // gone, the remaining batches and the local steps are left out.
                if (!self || !self->stillFor(uid, epoch)) co_return;
            }
            logger().i("Deleted " + QString::number(found.size()) + " highlights from Firestore for session: " + sessionFirestoreId);
        } else {
            logger().i("No highlights found in Firestore to delete for session: " + sessionFirestoreId);
        }
        // Has its own handler, so that after a table failure the journal and the list are still
        // brought up to date below.
        try {
            SQLite::Database *db = self->database();
            if (!db) throw std::runtime_error("The session database is not open");
            SQLite::Statement del(*db, "DELETE FROM highlights WHERE session_firestore_id = ? AND user_id = ?");
            del.bind(1, sessionFirestoreId.toStdString());
            del.bind(2, uid.toStdString());
            const int count = del.exec();
            logger().i("Attempted local highlight deletion for sessionFirestoreId " + sessionFirestoreId + ", count: " +
                       QString::number(count));
        } catch (const std::exception &e) {
            logger().w("Error deleting local highlights for sessionFirestoreId " + sessionFirestoreId + ": " + exceptionText(e));
        }
        self->recordFirestoreSessionDelete(uid, sessionFirestoreId);
        const int before = self->count();
        self->removeWhere([&sessionFirestoreId](const Highlight &h) { return h.sessionFirestoreId == sessionFirestoreId; },
                          sessionFirestoreId);
        if (const int removed = before - self->count(); removed > 0)
            logger().i("Removed " + QString::number(removed) + " highlights from local list for session: " + sessionFirestoreId);
    } catch (const std::exception &e) {
        logger().e("Error deleting highlights for Firestore session " + sessionFirestoreId, e);
    }
}

// ------------------------------------------------------------------------------ capture seam

QCoro::Task<Highlight> HighlightController::storeNewHighlight(Highlight highlight, QString uid, bool upload) {
    // The highlight becomes a row first, then a list entry, then a cloud document. A changed
    // account, a missing database and a deleted session are refused before the insert, so they
    // leave nothing behind. `localSessionId` has to be a numeric row id, because sessionDeleted
    // takes anything else for a deleted session.
    QPointer<HighlightController> self(this);
    const quint64 epoch = accountEpoch_;
    if (uid.isEmpty() || currentUid() != uid) throw highlight_capture::AccountChanged("The account changed before the highlight was stored");
    SQLite::Database *db = database();
    if (!db) throw std::runtime_error("The session database is not open");
    // Checked and inserted on one turn of the loop: a session delete is wholly before or after.
    if (sessionDeleted(uid, highlight.localSessionId)) throw highlight_capture::SessionDeleted("The highlight's session was deleted");
    // Ids the caller brought along are dropped: the row id comes from the insert and the cloud id
    // from a new document reference.
    highlight.localId.reset();
    highlight.firestoreId.clear();
    Highlight working = highlight.copyWith(QString::number(insertRow(*db, uid, highlight)));
    firebase::Firestore *cloud = upload ? regionalDatabase(uid) : nullptr;
    if (upload && !cloud) logger().i("Highlight upload waits for the regional database highlight_id=" + *working.localId);
    // Either no upload was asked for or there is no database for it yet. The row and the entry
    // stand without a cloud id, and the highlight is returned that way.
    if (!cloud) {
        std::vector<Highlight> list = highlights();
        list.insert(list.begin(), working);
        publish(std::move(list), working.sessionFirestoreId);
        recordUpsert(uid, working);
        co_return working;
    }
    // doc() without an argument makes up an id on the device, without a request. The entry can
    // thus carry its cloud id before the upload, and the clean-up below finds it by that id. The
    // row gets the id only after the upload has succeeded.
    firebase::DocumentReference ref = cloud->collection(collectionPath(uid)).doc();
    working = working.copyWith(std::nullopt, ref.id());
    {
        std::vector<Highlight> list = highlights();
        list.insert(list.begin(), working);
        publish(std::move(list), working.sessionFirestoreId);
        recordUpsert(uid, working);
    }
    try {
        co_await ref.set(working.toFirestoreMap());
    } catch (const std::exception &) {
        // Takes the entry back out of the list and tells a running load's journal. After an
        // account change the list belongs to someone else, so it is left alone. The exception goes
        // on to the caller in both cases.
        if (self && self->stillFor(uid, epoch)) {
            const QString cloudId = ref.id();
            self->removeWhere([&cloudId](const Highlight &h) { return h.firestoreId == cloudId; }, working.sessionFirestoreId);
            self->recordDelete(uid, cloudId, working.localId);
        }
        throw;
    }
    // The session was deleted while the document was on its way: the delete found nothing of it
    // then, so the document, the row and the entry go here.
    if (self && self->sessionDeleted(uid, working.localSessionId)) {
        // The row is deleted under `uid` whoever is signed in, while list and journal are touched
        // only if the account is still the same. The cloud delete comes last and keeps its pending
        // note when refused, so a later load can try again; SessionDeleted is thrown either way.
        const QString cloudId = ref.id();
        if (SQLite::Database *after = self->database()) {
            SQLite::Statement del(*after, "DELETE FROM highlights WHERE id = ? AND user_id = ?");
            bindId(del, 1, working.localId);
            del.bind(2, uid.toStdString());
            del.exec();
        }
        if (self->stillFor(uid, epoch)) {
            self->removeWhere([&cloudId](const Highlight &h) { return h.firestoreId == cloudId; }, working.sessionFirestoreId);
            self->recordDelete(uid, cloudId, working.localId);
        }
        co_await deleteCloudDocument(self, uid, cloudId);
        throw highlight_capture::SessionDeleted("The highlight's session was deleted during its upload");
    }
    // The row is this user's whoever is signed in now; only the list belongs to the current one.
    if (SQLite::Database *after = self ? self->database() : nullptr) {
        // Links the row to its document. If row 7 is stamped with "abc", the next load finds "abc"
        // among the local cloud ids and skips the cloud copy; without the stamp it would list the
        // row and the copy side by side.
        SQLite::Statement stamp(*after, "UPDATE highlights SET firestore_id = ? WHERE id = ? AND user_id = ?");
        stamp.bind(1, ref.id().toStdString());
        bindId(stamp, 2, working.localId);
        stamp.bind(3, uid.toStdString());
        stamp.exec();
    }
    co_return working;
}
