// SessionHistoryController: to-do arrays, cleaned transcripts and the structured-chat flag.
#include "features/history/session_history_controller.h"
#include "features/history/session_record_mapping.h"
#include "features/history/session_todo_list.h"
#include "features/history/session_history_sql.h"

#include "features/history/session_list_data.h"
#include "features/history/session_list_projection_mapper.h"
#include "runtime/logger.h"
#include "core/session/session_helpers.h"
#include "core/session/todo_state.h"
#include "core/transcript/transcript_cleanup_batches.h"
#include "core/transcript/transcript_write_guard.h"
#include "runtime/json_variant.h"

#include <QDateTime>

#include <SQLiteCpp/SQLiteCpp.h>

#include <firebase/firestore.h>

namespace {

using Json = nlohmann::ordered_json;
using session_helpers::field;
using session_helpers::textOf;
using session_record::hasCloudId;
using session_history_sql::rowToJson;
using session_history_sql::toCloudValue;

// Stores a session's to-do array, its cleaned transcript or its structured-chat flag in three
// places: the SQLite row, the Firestore document and the sessions held in memory. A session id
// that is an integer names a local row, and one that is text names a cloud document. Where a row
// exists it is written first, so a refused or failed upload still leaves the change on the device.
// A cloud write follows only after the eligibility check has agreed, and memory is patched last.
// The work runs in coroutines on the controller, so the code looks again after a wait whether the
// controller, and for to-dos also the account, is still there.
std::string s(const QString &text) { return text.toStdString(); }

// A slash would split the id into further path segments and so address another document: "a/b"
// under sessions/ is no longer one session. Blank ids name no document. Cloud paths built here
// from a session id pass this test first.
bool usableCloudId(const QString &id) { return !id.trimmed().isEmpty() && !id.contains(u'/'); }

}  // namespace

// Hands over to the shared normalizer; an empty optional is its answer for a value it does not
// accept as a list.
std::optional<Json> SessionHistoryController::normalizeUserTodos(const Json &value) { return session_todo_list::normalized(value); }

// Text that parses as a whole number becomes a 64-bit integer, so "42" selects local row 42, while
// "abc" stays text and is used as a cloud id. Values that are not text pass through with their
// type, which updateUserTodos checks later.
QVariant SessionHistoryController::todoSessionId(const QVariant &sessionId) {
    if (sessionId.typeId() != QMetaType::QString) return sessionId;
    bool ok = false;
    const qint64 local = sessionId.toString().toLongLong(&ok);
    return ok ? QVariant::fromValue(local) : sessionId;
}

namespace {

// Gives the held sessions that `concerns` picks the new list through their notifying setters, so
// the screens showing them take it.
void updateHeldTodos(SessionHistoryController &store, const std::function<bool(const nlohmann::ordered_json &)> &concerns,
                     const nlohmann::ordered_json &todos) {
    // The held session is copied, changed and handed back, because writing into it directly would
    // bypass the setter that tells the screens. Current and selected are tested separately, since
    // both may be the same session and then both need the list.
    if (const auto &current = store.currentSession(); current && concerns(*current)) {
        auto next = *current;
        next["user_todos"] = todos;
        store.setCurrentSession(std::move(next));
    }
    if (const auto &selected = store.selectedSession(); selected && concerns(*selected)) {
        auto next = *selected;
        next["user_todos"] = todos;
        store.setSelectedSession(std::move(next));
    }
}

}  // namespace

QCoro::Task<void> SessionHistoryController::updateUserTodos(QVariant sessionId, Json userTodos, std::optional<QString> todoIdToMarkExported,
                                                            bool rethrowOnError) {
    QPointer self(this);
    // Must come before the type checks below, which would otherwise send the text "42" down the
    // cloud route.
    sessionId = todoSessionId(sessionId);
    const QString uid = currentUid();
    if (uid.isEmpty()) {
        logger().w(QStringLiteral("Cannot update user_todos: No user logged in."));
        if (rethrowOnError) throw std::runtime_error("No user logged in");
        co_return;
    }
    // Signed out or another account after a wait: nothing more is written to this one's cloud path
    // or to the sessions held for the next account.
    const AccountGuard::Ticket ticket = captureTicket();
    // Answers true when the work must stop. The controller pointer is tested first because the
    // ticket can only be checked through a living controller; if it is gone, the coroutine ends
    // without touching members. Call this after each wait that is followed by a write or a memory
    // change.
    const auto accountChanged = [&self, &ticket, &sessionId] {
        if (!self) return true;
        if (self->stillCurrent(ticket)) return false;
        logger().i("To-Do array of session " + sessionId.toString() + " not sent: the account changed");
        return true;
    };
    // Nothing was written: thrown to a caller that asked, else only logged.
    const auto notWritten = [rethrowOnError](const char *why) {
        // Without rethrowOnError this does nothing, so each call is followed by its own co_return.
        // When it throws inside the try below, the handlers log the error and pass it on.
        if (rethrowOnError) throw std::runtime_error(why);
    };
    // Taken outside the try so that the last handler can still name the session.
    const QString label = sessionId.toString();
    try {
        // Registration is tested before the setting is asked for. The result is read once and
        // holds for the whole call.
        const bool switchOn = options_.cloud.cloudSync->isRegistered() && options_.cloud.cloudSync->isEnabled();
        const int type = sessionId.typeId();
        if (type == QMetaType::Int || type == QMetaType::LongLong) {
            const qint64 id = sessionId.toLongLong();
            const std::string text = userTodos.dump();
            // The user id in the condition keeps one account from writing a row of another that
            // shares the database.
            SQLite::Statement q(database(), "UPDATE sessions SET user_todos = ? WHERE id = ? AND user_id = ?");
            q.bind(1, text);
            q.bind(2, static_cast<int64_t>(id));
            q.bind(3, s(uid));
            // exec returns the number of rows matched by the update. SQLite counts a row even if
            // the new text equals the old, so 0 means that this user has no such row, not that
            // nothing differed.
            if (q.exec() == 0) {
                logger().w("No local session " + QString::number(id) + " to update user_todos");
                notWritten("Session not found");
                co_return;  // not this user's row: no cloud copy, no memory change
            }
            logger().i("Updated user_todos in local DB for session " + QString::number(id));
            std::optional<QString> cloudId;
            {
                // No user condition is needed here, since the update above has just matched this
                // row for the user. The block closes the statement before the first wait. A NULL
                // column leaves cloudId empty, which sends an allowed upload to the warning
                // branch.
                SQLite::Statement c(database(), "SELECT firestore_id FROM sessions WHERE id = ?");
                c.bind(1, static_cast<int64_t>(id));
                if (c.executeStep() && !c.getColumn(0).isNull()) cloudId = QString::fromStdString(c.getColumn(0).getString());
            }
            bool allowed = false;
            // With the switch off the eligibility check is not asked at all and allowed stays
            // false.
            if (switchOn) {
                auto permission = uploadEligibility_->mayUpload(uid, id, cloudId);
                allowed = co_await std::move(permission);
                if (accountChanged()) co_return;  // the row keeps the list
            }
            if (allowed && cloudId && usableCloudId(*cloudId)) {
                try {
                    firebase::Firestore *cloud = options_.cloud.account->regionalDatabase();
                    // Thrown to reach the handler just below, so a missing database is treated
                    // like a failed write: logged, after which the local update goes on.
                    if (!cloud) throw std::runtime_error("No cloud database");
                    // A Firestore update changes the named field alone and fails if the document
                    // does not exist, so it cannot create a session document that holds nothing
                    // but to-dos.
                    auto write = cloud->doc("users/" + uid + "/sessions/" + *cloudId)
                                     .update(firebase::Map{{QStringLiteral("user_todos"), toCloudValue(userTodos)}});
                    co_await std::move(write);
                    logger().i("Updated user_todos in Firestore for session " + *cloudId);
                } catch (const std::exception &e) {
                    logger().w("Failed to update user_todos in Firestore for session " + *cloudId + "; continuing with local update", e);
                }
                // Reached after a successful write and after a failed one, since the account may
                // have changed during either. The sessions now held could belong to the next
                // account.
                if (accountChanged()) co_return;
            } else if (allowed) {
                logger().w("Could not find Firestore ID for local session " + QString::number(id) +
                           " to update user_todos in Firestore.");
            } else {
                logger().i("To-Do array stays local user_id=" + uid + " local_id=" + QString::number(id) +
                           " firestore_id=" + cloudId.value_or(QStringLiteral("null")));
            }
            // Held sessions get the same serialized text as the column, a JSON string such as "[]"
            // and not an array. The cloud routes below pass the array itself, so readers of
            // user_todos meet both forms.
            updateHeldTodos(*this, [id](const SessionMap &held) { return session_record::hasLocalId(held, id); }, Json(text));
            co_return;
        }
        if (type != QMetaType::QString) {
            logger().e("Invalid sessionId type received in updateUserTodos: " + QString::fromLatin1(sessionId.typeName()));
            // Thrown whatever rethrowOnError says, but the outer handler catches it and passes it
            // on only when the flag is set.
            throw std::invalid_argument("Invalid session ID type: Expected int or String");
        }
        const QString id = sessionId.toString();
        bool allowed = false;
        if (switchOn) {
            // There is no local row to name, so the check gets the cloud id alone.
            auto permission = uploadEligibility_->mayUpload(uid, std::nullopt, id);
            allowed = co_await std::move(permission);
            // Unlike the local route, no row has kept the list at this point, so a caller that
            // asked for errors has to be told.
            if (accountChanged()) {
                notWritten("The account changed");
                co_return;
            }
        }
        // Only logs; both branches below test allowed again and turn a refusal into "Cloud sync
        // disabled".
        if (!allowed) logger().i("To-Do array stays local user_id=" + uid + " firestore_id=" + id);
        firebase::Firestore *cloud = options_.cloud.account->regionalDatabase();
        const auto updateMemory = [this, &id](const Json &todos) {
            updateHeldTodos(*this, [&id](const SessionMap &held) { return hasCloudId(held, id); }, todos);
        };
        if (!todoIdToMarkExported) {
            logger().i("Updating general user_todos for cloud-only session " + id + " (skipping local DB)");
            if (!allowed || !cloud || !usableCloudId(id)) {
                logger().w("Cloud sync disabled, cannot update user_todos for cloud-only session " + id);
                notWritten("Cloud sync disabled");
                co_return;
            }
            auto write = cloud->doc("users/" + uid + "/sessions/" + id).update(firebase::Map{{QStringLiteral("user_todos"), toCloudValue(userTodos)}});
            co_await std::move(write);
            // The document has been written by now, so this is no failure for the caller; only the
            // memory of the next account is left alone.
            if (accountChanged()) co_return;
            updateMemory(userTodos);
            logger().i("Updated user_todos in Firestore for session " + id);
            co_return;
        }
        const QString todoId = *todoIdToMarkExported;
        logger().i("Performing targeted export update for todo " + todoId + " in cloud session " + id);
        if (!allowed || !cloud || !usableCloudId(id)) {
            logger().w("Cloud sync disabled, cannot perform targeted export update for cloud-only session " + id);
            notWritten("Cloud sync disabled");
            co_return;
        }
        try {
            const firebase::DocumentReference ref = cloud->doc("users/" + uid + "/sessions/" + id);
            auto read = ref.get();
            // The export flag is set on the array as the document holds it now, not on the
            // caller's copy, which may be older.
            const firebase::DocumentSnapshot snapshot = co_await std::move(read);
            if (accountChanged()) {
                notWritten("The account changed");
                co_return;
            }
            if (!snapshot.exists()) {
                logger().w("Session document " + id + " not found during targeted update.");
                notWritten("Session not found");
                co_return;
            }
            const firebase::Value *stored = snapshot.data().find(u"user_todos");
            // A missing field and a field of another type are handled alike, because there is no
            // entry to flag in either case.
            if (!stored || stored->type() != firebase::ValueType::Array) {
                logger().w("user_todos field is null or not a list for session " + id + " during targeted update.");
                notWritten("No to-dos");
                co_return;
            }
            Json todos = session_list_projection::cloudValueToJson(*stored);
            bool found = false;
            for (Json &todo : todos) {
                // Only the first entry with the id is flagged. With the ids a, b, b and the target
                // b, the second entry changes and the third keeps its value. Entries that are not
                // objects are passed over but stay in the array.
                if (!found && todo.is_object() && textOf(field(todo, "id")) == todoId) {
                    todo["is_exported"] = true;
                    found = true;
                }
            }
            if (!found) {
                logger().w("Todo with id " + todoId + " not found in user_todos for session " + id + " during targeted update.");
                notWritten("To-do not found");
                co_return;
            }
            auto write = ref.update(firebase::Map{{QStringLiteral("user_todos"), toCloudValue(todos)}});
            co_await std::move(write);
            if (accountChanged()) co_return;
            // The array keeps the completions of its last whole write; the sessions in memory show
            // them with the document's per-to-do state over them, as every reader does.
            const firebase::Value *state = snapshot.data().find(u"todo_state");
            updateMemory(todo_state::mergeTodoState(todos, state ? session_list_projection::cloudValueToJson(*state) : Json()));
            logger().i("Successfully marked todo " + todoId + " as exported in Firestore for session " + id);
        } catch (const std::exception &e) {
            logger().e("Error performing targeted Firestore update for todo " + todoId + " in session " + id, e);
            // Goes on to the outer handler, which logs it again with the session label and applies
            // the same flag.
            if (rethrowOnError) throw;
        }
    } catch (const std::exception &e) {
        logger().e("Error updating user_todos for session " + label, e);
        if (rethrowOnError) throw;
    }
}

// Stores the cleaned text and optional segments in the row, the cloud document, the list and the
// held sessions. Three results matter to the caller: an empty text means the source had changed
// and nothing was written, an empty optional means the controller went away or no segments were
// given, and otherwise the given segments come back, even when the cloud copy was saved without
// them.
QCoro::Task<std::optional<QString>> SessionHistoryController::saveCleanedTranscript(QVariant sessionId, QString cleanedTranscript,
                                                                                   std::optional<QString> cleanedSegments,
                                                                                   std::optional<QString> sourceSegments) {
    QPointer self(this);
    try {
        // One time for the row and for memory, so that both agree. The cloud document gets the
        // server's time instead.
        const QString cleanedAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
        std::optional<qint64> localId;
        std::optional<QString> cloudId;
        const int type = sessionId.typeId();
        // Text is not converted to a number here as it is for to-dos: the text "42" is taken as a
        // cloud id.
        if (type == QMetaType::Int || type == QMetaType::LongLong) localId = sessionId.toLongLong();
        else if (type == QMetaType::QString) cloudId = sessionId.toString();
        else throw std::invalid_argument("Invalid sessionId type for saveCleanedTranscript: " + std::string(sessionId.typeName() ? sessionId.typeName() : "null"));
        const QString uid = currentUid();
        const bool switchOn = options_.cloud.cloudSync->isRegistered() && options_.cloud.cloudSync->isEnabled();

        // The session as it is now.
        std::optional<Json> session;
        // The stored session is loaded only if it is needed, either to compare the source segments
        // or to measure the cloud size. A plain local save skips this read.
        if (sourceSegments || (switchOn && cleanedSegments)) {
            if (localId) {
                auto reading = getSession(*localId);
                session = co_await std::move(reading);
            } else {
                firebase::Firestore *cloud = options_.cloud.account->regionalDatabase();
                if (uid.isEmpty() || !cloud || !usableCloudId(*cloudId)) throw std::runtime_error("Session not found");
                auto read = cloud->doc("users/" + uid + "/sessions/" + *cloudId).get();
                const firebase::DocumentSnapshot snapshot = co_await std::move(read);
                // A document that does not exist becomes an empty object, so the source check
                // below compares against null instead of being skipped.
                session = snapshot.exists() ? session_list_projection::cloudValueToJson(firebase::Value(snapshot.data())) : Json::object();
            }
            if (!self) co_return std::nullopt;
        }
        if (sourceSegments && session) {
            const std::optional<QString> stored = session_record::recordOf(*session).transcriptSegments;
            const Json current = stored ? Json(s(*stored)) : Json(nullptr);
            // Cleaning works on a snapshot of the segments, and a result for an outdated snapshot
            // must not replace newer data. This return comes before the first write. It is a
            // filled optional with an empty text, which differs from the empty optional used when
            // the controller is gone.
            if (transcriptCleanupSourceChanged(Json(s(*sourceSegments)), current)) co_return QString();
        }
        // The cloud copy goes flat when the pair would not fit beside the transcript; the row and
        // memory keep the segments.
        bool cloudFlat = false;
        // Size matters only for an upload with segments, and under those same conditions the
        // session was read above.
        if (switchOn && cleanedSegments && session &&
            !TranscriptWriteGuard::cleanedPairFits(session_record::heldTranscriptBytesOf(*session), cleanedTranscript, *cleanedSegments)) {
            cloudFlat = true;
            logger().w(QStringLiteral("Transcript cleanup saved flat-only: combined size budget"));
        }
        if (localId) {
            SQLite::Statement q(database(),
                                "UPDATE sessions SET cleaned_transcript = ?, cleaned_transcript_segments = ?, cleaned_at = ? WHERE id = ? AND user_id = ?");
            q.bind(1, s(cleanedTranscript));
            // Binding without a value stores NULL, so segments from an earlier cleaning do not
            // stay beside a new flat text.
            if (cleanedSegments) q.bind(2, s(*cleanedSegments)); else q.bind(2);
            q.bind(3, s(cleanedAt));
            q.bind(4, static_cast<int64_t>(*localId));
            q.bind(5, s(uid));
            q.exec();
            auto reading = getSession(*localId);
            const Json row = co_await std::move(reading);
            if (!self) co_return std::nullopt;
            // A local id says nothing about the cloud copy, so the cloud id is taken from the row.
            // If the row has none, cloudId stays empty and the upload is skipped.
            const QString stored = session_record::cloudIdOf(row).value_or(QString());
            if (!stored.isEmpty()) cloudId = stored;
        }
        bool allowed = false;
        if (switchOn && cloudId && !uid.isEmpty()) {
            auto permission = uploadEligibility_->mayUpload(uid, localId, cloudId);
            allowed = co_await std::move(permission);
            if (!self) co_return std::nullopt;
        }
        // A local session may stop here because its row already has the text. A cloud-only session
        // has no other place to keep it, so returning normally would report a save that did not
        // happen.
        if (!localId && !allowed) throw std::logic_error("Cannot save cleaned transcript for a cloud-only session while cloud upload is unavailable");
        if (allowed) {
            firebase::Firestore *cloud = options_.cloud.account->regionalDatabase();
            if (!cloud || !usableCloudId(*cloudId)) throw std::runtime_error("No cloud database");
            firebase::Map fields;
            fields.set(QStringLiteral("cleanedTranscript"), firebase::Value(cleanedTranscript));
            if (cleanedSegments && !cloudFlat) {
                // The row keeps segments as text, but the document gets the decoded structure.
                // Text that does not parse is stored as null there and does not stop the save.
                const Json decoded = JsonVariant::parseText(s(*cleanedSegments)).value_or(Json(Json::value_t::discarded));
                fields.set(QStringLiteral("cleanedTranscriptSegments"), decoded.is_discarded() ? firebase::Value(nullptr) : toCloudValue(decoded));
            } else {
                // Leaving the field out of the update would keep the old segments next to the new
                // text, so it is deleted explicitly.
                fields.set(QStringLiteral("cleanedTranscriptSegments"), firebase::FieldValue::deleteField());
            }
            fields.set(QStringLiteral("cleanedAt"), firebase::FieldValue::serverTimestamp());
            auto write = cloud->doc("users/" + uid + "/sessions/" + *cloudId).update(fields);
            co_await std::move(write);
            if (!self) co_return std::nullopt;
        } else {
            logger().i("Cleaned transcript stays local user_id=" + uid + " local_id=" +
                       (localId ? QString::number(*localId) : QStringLiteral("null")) + " firestore_id=" + cloudId.value_or("null"));
        }
        Json changes = Json::object();
        // These are the row's column names, unlike the camel-case names used in the document. The
        // same set of changes is applied to the list, the current record and the selected session.
        changes["cleaned_transcript"] = s(cleanedTranscript);
        changes["cleaned_transcript_segments"] = cleanedSegments ? Json(s(*cleanedSegments)) : Json(nullptr);
        changes["cleaned_at"] = s(cleanedAt);
        {
            auto pending_ = mutateSessions(
                [localId, cloudId, changes](SessionList &list, AccountGuard::Ticket) -> QCoro::Task<void> {
                    for (SessionListRow &entry : list) {
                        // The local id decides when there is one; the cloud id is used only for
                        // sessions without a row. The search ends at the first match.
                        const bool match = localId ? session_record::hasLocalId(entry, *localId)
                                                   : hasCloudId(entry, cloudId.value_or(QString()));
                        if (!match) continue;
                        // A list row is not edited in place: it is expanded to a map, patched and
                        // projected again, so that fields derived from the changed ones are worked
                        // out anew.
                        SessionMap copy = entry.toJson();
                        for (auto it = changes.begin(); it != changes.end(); ++it) copy[it.key()] = it.value();
                        entry = session_list_data::projectToListSession(copy);
                        break;
                    }
                    co_return;
                },
                QStringLiteral("saveCleanedTranscript"));
            co_await std::move(pending_);
        }
        if (!self) co_return std::nullopt;
        emit sessionsChanged();
        const auto named = [&](const SessionMap &held) {
            // Either id is enough here, because a held session may have been opened from the cloud
            // and carry no local id.
            return (localId && session_record::hasLocalId(held, *localId)) || (cloudId && hasCloudId(held, *cloudId));
        };
        currentRecord_->mergeQuietly(named, changes);
        // Patched in place, without the notifying setter that the to-do update goes through.
        if (selectedSession_ && named(*selectedSession_))
            for (auto it = changes.begin(); it != changes.end(); ++it) (*selectedSession_)[it.key()] = it.value();
        co_return cleanedSegments;
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error saving cleaned transcript"), e);
        // Always passed on, in contrast to updateUserTodos, where the caller chooses.
        throw;
    }
}

// Sets the flag in the row, the current record and the list; it does not write to the cloud.
// Either id will do, and the local one is preferred. Without a user or without an id it logs and
// returns.
QCoro::Task<void> SessionHistoryController::markSessionAsModernChat(std::optional<QString> firestoreId, std::optional<qint64> localId) {
    QPointer self(this);
    const QString uid = currentUid();
    if (uid.isEmpty()) {
        logger().w(QStringLiteral("markSessionAsModernChat aborted: no authenticated user"));
        co_return;
    }
    // Turns a cloud id into the row id where this user has such a row. If none is found the work
    // goes on with the cloud id alone.
    if (!localId && firestoreId) {
        SQLite::Statement q(database(), "SELECT id FROM sessions WHERE firestore_id = ? AND user_id = ? LIMIT 1");
        q.bind(1, s(*firestoreId));
        q.bind(2, s(uid));
        if (q.executeStep()) localId = q.getColumn(0).getInt64();
    }
    if (!localId && !firestoreId) {
        logger().w(QStringLiteral("markSessionAsModernChat called without localId or firestoreId; skipping"));
        co_return;
    }
    try {
        {
            // Rolls back when it goes out of scope without commit, for example if the update
            // throws. The block ends it before the wait below.
            SQLite::Transaction transaction(database());
            SQLite::Statement q(database(), localId ? "UPDATE sessions SET has_modern_chat = 1 WHERE id = ? AND user_id = ?"
                                                    : "UPDATE sessions SET has_modern_chat = 1 WHERE firestore_id = ? AND user_id = ?");
            if (localId) q.bind(1, static_cast<int64_t>(*localId));
            else q.bind(1, s(*firestoreId));
            q.bind(2, s(uid));
            q.exec();
            transaction.commit();
        }
        // Generic because it is used on held session maps and on list rows. The local id is
        // compared as text, so 7 matches a list id of "7".
        const auto matches = [localId, firestoreId](const auto &m) {
            return (localId && session_record::listIdOf(m) == QString::number(*localId)) ||
                   (firestoreId && hasCloudId(m, *firestoreId));
        };
        // Both spellings are set, the column form as 1 and the camel-case form as true, so a
        // reader of either key sees the same state.
        currentRecord_->merge(matches, SessionMap{{"has_modern_chat", 1}, {"hasModernChat", true}});
        auto pending_ = mutateSessions(
            [matches](SessionList &list, AccountGuard::Ticket) -> QCoro::Task<void> {
                for (SessionListRow &entry : list) {
                    // There is no break after a match, so an entry with the local id and another
                    // with the cloud id would both be marked.
                    if (!matches(entry)) continue;
                    SessionMap copy = entry.toJson();
                    copy["has_modern_chat"] = 1;
                    copy["hasModernChat"] = true;
                    entry = session_list_data::projectToListSession(copy);
                }
                co_return;
            },
            QStringLiteral("markSessionAsModernChat"));
        co_await std::move(pending_);
        if (!self) co_return;
        emit sessionsChanged();
    } catch (const std::exception &e) {
        // Logged and not passed on, so the caller cannot tell from the result that the flag was
        // not stored.
        logger().e(QStringLiteral("Failed to mark session as modern chat"), e);
    }
}
