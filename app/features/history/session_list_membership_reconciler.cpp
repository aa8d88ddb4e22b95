/*
 * Works out which local sessions the cloud's session list does not contain and whose cloud
 * document is missing, and keeps their ids as a per-user hidden set in memory and in the
 * preferences. A pass loads the stored set, reads the whole cloud list, asks for the document of
 * each unlisted id, then stores the new set followed by a completion marker. Callers that arrive
 * during a pass share its result. Since the user or generation can change at a wait, a pass checks
 * both again before it acts on what it read.
 */
#include "features/history/session_list_membership_reconciler.h"

#include "runtime/preferences_store.h"
#include "runtime/task_helpers.h"
#include "runtime/logger.h"

#include <firebase/firestore.h>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace {

// A cloud id that can name one document of the user's session collection.
bool namesOneDocument(const QString &id) { return !id.isEmpty() && !id.contains(QLatin1Char('/')); }

// The cloud ids of the sessions kept on this device; one such twin keeps its id listed.
std::set<QString> keptOnDeviceIds(const std::vector<SessionListMembershipReconciler::LocalRow> &rows) {
    // Ids are trimmed here as they are in the load and the pass; otherwise a stray space would
    // make the same id compare unequal.
    std::set<QString> ids;
    for (const auto &row : rows)
        if (row.keptOnDevice && row.firestoreId && !row.firestoreId->trimmed().isEmpty()) ids.insert(row.firestoreId->trimmed());
    return ids;
}

}  // namespace

SessionListMembershipReconciler::SessionListMembershipReconciler(std::shared_ptr<Sources> sources) : sources_(std::move(sources)) {
    if (!sources_) throw std::invalid_argument("The session list membership needs its sources");
}

QString SessionListMembershipReconciler::absentIdsKeyFor(const QString &uid) {
    return QStringLiteral("session_list_cloud_absent_v1_") + uid;
}

QString SessionListMembershipReconciler::completeKeyFor(const QString &uid) {
    return QStringLiteral("session_list_membership_reconciled_v1_") + uid;
}

// Does nothing when this user's set is already in memory. A failure leaves the loaded user as it
// was, so a later call tries again.
QCoro::Task<void> SessionListMembershipReconciler::load(QString uid) {
    if (loadedUser_ == uid) co_return;
    try {
        PreferencesStore *prefs = sources_->preferences();
        if (!prefs) throw std::runtime_error("preferences unavailable");
        const QStringList stored = prefs->getStringList(absentIdsKeyFor(uid)).value_or(QStringList());
        // The set may only be filled for the user who is signed in, so a mismatch ends the load
        // before any state changes.
        if (sources_->currentUid() != uid) co_return;
        std::set<QString> keptOnDevice;
        if (!stored.isEmpty()) {
            try {
                keptOnDevice = keptOnDeviceIds(sources_->localRows(uid));
            } catch (const std::exception &) {
                // Without the rows the stored ids hold as they are; the next pass reads them.
            }
        }
        absentIds_.clear();
        for (const QString &entry : stored) {
            const QString id = entry.trimmed();
            if (!id.isEmpty() && !keptOnDevice.count(id)) absentIds_.insert(id);
        }
        // Set last, because the other methods take a matching loaded user as proof that the set
        // belongs to that user.
        loadedUser_ = uid;
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Could not load cloud-absent Session-list membership state"), e);
    }
}

// Hides an id only on positive knowledge: with sync off, no cloud id, or a set loaded for a
// different user, the session stays visible.
bool SessionListMembershipReconciler::isSuppressed(const std::optional<QString> &cloudId) const {
    if (!cloudId || cloudId->isEmpty() || !sources_->cloudSyncOn()) return false;
    if (!loadedUser_ || *loadedUser_ != sources_->currentUid()) return false;
    return absentIds_.count(*cloudId) != 0;
}

// Takes one id out of the hidden set and writes the rest back. False means that the id was not
// hidden or that another user's set is loaded.
QCoro::Task<bool> SessionListMembershipReconciler::unsuppress(QString uid, QString cloudId) {
    auto self = shared_from_this();
    if (loadedUser_ != uid || absentIds_.erase(cloudId) == 0) co_return false;
    auto persisting = persist(uid);
    co_await std::move(persisting);
    co_return true;
}

QCoro::Task<bool> SessionListMembershipReconciler::persist(QString uid) {
    // Without both checks one user's hidden ids could be written under another user's key.
    if (sources_->currentUid() != uid || loadedUser_ != uid) co_return false;
    try {
        PreferencesStore *prefs = sources_->preferences();
        if (!prefs) throw std::runtime_error("preferences unavailable");
        QStringList ids;
        for (const QString &id : absentIds_) ids << id;  // std::set keeps them ascending
        co_return prefs->setStringList(absentIdsKeyFor(uid), ids);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Could not persist cloud-absent Session-list membership state"), e);
    }
    co_return false;
}

// Raising the generation makes a running pass fail its next currency check. Dropping the in-flight
// entry lets the next call start a new pass instead of joining the old one.
void SessionListMembershipReconciler::reset() {
    ++generation_;
    absentIds_.clear();
    loadedUser_.reset();
    inFlight_.reset();
}

// True only while no reset has happened since the pass began, the same user is signed in and that
// user's region is ready.
bool SessionListMembershipReconciler::isCurrent(const QString &uid, quint64 generation) const {
    return generation == generation_ && !uid.isEmpty() && sources_->currentUid() == uid && sources_->regionReadyFor(uid);
}

// Joins the running pass if there is one, whichever user id is given; otherwise starts one and
// shares its task. The task is copied out of the member first, since the member can be cleared
// while this caller waits.
QCoro::Task<bool> SessionListMembershipReconciler::reconcileOnce(QString uid) {
    if (inFlight_) {
        auto pending = inFlight_->result;
        co_return co_await pending.get();
    }
    const quint64 serial = ++nextSerial_;
    inFlight_ = Pass{SharedTask<bool>(trackedReconcile(uid, serial)), serial};
    auto pending = inFlight_->result;
    // A pass that ended at once was not tracked yet when it finished.
    if (pending.isReady() && inFlight_ && inFlight_->serial == serial) inFlight_.reset();
    co_return co_await pending.get();
}

QCoro::Task<bool> SessionListMembershipReconciler::trackedReconcile(QString uid, quint64 serial) {
    auto self = shared_from_this();
    auto pass = reconcile(uid, generation_);
    const bool changed = co_await std::move(pass);
    // The serial guards a newer pass: if pass 1 ends after a reset and pass 2 is already tracked,
    // 1 does not match 2 and the entry stays.
    if (self->inFlight_ && self->inFlight_->serial == serial) self->inFlight_.reset();
    co_return changed;
}

// Returns true only when the hidden set changed. An early exit before the set is replaced leaves
// the previous set in force.
QCoro::Task<bool> SessionListMembershipReconciler::reconcile(QString uid, quint64 generation) {
    auto self = shared_from_this();
    const auto current = [&] { return isCurrent(uid, generation); };
    try {
        if (!current() || !sources_->cloudSyncOn() || sources_->deviceRecording()) co_return false;
        {
            auto loading = load(uid);
            co_await std::move(loading);
        }
        if (!current()) co_return false;
        PreferencesStore *prefs = sources_->preferences();
        if (!current() || !prefs) co_return false;
        // The marker makes this a one-time job per user; once it is stored, later passes end here.
        if (prefs->getBool(completeKeyFor(uid)).value_or(false)) co_return false;

        // The whole list projection, from the server only, page by page.
        std::set<QString> listed;
        std::optional<firebase::DocumentSnapshot> cursor;
        // Ordering by document id gives the cursor a fixed place to resume from. The collected ids
        // count only once the last page is in, because a partial list would make listed sessions
        // look absent.
        while (true) {
            firebase::Firestore *cloud = sources_->cloud();
            if (!cloud) co_return false;
            firebase::Query query =
                cloud->collection("users/" + uid + "/sessionList").orderBy(firebase::FieldPath::documentId()).limit(kPageSize);
            if (cursor) query = query.startAfterDocument(*cursor);
            auto reading = withTimeout(query.get(firebase::Source::Server), kPageTimeout);
            const firebase::QuerySnapshot page = co_await std::move(reading);
            // A cached page may lack entries, so it ends the pass rather than being taken for the
            // server's list.
            if (!current() || page.metadata().fromCache) co_return false;
            for (const firebase::DocumentSnapshot &doc : page.docs()) listed.insert(doc.id());
            // A short page is the last one. If the total is an exact multiple of the page size,
            // one more read returns an empty page and ends here, before the last document is taken
            // as cursor.
            if (page.size() < kPageSize) break;
            cursor = page.docs().back();
        }

        // Starts from the ids already hidden, less those the cloud now lists. Hidden ids without a
        // local row are thus carried over.
        std::set<QString> next;
        for (const QString &id : absentIds_)
            if (!listed.count(id)) next.insert(id);

        const std::vector<LocalRow> rows = sources_->localRows(uid);
        if (!current()) co_return false;
        std::map<QString, bool> decided;  // twins share one answer
        const std::set<QString> keptOnDevice = keptOnDeviceIds(rows);
        // One row kept on this device is enough to show the id, even if it was hidden before.
        for (const QString &id : keptOnDevice) next.erase(id);
        for (const LocalRow &row : rows) {
            if (!current()) co_return false;
            if (row.restoredWithoutDeletionCheck || !row.firestoreId) continue;
            const QString id = row.firestoreId->trimmed();
            // An id that cannot name one session document is never looked up.
            if (!namesOneDocument(id) || listed.count(id) || keptOnDevice.count(id)) continue;
            // Each id is asked for at most once per pass, so two rows with the same cloud id cost
            // one server read.
            auto known = decided.find(id);
            if (known == decided.end()) {
                auto asking = canonicalSessionIsMissing(uid, id, generation);
                const std::optional<bool> missing = co_await std::move(asking);
                // One unanswered lookup ends the whole pass with neither set nor marker written,
                // so no decision rests on a guess.
                if (!missing) co_return false;
                known = decided.emplace(id, *missing).first;
            }
            if (known->second) next.insert(id);
            else next.erase(id);
        }

        // Equal sizes plus every new id found in the old set mean the sets are the same. For old
        // {a, b} and new {a, c} the sizes match, but c is not found, so it counts as changed.
        const bool changed = next.size() != absentIds_.size() ||
                             !std::all_of(next.begin(), next.end(), [this](const QString &id) { return absentIds_.count(id) != 0; });
        if (!current()) co_return false;
        if (changed) absentIds_ = std::move(next);
        if (!current()) co_return false;
        if (changed) {
            auto persisting = persist(uid);
            const bool stored = co_await std::move(persisting);
            if (!current()) co_return false;
            // Without the marker the next load reconciles again.
            if (!stored) co_return changed;
        }

        // Written only after the set itself is stored or was unchanged. In the other order, an
        // interruption could leave the pass marked done with an outdated set.
        const bool marked = prefs->setBool(completeKeyFor(uid), true);
        if (current()) {
            if (marked) {
                logger().i("Completed Session-list membership reconciliation (cloud=" + QString::number(listed.size()) +
                           ", hidden=" + QString::number(absentIds_.size()) + ")");
            }
            co_return changed;
        }
        // The pass went stale while the marker was being written, so the marker is taken back and
        // a later pass can run in full.
        if (marked && !prefs->remove(completeKeyFor(uid)))
            logger().w(QStringLiteral("Could not remove stale Session-list reconciliation completion flag"));
        co_return false;
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Session-list membership reconciliation failed; will retry"), e);
    }
    co_return false;
}

// Gives true for missing, false for present and no value when the server gave no usable answer.
// Timeouts and errors fall in the last group, so a poor connection never hides a session.
QCoro::Task<std::optional<bool>> SessionListMembershipReconciler::canonicalSessionIsMissing(QString uid, QString cloudId,
                                                                                           quint64 generation) {
    auto self = shared_from_this();
    if (!isCurrent(uid, generation)) co_return std::nullopt;
    firebase::Firestore *cloud = sources_->cloud();
    if (!cloud) co_return std::nullopt;
    try {
        auto reading = withTimeout(cloud->doc("users/" + uid + "/sessions/" + cloudId).get(firebase::Source::Server), kDocumentTimeout);
        const firebase::DocumentSnapshot document = co_await std::move(reading);
        // A cached answer cannot prove that a document is missing, so it counts as no answer.
        if (!isCurrent(uid, generation) || document.metadata().fromCache) co_return std::nullopt;
        co_return !document.exists();
    } catch (const TimeoutError &) {
        logger().w("Timed out confirming Session-list membership for " + cloudId + "; keeping current display state");
    } catch (const std::exception &e) {
        logger().w("Could not confirm Session-list membership for " + cloudId + "; keeping current display state", e);
    }
    co_return std::nullopt;
}
