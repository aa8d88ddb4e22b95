// SessionHistoryController: the list load (local rows, the cloud session list page by page merged
// into them, the listener on recent sessions, the listeners paused while recording).
#include "features/history/session_history_controller.h"
#include "features/history/shared_session_mapping.h"
#include "features/history/session_history_sql.h"

#include "runtime/preferences_store.h"
#include "runtime/shared_task.h"
#include "runtime/task_helpers.h"
#include "features/chat/ports.h"
#include "features/history/session_list_data.h"
#include "features/history/session_list_projection_mapper.h"
#include "features/cloud/ports.h"
#include "runtime/logger.h"
#include "features/history/session_record_mapping.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <firebase/errors.h>
#include <firebase/firestore.h>

#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <algorithm>

namespace {

using Json = nlohmann::ordered_json;

}  // namespace

// Feeds the page to upsertRemoteDocument one document at a time, then settles hasMoreSessions_ and
// tidies the list. The first load uses it for both its cached and its server page,
// loadMoreSessions for later ones. When the account changes between two documents it stops:
// entries applied so far stay, and the paging flag is left alone.
QCoro::Task<void> SessionHistoryController::processRemotePage(QString uid, std::shared_ptr<const firebase::QuerySnapshot> page,
                                                              AccountGuard::Ticket ticket) {
    // The controller can be destroyed while this coroutine is suspended, so `self` has to be
    // tested after each co_await before a member is touched again.
    QPointer self(this);
    {
        auto hydrating = waitForInitialTopicHydration(QStringLiteral("processRemotePage"));
        co_await std::move(hydrating);
        if (!self || !stillCurrent(ticket)) co_return;
    }
    bool changed = false;
    for (const firebase::DocumentSnapshot &doc : page->docs()) {
        auto upsert = upsertRemoteDocument(uid, doc, ticket);
        const bool one = co_await std::move(upsert);
        if (!self || !stillCurrent(ticket)) co_return;
        changed = changed || one;
    }
    const bool hadMore = hasMoreSessions_;
    const bool full = page->size() >= kCloudPageSize;
    // A short page from the server proves the end; a short page from the cache proves nothing,
    // since the cache may hold only part of the collection, so the flag keeps its value. Exactly
    // kCloudPageSize documents count as "more" even if nothing follows: the next server page is
    // then empty, 0 is below the limit, and the flag falls.
    if (!page->metadata().fromCache || full) hasMoreSessions_ = full;
    if (changed) {
        // Copied now, so the mutation sorts by the order chosen at this moment even if it has to
        // wait its turn.
        const SessionSortType sort = sortType_;
        auto filtering = mutateSessions(
            [sort](SessionList &list, AccountGuard::Ticket) -> QCoro::Task<void> {
                // upsertRemoteDocument appends unknown sessions at the end of the list, so the
                // order must be restored after a page. Invalid rows go first, which spares sorting
                // them.
                list.erase(std::remove_if(list.begin(), list.end(), [](const SessionListRow &s) { return !isValidSession(s); }), list.end());
                sortSessionsListInternal(list, sort);
                co_return;
            },
            QStringLiteral("loadMoreSessions"));
        co_await std::move(filtering);
        if (!self) co_return;
        expandMostRecentDate();
    } else if (hadMore && !hasMoreSessions_) {
        // No row changed, so no list mutation runs here; the signal is what tells listeners of the
        // controller that there is nothing further to load.
        emit sessionsChanged();
    }
}

// Reads the first page from the cache and then, if asked to or if the cache cannot serve, from the
// server. True means that at least one of the two reads delivered documents, which loadSessions
// takes as the cue to read the local rows again. A failed or late server read is logged and not
// thrown; the answer then depends on the cached page alone.
QCoro::Task<bool> SessionHistoryController::fetchInitialCloudSessions(QString uid, bool refreshRemote, AccountGuard::Ticket ticket) {
    QPointer self(this);
    firebase::Firestore *cloud = options_.cloud.account->regionalDatabase();
    if (!cloud) co_return false;
    // Collection, order and limit must match the queries in loadMoreSessions and
    // subscribeToRecentSessions: the last document of this page becomes the cursor there, and a
    // cursor only makes sense within the same order.
    const firebase::Query query =
        cloud->collection("users/" + uid + "/sessionList").orderBy(QStringLiteral("startTime"), true).limit(kCloudPageSize);
    bool fromCache = false;
    bool fromServer = refreshRemote;
    int cacheCount = 0;
    try {
        auto cacheRead = query.get(firebase::Source::Cache);
        auto cached = std::make_shared<const firebase::QuerySnapshot>(co_await std::move(cacheRead));
        if (!self || !stillCurrent(ticket)) co_return false;
        if (!cached->empty()) {
            cacheCount = cached->size();
            // Set before the server is asked, so paging can go on from the cached page if that
            // read fails or times out.
            lastCloudPageDocument_ = std::make_shared<const firebase::DocumentSnapshot>(cached->docs().back());
            auto processing = processRemotePage(uid, cached, ticket);
            co_await std::move(processing);
            if (!self) co_return false;
            logger().i("Loaded " + QString::number(cacheCount) + " sessions from Firestore cache");
            fromCache = true;
        } else {
            // Without a cursor loadMoreSessions returns at once, so no later page can be requested
            // before a first page exists.
            lastCloudPageDocument_.reset();
            // An empty cache forces a server read only while no server fetch has completed. With
            // refreshRemote false, an empty cache and the flag already true, fromServer stays
            // false and the method returns false without any network access.
            if (!initialCloudFetchCompleted_) {
                logger().i(QStringLiteral("Cache empty on first load, enabling one-time server fetch for hydration"));
                fromServer = true;
            }
        }
        if (!fromServer) {
            logger().i("Sessions reload skipped: using cache with " + QString::number(cacheCount) + " sessions");
            // A load served by the cache alone does not count as a completed server fetch; if the
            // cache is empty at the next load, the server is asked.
            initialCloudFetchCompleted_ = false;
            co_return fromCache;
        }
        // The time limit matters when the connection hangs: the wait ends in TimeoutError, and the
        // rows already applied from the cache stay in the list.
        auto serverRead = withTimeout(query.get(firebase::Source::Server), kServerFetchTimeout);
        auto server = std::make_shared<const firebase::QuerySnapshot>(co_await std::move(serverRead));
        if (!self || !stillCurrent(ticket)) co_return false;
        logger().i("Sessions reload: source=server count=" + QString::number(server->size()) + " bytes=unknown");
        // The server's answer outranks the cache: when it is empty, the cursor taken from the
        // cached page is dropped too.
        if (server->empty()) lastCloudPageDocument_.reset();
        else lastCloudPageDocument_ = std::make_shared<const firebase::DocumentSnapshot>(server->docs().back());
        auto processing = processRemotePage(uid, server, ticket);
        co_await std::move(processing);
        if (!self) co_return false;
        logger().i("Loaded " + QString::number(server->size()) + " sessions from Firestore server");
        initialCloudFetchCompleted_ = true;
        co_return fromCache || !server->empty();
    } catch (const TimeoutError &) {
        if (!self) co_return false;
        logger().w("Sessions server fetch timed out after " + QString::number(kServerFetchTimeout.count()) +
                   "s, keeping cached list");
    } catch (const std::exception &e) {
        if (!self) co_return false;
        logger().w(QStringLiteral("Failed to fetch initial cloud sessions, falling back to local"), e);
    }
    // Both error paths arrive here. Clearing the flag lets the next load try the server again if
    // its cache read comes back empty.
    initialCloudFetchCompleted_ = false;
    co_return fromCache;
}

// Brings in database rows that the cloud page did not cover. It first sorts them into rows to
// append and rows to replace, then applies both in one list mutation. Rows without a cloud id are
// refreshed from the database even if listed, because no cloud entry will ever update them.
// Standard exceptions are logged, so the load that called it continues.
QCoro::Task<void> SessionHistoryController::loadLocalOnlySessions(QString uid, AccountGuard::Ticket ticket) {
    QPointer self(this);
    try {
        const std::vector<SessionMap> rows = querySessionsForList(uid);
        if (rows.empty()) co_return;
        std::vector<SessionMap> toAdd;
        std::vector<std::pair<SessionMap, std::optional<qint64>>> toReplace;
        for (SessionMap row : rows) {
            const QString cloudId = session_record::cloudIdOf(row).value_or(QString());
            const std::optional<qint64> localId = session_record::localIdOf(row);
            // An empty cloud id is passed as "none", so that such rows are matched by their local
            // id and not by an empty string.
            const int position = resolveSessionIndex(sessions_, cloudId.isEmpty() ? std::nullopt : std::optional<QString>(cloudId), localId);
            // An entry with a cloud id that is already listed is kept as it stands; only rows
            // without one go on to be replaced.
            if (!cloudId.isEmpty() && position >= 0) continue;
            // A session hidden from the list must not slip back in through its local row.
            if (isSuppressedRow(row)) continue;
            session_record::setListState(row, std::nullopt, cloudId.isEmpty());
            if (position < 0) toAdd.push_back(std::move(row));
            else toReplace.emplace_back(std::move(row), localId);
        }
        if (toAdd.empty() && toReplace.empty()) co_return;
        auto adding = mutateSessions(
            [self, toAdd, toReplace](SessionList &list, AccountGuard::Ticket t) -> QCoro::Task<void> {
                if (!self || !t.stillCurrent()) co_return;
                for (const auto &[row, localId] : toReplace) {
                    // The position is looked up again because the list may have changed between
                    // the scan above and this mutation. An index remembered from the scan could
                    // hit another session; an entry that has vanished meanwhile is appended
                    // instead.
                    const int position = self->resolveSessionIndex(list, std::nullopt, localId);
                    if (position >= 0) list[std::size_t(position)] = session_list_data::projectToListSession(row);
                    else list.emplace_back(session_list_data::projectToListSession(row));
                }
                for (const SessionMap &row : toAdd) list.emplace_back(session_list_data::projectToListSession(row));
                logger().i("Loaded " + QString::number(toAdd.size() + toReplace.size()) +
                           " local Sessions outside the current cloud page. Total sessions now: " + QString::number(list.size()));
                co_return;
            },
            QStringLiteral("_loadLocalOnlySessions"));
        co_await std::move(adding);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error loading local-only sessions"), e);
    }
    Q_UNUSED(ticket);
}

// Fetches the page after lastCloudPageDocument_. A full page from the cache is used as it is;
// otherwise the network is tried within a time limit, and a short cached page serves as the
// fallback when that fails.
QCoro::Task<void> SessionHistoryController::loadMoreSessions() {
    QPointer self(this);
    const QString uid = currentUid();
    auto cloudSync = options_.cloud.cloudSync;
    firebase::Firestore *cloud = options_.cloud.account->regionalDatabase();
    // isLoadingMore_ admits one call at a time: a second one started during the first would read
    // the same page from the same cursor. A missing cursor means that no first page has been read
    // yet or that it was empty.
    if (uid.isEmpty() || !(cloudSync->isRegistered() && cloudSync->isEnabled()) || !hasMoreSessions_ || !lastCloudPageDocument_ ||
        isLoadingMore_ || !cloud) {
        co_return;
    }
    const AccountGuard::Ticket ticket = captureTicket();
    // From here on, each path on which the controller survives must reach the reset at the end, or
    // the guard above would refuse all later pages. That is why the errors of the reads are caught
    // inside.
    isLoadingMore_ = true;
    emit loadingMoreChanged();
    try {
        const firebase::Query query = cloud->collection("users/" + uid + "/sessionList")
                                          .orderBy(QStringLiteral("startTime"), true)
                                          .startAfterDocument(*lastCloudPageDocument_)
                                          .limit(kCloudPageSize);
        std::shared_ptr<const firebase::QuerySnapshot> cachePage, page;
        try {
            auto cacheRead = query.get(firebase::Source::Cache);
            cachePage = std::make_shared<const firebase::QuerySnapshot>(co_await std::move(cacheRead));
        } catch (const std::exception &) {
        }
        if (!self) co_return;
        // hasMoreSessions_ was true at the guard, so the second condition holds only if the flag
        // fell while the cache was being read; a short cached page is then accepted without asking
        // the network.
        if (cachePage && (cachePage->size() >= kCloudPageSize || !hasMoreSessions_)) {
            page = cachePage;
        } else {
            try {
                auto read = withTimeout(query.get(firebase::Source::Default), kNextPageTimeout);
                page = std::make_shared<const firebase::QuerySnapshot>(co_await std::move(read));
            } catch (const std::exception &) {
                logger().d(QStringLiteral("Session pagination fetch failed (offline or timeout)"));
                // May still be null if the cache read failed as well; the check below then leaves
                // list and cursor untouched.
                page = cachePage;
            }
        }
        if (!self) co_return;
        if (page && stillCurrent(ticket)) {
            // A short page from the cache may have gaps, so the cursor does not move past it. If
            // the cache held only the 1st, 2nd and 9th of the next sessions, a cursor on the 9th
            // would skip the 3rd to the 8th. Those three are still shown, and the next call reads
            // again from the old cursor.
            if (!page->empty() && (!page->metadata().fromCache || page->size() >= kCloudPageSize)) {
                lastCloudPageDocument_ = std::make_shared<const firebase::DocumentSnapshot>(page->docs().back());
                // Tells processRemoteSnapshot to leave the cursor alone from now on, since it now
                // lies beyond the first page.
                userLoadedMorePages_ = true;
            }
            auto processing = processRemotePage(uid, page, ticket);
            co_await std::move(processing);
        }
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error loading more sessions"), e);
    }
    // A load whose account has changed drops its page but still comes through here, so the loading
    // state ends in that case too.
    if (!self) co_return;
    isLoadingMore_ = false;
    emit loadingMoreChanged();
}

// ---------------------------------------------------------------- listener

void SessionHistoryController::subscribeToRecentSessions(const QString &uid) {
    // Raised before the old subscription is removed. Work still under way for the old listener
    // carries the old number, say 4, finds 5 here and stops at its next check.
    const quint64 generation = ++recentSessionsListenerGeneration_;
    recentSessionsSubscription_.remove();
    remoteRemovalTokens_.clear();
    // Assumed until a page or snapshot says otherwise; the first snapshot settles it unless the
    // user has already paged further.
    hasMoreSessions_ = true;
    countTracker_->onListenerResubscribed();
    // Tested only after the old listener is gone, so calling this during a recording also ends a
    // listener that was still running.
    if (isDeviceCurrentlyRecording()) {
        // No listener until the recording ends; its end subscribes again.
        logger().i(QStringLiteral("Skipping recent sessions listener - device is recording (egress optimization)"));
        listenersPausedForRecording_ = true;
        return;
    }
    firebase::Firestore *cloud = options_.cloud.account->regionalDatabase();
    if (!cloud) return;
    const firebase::Query query =
        cloud->collection("users/" + uid + "/sessionList").orderBy(QStringLiteral("startTime"), true).limit(kCloudPageSize);
    logger().i("[SessionsListener] Subscribing (generation " + QString::number(generation) + ")");
    // Shared, because the flag must survive from one callback to the next. The first snapshot is
    // applied even without changes: for an empty collection that is what turns hasMoreSessions_
    // off.
    auto first = std::make_shared<bool>(true);
    QPointer self(this);
    const AccountGuard::Ticket ticket = captureTicket();
    recentSessionsSubscription_ = query.addSnapshotListener(
        [self, uid, generation, first, ticket](const firebase::QuerySnapshot &snapshot) {
            if (!self) return;
            logger().d("[SessionsListener] snapshot: fromCache=" + QString(snapshot.metadata().fromCache ? "true" : "false") +
                       " docs=" + QString::number(snapshot.size()) + " changes=" + QString::number(snapshot.docChanges().size()));
            // The reference is good only for the duration of the callback, while the tasks started
            // below go on after it returns; they share this copy.
            auto shared = std::make_shared<const firebase::QuerySnapshot>(snapshot);
            // Started before the check for real changes, so it also sees snapshots in which only
            // the metadata moved, such as the switch from cache to server.
            fireAndForget(self->maybeRunDeletionCatchUp(uid, shared, generation), QStringLiteral("[DeletionCatchUp] run failed"));
            bool membershipChanged = false;
            for (const firebase::DocumentChange &change : snapshot.docChanges()) {
                // A modified document leaves the number of sessions as it was. Added and Removed
                // may change it, though they are also reported when a document merely enters or
                // leaves the limited window.
                if (change.type != firebase::DocumentChange::Type::Modified) membershipChanged = true;
            }
            self->countTracker_->onListenerSnapshot(uid, membershipChanged, snapshot.metadata().fromCache);
            // A snapshot that differs only in its metadata is not applied.
            const bool apply = *first || !snapshot.docChanges().empty();
            *first = false;
            if (!apply) return;
            // While a server snapshot is applied the list is syncing.
            self->setRemoteSyncActive(!shared->metadata().fromCache);
            fireAndForget(
                [self, uid, shared, generation, ticket]() -> QCoro::Task<void> {
                    // Keeps the error until the syncing state has been cleared, then passes it on
                    // to fireAndForget. Without this detour a failed snapshot would leave the list
                    // marked as syncing.
                    std::exception_ptr failure;
                    try {
                        auto processing = self->processRemoteSnapshot(uid, shared, generation, ticket);
                        co_await std::move(processing);
                    } catch (...) {
                        failure = std::current_exception();
                    }
                    if (self) self->setRemoteSyncActive(false);
                    if (failure) std::rethrow_exception(failure);
                },
                QStringLiteral("Firestore stream error"));
        },
        [self](const firebase::FirestoreException &error) {
            logger().e(QStringLiteral("Firestore stream error"), error);
            if (self) self->setRemoteSyncActive(false);
        },
        firebase::MetadataChanges::Include);
}

// Applies the changes of one listener snapshot in their order: removals go through
// confirmAndApplyRemoteRemoval, additions and modifications through upsertRemoteDocument. If
// anything changed, the active state is stamped and the list filtered and sorted. The paging state
// is settled last, also for a snapshot that changed nothing.
QCoro::Task<void> SessionHistoryController::processRemoteSnapshot(QString uid, std::shared_ptr<const firebase::QuerySnapshot> snapshot,
                                                                  quint64 generation, AccountGuard::Ticket ticket) {
    QPointer self(this);
    // Three things can end this work during a wait: the controller is destroyed, a newer listener
    // takes over or a pause raises the generation, or the account changes. `self` is tested first
    // because the other two checks read through it.
    const auto current = [&] { return self && generation == self->recentSessionsListenerGeneration_ && self->stillCurrent(ticket); };
    if (!current()) co_return;
    bool changed = false;
    for (const firebase::DocumentChange &change : snapshot->docChanges()) {
        const QString id = change.doc.id();
        if (change.type == firebase::DocumentChange::Type::Removed) {
            // Removals wait for a confirmed server read before anything local goes.
            auto confirming = confirmAndApplyRemoteRemoval(uid, id, generation);
            const bool one = co_await std::move(confirming);
            if (!current()) co_return;
            changed = changed || one;
            continue;
        }
        // The session is back: a pending removal of it must not complete.
        remoteRemovalTokens_.erase(id);
        auto upsert = upsertRemoteDocument(uid, change.doc, ticket);
        const bool one = co_await std::move(upsert);
        if (!current()) co_return;
        changed = changed || one;
    }
    if (changed) {
        auto stamping = applyActiveSessionState();
        co_await std::move(stamping);
        if (!current()) co_return;
        const SessionSortType sort = sortType_;
        auto filtering = mutateSessions(
            [sort](SessionList &list, AccountGuard::Ticket) -> QCoro::Task<void> {
                list.erase(std::remove_if(list.begin(), list.end(), [](const SessionListRow &s) { return !isValidSession(s); }), list.end());
                sortSessionsListInternal(list, sort);
                co_return;
            },
            QStringLiteral("_processRemoteSnapshot"));
        co_await std::move(filtering);
        if (!current()) co_return;
        expandMostRecentDate();
    }
    // The listener covers only the first page. If the user has loaded three pages, the cursor
    // stands at the end of the third; a new session arriving must not pull it back to the end of
    // the first, or the next call would fetch the second page again.
    if (!userLoadedMorePages_) {
        if (!snapshot->empty()) lastCloudPageDocument_ = std::make_shared<const firebase::DocumentSnapshot>(snapshot->docs().back());
        hasMoreSessions_ = snapshot->size() >= kCloudPageSize;
    }
}

// ---------------------------------------------------------------- the list load

QCoro::Task<void> SessionHistoryController::loadSessions(bool refreshRemote) {
    Q_UNUSED(refreshRemote);
    QPointer self(this);
    // The uid and the ticket below are taken without a wait between them, so both belong to the
    // same account. Later steps compare against the ticket, as the signed-in user may change at
    // each suspension.
    const QString uid = currentUid();
    if (uid.isEmpty()) {
        logger().i(QStringLiteral("No user logged in"));
        initialCloudFetchCompleted_ = false;
        {
            auto pending_ = mutateSessions(
            [](SessionList &list, AccountGuard::Ticket) -> QCoro::Task<void> {
                list.clear();
                co_return;
            },
            QStringLiteral("loadSessions:no-user"));
            co_await std::move(pending_);
        }
        co_return;
    }
    const AccountGuard::Ticket ticket = captureTicket();
    // However this load ends, the account it was for has had its list read: an error on the way
    // leaves what was read instead of a list that stays "loading" or "not read yet".
    struct ListReadAtEnd {
        QPointer<SessionHistoryController> self;
        AccountGuard::Ticket ticket;
        // It may run while an error unwinds: what the list's readers then throw is logged, not
        // let out of the destructor.
        ~ListReadAtEnd() {
            try {
                // If the account has changed, the list now belongs to another load, and this one
                // must not declare its read finished.
                if (self && self->stillCurrent(ticket)) self->endListRead();
            } catch (const std::exception &e) {
                logger().w(QStringLiteral("Ending the session list's read failed: ") + QString::fromUtf8(e.what()));
            } catch (...) {
                logger().w(QStringLiteral("Ending the session list's read failed"));
            }
        }
    } listReadAtEnd{self, ticket};
    co_await waitForDatabaseReady();
    if (!self) co_return;
    if (!stillCurrent(ticket)) {
        logger().w(QStringLiteral("User changed during loadSessions (after db ready), discarding stale data"));
        co_return;
    }
    auto cloudSync = options_.cloud.cloudSync;
    // While a remembered organisation policy is being confirmed the preference is not loaded, and
    // the switch is used with the value it has. If loading throws, the whole load ends here and
    // listReadAtEnd closes the read.
    if (cloudSync->isRegistered() && !cloudSync->isConfirmingRememberedOrgPolicy()) {
        co_await cloudSync->loadCloudSyncPreference();
        if (!self) co_return;
    }
    startLegacyUploadDecisions(uid);
    {
        auto loadingMembership = sessionListMembership().load(uid);
        co_await std::move(loadingMembership);
        if (!self) co_return;
        if (!stillCurrent(ticket)) {
            logger().w(QStringLiteral("User changed while loading Session-list membership state, discarding stale data"));
            co_return;
        }
    }
    setLoading(true);
    // Decided once, so that all cloud steps of this load agree. The listener section further down
    // asks the switch again, because it may have been turned during the waits in between.
    const bool syncOn = cloudSync->isRegistered() && cloudSync->isEnabled() && options_.cloud.account->regionalDatabase();
    bool localRead = false;
    {
        auto pending_ = populateSessionsFromLocal(uid, ticket);
        localRead = co_await std::move(pending_);
    }
    if (!self) co_return;
    if (!stillCurrent(ticket)) {
        logger().w(QStringLiteral("User changed during loadSessions (after local populate), discarding stale data"));
        setLoading(false);
        co_return;
    }
    // An unreadable list is empty for want of rows, not because the account has none.
    localListComplete_ = !syncOn && localRead;
    if (syncOn) {
        // Edits kept back while sync was off go up before the cloud copy is read.
        {
            auto uploading = uploadKeptBackEdits(uid);
            co_await std::move(uploading);
            if (!self) co_return;
            auto replaying = replayPendingTranscripts(uid);
            co_await std::move(replaying);
            if (!self) co_return;
        }
        // A refresh starts paging over. Otherwise the old cursor stays until
        // fetchInitialCloudSessions replaces or clears it.
        if (refreshRemote) {
            lastCloudPageDocument_.reset();
            hasMoreSessions_ = true;
        }
        auto fetching = fetchInitialCloudSessions(uid, refreshRemote, ticket);
        const bool fetched = co_await std::move(fetching);
        if (!self) co_return;
        if (!stillCurrent(ticket)) {
            logger().w(QStringLiteral("User changed during loadSessions (after cloud fetch), discarding stale data"));
            setLoading(false);
            co_return;
        }
        auto reconciling = sessionListMembership().reconcileOnce(uid);
        const bool membershipChanged = co_await std::move(reconciling);
        if (!self) co_return;
        // Newly hidden entries leave the list before loadLocalOnlySessions looks for rows to add.
        if (membershipChanged) {
            auto suppressing = applySessionListSuppression();
            co_await std::move(suppressing);
            if (!self) co_return;
        }
        auto localOnly = loadLocalOnlySessions(uid, ticket);
        co_await std::move(localOnly);
        if (!self) co_return;
        auto repairing = repairTopicAssignments(uid);
        co_await std::move(repairing);
        if (!self) co_return;
        // Merging the cloud page wrote into the local rows, and the topic repair has run since, so
        // the list is read once more from the database. If nothing was fetched, the list built so
        // far stands.
        if (fetched) {
            auto again = populateSessionsFromLocal(uid, ticket);
            co_await std::move(again);
            if (!self) co_return;
        }
    }
    if (!stillCurrent(ticket)) {
        logger().w(QStringLiteral("User changed during loadSessions (before shared sessions), discarding stale data"));
        setLoading(false);
        co_return;
    }
    {
        auto shared = loadSharedSessions();
        co_await std::move(shared);
        if (!self) co_return;
    }
    // Ends the read before the listeners are set up. listReadAtEnd calls the same method again
    // when this coroutine finishes with its ticket still current, so endListRead has to tolerate a
    // second call.
    endListRead();
    if (!stillCurrent(ticket)) {
        logger().w(QStringLiteral("User changed during loadSessions (before subscriptions), discarding stale data"));
        co_return;
    }
    if (!(cloudSync->isRegistered() && cloudSync->isEnabled())) {
        logger().i(QStringLiteral("Cloud sync disabled; skipping Firestore stream subscription"));
        // Entries the active-session listener marked lose the mark (nothing else was marked).
        const bool wasStamped = activeSessionId_.has_value();
        stopCloudListeners();
        initialCloudFetchCompleted_ = false;
        if (wasStamped) {
            auto stamping = applyActiveSessionState();
            co_await std::move(stamping);
            if (!self) co_return;
        }
    } else {
        // While the App is hidden the listeners stay off; its return brings them back.
        if (!listenersPausedForLifecycle_) {
            setupSessionActiveWorker();
            // A listener that is still active is kept: subscribing again on each reload would
            // deliver the whole first page once more.
            if (!recentSessionsSubscription_.isActive()) subscribeToRecentSessions(uid);
            if (!activeSessionSubscription_.isActive()) subscribeToActiveSession(uid);
        }
        countTracker_->ensureFresh(uid, refreshRemote);
    }
    // Must be set before the backfill is started below, since startSessionHistoryBackfill returns
    // at once while it is false.
    hasLoadedSessions_ = true;
    startChatSweep();
    if (syncOn) startSessionHistoryBackfill(uid);
}

// ---------------------------------------------------------------- listener pauses
// The listeners cost reads: the recent-sessions listener is off while this device records a
// session, and both listeners are off while the App is hidden.
bool SessionHistoryController::isDeviceCurrentlyRecording() {
    if (!liveSession_) return false;
    try {
        // Makes sure the end of a recording will be noticed. subscribeToRecentSessions sets up no
        // listener when this method answers true and relies on the watcher to subscribe later.
        setupSessionActiveWorker();
        return liveSession_->isSessionActiveFlag();
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Could not read the session-active flag"), e);
        // A flag that cannot be read counts as "not recording", so the listeners keep running
        // rather than wait for an end that may never be reported.
        return false;
    }
}

void SessionHistoryController::setupSessionActiveWorker() {
    // The watcher is created once; later calls return here, which lets isDeviceCurrentlyRecording
    // call this method freely.
    if (!liveSession_ || sessionActiveWorker_) return;
    try {
        // The starting value is taken before watching begins, because the callback acts only on a
        // difference from it.
        lastSessionActive_ = liveSession_->isSessionActiveFlag();
        QPointer self(this);
        // The port reports every change of the active or paused flag: only the active flag counts here.
        sessionActiveWorker_ = liveSession_->watchSessionState(this, [self] {
            if (!self || !self->liveSession_) return;
            const bool active = self->liveSession_->isSessionActiveFlag();
            // Pausing a recording reports a change while the active flag stays true: true equals
            // true, and nothing happens. Only the step from true to false, or back, reaches the
            // listeners.
            if (active == self->lastSessionActive_) return;
            self->lastSessionActive_ = active;
            const QString uid = self->currentUid();
            if (uid.isEmpty()) return;
            if (active) {
                self->pauseListenersForRecording();
            } else {
                self->resumeListenersAfterRecording(uid);
            }
        });
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error setting up session active worker"), e);
    }
}

void SessionHistoryController::pauseListenersForRecording() {
    // Comes before the check of the flag, so the chat sweep pauses even when the listener is
    // already off.
    session_chat::pauseSweep();
    if (listenersPausedForRecording_) return;
    logger().i(QStringLiteral("Recording started - pausing session doc listeners to reduce egress"));
    listenersPausedForRecording_ = true;
    // A late snapshot of the cancelled listener is dropped by its generation.
    ++recentSessionsListenerGeneration_;
    recentSessionsSubscription_.remove();
}

void SessionHistoryController::resumeListenersAfterRecording(const QString &uid) {
    startChatSweep();
    if (!listenersPausedForRecording_) return;
    logger().i(QStringLiteral("Recording ended - resuming session doc listeners"));
    // Cleared before the test for a hidden App. If it stayed set, pauseListenersForRecording would
    // return early at the next recording and leave the listener running.
    listenersPausedForRecording_ = false;
    if (listenersPausedForLifecycle_) {
        logger().i(QStringLiteral("Skipping listener resume - app is backgrounded"));
        return;
    }
    const auto &cloudSync = options_.cloud.cloudSync;
    if (cloudSync->isRegistered() && cloudSync->isEnabled()) {
        subscribeToRecentSessions(uid);
        // startSessionHistoryBackfill refuses to start during a recording, so this is where a
        // backfill held off by one gets its turn.
        startSessionHistoryBackfill(uid);
    } else {
        logger().i(QStringLiteral("Skipping listener resume - cloud sync disabled"));
    }
}

// Turns the App's visibility into listener pauses. On return to the foreground the local model is
// checked, if there is one, and pending uploads are retried, whether or not any listener had been
// paused.
void SessionHistoryController::didChangeAppLifecycleState(bool foreground) {
    if (closed_) return;
    if (foreground) {
        if (options_.ports.localModel) options_.ports.localModel->recheckProcessHealth();
        if (listenersPausedForLifecycle_) resumeFirestoreListeners();
        options_.neighbours->retryPendingICloudUploads();
    } else {
        pauseFirestoreListeners();
    }
}

void SessionHistoryController::pauseFirestoreListeners() {
    // Repeated notices of going into the background are ignored, so the listeners are removed once
    // per pause.
    if (listenersPausedForLifecycle_) return;
    logger().i(QStringLiteral("App backgrounded - pausing Firestore listeners to save battery"));
    listenersPausedForLifecycle_ = true;
    ++recentSessionsListenerGeneration_;
    recentSessionsSubscription_.remove();
    activeSessionSubscription_.remove();
}

// Brings back both listeners if a user is signed in, sync is on and the regional database is ready
// for that user. When one of these is missing it only lowers the flag, which lets a later
// loadSessions subscribe.
void SessionHistoryController::resumeFirestoreListeners() {
    if (!listenersPausedForLifecycle_) return;
    // The flag goes on every resume attempt, also when the resume is skipped or deferred.
    listenersPausedForLifecycle_ = false;
    const QString uid = currentUid();
    if (uid.isEmpty()) {
        logger().i(QStringLiteral("App resumed but no user logged in - skipping listener resume"));
        return;
    }
    const auto &cloudSync = options_.cloud.cloudSync;
    if (!(cloudSync->isRegistered() && cloudSync->isEnabled())) {
        logger().i(QStringLiteral("App resumed but cloud sync disabled - skipping listener resume"));
        return;
    }
    if (!options_.cloud.account->regionalDatabaseReadyFor(uid)) {
        // The next session load brings them back.
        logger().i(QStringLiteral("App resumed before regional service ready - deferring listener resume"));
        return;
    }
    logger().i(QStringLiteral("App resumed - resuming Firestore listeners"));
    // Both tasks work on local data and therefore need the open database. Unlike in loadSessions
    // they are not awaited, so the listeners do not wait for the uploads.
    if (databaseReady_) {
        fireAndForget(replayPendingTranscripts(uid), QStringLiteral("Pending transcript replay failed"), FailureLogLevel::Warning);
        fireAndForget(uploadKeptBackEdits(uid), QStringLiteral("Kept-back edit upload failed"), FailureLogLevel::Warning);
    }
    // Checks for a running recording itself: on a return in the middle of one, the recent-sessions
    // listener stays off until the recording ends.
    subscribeToRecentSessions(uid);
    subscribeToActiveSession(uid);
}

// ---------------------------------------------------------------- history backfill

// Reads the store it was made by; once the store is gone it answers as a closed, signed-out one.
class SessionHistoryController::HistoryBackfillSources final : public SessionHistoryBackfillService::Sources {
public:
    // A running pass keeps its service, and with it this object, beyond the life of the store. The
    // store is therefore held weakly, while the account is shared and can still be asked.
    explicit HistoryBackfillSources(SessionHistoryController *store) : self_(store), account_(store->options_.cloud.account) {}

    // Null also while the store exists but its database is not ready yet.
    SQLite::Database *database() override { return self_ && self_->databaseReady_ ? self_->database_.get() : nullptr; }
    bool hasSuggestedTopicColumn() const override { return self_ && self_->hasSuggestedTopicColumn_; }
    firebase::Firestore *cloud() override { return account_->regionalDatabase(); }
    QString currentUid() const override { return account_->currentUid(); }
    bool regionReadyFor(const QString &uid) const override { return account_->regionalDatabaseReadyFor(uid); }
    bool deviceRecording() const override { return self_ && self_->isDeviceCurrentlyRecording(); }
    QCoro::Task<std::optional<qint64>> cloudSessionCount(QString uid) override {
        QPointer self = self_;
        if (!self) co_return std::nullopt;
        auto counting = self->refreshCloudSessionCountForBackfill(uid);
        co_return co_await std::move(counting);
    }
    PreferencesStore *preferences() override { return &PreferencesStore::instance(); }
    std::optional<Json> mapDocument(const firebase::DocumentSnapshot &doc, const QString &uid) override {
        if (!self_) return std::nullopt;
        session_list_projection::SessionDocumentContext context;
        context.uid = uid;
        // Read for each document, so the mapping uses the topics known at that moment and not
        // those from the start of the pass.
        context.topics = self_->localTopicIds(QStringLiteral("loadSessions"));
        return session_list_projection::mapFirestoreSessionDocument(doc.data(), doc.id(), context);
    }
    QCoro::Task<bool> serialize(std::function<bool()> step) override {
        QPointer self = self_;
        // Thrown instead of returning false, which a caller could not tell from a step that ran
        // and answered false.
        if (!self) throw std::runtime_error("Session history store closed");
        // Wraps the plain step in a coroutine so that it queues with the store's other session
        // writes. The step is moved into the lambda because it may run only after this call has
        // given up control.
        auto running = self->serializeSessionDatabaseMutation([step = std::move(step)]() -> QCoro::Task<bool> { co_return step(); });
        co_return co_await std::move(running);
    }
    QCoro::Task<void> pagePause() override {  // one turn of the event loop, whatever the clock
        QTimer turn;
        turn.setSingleShot(true);
        turn.start(0);
        co_await turn;
    }
    quint64 removalMark() const override { return self_ ? self_->pendingCloudDeletions_.mark() : 0; }
    bool removedSince(const QString &cloudId, quint64 mark) const override {
        // Once the store is gone, each session counts as removed, so a mark of 0 from removalMark
        // cannot make a session look untouched.
        return !self_ || self_->pendingCloudDeletions_.removedSince(cloudId, mark);
    }

private:
    QPointer<SessionHistoryController> self_;
    std::shared_ptr<SessionHistoryAccount> account_;
};

// Created on first use and then kept, so all callers reach the same service; joining a running
// pass depends on that. The reference stays valid as long as the controller holds the instance.
SessionHistoryBackfillService &SessionHistoryController::historyBackfillService() {
    if (!historyBackfillServiceInstance_)
        historyBackfillServiceInstance_ = std::make_shared<SessionHistoryBackfillService>(std::make_shared<HistoryBackfillSources>(this));
    return *historyBackfillServiceInstance_;
}

// Called at the end of a load and after a recording, and starts nothing unless every condition
// holds at that moment. The uid is compared with the signed-in user because run() takes none.
// Calling it again during a pass is harmless to the work: run() joins a pass of the same
// generation and user.
void SessionHistoryController::startSessionHistoryBackfill(const QString &uid) {
    try {
        if (!hasLoadedSessions_ || !databaseReady_ || uid.isEmpty() || currentUid() != uid || isDeviceCurrentlyRecording()) return;
        const auto &cloudSync = options_.cloud.cloudSync;
        if (!(cloudSync->isRegistered() && cloudSync->isEnabled())) return;
        fireAndForget(historyBackfillService().run(), QStringLiteral("Session history backfill failed"));
    } catch (const std::exception &e) {
        // Catches what fails while the pass is being set up; a failure during the pass goes to
        // fireAndForget.
        logger().w(QStringLiteral("Could not schedule the Session history backfill"), e);
    }
}

// ---------------------------------------------------------------- sessions shared with the user
