/*
 * Copies the signed-in user's cloud sessions into the local database where they are missing or
 * lack their bodies, once per user and backfill version. run() shares one tracked pass among
 * callers, and runPass() compares counts, then walks the cloud collection page by page and hands
 * each usable document to insertIfMissing(), which writes it in a serialized database step. A pass
 * belongs to one generation and uid, and isCurrent() is asked again after waits and before writes,
 * so a pass that has gone stale stops instead of writing for the wrong user. The object must be
 * owned by a shared_ptr, because its coroutines call shared_from_this().
 */
#include "features/history/session_history_backfill_service.h"

#include "runtime/preferences_store.h"
#include "runtime/logger.h"
#include "features/history/session_record_mapping.h"
#include "core/session/sqlite_json.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <firebase/firestore.h>

#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;
using Status = SessionHistoryBackfillStatus;

// Thrown inside a database step when the pass is no longer current: the step's transaction rolls back.
struct BackfillCancelled : std::runtime_error {
    BackfillCancelled() : std::runtime_error("session history backfill cancelled") {}
};

}  // namespace

SessionHistoryBackfillService::SessionHistoryBackfillService(std::shared_ptr<Sources> sources) : sources_(std::move(sources)) {
    if (!sources_) throw std::invalid_argument("The history backfill needs its sources");
}

// For version N and uid abc the key is session_history_backfill_vN_complete_abc. Raising kVersion
// therefore makes the backfill run again for each user, and one user's completion says nothing
// about another's.
QString SessionHistoryBackfillService::completionKey(const QString &uid) {
    return QStringLiteral("session_history_backfill_v") + QString::number(kVersion) + QStringLiteral("_complete_") + uid;
}

Json SessionHistoryBackfillService::bodyUpdatesForSparseRow(const Json &existing, const Json &prepared) {
    return session_record::sparseRowBodyUpdates(existing, prepared);
}

// Three cases: with nothing tracked a new pass starts; a caller with the same generation and uid
// shares the result of the pass under way; any other caller waits for the outdated pass to end and
// then starts over, so two passes do not overlap.
QCoro::Task<SessionHistoryBackfillResult> SessionHistoryBackfillService::run() {
    const quint64 generation = generation_;
    const QString uid = disposed_ ? QString() : sources_->currentUid();
    if (!tracked_) {
        const quint64 serial = ++nextSerial_;
        tracked_ = Tracked{SharedTask<SessionHistoryBackfillResult>(trackedRun(generation, uid, serial)), generation, uid, serial};
        // A pass that ended at once has already cleared nothing (it was not tracked yet).
        auto result = tracked_->result;
        if (result.isReady() && tracked_ && tracked_->serial == serial) tracked_.reset();
        co_return co_await result.get();
    }
    if (tracked_->generation == generation && tracked_->uid == uid) {
        auto result = tracked_->result;
        co_return co_await result.get();
    }
    auto after = runAfterStaleRun(tracked_->result);
    co_return co_await std::move(after);
}

QCoro::Task<SessionHistoryBackfillResult> SessionHistoryBackfillService::trackedRun(quint64 generation, QString uid, quint64 serial) {
    auto self = shared_from_this();
    auto pass = runPass(generation, uid);
    SessionHistoryBackfillResult result = co_await std::move(pass);
    // The entry must be cleared before the result is delivered, since a caller waiting in
    // runAfterStaleRun() calls run() again and would otherwise find this same stale pass. The
    // serial keeps a finishing pass from clearing an entry that is not its own.
    if (self->tracked_ && self->tracked_->serial == serial) self->tracked_.reset();
    co_return result;
}

QCoro::Task<SessionHistoryBackfillResult> SessionHistoryBackfillService::runAfterStaleRun(SharedTask<SessionHistoryBackfillResult> stale) {
    auto self = shared_from_this();
    try {
        auto waiting = stale.get();
        co_await std::move(waiting);
    } catch (const std::exception &) {
        // the stale pass's own error does not concern the new one
    }
    // run() reads the generation and uid afresh, so the new pass serves whoever is signed in now.
    // When several callers waited, the first starts the pass and the others can join it.
    auto again = self->run();
    co_return co_await std::move(again);
}

// Recording counts as a reason to stop, so a recording that starts midway ends the pass as
// cancelled, whereas one already running at the start is reported as recording.
bool SessionHistoryBackfillService::isCurrent(quint64 generation, const QString &uid) const {
    return !disposed_ && generation == generation_ && !uid.isEmpty() && sources_->currentUid() == uid && sources_->regionReadyFor(uid) &&
           !sources_->deviceRecording();
}

qint64 SessionHistoryBackfillService::localDistinctCloudBackedCount(const QString &uid) {
    SQLite::Database *db = sources_->database();
    if (!db) throw BackfillCancelled();
    // Rows without a transcript are left out so that they keep the local count below the cloud
    // count and get filled. Two rows sharing id A plus a row B with a NULL transcript count as 1;
    // against 2 cloud sessions the pass goes on.
    SQLite::Statement q(*db,
                        "SELECT COUNT(DISTINCT firestore_id) AS count FROM sessions WHERE user_id = ? AND firestore_id IS NOT NULL "
                        "AND firestore_id != '' AND transcript IS NOT NULL");
    q.bind(1, uid.toStdString());
    return q.executeStep() ? q.getColumn(0).getInt64() : 0;
}

QCoro::Task<SessionHistoryBackfillResult> SessionHistoryBackfillService::runPass(quint64 generation, QString uid) {
    auto self = shared_from_this();
    // These tests run from specific to general so that the caller learns the actual reason; the
    // closing isCurrent() covers what remains, such as a changed generation or user.
    if (disposed_) co_return SessionHistoryBackfillResult{Status::disabled};
    if (uid.isEmpty()) co_return SessionHistoryBackfillResult{Status::cancelled};
    if (!sources_->regionReadyFor(uid)) co_return SessionHistoryBackfillResult{Status::regionNotReady};
    if (sources_->deviceRecording()) co_return SessionHistoryBackfillResult{Status::recording};
    if (!isCurrent(generation, uid)) co_return SessionHistoryBackfillResult{Status::cancelled};
    const QString marker = completionKey(uid);
    try {
        PreferencesStore *prefs = sources_->preferences();
        if (!prefs) co_return SessionHistoryBackfillResult{Status::failed};
        if (prefs->getBool(marker).value_or(false)) co_return SessionHistoryBackfillResult{Status::alreadyCompleted};

        const qint64 local = localDistinctCloudBackedCount(uid);
        auto counting = sources_->cloudSessionCount(uid);
        const std::optional<qint64> cloudCount = co_await std::move(counting);
        if (!cloudCount) co_return SessionHistoryBackfillResult{Status::failed};
        // No marker is stored here, so the next run compares the counts again.
        if (*cloudCount <= local) co_return SessionHistoryBackfillResult{Status::countSatisfied};
        if (!isCurrent(generation, uid)) co_return SessionHistoryBackfillResult{Status::cancelled};

        std::optional<firebase::DocumentSnapshot> cursor;
        int pages = 0;
        int added = 0;
        while (true) {
            firebase::Firestore *cloud = sources_->cloud();
            if (!cloud) co_return SessionHistoryBackfillResult{Status::cancelled};
            // A fixed order by document id gives the cursor a stable place to continue from, so
            // pages neither overlap nor leave gaps between them.
            firebase::Query query =
                cloud->collection("users/" + uid + "/sessions").orderBy(firebase::FieldPath::documentId()).limit(kPageSize);
            if (cursor) query = query.startAfterDocument(*cursor);
            // A session removed locally after this moment is not brought back from this page.
            const quint64 fetchedAt = sources_->removalMark();
            auto fetching = query.get(firebase::Source::Server);
            const firebase::QuerySnapshot page = co_await std::move(fetching);
            if (!isCurrent(generation, uid)) co_return SessionHistoryBackfillResult{Status::cancelled};
            // A cached page may hold only part of the collection. Taken at face value, a short one
            // would look like the end and set the completion marker too early.
            if (page.metadata().fromCache) co_return SessionHistoryBackfillResult{Status::cacheSourcedPage};

            for (const firebase::DocumentSnapshot &doc : page.docs()) {
                const std::optional<firebase::Map> data = doc.data();
                if (!data) continue;
                if (!session_record::isDatedCloudDocument(*data)) continue;
                std::optional<Json> mapped = sources_->mapDocument(doc, uid);
                if (!mapped || session_record::recordOf(*mapped).cloudSyncEnabled == false) continue;
                const bool mayUpload = session_record::cloudDocumentAllowsUpload(*data);
                auto inserting = insertIfMissing(uid, doc.id(), mayUpload, std::move(*mapped), generation, fetchedAt);
                // Counts both new rows and existing rows that had bodies filled in; documents that
                // changed nothing are left out.
                if (co_await std::move(inserting)) ++added;
            }
            ++pages;
            // A page below the limit is the last one. If the total is an exact multiple of
            // kPageSize, one more empty page is fetched and ends the loop here.
            if (page.size() < kPageSize) {
                const bool stored = prefs->setBool(marker, true);
                // The marker is taken back if the pass is stale by now, so a cancelled pass does
                // not count as complete.
                if (!isCurrent(generation, uid)) {
                    prefs->remove(marker);
                    co_return SessionHistoryBackfillResult{Status::cancelled};
                }
                if (!stored) co_return SessionHistoryBackfillResult{Status::failed};
                logger().i("Session history backfill v" + QString::number(kVersion) + " completed: " + QString::number(added) +
                           " missing Sessions added across " + QString::number(pages) + " pages");
                co_return SessionHistoryBackfillResult{Status::completed};
            }
            // Only a full page gets this far, so there is a last document to continue after.
            cursor = page.docs().back();
            auto pausing = sources_->pagePause();
            co_await std::move(pausing);
            if (!isCurrent(generation, uid)) co_return SessionHistoryBackfillResult{Status::cancelled};
        }
    } catch (const BackfillCancelled &) {
        // This handler has to come before the one for std::exception, from which BackfillCancelled
        // also derives; otherwise a cancelled pass would be logged and reported as failed.
        co_return SessionHistoryBackfillResult{Status::cancelled};
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Session history backfill v2 stopped before completion"), e);
        co_return SessionHistoryBackfillResult{Status::failed};
    }
}

QCoro::Task<bool> SessionHistoryBackfillService::insertIfMissing(QString uid, QString cloudId, bool mayUpload, Json session,
                                                                quint64 generation, quint64 fetchedAt) {
    auto self = shared_from_this();
    Json prepared = session_record::prepareSessionSqliteRow(session, cloudId, sources_->hasSuggestedTopicColumn(), uid);
    auto step = [self, uid, cloudId, mayUpload, generation, fetchedAt, prepared = std::move(prepared)]() mutable -> bool {
        const auto check = [&] {
            if (!self->isCurrent(generation, uid)) throw BackfillCancelled();
        };
        // The step may run well after it was queued, so the user, region and recording state are
        // tested again here and before each write and the commit. Throwing leaves the transaction
        // uncommitted, and its destructor rolls it back.
        check();
        // The page is older than a deletion of this session (in flight or done since the fetch).
        if (self->sources_->removedSince(cloudId, fetchedAt)) return false;
        SQLite::Database *db = self->sources_->database();
        if (!db) throw BackfillCancelled();
        SQLite::Transaction transaction(*db);
        std::string columns = "id";
        for (const char *column : session_record::bodyColumns()) columns += std::string(", ") + column;
        SQLite::Statement read(*db, "SELECT " + columns + " FROM sessions WHERE user_id = ? AND firestore_id = ? LIMIT 1");
        read.bind(1, uid.toStdString());
        read.bind(2, cloudId.toStdString());
        const bool exists = read.executeStep();
        // The row is copied while the statement still stands on it; the reset below then ends the
        // read before the same table is written.
        const Json existing = exists ? sqlite_json::rowToJson(read) : Json::object();
        read.reset();
        check();
        bool changed = false;
        if (!exists) {
            // Applied before the column list is built, so that whatever it sets in prepared is
            // part of the INSERT. Rows that already exist keep their own upload setting.
            session_record::setUploadAllowance(prepared, mayUpload);
            std::string names, marks;
            for (auto it = prepared.begin(); it != prepared.end(); ++it) {
                names += (names.empty() ? "" : ", ") + it.key();
                marks += marks.empty() ? "?" : ", ?";
            }
            SQLite::Statement insert(*db, "INSERT INTO sessions (" + names + ") VALUES (" + marks + ")");
            int index = 1;
            // Names, placeholders and values all come from walking prepared in the same order,
            // which is what matches each value to its column. Two keys a and b give "a, b" and "?,
            // ?", bound at 1 and 2.
            for (auto it = prepared.begin(); it != prepared.end(); ++it) sqlite_json::bindValue(insert, index++, it.value());
            check();
            insert.exec();
            changed = true;
        } else {
            const Json updates = bodyUpdatesForSparseRow(existing, prepared);
            // The row already has its bodies. Leaving without a commit is harmless because nothing
            // was written.
            if (updates.empty()) return false;
            std::string sets;
            for (auto it = updates.begin(); it != updates.end(); ++it) sets += (sets.empty() ? "" : ", ") + it.key() + " = ?";
            SQLite::Statement update(*db, "UPDATE sessions SET " + sets + " WHERE id = ?");
            int index = 1;
            for (auto it = updates.begin(); it != updates.end(); ++it) sqlite_json::bindValue(update, index++, it.value());
            // After the loop, index is the next free placeholder: with two updated columns they
            // take 1 and 2, and the id takes 3. The id is there because the SELECT asked for it
            // along with the body columns.
            update.bind(index, static_cast<int64_t>(session_record::localIdOf(existing).value()));
            check();
            changed = update.exec() == 1;
        }
        check();
        transaction.commit();
        return changed;
    };
    auto running = sources_->serialize(std::move(step));
    co_return co_await std::move(running);
}
