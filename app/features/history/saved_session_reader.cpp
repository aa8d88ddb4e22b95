// The reads of one saved session: the row, its identity, notes, chat inputs and topic state, and
// the row merged with its cloud document or a shared copy.
#include "features/history/saved_session_reader.h"

#include "features/history/session_history_neighbours.h"
#include "features/history/session_history_sql.h"
#include "features/history/session_list_projection_mapper.h"
#include "features/history/session_record_mapping.h"
#include "features/history/shared_session_mapping.h"

#include "core/session/session_helpers.h"
#include "core/transcript/stored_transcript_segments.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <firebase/firestore.h>

#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;
using Session = SavedSessionReader::Session;
using session_helpers::field;
using session_helpers::textOf;
using session_record::hasCloudId;
using session_history_sql::bindValue;
using session_history_sql::rowToJson;

// QString hands its text over as UTF-8, the encoding in which the statements below bind their text
// values.
std::string s(const QString &text) { return text.toStdString(); }

// Keeps SQL NULL apart from empty text: NULL becomes none, while '' becomes an empty QString.
// LocalSessionNotes and LocalSessionIdentity pass that difference on to their callers.
std::optional<QString> optionalText(const SQLite::Column &c) {
    if (c.isNull()) return std::nullopt;
    return QString::fromStdString(c.getString());
}

// The body columns a sparse row (one whose transcript is NULL) takes from its cloud copy when they
// are empty locally.
const std::vector<const char *> &sparseBodyColumns() {
    // hydrateSparseRow puts these names straight into the text of its UPDATE, so they must stay
    // fixed column names and never come from data. Because transcript is one of them, a row that
    // receives a cloud transcript stops being sparse and is not filled again.
    static const std::vector<const char *> columns{"transcript",          "transcript_segments", "speaker_map",
                                                   "conversations",       "recap",               "meeting_minutes",
                                                   "session_notes",       "cleaned_transcript",  "cleaned_transcript_segments",
                                                   "calendar_context_json", "user_todos"};
    return columns;
}

}  // namespace

SavedSessionReader::SavedSessionReader(std::shared_ptr<Store> store, SessionHistoryCloudAccess cloud,
                                       std::shared_ptr<SessionHistoryNeighbours> neighbours, QObject *parent)
    : QObject(parent), store_(std::move(store)), cloud_(std::move(cloud)), neighbours_(std::move(neighbours)) {
    // The methods use these four without checking them again, so a missing one has to fail here.
    // The regional database is different: it may be null later, and getFullSessionData tests for
    // that.
    if (!store_ || !cloud_.account || !cloud_.keptBackEdits || !neighbours_)
        throw std::invalid_argument("The saved session reader needs its store, account, kept-back edits and neighbours");
}

// Reads a row id out of a loosely typed value. The four integer types are taken as they are, and
// text counts only with allowText. The text "42" is therefore 42 for resolveLocalSessionIdentity,
// but no id for getLocalSessionNotes or getFullSessionData, which pass false. A double such as
// 42.0 gives none in either case.
std::optional<qint64> SavedSessionReader::localIdIn(const QVariant &value, bool allowText) {
    if (!value.isValid() || value.isNull()) return std::nullopt;
    const int type = value.typeId();
    if (type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::UInt || type == QMetaType::ULongLong) {
        return value.toLongLong();
    }
    if (allowText && type == QMetaType::QString) {
        bool ok = false;
        // The whole trimmed text must be a number: " 42 " gives 42, while "12ab" and empty text
        // leave ok false and fall through to none.
        const qint64 id = value.toString().trimmed().toLongLong(&ok);
        if (ok) return id;
    }
    return std::nullopt;
}

// Rebuilds a transcript that is stored but blank from the row's saved turns, and stores the
// result. The caller gets the repaired row, the unchanged row when there is nothing to repair or
// the repair fails, or none only when the row has disappeared in the meantime. Callers must
// therefore treat none as "not found".
std::optional<Session> SavedSessionReader::repairBlankTranscript(Session row, qint64 localId, const QString &uid) {
    const SessionRecord record = session_record::recordOf(row);
    // A NULL transcript is left alone on purpose: NULL is what marks a row as sparse for
    // hydrateSparseRow, whereas blank text is a damaged value that the segments can restore.
    // Without segments there is nothing to rebuild from.
    if (!record.transcriptText || !record.transcriptText->trimmed().isEmpty() || !record.transcriptSegmentsText) return row;
    const std::string transcript = s(*record.transcriptText);
    try {
        const auto rebuilt = transcriptFromSavedTurns(Json(transcript), *record.transcriptSegmentsText);
        if (!rebuilt) return row;
        // The old transcript is part of the condition, so the repair lands only if the column
        // still holds the blank text that was read. If another write has stored "Hello" since
        // then, no row matches and that text survives.
        SQLite::Statement q(store_->database(), "UPDATE sessions SET transcript = ? WHERE id = ? AND user_id = ? AND transcript = ?");
        q.bind(1, s(*rebuilt));
        q.bind(2, static_cast<int64_t>(localId));
        q.bind(3, s(uid));
        q.bind(4, transcript);
        // exec returns the number of changed rows. One means the repair was stored, so the copy in
        // memory is brought in line with it instead of being read again.
        if (q.exec() == 1) {
            row["transcript"] = s(*rebuilt);
            return row;
        }
        // No row matched, so the row was changed or removed after it was read. Reading it again
        // returns the newer content in place of the stale copy.
        SQLite::Statement again(store_->database(), "SELECT * FROM sessions WHERE id = ? AND user_id = ? LIMIT 1");
        again.bind(1, static_cast<int64_t>(localId));
        again.bind(2, s(uid));
        if (!again.executeStep()) return std::nullopt;
        return rowToJson(again);
    } catch (const std::exception &e) {
        // A failed repair does not fail the read: the row goes back with its blank transcript, and
        // the next read can try again.
        logger().w("Saved transcript repair failed (" + LogError::typeNameOf(e) + ")");
        return row;
    }
}

// Returns the row under its raw column names, not passed through mapLocalSession. Being signed out
// and finding no row are both exceptions, which reach the caller when it awaits the task.
QCoro::Task<Session> SavedSessionReader::getSession(qint64 localId) {
    const QString uid = cloud_.account->currentUid();
    if (uid.isEmpty()) throw std::runtime_error("No user logged in");
    // Matching on user_id as well as id makes a row of another account read as "Session not
    // found".
    SQLite::Statement q(store_->database(), "SELECT * FROM sessions WHERE id = ? AND user_id = ?");
    q.bind(1, static_cast<int64_t>(localId));
    q.bind(2, s(uid));
    if (!q.executeStep()) throw std::runtime_error("Session not found");
    auto repaired = repairBlankTranscript(rowToJson(q), localId, uid);
    if (!repaired) throw std::runtime_error("Session not found");
    // These three columns are kept from the caller. Erasing a key that the object lacks does
    // nothing, so a row without one of them is fine.
    repaired->erase("cloud_upload_allowed");
    repaired->erase("restored_without_deletion_check");
    repaired->erase("has_notes");
    co_return *repaired;
}

// False does not prove that the row is absent: it is also the answer when nobody is signed in and
// when the database read fails. Code that would create or delete something on false has to allow
// for that.
QCoro::Task<bool> SavedSessionReader::sessionExistsLocally(qint64 localId) {
    const QString uid = cloud_.account->currentUid();
    if (uid.isEmpty()) {
        logger().w(QStringLiteral("No user logged in when checking session existence"));
        co_return false;
    }
    try {
        SQLite::Statement q(store_->database(), "SELECT 1 FROM sessions WHERE id = ? AND user_id = ? LIMIT 1");
        q.bind(1, static_cast<int64_t>(localId));
        q.bind(2, s(uid));
        co_return q.executeStep();
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error checking session existence: ") + e.what());
        co_return false;
    }
}

// Finds the row's id and cloud id from whichever of the two the caller has. The cloud id is tried
// first, and the local id serves when the cloud id is blank or matches no row. Signed out, not
// found and a database error all give none.
QCoro::Task<std::optional<SavedSessionReader::LocalSessionIdentity>>
SavedSessionReader::resolveLocalSessionIdentity(QVariant localId, std::optional<QString> cloudId) {
    const QString uid = cloud_.account->currentUid();
    if (uid.isEmpty()) co_return std::nullopt;
    try {
        // The key is generic so that one lambda can bind either text or an integer. `where` is
        // pasted into the SQL and must remain a literal with one placeholder, because the user id
        // is bound as the second.
        const auto read = [&](const char *where, const auto &key) -> std::optional<LocalSessionIdentity> {
            SQLite::Statement q(store_->database(), std::string("SELECT id, firestore_id FROM sessions WHERE ") + where + " AND user_id = ? LIMIT 1");
            q.bind(1, key);
            q.bind(2, s(uid));
            if (!q.executeStep()) return std::nullopt;
            return LocalSessionIdentity{optionalText(q.getColumn(1)), q.getColumn(0).getInt64()};
        };
        if (cloudId && !cloudId->trimmed().isEmpty()) {
            if (auto found = read("firestore_id = ?", s(*cloudId))) co_return found;
        }
        // Text is allowed here, so a local id that arrives as "17" still finds row 17.
        if (const auto id = localIdIn(localId, true)) co_return read("id = ?", static_cast<int64_t>(*id));
        co_return std::nullopt;
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Unable to resolve local Session identity for speaker-map persistence"), e);
        co_return std::nullopt;
    }
}

// Gives the row in its mapped form, without the blank transcript repair that getSession does. A
// missing row is none, but a database error is logged and thrown on, so the caller can tell the
// two apart.
QCoro::Task<std::optional<Session>> SavedSessionReader::getSessionByFirestoreId(QString cloudId) {
    const QString uid = cloud_.account->currentUid();
    if (uid.isEmpty()) {
        logger().w("Attempted to fetch session " + cloudId + " without an authenticated user");
        co_return std::nullopt;
    }
    try {
        SQLite::Statement q(store_->database(), "SELECT * FROM sessions WHERE firestore_id = ? AND user_id = ? LIMIT 1");
        q.bind(1, s(cloudId));
        q.bind(2, s(uid));
        if (!q.executeStep()) co_return std::nullopt;
        co_return session_record::mapLocalSession(rowToJson(q));
    } catch (const std::exception &e) {
        logger().e("Error fetching session by Firestore id " + cloudId, e);
        throw;
    }
}

// Reads just the two columns under their raw names, which spares loading the transcript. Like
// getSession, it throws when signed out or when the row is not found.
QCoro::Task<Session> SavedSessionReader::getSessionChatInputs(qint64 localId) {
    const QString uid = cloud_.account->currentUid();
    if (uid.isEmpty()) throw std::runtime_error("No user logged in");
    SQLite::Statement q(store_->database(), "SELECT conversations, date FROM sessions WHERE id = ? AND user_id = ?");
    q.bind(1, static_cast<int64_t>(localId));
    q.bind(2, s(uid));
    if (!q.executeStep()) throw std::runtime_error("Session not found");
    co_return rowToJson(q);
}

// The result has three states: none when no row was found or the read failed, a value with null
// notes when the row's column is NULL, and a value with text otherwise.
QCoro::Task<std::optional<SavedSessionReader::LocalSessionNotes>>
SavedSessionReader::getLocalSessionNotes(std::optional<QVariant> localId, std::optional<QString> cloudId) {
    const QString uid = cloud_.account->currentUid();
    if (uid.isEmpty()) co_return std::nullopt;
    try {
        const auto read = [&](const char *where, const auto &key) -> std::optional<LocalSessionNotes> {
            // Several rows can carry the same cloud id, so the order decides which one speaks for
            // the session: rows with notes first, then the latest date, then the highest id. If
            // row 9 is newer but has empty notes and row 4 has "Call back", row 4 is returned.
            SQLite::Statement q(store_->database(), std::string("SELECT session_notes FROM sessions WHERE ") + where +
                                                " AND user_id = ? ORDER BY CASE WHEN session_notes IS NOT NULL AND "
                                                "session_notes != '' THEN 0 ELSE 1 END, date DESC, id DESC LIMIT 1");
            q.bind(1, key);
            q.bind(2, s(uid));
            if (!q.executeStep()) return std::nullopt;
            return LocalSessionNotes{optionalText(q.getColumn(0))};
        };
        if (cloudId && !cloudId->isEmpty()) {
            // A row found by cloud id settles the question even when its notes are empty, since
            // `found` tests for a row and not for text. The local id is tried only when no row has
            // this cloud id.
            if (auto found = read("firestore_id = ?", s(*cloudId))) co_return found;
        }
        if (const auto id = localId ? localIdIn(*localId, false) : std::nullopt) co_return read("id = ?", static_cast<int64_t>(*id));
        co_return std::nullopt;
    } catch (const std::exception &e) {
        logger().w("Unable to read local Session notes for localId=" +
                   (localId ? localId->toString() : QStringLiteral("null")) + ", firestoreId=" + cloudId.value_or("null"), e);
        co_return std::nullopt;
    }
}

// Reads the topic columns alone, under their raw names. Signed out and row not found both give
// none, while a database error is thrown to the caller.
QCoro::Task<std::optional<Session>> SavedSessionReader::readTopicSuggestionState(qint64 localId) {
    const QString uid = cloud_.account->currentUid();
    if (uid.isEmpty()) co_return std::nullopt;
    // A database may lack suggested_topic_id, and naming a missing column makes preparing the
    // statement fail. The column is therefore asked for only when the store reports it, and the
    // result has no such key otherwise.
    SQLite::Statement q(store_->database(), std::string("SELECT topic_id, topic_firestore_id, topic_org_id") +
                                        (store_->hasSuggestedTopicColumn() ? ", suggested_topic_id" : "") +
                                        " FROM sessions WHERE id = ? AND user_id = ? LIMIT 1");
    q.bind(1, static_cast<int64_t>(localId));
    q.bind(2, s(uid));
    if (!q.executeStep()) co_return std::nullopt;
    co_return rowToJson(q);
}

// Fills the empty body columns of a sparse row from the mapped cloud document. The work is queued
// with the store's other database mutations, so it may run later than the call. The returned row
// is the one read before the update, without the filled columns; none means that the reader is
// gone, the account changed or no row has this cloud id.
QCoro::Task<std::optional<Session>> SavedSessionReader::hydrateSparseRow(QString uid, QString cloudId, Session cloudMap) {
    QPointer self(this);
    auto job = store_->serializeDatabaseMutation([self, uid, cloudId, cloudMap]() -> QCoro::Task<std::optional<Session>> {
        // By the time the queued job runs, the reader may have been destroyed or another user may
        // have signed in. The guarded pointer and the uid captured at the call detect both before
        // the database is touched.
        if (!self || self->cloud_.account->currentUid() != uid) co_return std::nullopt;
        SQLite::Database &db = self->store_->database();
        // Converts the cloud map to the form of a table row, so that the same column names can be
        // looked up in both `prepared` and the local row.
        const Json prepared =
            session_record::prepareSessionSqliteRow(cloudMap, cloudId, self->store_->hasSuggestedTopicColumn(), uid);
        // Reading and updating in one transaction keeps the decision about empty columns valid
        // until the write. Each early return below leaves without a commit, and the transaction's
        // destructor then rolls back.
        SQLite::Transaction transaction(db);
        SQLite::Statement q(db, "SELECT * FROM sessions WHERE firestore_id = ? AND user_id = ? LIMIT 1");
        q.bind(1, s(cloudId));
        q.bind(2, s(uid));
        if (!q.executeStep()) co_return std::nullopt;
        const Json row = rowToJson(q);
        if (self->cloud_.account->currentUid() != uid) co_return std::nullopt;
        Json updates = Json::object();
        // Only a NULL transcript makes a row sparse. If the transcript is merely empty text,
        // nothing is taken from the cloud, even for other columns that are empty.
        if (!session_record::recordOf(row).transcriptText) {
            for (const char *column : sparseBodyColumns()) {
                const Json &local = field(row, column);
                const Json &incoming = field(prepared, column);
                // A column is taken when it is empty here and present in the cloud. With a local
                // recap of "" and a cloud recap of "Plan", "Plan" is stored; local notes "mine"
                // stay whatever the cloud holds.
                if (!(local.is_null() || textOf(local).isEmpty()) || incoming.is_null()) continue;
                updates[column] = incoming;
            }
        }
        // With no updates the SET list would be empty, which is not valid SQL, so the statement is
        // skipped.
        if (!updates.empty() && self->cloud_.account->currentUid() == uid) {
            std::string assignments;
            // Names and values are walked in the same order, so the placeholders line up. For
            // recap and user_todos the text is "recap = ?, user_todos = ?", the values take
            // positions 1 and 2, and the row id, user id and cloud id follow as 3, 4 and 5.
            for (auto it = updates.begin(); it != updates.end(); ++it) assignments += (assignments.empty() ? "" : ", ") + it.key() + " = ?";
            SQLite::Statement u(db, "UPDATE sessions SET " + assignments + " WHERE id = ? AND user_id = ? AND firestore_id = ?");
            int index = 1;
            for (auto it = updates.begin(); it != updates.end(); ++it) bindValue(u, index++, it.value());
            u.bind(index++, static_cast<int64_t>(session_record::localIdOf(row).value_or(0)));
            u.bind(index++, s(uid));
            u.bind(index, s(cloudId));
            u.exec();
        }
        transaction.commit();
        co_return row;
    });
    co_return co_await std::move(job);
}

// Builds the fullest view of a session in stages: the local row, its sibling rows, then either the
// shared copy or the user's own cloud document, and last the merge. Failures while reading the
// local rows or the own document are logged, and the other source still answers. A shared session
// is answered from the sharing function alone, or with none.
QCoro::Task<std::optional<Session>> SavedSessionReader::getFullSessionData(std::optional<QVariant> localIdArg,
                                                                                   std::optional<QString> cloudId,
                                                                                   std::optional<QString> sharedOwnerId) {
    QPointer self(this);
    const QString uid = cloud_.account->currentUid();
    if (uid.isEmpty()) {
        logger().i(QStringLiteral("getFullSessionData: No user logged in"));
        co_return std::nullopt;
    }
    // An id passed as text counts as no local id here, and the session is then looked for by its
    // cloud id only.
    const std::optional<qint64> localId = localIdArg ? localIdIn(*localIdArg, false) : std::nullopt;
    std::optional<Session> local;
    std::optional<Session> rawRow;
    if (localId) {
        try {
            SQLite::Statement q(store_->database(), "SELECT * FROM sessions WHERE id = ? AND user_id = ? LIMIT 1");
            q.bind(1, static_cast<int64_t>(*localId));
            q.bind(2, s(uid));
            if (q.executeStep()) {
                // The repair gives none if the row vanished during it; `local` then stays empty
                // and the call goes on as if there had never been a row.
                rawRow = repairBlankTranscript(rowToJson(q), *localId, uid);
                if (rawRow) local = session_record::mapLocalSession(*rawRow);
            }
        } catch (const std::exception &e) {
            logger().e("getFullSessionData: Error fetching local data for " + QString::number(*localId), e);
        }
    }
    // Other rows with the same cloud id are merged in only when this row has no audio file path.
    // The test is made once, before the loop, so all siblings are merged even if the first one
    // brings a path.
    if (local && cloudId && !cloudId->isEmpty() && session_record::recordOf(*local).audioFilePath.isEmpty()) {
        try {
            SQLite::Statement twins(store_->database(), "SELECT * FROM sessions WHERE firestore_id = ? AND user_id = ? AND id != ?");
            twins.bind(1, s(*cloudId));
            twins.bind(2, s(uid));
            twins.bind(3, static_cast<int64_t>(*localId));
            while (twins.executeStep()) local = session_helpers::mergeSessionMaps(*local, session_record::mapLocalSession(rowToJson(twins)));
        } catch (const std::exception &e) {
            logger().e("getFullSessionData: Error merging sibling rows for " + *cloudId, e);
        }
    }
    // Without a cloud id there is nothing more to ask, so the local view, or none, is the answer.
    if (!cloudId || cloudId->isEmpty()) co_return local;
    const QString id = *cloudId;

    // Shared with this user: the sharing function's copy is the cloud source; nothing is written.
    bool shared = sharedOwnerId.has_value();
    // An owner given by the caller marks the session as shared at once, and neither the list nor a
    // local row can overrule it.
    QString owner = sharedOwnerId.value_or(QString());
    std::optional<Json> listShareMeta;
    // A share may carry the id of one of the user's own sessions: their own row or entry wins.
    if (!shared && !local) {
        // The search continues past a shared match, because an own entry further down must still
        // win. With a shared entry first and an own entry second, `shared` becomes true, then
        // false, and the own cloud document is read. Among several shared entries, the first
        // supplies the owner and share details.
        for (const SessionListRow &entry : store_->sessions()) {
            if (!hasCloudId(entry, id) && session_record::listIdOf(entry) != id) continue;
            const SessionRecord record = session_record::recordOf(entry);
            if (!record.sharedAsTrue) {
                shared = false;
                break;
            }
            if (!shared) {
                shared = true;
                listShareMeta = record.shareMeta;
                owner = record.sharedOwnerId;
                // An entry without an explicit owner falls back to the user id it carries.
                if (owner.isEmpty()) owner = record.userId;
            }
        }
    }
    if (shared) {
        // The function is asked by session id and owner together, so without an owner the request
        // cannot be made. From here on, each way out of this branch returns, and the code after it
        // handles the user's own sessions only.
        if (owner.isEmpty()) {
            logger().w("getFullSessionData: Shared Session " + id + " has no owner id");
            co_return std::nullopt;
        }
        try {
            firebase::Map request{{QStringLiteral("sessionId"), firebase::Value(id)}, {QStringLiteral("ownerId"), firebase::Value(owner)}};
            auto call = neighbours_->callFunction(QStringLiteral("getSharedSessions"), firebase::Value(std::move(request)));
            const firebase::Value answer = co_await std::move(call);
            // The reader may be destroyed while the call is under way, so `self` has to be checked
            // before any member is used again.
            if (!self) co_return std::nullopt;
            const firebase::Value *list = answer.type() == firebase::ValueType::Map ? answer.map().find(u"sessions") : nullptr;
            if (!list || list->type() != firebase::ValueType::Array) {
                logger().w("getFullSessionData: Shared Session callable returned no sessions list for " + id);
                co_return std::nullopt;
            }
            for (const firebase::Value &element : list->array()) {
                if (element.type() != firebase::ValueType::Map) continue;
                const firebase::Map &m = element.map();
                const firebase::Value *sid = m.find(u"sessionId");
                const firebase::Value *oid = m.find(u"ownerId");
                // Both ids must match, because a session id alone does not say whose session it
                // is. Elements that are not maps or lack either id are passed over.
                if (!sid || !oid || sid->toString() != id || oid->toString() != owner) continue;
                const firebase::Value *data = m.find(u"data");
                // This is the requested session, so unusable data ends the search with none
                // instead of trying later elements.
                if (!data || data->type() != firebase::ValueType::Map) {
                    logger().w("getFullSessionData: Shared Session callable returned invalid data for " + id);
                    co_return std::nullopt;
                }
                std::optional<Json> shareMeta;
                // Share details in the answer are preferred; those from the list entry fill in
                // when the answer has none.
                if (const firebase::Value *meta = m.find(u"shareMeta"); meta && meta->type() == firebase::ValueType::Map) {
                    shareMeta = session_list_projection::cloudValueToJson(*meta);
                } else if (listShareMeta) {
                    shareMeta = listShareMeta;
                }
                // The mapper gets the topic lookup as a callback. It yields no local topic when
                // the session names none or when the reader is gone.
                co_return mapCallableSessionData(data->map(), owner, id, shareMeta, [self](const std::optional<QString> &topic) -> std::optional<qint64> {
                    return self && topic ? self->store_->localTopicIdOf(*topic, QStringLiteral("loadSharedSessions")) : std::nullopt;
                });
            }
            logger().w("getFullSessionData: Shared Session callable did not return " + id + " for owner " + owner);
            co_return std::nullopt;
        } catch (const std::exception &e) {
            logger().w("getFullSessionData: Shared Session hydration failed for " + id, e);
            co_return std::nullopt;
        }
    }

    // The own cloud document.
    std::optional<Session> cloudMap;
    firebase::Firestore *cloud = cloud_.account->regionalDatabase();
    // The id becomes one segment of the document path, and a slash in it would add segments, so
    // the path would no longer name a session document. Such an id, like a missing database, skips
    // the cloud read and leaves the local view.
    if (cloud && !id.contains(u'/')) {
        try {
            const QString path = "users/" + uid + "/sessions/" + id;
            auto read = cloud->doc(path).get();
            // A local transcript means there is already something to show, so the wait for the
            // server is limited to kServerFetchTimeout. Without one, the read is awaited with no
            // limit set here.
            const bool limited = local && !session_record::recordOf(*local).transcript.isEmpty();
            std::optional<firebase::DocumentSnapshot> snapshot;
            if (limited) {
                auto bounded = withTimeout(std::move(read), kServerFetchTimeout);
                snapshot = co_await std::move(bounded);
            } else {
                snapshot = co_await std::move(read);
            }
            if (!self) co_return std::nullopt;
            // A document that does not exist is not an error: cloudMap stays empty and the local
            // view is returned.
            if (snapshot->exists()) {
                session_list_projection::SessionDocumentContext context;
                context.uid = uid;
                context.topics = self->store_->localTopicIds(QStringLiteral("loadSessions"));
                // A document that cannot be mapped is caught separately, so it is logged as an
                // error, while a failed read is logged as a warning. Either way cloudMap stays
                // empty.
                try {
                    cloudMap = session_list_projection::mapFirestoreSessionDocument(snapshot->data(), id, context);
                } catch (const std::exception &e) {
                    logger().e("getFullSessionData: Error fetching cloud data for " + id, e);
                }
            }
        } catch (const std::exception &e) {
            logger().w("getFullSessionData: Error reading cloud data for " + id, e);
        }
    }
    // The account may have changed during the read. In that case no kept-back edits are looked up
    // and nothing is written to the database.
    if (cloudMap && cloud_.account->currentUid() == uid) {
        // Edits kept back while sync was off win over the cloud copy.
        const auto pending = cloud_.keptBackEdits->pendingFields(uid, id);
        for (SyncOffSessionField f : pending) {
            switch (f) {
            // Erasing the field from the cloud map keeps its value out of both the row update and
            // the merge below. Notes can sit under two key names, and leaving either would let the
            // cloud text back in.
            case SyncOffSessionField::Notes: cloudMap->erase("session_notes"); cloudMap->erase("sessionNotes"); break;
            case SyncOffSessionField::Title: cloudMap->erase("title"); break;
            case SyncOffSessionField::Recap: cloudMap->erase("recap"); break;
            case SyncOffSessionField::MeetingMinutes: cloudMap->erase("meeting_minutes"); break;
            }
        }
        // hydrateSparseRow finds its row by cloud id, so kept-back edits are reason enough to call
        // it even when no row was read by local id.
        if (rawRow || !pending.empty()) {
            try {
                auto hydrate = hydrateSparseRow(uid, id, *cloudMap);
                co_await std::move(hydrate);
                if (!self) co_return std::nullopt;
            } catch (const std::exception &e) {
                // The view is built from the maps already in memory, so a failed write costs only
                // the stored copy and not the result.
                logger().w("getFullSessionData: Error persisting hydrated body for " + id, e);
            }
        }
    }
    // With both sources the two are merged; with one, that one is the result; with neither, the
    // result is none.
    std::optional<Session> result = !local || !cloudMap ? (cloudMap ? cloudMap : local)
                                                           : session_record::mergeLocalFieldsIntoSession(*local, *cloudMap);
    // Local names the cloud copy lacks are pushed back to it (not while a kept-back transcript waits).
    if (cloudMap && result && cloud_.account->currentUid() == uid && !cloud_.keptBackEdits->hasPendingTranscript(uid, id))
        store_->reconcileSpeakerMapAfterCloudMerge(*cloudMap, id, *result, uid);
    co_return result;
}
