// SessionHistoryController: export reads with their cloud pulls, attached audio and the owner rows
// of cloud sessions that receive attachments.
#include "features/history/session_history_controller.h"
#include "features/history/session_history_sql.h"

#include "core/files/path_service.h"
#include "features/history/session_list_data.h"
#include "features/history/session_list_projection_mapper.h"
#include "runtime/logger.h"
#include "core/session/session_helpers.h"
#include "features/history/session_record_mapping.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <SQLiteCpp/SQLiteCpp.h>

#include <firebase/firestore.h>

namespace {

using Json = nlohmann::ordered_json;
using session_helpers::field;
using session_helpers::textOf;
using session_history_sql::bindValue;
using session_history_sql::rowToJson;

std::string s(const QString &text) { return text.toStdString(); }
// Blank ids are refused, and so are ids with a slash: a slash separates the parts of a Firestore
// path, so "a/b" could not name a single document.
bool usableCloudId(const QString &id) { return !id.trimmed().isEmpty() && !id.contains(u'/'); }

// A free name in `folder` for a copy of `source`.
QString copyTarget(const QString &folder, const QString &source) {
    // If "talk.mp3" is taken the loop tries "talk_1.mp3", then "talk_2.mp3". The number goes
    // before the last dot only, so "a.b.mp3" becomes "a.b_1.mp3", and a name without a suffix,
    // such as "memo", becomes "memo_1" with no trailing dot.
    const QFileInfo info(source);
    QString name = info.fileName();
    for (int n = 1; QFileInfo::exists(QDir(folder).filePath(name)); ++n) {
        name = info.completeBaseName() + "_" + QString::number(n) + (info.suffix().isEmpty() ? QString() : "." + info.suffix());
    }
    return QDir(folder).filePath(name);
}

}  // namespace

// Gives one JSON row per highlight of the signed-in user. The raw columns stay, and sessionDate,
// sessionId and sessionTitle are added from the joined session. The LEFT JOIN keeps a highlight
// whose session row is gone; its joined columns are then null and the fallbacks below fill in.
QCoro::Task<std::vector<SessionMap>> SessionHistoryController::getAllHighlightsForExport() {
    QPointer self(this);
    co_await waitForDatabaseReady();
    // The controller can be destroyed while the coroutine waits, so self is checked before any
    // member is touched. The account is read only after the wait, so the rows belong to whoever is
    // signed in by then.
    if (!self) co_return {};
    const QString uid = currentUid();
    if (uid.isEmpty()) co_return {};
    SQLite::Statement q(database(),
                        "SELECT h.*, s.title as session_title, s.date as session_date, s.firestore_id as session_firestore_id "
                        "FROM highlights h LEFT JOIN sessions s ON h.session_id = s.id WHERE h.user_id = ? "
                        "ORDER BY s.date DESC, h.time_index ASC");
    q.bind(1, s(uid));
    std::vector<SessionMap> highlights;
    while (q.executeStep()) {
        Json row = rowToJson(q);
        // A null date and a date that does not parse both end as nullopt, and the next line then
        // uses the present time. sessionDate is therefore filled in for every row.
        const auto date = field(row, "session_date").is_null() ? std::nullopt : session_helpers::parseSessionDate(row["session_date"]);
        row["sessionDate"] = s((date ? *date : QDateTime::currentDateTime()).toString(Qt::ISODateWithMs));
        // This reference points into row. Adding a key to an ordered_json can move its elements,
        // so the reference is taken after sessionDate is added and is not used again once
        // sessionId has been stored.
        const Json &cloud = field(row, "session_firestore_id");
        // The cloud id wins. Without one the local id is written as text, so session_id 42 gives
        // "42", and with neither the value is null.
        row["sessionId"] = cloud.is_null() ? (field(row, "session_id").is_null() ? Json(nullptr) : Json(s(textOf(row["session_id"]))))
                                           : cloud;
        // The placeholder covers both a missing session and a session whose title is null.
        row["sessionTitle"] = field(row, "session_title").is_null() ? Json("Unknown Session") : row["session_title"];
        highlights.push_back(std::move(row));
    }
    co_return highlights;
}

// Brings the user's cloud sessions into the local table so that a later export read finds them.
// Each precondition that fails is logged and ends the call normally. Errors from the query or the
// merge are caught and logged too, so the caller can't tell a skipped or failed pull from a
// complete one.
QCoro::Task<void> SessionHistoryController::syncAllCloudSessionsForExport() {
    QPointer self(this);
    auto checking = cloudSyncOnForExport(QStringLiteral("Cloud sync disabled, skipping cloud session sync for export"));
    // False also covers a controller destroyed during the wait, which is why currentUid() can be
    // called next without another check of self.
    if (!co_await std::move(checking)) co_return;
    const QString uid = currentUid();
    if (uid.isEmpty()) {
        logger().w(QStringLiteral("No user logged in, cannot sync cloud sessions for export"));
        co_return;
    }
    if (!options_.cloud.account->regionalDatabaseReadyFor(uid)) {
        logger().i(QStringLiteral("Regional Firestore not ready, skipping full cloud session sync"));
        co_return;
    }
    co_await waitForDatabaseReady();
    if (!self) co_return;
    try {
        firebase::Firestore *cloud = options_.cloud.account->regionalDatabase();
        // The throw lands in the handler below, so a missing database is logged like a failed
        // query.
        if (!cloud) throw std::runtime_error("No cloud database");
        logger().i(QStringLiteral("Fetching all cloud sessions for export..."));
        // Firestore leaves documents without the ordering field out of the result, so a session
        // with no startTime is not pulled here.
        auto reading = cloud->collection("users/" + uid + "/sessions").orderBy(QStringLiteral("startTime"), true).get();
        const firebase::QuerySnapshot snapshot = co_await std::move(reading);
        if (!self) co_return;
        logger().i("Found " + QString::number(snapshot.size()) + " cloud sessions for export");
        auto merging = mergeCloudSessionsForExport(uid, snapshot);
        // False means the controller is gone or the account changed in the middle of the merge.
        // The completion message is skipped because the remaining documents were not handled.
        if (!co_await std::move(merging)) co_return;
        logger().i(QStringLiteral("Cloud session sync for export complete"));
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error syncing cloud sessions for export"), e);
    }
}

// Does the same pull for one topic only. The topic is matched by a single text key, and with no
// usable key the call ends before the sync preference is even loaded.
QCoro::Task<void> SessionHistoryController::syncCloudSessionsByTopicForExport(std::optional<QString> topicCloudId,
                                                                            std::optional<qint64> localTopicId) {
    QPointer self(this);
    QString key;
    // A cloud id that is not blank is preferred and used as given, without trimming. Otherwise the
    // local id gets a prefix, so local topic 7 is looked up as "local_7".
    if (topicCloudId && !topicCloudId->trimmed().isEmpty()) key = *topicCloudId;
    else if (localTopicId) key = "local_" + QString::number(*localTopicId);
    if (key.isEmpty()) {
        logger().i(QStringLiteral("No topic identifier available, skipping scoped cloud sync"));
        co_return;
    }
    auto checking = cloudSyncOnForExport(QStringLiteral("Cloud sync disabled, skipping scoped cloud session sync"));
    // As in the full pull, false includes the case where the controller is gone.
    if (!co_await std::move(checking)) co_return;
    const QString uid = currentUid();
    if (uid.isEmpty()) {
        logger().w(QStringLiteral("No user logged in, cannot sync cloud sessions for export"));
        co_return;
    }
    co_await waitForDatabaseReady();
    if (!self) co_return;
    try {
        firebase::Firestore *cloud = options_.cloud.account->regionalDatabase();
        if (!cloud) throw std::runtime_error("No cloud database");
        logger().i("Fetching cloud sessions for topic " + key + " for export...");
        auto reading = cloud->collection("users/" + uid + "/sessions")
                           .where(QStringLiteral("topicId"), firebase::Query::Op::Equal, firebase::Value(key))
                           .orderBy(QStringLiteral("startTime"), true)
                           .get();
        const firebase::QuerySnapshot snapshot = co_await std::move(reading);
        if (!self) co_return;
        logger().i("Found " + QString::number(snapshot.size()) + " cloud sessions for topic export");
        auto merging = mergeCloudSessionsForExport(uid, snapshot);
        if (!co_await std::move(merging)) co_return;
        logger().i(QStringLiteral("Scoped cloud session sync for topic export complete"));
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error syncing cloud sessions for topic export"), e);
    }
}

// Answers whether cloud sync is registered and enabled, after giving the stored preference a
// chance to load. The caller supplies the message logged when it is off.
QCoro::Task<bool> SessionHistoryController::cloudSyncOnForExport(QString disabledLog) {
    QPointer self(this);
    auto loading = options_.cloud.cloudSync->loadCloudSyncPreference();
    try {
        co_await std::move(loading);
    } catch (const std::exception &e) {
        // A failed load does not decide the answer. The state that cloudSync holds at this point
        // is still tested below.
        logger().w(QStringLiteral("Cloud sync preference unavailable for export"), e);
    }
    if (!self) co_return false;
    if (!(options_.cloud.cloudSync->isRegistered() && options_.cloud.cloudSync->isEnabled())) {
        logger().i(disabledLog);
        co_return false;
    }
    co_return true;
}

// Merges the documents one after another, each awaited before the next starts. The snapshot is
// taken by value so that the coroutine owns the documents across those waits. An exception ends
// the loop and reaches the caller's handler, so later documents are not tried.
QCoro::Task<bool> SessionHistoryController::mergeCloudSessionsForExport(QString uid, firebase::QuerySnapshot snapshot) {
    QPointer self(this);
    for (const firebase::DocumentSnapshot &doc : snapshot.docs()) {
        session_list_projection::SessionDocumentContext context;
        context.uid = uid;
        context.topics = localTopicIds(QStringLiteral("loadSessions"));
        const auto mapped = session_list_projection::mapFirestoreSessionDocument(doc.data(), doc.id(), context);
        // Skips a document the mapper gives no session for, and one whose record says
        // cloudSyncEnabled is false. A skipped document does not make the result false.
        if (!mapped || session_record::recordOf(*mapped).cloudSyncEnabled == false) continue;
        auto merging = mergeAndUpsertCloudSessionWithLocalRow(*mapped, uid, std::nullopt);
        co_await std::move(merging);
        // Each merge can suspend, so the account is compared again after each one. Without this,
        // documents fetched for one user would go on being merged after another had signed in.
        if (!self || currentUid() != uid) co_return false;
    }
    co_return true;
}

// Copies an audio file into the app's storage and records its path, first in the session's row and
// then in the list. The result is the new path, or nullopt when nobody is signed in, the user has
// no such session, or a recording already exists. Storage, copy and database failures are thrown.
QCoro::Task<std::optional<QString>> SessionHistoryController::attachAudioForSession(qint64 localId, QString sourcePath) {
    QPointer self(this);
    // The check for a recording, the copy and the update belong together, so they run as one turn
    // under localId. If two attachments for one session overlapped, both could find no recording
    // and the later update would replace the earlier path.
    auto turn = audioTurns_->run(localId, [self, localId, sourcePath]() -> QCoro::Task<std::optional<QString>> {
        if (!self) co_return std::nullopt;
        const QString uid = self->currentUid();
        if (uid.isEmpty()) co_return std::nullopt;
        SQLite::Statement q(self->database(), "SELECT audio_file_path FROM sessions WHERE id = ? AND user_id = ?");
        q.bind(1, static_cast<int64_t>(localId));
        q.bind(2, s(uid));
        if (!q.executeStep()) {
            logger().w("Session not found: " + QString::number(localId));
            co_return std::nullopt;
        }
        // A stored path whose file no longer exists counts as no recording, so new audio can be
        // attached in its place.
        const QString existing = q.getColumn(0).isNull() ? QString() : QString::fromStdString(q.getColumn(0).getString());
        // An existing recording is never replaced.
        if (!existing.isEmpty() && QFileInfo(existing).isFile()) co_return std::nullopt;
        const auto folder = PathService::instance().getAudioStoragePath();
        if (!folder) throw std::logic_error("No audio storage location");
        QDir().mkpath(*folder);
        const QString target = copyTarget(*folder, sourcePath);
        // QFile::copy does not overwrite. If the chosen name is taken between the search and this
        // call, the copy fails and the other file is left as it was.
        if (!QFile::copy(sourcePath, target)) throw std::runtime_error("The audio file could not be copied");
        try {
            SQLite::Statement u(self->database(), "UPDATE sessions SET audio_file_path = ? WHERE id = ? AND user_id = ?");
            u.bind(1, s(target));
            u.bind(2, static_cast<int64_t>(localId));
            u.bind(3, s(uid));
            u.exec();
        } catch (...) {
            // The row does not point at the copy, so the copy is removed before the error goes on.
            // This covers the update only: once the path is stored, a later failure must not
            // delete the file.
            deleteSessionAudio(target);
            throw;
        }
        {
            auto pending_ = self->mutateSessions(
                [localId, target](SessionList &list, AccountGuard::Ticket) -> QCoro::Task<void> {
                    for (SessionListRow &entry : list) {
                        if (!session_record::hasLocalId(entry, localId)) continue;
                        // A list row is a projection of the full session, so it is turned into
                        // JSON, changed and projected again. If the list has no row with this id,
                        // nothing changes here and the database still holds the path.
                        SessionMap copy = entry.toJson();
                        copy["audio_file_path"] = s(target);
                        entry = session_list_data::projectToListSession(copy);
                        break;
                    }
                    co_return;
                },
                QStringLiteral("attachAudioForSession"));
            co_await std::move(pending_);
        }
        // The file and the row are already stored, so the path is returned even when the
        // controller is gone; only the signal and the log are skipped.
        if (!self) co_return target;
        emit self->sessionsChanged();
        logger().i("Attached audio to session: " + QString::number(localId));
        co_return target;
    });
    co_return co_await std::move(turn);
}

// Finds the user's local row for a cloud session or creates one from the cloud data. The flag in
// the result is false for a row that was there and true for a new one; nullopt means the request
// was refused or is out of date.
QCoro::Task<std::optional<SessionHistoryController::OwnedSessionRow>>
SessionHistoryController::ensureOwnedSessionForAttachment(std::function<bool()> fenced, QString cloudId,
                                                          std::function<bool()> onlineCurrent, QString uid, firebase::Map data) {
    QPointer self(this);
    // Lookup and insert share one serialized job, so another job in that queue cannot add the same
    // cloud session between them.
    auto job = serializeSessionDatabaseMutation([self, fenced, cloudId, onlineCurrent, uid, data]() -> QCoro::Task<std::optional<OwnedSessionRow>> {
        if (!self) co_return std::nullopt;
        // Gathers everything that can make the request stale: connection, account, regional
        // database and fence. It is asked again after the lookup and just before the insert is
        // built.
        const auto current = [&] {
            return onlineCurrent() && self->currentUid() == uid && self->options_.cloud.account->regionalDatabaseReadyFor(uid) && !fenced();
        };
        if (!current() || !usableCloudId(cloudId)) co_return std::nullopt;
        // A missing or null userId is accepted. Only a document that names a different owner is
        // refused.
        if (const firebase::Value *owner = data.find(u"userId"); owner && owner->type() != firebase::ValueType::Null && owner->toString() != uid) {
            co_return std::nullopt;
        }
        SQLite::Database &db = self->database();
        // SQLiteCpp rolls a transaction back on destruction unless it was committed, so each early
        // return or exception below leaves the table unchanged.
        SQLite::Transaction transaction(db);
        SQLite::Statement q(db, "SELECT id FROM sessions WHERE user_id = ? AND firestore_id = ? LIMIT 1");
        q.bind(1, s(uid));
        q.bind(2, s(cloudId));
        const bool found = q.executeStep();
        if (!current()) co_return std::nullopt;
        if (found) co_return OwnedSessionRow{false, q.getColumn(0).getInt64()};
        const Json map = session_list_projection::mapSessionListProjection(data, cloudId, uid);
        Json row = session_record::prepareSessionSqliteRow(map, cloudId, self->hasSuggestedTopicColumn_, uid);
        if (!current()) co_return std::nullopt;
        const firebase::Value *sync = data.find(u"cloudSyncEnabled");
        // Only a Boolean false forbids the upload and gives 0. A missing field, a null or a value
        // of another type gives 1.
        row["cloud_upload_allowed"] = sync && sync->type() == firebase::ValueType::Boolean && !sync->toBool() ? 0 : 1;
        std::string columns, marks;
        // This loop and the binding loop walk the same unchanged row, which keeps each value under
        // its own column. Three keys a, b and c give "a, b, c" and "?, ?, ?".
        for (auto it = row.begin(); it != row.end(); ++it) {
            columns += (columns.empty() ? "" : ", ") + it.key();
            marks += marks.empty() ? "?" : ", ?";
        }
        SQLite::Statement insert(db, "INSERT INTO sessions (" + columns + ") VALUES (" + marks + ")");
        int index = 1;
        for (auto it = row.begin(); it != row.end(); ++it) bindValue(insert, index++, it.value());
        insert.exec();
        // The id is that of the latest insert on this connection, so it is read right after the
        // insert.
        const qint64 id = db.getLastInsertRowid();
        transaction.commit();
        co_return OwnedSessionRow{true, id};
    });
    co_return co_await std::move(job);
}

// Deletes a local session only if its id, owner and cloud id all still match, so a row since
// linked to a different cloud session is left alone. A mismatch, a changed account or a lost
// connection ends the call quietly.
QCoro::Task<void> SessionHistoryController::removePreparedSessionForAttachment(qint64 localId, QString cloudId,
                                                                              std::function<bool()> onlineCurrent, QString uid) {
    if (!onlineCurrent() || currentUid() != uid) co_return;
    SQLite::Statement q(database(), "SELECT id FROM sessions WHERE id = ? AND user_id = ? AND firestore_id = ?");
    q.bind(1, static_cast<int64_t>(localId));
    q.bind(2, s(uid));
    q.bind(3, s(cloudId));
    if (!q.executeStep()) co_return;
    if (!onlineCurrent()) co_return;
    auto deleting = deleteLocalSessionAndArtifacts(localId, uid);
    co_await std::move(deleting);
}
