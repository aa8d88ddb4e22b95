// SessionHistoryController: changes made elsewhere: the session live on some device, a followed
// session's fresh state, and removals confirmed against the server before anything local goes.
#include "features/history/session_history_controller.h"
#include "features/history/session_record_mapping.h"
#include "features/history/shared_session_mapping.h"
#include "features/history/session_speaker_map_store.h"

#include "runtime/task_helpers.h"
#include "features/history/session_identity_recovery.h"
#include "features/history/session_list_data.h"
#include "features/history/session_list_deletion_catchup.h"
#include "runtime/logger.h"
#include "core/session/session_helpers.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <firebase/firestore.h>

namespace {

using Json = nlohmann::ordered_json;
using session_helpers::field;
using session_record::hasCloudId;

// The id becomes one segment of a document path. With "a/b" the path users/U/sessions/a/b would
// have five segments and no longer name a document. Trimming serves the blank check only; the id
// itself is used as it is.
bool usableCloudId(const QString &id) { return !id.trimmed().isEmpty() && !id.contains(u'/'); }

// Whether a list entry (or the current or selected session) goes with the removed row `rowId` of
// the cloud session `cloudId`, whose local rows are `rowIds`.
bool isConfirmedRemovalEvictable(const std::optional<SessionMap> &session, qint64 rowId, const std::vector<qint64> &rowIds,
                                 const QString &cloudId) {
    return session_identity::isConfirmedRemovalEvictable(session, rowId, rowIds, cloudId);
}

// A followed session's fresh state laid over what is held: every key of the fresh map wins, and the
// speaker maps are combined (the fresh one applied over the held one), kept as JSON text.
SessionMap mergeRealtimeSession(const SessionMap &held, const SessionMap &fresh) {
    // The topic suggestion is settled after the general merge because it needs both the fresh and
    // the held state.
    SessionMap merged = SessionSpeakerMapTransport::mergeCloudAppliedSession(held, fresh, true, true);
    session_record::mergeSessionTopicSuggestion(merged, fresh, held);
    // The local row id belongs to this device, so the held one is put back last. If the held
    // session has id 12, the result has id 12 whatever the fresh map carried; a held session
    // without an id leaves the merged value alone.
    const Json &id = field(held, "id");
    if (!id.is_null()) merged["id"] = id;
    return merged;
}

}  // namespace

// ---------------------------------------------------------------- the session live on some device

void SessionHistoryController::subscribeToActiveSession(const QString &uid) {
    // The old listener goes before the database is looked up, so that when there is no database
    // the previous user's listener does not stay on.
    activeSessionSubscription_.remove();
    firebase::Firestore *cloud = options_.cloud.account->regionalDatabase();
    if (!cloud) return;
    QPointer self(this);
    const AccountGuard::Ticket ticket = captureTicket();
    activeSessionSubscription_ = cloud->doc("users/" + uid).addSnapshotListener(
        [self, ticket](const firebase::DocumentSnapshot &document) {
            // A snapshot can arrive after the store has gone or the account has changed; the
            // ticket taken at subscription time shows that, and the snapshot is dropped.
            if (!self || !self->stillCurrent(ticket)) return;
            // Stays none when the document is missing, the field is absent or its value is not
            // text. Each of these means that no session is live, and clears an id held before.
            std::optional<QString> next;
            if (document.exists()) {
                const firebase::Value *value = document.data().find(u"activeSessionId");
                if (value && value->isString()) next = value->toString();
            }
            // The listener hears every change of the user's document. When the live session is the
            // same as before, the list is not rewritten and no signal goes out.
            if (next == self->activeSessionId_) return;
            // Must be set before the task starts, because applyActiveSessionState takes the id
            // from this member and not from an argument.
            self->activeSessionId_ = next;
            fireAndForget(
                [self]() -> QCoro::Task<void> {
                    if (!self) co_return;
                    auto stamping = self->applyActiveSessionState();
                    co_await std::move(stamping);
                    if (self) emit self->sessionsChanged();
                },
                QStringLiteral("Active session stream error"));
        },
        [](const firebase::FirestoreException &error) { logger().e(QStringLiteral("Active session stream error"), error); });
}

QCoro::Task<void> SessionHistoryController::applyActiveSessionState() {
    QPointer self(this);
    auto stamping = mutateSessions(
        [self](SessionList &list, AccountGuard::Ticket) -> QCoro::Task<void> {
            if (!self) co_return;
            // Read when the mutation runs, not when it was requested, so if the live session
            // changes in between, the list is stamped with the newer id.
            const std::optional<QString> active = self->activeSessionId_;
            for (SessionListRow &entry : list) {
                const std::optional<QString> cloudId = session_record::cloudIdOf(entry);
                // Entries without a cloud id cannot be matched and are left untouched.
                if (!cloudId) continue;
                SessionMap copy = entry.toJson();
                // With "A" live, the entry of "A" gets true and other entries with a cloud id get
                // false. With no live session they all get false, which clears the earlier mark.
                copy["is_active"] = active.has_value() && *active == *cloudId;
                entry = session_list_data::projectToListSession(copy);
            }
            co_return;
        },
        QStringLiteral("_applyActiveSessionState"));
    co_await std::move(stamping);
}

// ---------------------------------------------------------------- a followed session

QCoro::Task<void> SessionHistoryController::applyRealtimeSessionSnapshot(QString id, SessionMap session) {
    // Lays the fresh state over the matching list entry and over the selected session. It does not
    // touch the current session, and it signals only when one of the two matched.
    QPointer self(this);
    SessionMap fresh = session;
    // The id is written into the fresh map because the fresh keys win the merge; the merged
    // session then carries the followed id even if the given map lacked it.
    fresh["firestore_id"] = id.toStdString();
    // Lives in this coroutine's frame and is captured by reference, so the mutation has to be
    // awaited here before the method returns.
    bool changed = false;
    auto applying = mutateSessions(
        [self, id, fresh, &changed](SessionList &list, AccountGuard::Ticket) -> QCoro::Task<void> {
            if (!self) co_return;
            for (SessionListRow &entry : list) {
                if (!hasCloudId(entry, id)) continue;
                entry = session_list_data::projectToListSession(mergeRealtimeSession(entry.toJson(), fresh));
                changed = true;
                // Only the first entry with this cloud id is updated.
                break;
            }
            // Checked apart from the list, since the selected session may be one that the list
            // does not hold. It is merged in full, while the list entry is cut down to its list
            // form.
            if (self->selectedSession_ && hasCloudId(*self->selectedSession_, id)) {
                self->selectedSession_ = mergeRealtimeSession(*self->selectedSession_, fresh);
                changed = true;
            }
            co_return;
        },
        QStringLiteral("applyRealtimeSessionSnapshot"));
    co_await std::move(applying);
    if (self && changed) emit sessionsChanged();
}

// ---------------------------------------------------------------- removals confirmed by the server

bool SessionHistoryController::isCurrentRecentSessionsListener(const QString &uid, quint64 generation) const {
    // An empty user id never matches, so work started without a user cannot pass as current when
    // nobody is signed in. The generation tells listeners of the same user apart: work started
    // under generation 4 is stale once the store is at 5.
    return !uid.isEmpty() && currentUid() == uid && generation == recentSessionsListenerGeneration_;
}

// State of one confirmation, shared between confirmAndApplyRemoteRemoval and confirmRemovalSteps,
// so that the first can still finish the attachments when the second ends early or throws.
struct SessionHistoryController::RemovalRun {
    std::shared_ptr<RemovalCatchUp> catchUp;  // none outside a catch-up run
    QString uid;
    QString cloudId;
    quint64 generation = 0;
    AccountGuard::Ticket ticket;
    // Only the identity of this pointer matters: it tells this run from a later one for the same
    // cloud id. The number in it is not used.
    std::shared_ptr<int> token;
    // True while the attachments may go but the neighbours have not been told yet.
    bool purgeAttachments = false;
};

// Returns true only when something was removed here. A stale listener, a run already pending for
// the id, a timeout or an error all give false. The steps run in confirmRemovalSteps; this method
// registers the run before them and clears up after them.
QCoro::Task<bool> SessionHistoryController::confirmAndApplyRemoteRemoval(QString uid, QString firestoreId, quint64 generation,
                                                                       std::shared_ptr<RemovalCatchUp> catchUp) {
    QPointer self(this);
    if (!isCurrentRecentSessionsListener(uid, generation)) co_return false;
    // One run at a time for each cloud id; a second request is turned away and does not wait for
    // the first.
    if (remoteRemovalTokens_.count(firestoreId) != 0) co_return false;
    auto run = std::make_shared<RemovalRun>();
    run->uid = uid;
    run->cloudId = firestoreId;
    run->generation = generation;
    run->ticket = captureTicket();
    run->token = std::make_shared<int>(0);
    run->catchUp = std::move(catchUp);
    remoteRemovalTokens_[firestoreId] = run->token;
    bool removed = false;
    try {
        auto confirming = confirmRemovalSteps(run);
        removed = co_await std::move(confirming);
    } catch (const TimeoutError &) {
        logger().w("Timed out confirming cloud deletion for " + firestoreId + "; keeping local session");
    } catch (const std::exception &e) {
        logger().w("Could not confirm cloud deletion for " + firestoreId + "; keeping local session", e);
    }
    if (!self) co_return false;
    // Catches up on attachments that the steps left to be purged, for example when the listener
    // changed right after the last row was deleted. After a complete run the flag is already
    // false, so the neighbours are not told twice.
    if (run->purgeAttachments) options_.neighbours->sessionAttachmentsDeleted(firestoreId, uid);
    const auto it = remoteRemovalTokens_.find(firestoreId);
    // The entry may have been dropped and taken by a newer run during the wait. Erasing without
    // comparing the token would end that newer run.
    if (it != remoteRemovalTokens_.end() && it->second == run->token) remoteRemovalTokens_.erase(it);
    co_return removed;
}

// Asks the server, then deletes the local rows one by one with their list entries, and last takes
// out entries that have only the cloud id. Currency is checked again after the waits, since the
// account, the listener or the token can change during each of them.
QCoro::Task<bool> SessionHistoryController::confirmRemovalSteps(std::shared_ptr<RemovalRun> run) {
    QPointer self(this);
    // The run goes on only while its token is the pending one for the id (a session that came back
    // drops it) and its listener and account are current.
    const std::function<bool()> isStillCurrent = [self, run]() {
        if (!self || !self->stillCurrent(run->ticket)) return false;
        const auto it = self->remoteRemovalTokens_.find(run->cloudId);
        return it != self->remoteRemovalTokens_.end() && it->second == run->token &&
               self->isCurrentRecentSessionsListener(run->uid, run->generation);
    };
    // Before the server has confirmed the removal, a catch-up run's own limits stop it as well.
    const auto mayRemove = [&isStillCurrent, run]() { return isStillCurrent() && (!run->catchUp || run->catchUp->mayRemove()); };
    if (!mayRemove() || !usableCloudId(run->cloudId)) co_return false;
    // This device's own deletion of the session is in flight: that deletion settles the list, and a
    // read now would see the pending deletion rather than the server's answer.
    if (isCloudDeletionPending(run->cloudId)) co_return false;
    firebase::Firestore *cloud = options_.cloud.account->regionalDatabase();
    if (!cloud) co_return false;
    firebase::DocumentSnapshot document;
    {
        // Asks the server explicitly and with a time limit. A timeout leaves this method as an
        // exception; the caller logs it and the local session stays.
        auto read = withTimeout(cloud->doc("users/" + run->uid + "/sessions/" + run->cloudId).get(firebase::Source::Server),
                                kRemoteRemovalCheckTimeout);
        document = co_await std::move(read);
    }
    // Both checks are repeated because the user may have started deleting the session here, or
    // opened it during a catch-up, while the read was under way.
    if (!mayRemove() || isCloudDeletionPending(run->cloudId)) co_return false;
    if (document.exists()) {
        logger().d("Keeping session " + run->cloudId + " after limited-query eviction");
        // Only an answer from the server counts as proof that the session lives. With a cached one
        // the catch-up outcome stays unknown.
        if (run->catchUp && !document.metadata().fromCache) run->catchUp->confirmedKept();
        co_return false;
    }
    // A catch-up never trusts an answer from the cache.
    if (run->catchUp && document.metadata().fromCache) co_return false;
    // The cloud no longer has it. Noted before its rows are read: a history page fetched earlier may
    // hold it and insert a row between that read and the deletes below (or when there is no row).
    pendingCloudDeletions_.noteRemoved(run->cloudId);
    // Its local rows go, except those restored without knowing their deletion state.
    std::vector<std::pair<qint64, bool>> rows;
    {
        SQLite::Statement q(database(), "SELECT id, restored_without_deletion_check FROM sessions WHERE firestore_id = ? AND user_id = ?");
        q.bind(1, run->cloudId.toStdString());
        q.bind(2, run->uid.toStdString());
        while (q.executeStep()) rows.emplace_back(q.getColumn(0).getInt64(), !q.getColumn(1).isNull() && q.getColumn(1).getInt64() == 1);
    }
    // Without local rows there is nothing to delete first, so the attachments may go even if the
    // run turns out stale on the next line.
    run->purgeAttachments = rows.empty();
    if (!isStillCurrent()) co_return false;
    std::vector<qint64> rowIds;
    std::vector<qint64> deletable;
    for (const auto &[id, restored] : rows) {
        // rowIds keeps every row for matching list entries, deletable only those that may go. With
        // rows 3 (restored) and 7, rowIds is {3, 7}, deletable is {7} and skippedRestored is true.
        rowIds.push_back(id);
        if (!restored) deletable.push_back(id);
    }
    const bool skippedRestored = deletable.size() < rows.size();
    for (std::size_t i = 0; i < deletable.size(); ++i) {
        const qint64 rowId = deletable[i];
        auto deleting = deleteLocalSessionAndArtifacts(rowId, run->uid, isStillCurrent);
        const bool done = co_await std::move(deleting);
        // A deletion that reports false ends the run; the rows after it are not tried.
        if (!self || !done) co_return false;
        // The attachments belong to the whole cloud session, so they wait for its last row. With
        // two deletable rows the flag is false after the first and true after the second; with a
        // restored row left over it stays false throughout.
        run->purgeAttachments = !skippedRestored && i + 1 == deletable.size();
        const QString cloudId = run->cloudId;
        // The entry goes right after its row, before the next deletion, so the list does not keep
        // showing a row that no longer exists if the run stops midway.
        auto evicting = mutateSessions(
            [rowId, rowIds, cloudId](SessionList &list, AccountGuard::Ticket) -> QCoro::Task<void> {
                list.erase(std::remove_if(list.begin(), list.end(),
                                          [&](const SessionListRow &entry) {
                                              return isConfirmedRemovalEvictable(entry.pick({"id", "user_id", "firestore_id"}), rowId, rowIds, cloudId);
                                          }),
                           list.end());
                co_return;
            },
            QStringLiteral("_confirmRemoteSessionRemoval:deletedRow"));
        co_await std::move(evicting);
        if (!self) co_return false;
        // Done before the currency check below: the row is already gone, so the selection and the
        // current session must let go of it even when the run has become stale.
        if (isConfirmedRemovalEvictable(selectedSession_, rowId, rowIds, cloudId)) selectedSession_.reset();
        if (isConfirmedRemovalEvictable(currentRecord_->session(), rowId, rowIds, cloudId)) setCurrentSession(std::nullopt);
        if (!isStillCurrent()) co_return false;
    }
    // A restored row still stands for this session, so the attachments and the entries matched by
    // cloud id alone are left in place. The result is true only if some other row was deleted.
    if (skippedRestored) {
        logger().d("Keeping " + QString::number(rows.size() - deletable.size()) + " restored row(s) of session " + run->cloudId +
                   " after its cloud deletion");
        if (run->catchUp) run->catchUp->confirmedKept();
        if (!deletable.empty()) emit sessionsChanged();
        co_return !deletable.empty();
    }
    // Told here while the run is current, and the flag is cleared at once so that the caller does
    // not tell them again.
    options_.neighbours->sessionAttachmentsDeleted(run->cloudId, run->uid);
    run->purgeAttachments = false;
    bool removedEntry = false;
    const QString cloudId = run->cloudId;
    auto removing = mutateSessions(
        [cloudId, isStillCurrent, &removedEntry](SessionList &list, AccountGuard::Ticket) -> QCoro::Task<void> {
            // The mutation may run later than it was requested, so the run is checked once more
            // before the list is changed.
            if (!isStillCurrent()) co_return;
            const auto before = list.size();
            // Takes out entries that the row-by-row eviction did not catch, such as one that came
            // from a history page and has no local row. Entries with a shared-session key stay.
            list.erase(std::remove_if(list.begin(), list.end(),
                                      [&](const SessionListRow &entry) { return hasCloudId(entry, cloudId) && !sharedSessionKey(entry); }),
                       list.end());
            removedEntry = list.size() != before;
            co_return;
        },
        QStringLiteral("_confirmRemoteSessionRemoval"));
    co_await std::move(removing);
    if (!self || !isStillCurrent()) co_return false;
    // The user's own session went: a teammate's share that happens to have the same id stays.
    const auto ownWithId = [&](const auto &entry) { return hasCloudId(entry, cloudId) && !sharedSessionKey(entry); };
    if (selectedSession_ && ownWithId(*selectedSession_)) selectedSession_.reset();
    if (const std::optional<SessionMap> &current = currentRecord_->session(); current && ownWithId(*current)) setCurrentSession(std::nullopt);
    // Deleted rows count as a change by themselves: their entries were evicted in the loop above,
    // so removedEntry can be false although the list is shorter.
    const bool changed = removedEntry || !rows.empty();
    if (changed) emit sessionsChanged();
    co_return changed;
}

// ---------------------------------------------------------------- deletion catch-up

// The store's side of one deletion catch-up run: it goes on while the listener that started it is
// current, the region is ready and the database open, and leaves the session in use alone.
class SessionHistoryController::DeletionCatchUpSteps final : public session_list_deletion_catchup::CatchUpSteps,
                                                               public std::enable_shared_from_this<DeletionCatchUpSteps> {
public:
    // Keeps only a weak pointer to the store and its own share of the account, so a run that
    // outlives the store finds self_ null and stops.
    DeletionCatchUpSteps(SessionHistoryController *store, QString uid, quint64 generation)
        : self_(store), account_(store->options_.cloud.account), uid_(std::move(uid)), generation_(generation) {}

    bool canContinue() const override {
        return self_ && !self_->closed_ && self_->isCurrentRecentSessionsListener(uid_, generation_) &&
               account_->regionalDatabaseReadyFor(uid_) && self_->databaseReady_;
    }
    // In use means live on some device or open here as the current session. With the store gone it
    // answers false, but canContinue is false then too, so mayRemove still refuses.
    bool isActive(const QString &id) const override {
        if (!self_) return false;
        if (self_->activeSessionId_ == id) return true;
        const std::optional<SessionMap> &current = self_->currentRecord_->session();
        return current && hasCloudId(*current, id);
    }
    QCoro::Task<std::vector<session_list_deletion_catchup::CatchUpRow>> loadRows() override {
        QPointer self = self_;
        // Throws because an empty result would look like a user without rows to check.
        if (!self) throw std::runtime_error("The session store went away");
        co_return session_list_deletion_catchup::queryDeletionCatchUpRows(self->database(), uid_);
    }
    // Turns one confirmation into an outcome: keptLive when the server still has the session or a
    // restored row stays, removed when something went, and unknown otherwise, for example after a
    // timeout.
    QCoro::Task<session_list_deletion_catchup::RemovalOutcome> confirm(QString id) override {
        using session_list_deletion_catchup::RemovalOutcome;
        QPointer self = self_;
        if (!self) co_return RemovalOutcome::unknown;
        // shared_from_this requires that this object is owned by a shared pointer, as
        // maybeRunDeletionCatchUp creates it.
        auto catchUp = std::make_shared<OneRemoval>(shared_from_this(), id);
        auto confirming = self->confirmAndApplyRemoteRemoval(uid_, id, generation_, catchUp);
        const bool removed = co_await std::move(confirming);
        // keptLive takes precedence: when one row was deleted but a restored one stays, removed is
        // true and the outcome is still keptLive.
        if (catchUp->outcome == RemovalOutcome::unknown && removed) catchUp->outcome = RemovalOutcome::removed;
        co_return catchUp->outcome;
    }
    // Looks up which of the given ids have a deletion record. Firestore limits the number of
    // values in one "in" query, so the caller has to pass chunks within that limit.
    QCoro::Task<std::optional<std::set<QString>>> fetchTombstones(std::vector<QString> chunk) override {
        firebase::Firestore *cloud = account_->regionalDatabase();
        if (!cloud) throw std::runtime_error("No cloud database");
        const QString root = "users/" + uid_ + "/sessionDeletions";
        firebase::Array ids;
        // The query filters on the document id, so each value is a full reference: "s1" becomes
        // users/U/sessionDeletions/s1.
        for (const QString &id : chunk) ids.push_back(firebase::Value(firebase::Reference{root + "/" + id}));
        auto query = cloud->collection(root).where(firebase::FieldPath::documentId(), firebase::Query::Op::In, firebase::Value(std::move(ids)));
        auto reading = withTimeout(query.get(firebase::Source::Server), kRemoteRemovalCheckTimeout);
        const firebase::QuerySnapshot answer = co_await std::move(reading);
        // None means that the server gave no answer. An empty set is an answer: none of these ids
        // has a deletion record.
        if (answer.metadata().fromCache) co_return std::nullopt;
        std::set<QString> found;
        for (const firebase::DocumentSnapshot &doc : answer.docs()) found.insert(doc.id());
        co_return found;
    }

private:
    // One confirmation of the run: it may remove while the run goes on and the session is not in
    // use, and notes when the cloud keeps the session.
    struct OneRemoval final : RemovalCatchUp {
        OneRemoval(std::shared_ptr<const DeletionCatchUpSteps> steps, QString id) : steps(std::move(steps)), id(std::move(id)) {}
        // Evaluated anew at each check, so a session that the user opens while the server is being
        // asked is no longer removed.
        bool mayRemove() const override { return steps->canContinue() && !steps->isActive(id); }
        void confirmedKept() override { outcome = session_list_deletion_catchup::RemovalOutcome::keptLive; }
        std::shared_ptr<const DeletionCatchUpSteps> steps;
        QString id;
        session_list_deletion_catchup::RemovalOutcome outcome = session_list_deletion_catchup::RemovalOutcome::unknown;
    };

    QPointer<SessionHistoryController> self_;
    std::shared_ptr<SessionHistoryAccount> account_;
    QString uid_;
    quint64 generation_;
};

// Runs at most one catch-up at a time for each listener generation, and none after one has
// completed for it. Snapshots that arrive during a run start nothing.
QCoro::Task<void> SessionHistoryController::maybeRunDeletionCatchUp(QString uid, std::shared_ptr<const firebase::QuerySnapshot> snapshot,
                                                                    quint64 generation) {
    namespace catchup = session_list_deletion_catchup;
    QPointer self(this);
    // A cached snapshot may lack sessions that the server has, so it cannot start a run.
    if (snapshot->metadata().fromCache || lastCatchUpListenerGeneration_ == generation) co_return;
    auto steps = std::make_shared<DeletionCatchUpSteps>(this, uid, generation);
    if (!steps->canContinue()) co_return;
    // The insert fails when a run for this generation is already under way.
    if (!deletionCatchUpGenerations_.insert(generation).second) co_return;
    // Sessions in use at the start are left out from the beginning; isActive covers those that
    // come into use later.
    std::set<QString> excluded;
    if (activeSessionId_) excluded.insert(*activeSessionId_);
    if (const std::optional<SessionMap> &held = currentRecord_->session()) {
        const SessionRecord current = session_record::recordOf(*held);
        if (current.firestoreIdIsText) excluded.insert(current.firestoreId.value_or(QString()));
    }
    std::set<QString> present;
    // The server has just listed these sessions, so the run is told that they still exist.
    for (const firebase::DocumentSnapshot &doc : snapshot->docs()) present.insert(doc.id());

    catchup::CatchUpResult result;
    try {
        auto running = catchup::runCatchUp(std::move(steps), std::move(excluded), generation, std::move(present));
        result = co_await std::move(running);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[DeletionCatchUp] run failed"), e);
    }
    if (!self) co_return;
    // Also reached after a failed run, so a later server snapshot of the same listener can try
    // again.
    deletionCatchUpGenerations_.erase(generation);
    // Only a complete run under a listener that is still current is remembered. After an
    // incomplete one the next server snapshot starts another.
    if (result.complete && isCurrentRecentSessionsListener(uid, generation)) lastCatchUpListenerGeneration_ = generation;
    if (result.removed > 0) {
        emit sessionsChanged();
        expandMostRecentDate();
    }
}
