// The live session's record: its row's insert and changing fields, and the conversation text and
// speaker-label note of a session, with the copies the store holds in memory.
#include "features/history/current_session_record.h"

#include "features/history/session_history_cloud_ports.h"
#include "features/history/session_history_neighbours.h"
#include "features/history/session_history_sql.h"
#include "features/history/session_list_data.h"
#include "features/history/session_record_mapping.h"
#include "features/history/session_row_statement.h"

#include "core/session/session_custom_type_helpers.h"
#include "core/session/session_speaker_label_availability.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "ui/theme/toast_service.h"

#include <QDateTime>
#include <QUuid>

#include <SQLiteCpp/SQLiteCpp.h>

#include <firebase/firestore.h>

#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;
using Session = CurrentSessionRecord::Session;
using session_history_sql::bindValue;

std::string s(const QString &text) { return text.toStdString(); }
// An absent value becomes JSON null and not an empty string, so a column bound from it can tell
// "not set" from "set to nothing".
Json textOrNull(const std::optional<QString> &v) { return v ? Json(s(*v)) : Json(nullptr); }

void showErrorToast(const QString &description) {
    ToastService::Options options;
    options.description = description;
    ToastService::showError(QStringLiteral("Error"), std::move(options));
}

// The reverse of textOrNull for a read column: SQL NULL gives no value, while an empty text gives
// an empty QString.
std::optional<QString> optionalText(const SQLite::Column &c) {
    if (c.isNull()) return std::nullopt;
    return QString::fromStdString(c.getString());
}

}  // namespace

// All three collaborators are required. A null one throws here, which lets the methods below
// dereference them without checking.
CurrentSessionRecord::CurrentSessionRecord(std::shared_ptr<Store> store, std::shared_ptr<SessionHistoryAccount> account,
                                           std::shared_ptr<SessionHistoryNeighbours> neighbours, QObject *parent)
    : QObject(parent), store_(std::move(store)), account_(std::move(account)), neighbours_(std::move(neighbours)) {
    if (!store_ || !account_ || !neighbours_)
        throw std::invalid_argument("The current session record needs its store, account and neighbours");
}

// Replaces the whole record, and no value clears it. The signal goes out on each call, even when
// the new record equals the old one.
void CurrentSessionRecord::set(std::optional<Session> session) {
    session_ = std::move(session);
    emit sessionChanged();
}

// Signals only when fields were really merged; false means there is no current session or the
// match turned it down.
bool CurrentSessionRecord::merge(const Match &matches, const Session &fields) {
    if (!mergeQuietly(matches, fields)) return false;
    emit sessionChanged();
    return true;
}

// The merge is shallow: a field's value replaces the old one whole, and a null is stored as null
// instead of removing the key. The match is called only when a session exists. No signal goes out,
// so a caller that needs listeners to know must emit sessionChanged itself.
bool CurrentSessionRecord::mergeQuietly(const Match &matches, const Session &fields) {
    if (!session_ || !matches(*session_)) return false;
    for (auto it = fields.begin(); it != fields.end(); ++it) (*session_)[it.key()] = it.value();
    return true;
}

bool CurrentSessionRecord::mergeEditQuietly(const Match &matches, const Session &fields) {
    if (!mergeQuietly(matches, fields)) return false;
    // Runs after the merge so that it works on the merged values; the record carries topic ids
    // under more than one spelling, as start() writes them.
    session_record::synchronizeTopicKeys(*session_);
    return true;
}

// Inserts the row first, since its id is needed for the live record, then sets that record, and
// last puts the entry in the store's list. Without a user it returns quietly; any failure after
// that is logged and rethrown as a runtime_error.
QCoro::Task<void> CurrentSessionRecord::start(NewSessionRecord request) {
    // The object can be destroyed while the coroutine is suspended, so each resumption checks this
    // pointer before touching a member.
    QPointer self(this);
    const QString uid = account_->currentUid();
    if (uid.isEmpty()) {
        logger().i(QStringLiteral("No user logged in"));
        co_return;
    }
    try {
        co_await store_->waitForDatabaseReady();
        if (!self) co_return;
        QString cloudId;
        // The cloud id comes from the first source that has one: the request, the live session
        // already known to the neighbours, a new document id, a random id. Trimming only decides
        // whether the request's id counts as blank; the id itself is stored as given.
        if (!request.firestoreId.trimmed().isEmpty()) {
            cloudId = request.firestoreId;
        } else if (std::optional<QString> live = neighbours_->liveSessionCloudId(uid)) {
            cloudId = *live;
        } else if (firebase::Firestore *cloud = account_->regionalDatabase()) {
            // Called without a path, doc() picks a new document id. Only that id is used here, and
            // no document is written.
            cloudId = cloud->collection("users/" + uid + "/sessions").doc().id();
        } else {
            // Id128 formats the UUID as 32 hex digits without braces or dashes; the first 20 are
            // kept, the length of a Firestore automatic id.
            cloudId = QUuid::createUuid().toString(QUuid::Id128).left(20);
        }

        std::optional<qint64> topicId = request.topicId;
        // An organisation topic drops the local topic id, so topic_id is stored as null and the
        // lookup below is skipped. A topic cloud id given in the request is still kept.
        if (request.topicOrgId) topicId.reset();
        std::optional<QString> topicCloudId = request.topicFirestoreId;
        if (!topicCloudId && topicId) {
            // A failed lookup must not stop the session from starting: it is logged as a warning
            // and topic_firestore_id stays null.
            try {
                topicCloudId = neighbours_->topicCloudIdForLocalId(*topicId);
            } catch (const std::exception &e) {
                logger().w(QStringLiteral("Unable to resolve topic firestore ID for new session"), e);
                topicCloudId.reset();
            }
        }
        // The start as the Clock service tells it (the live session and its captures measure from it).
        const QString date = Clock::instance().now().toLocalTime().toString(Qt::ISODateWithMs);
        const std::optional<Json> snapshot = request.customSessionTypeSnapshot
                                                 ? SessionCustomTypeHelpers::snapshotFromUnknown(request.customSessionTypeSnapshot->toJsonMap())
                                                 : std::nullopt;
        const Json typeColumns = SessionCustomTypeHelpers::sqliteFields(request.customSessionTypeId, snapshot);
        std::optional<Json> context;
        if (request.sessionContextSnapshot) context = request.sessionContextSnapshot->toJsonMap();
        // A context that is not a JSON object is treated as absent, so the column and both of the
        // record's context keys become null.
        if (context && !context->is_object()) context.reset();
        const std::optional<QString> deviceId = neighbours_->deviceId();

        // The keys are the column names of the INSERT and go into its text unescaped, so they must
        // be fixed names, never user input. The values are bound.
        Json row = Json::object();
        row["user_id"] = s(uid);
        row["cloud_upload_allowed"] = request.uploadAdmission ? 1 : 0;
        row["device_id"] = textOrNull(deviceId);
        row["firestore_id"] = s(cloudId);
        row["date"] = s(date);
        row["duration"] = 0;
        row["transcript"] = "";
        row["conversations"] = "";
        row["recap"] = "";
        row["audio_file_path"] = "";
        row["title"] = s(request.title.value_or(QString()));
        // Without notes the column is left out of the INSERT, so it takes the table's default
        // instead of an explicit value.
        if (request.sessionNotes) row["session_notes"] = s(*request.sessionNotes);
        row["topic_id"] = topicId ? Json(*topicId) : Json(nullptr);
        row["topic_firestore_id"] = textOrNull(topicCloudId);
        row["topic_org_id"] = textOrNull(request.topicOrgId);
        row["has_modern_chat"] = 1;
        row["session_type"] = s(request.sessionType);
        for (auto it = typeColumns.begin(); it != typeColumns.end(); ++it) row[it.key()] = it.value();
        row["session_context_snapshot"] = context ? Json(context->dump()) : Json(nullptr);

        // The JSON object keeps insertion order, so names, marks and bound values line up over
        // separate loops. With user_id and device_id alone, columns would be "user_id, device_id"
        // and marks "?, ?".
        std::string columns, marks;
        for (auto it = row.begin(); it != row.end(); ++it) {
            columns += (columns.empty() ? "" : ", ") + it.key();
            marks += marks.empty() ? "?" : ", ?";
        }
        SQLite::Statement insert(store_->database(), "INSERT OR REPLACE INTO sessions (" + columns + ") VALUES (" + marks + ")");
        int index = 1;
        for (auto it = row.begin(); it != row.end(); ++it) bindValue(insert, index++, it.value());
        insert.exec();
        // Must be read before anything else is inserted on this connection; there is no suspension
        // between the two statements.
        const qint64 localId = store_->database().getLastInsertRowid();

        // The live record repeats several values in snake case and camel case for its readers. A
        // change to one spelling has to reach the other as well.
        Session current = Json::object();
        current["id"] = localId;
        for (const char *key : {"user_id", "device_id", "firestore_id", "date", "duration", "transcript", "conversations", "recap",
                                "audio_file_path", "title"}) {
            current[key] = row[key];
        }
        if (request.sessionNotes) current["session_notes"] = row["session_notes"];
        current["topic_id"] = row["topic_id"];
        current["topic_firestore_id"] = row["topic_firestore_id"];
        current["topic_org_id"] = row["topic_org_id"];
        // The two spellings differ in meaning here: topic_id is the local row id, topicId the
        // topic's cloud id.
        current["topicId"] = row["topic_firestore_id"];
        current["topicOrgId"] = row["topic_org_id"];
        current["session_type"] = row["session_type"];
        current["sessionType"] = row["session_type"];
        // typeColumns is const, and reading a missing key of a const JSON object is undefined, so
        // sqliteFields has to supply both custom type keys even when no type is set.
        current["custom_session_type_id"] = typeColumns["custom_session_type_id"];
        current["customSessionTypeId"] = typeColumns["custom_session_type_id"];
        current["custom_session_type_snapshot"] = typeColumns["custom_session_type_snapshot"];
        // The camel case key holds the snapshot as JSON, whereas the snake case one holds what the
        // column stores. The context below follows the same split: dumped text in one, the object
        // in the other.
        current["customSessionTypeSnapshot"] = snapshot ? *snapshot : Json(nullptr);
        current["session_context_snapshot"] = row["session_context_snapshot"];
        current["sessionContextSnapshot"] = context ? *context : Json(nullptr);
        if (!request.transcriptSource.isEmpty()) current["transcriptSource"] = s(request.transcriptSource);
        current["has_modern_chat"] = 1;
        current["hasModernChat"] = true;
        current["is_active"] = true;
        set(current);

        const Session listEntry = session_list_data::projectToListSession(current);
        {
            auto pending_ = store_->mutateSessions(
                [listEntry](SessionList &list, AccountGuard::Ticket) -> QCoro::Task<void> {
                    // The new session goes to the front of the list.
                    list.insert(list.begin(), SessionListRow(listEntry));
                    co_return;
                },
                QStringLiteral("startNewSession"));
            co_await std::move(pending_);
        }
        if (!self) co_return;
        // Emitted only once the list mutation has finished, so listeners find the new entry.
        emit listChanged();
        store_->refreshSessionCount(uid);
        logger().i("New session started successfully with id: " + QString::number(localId));
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Failed to start new session"), e);
        throw std::runtime_error(std::string("Database error creating session: ") + e.what());
    }
}

// Writes the patch to the current session's row, then applies the same columns to the copies in
// memory: the current record, the selected session if it is the same one, and the list entry. The
// row comes first, so a failed statement leaves the copies as they were.
QCoro::Task<void> CurrentSessionRecord::update(CurrentSessionPatch update) {
    QPointer self(this);
    const QString uid = account_->currentUid();
    if (uid.isEmpty()) {
        logger().i(QStringLiteral("No user logged in"));
        co_return;
    }
    const std::optional<qint64> currentId = session_ ? session_record::localIdOf(*session_) : std::nullopt;
    if (!currentId) {
        logger().w(QStringLiteral("Attempted to update session, but no current session was found."));
        co_return;
    }
    const qint64 id = *currentId;
    try {
        const Json changes = session_record::currentSessionColumns(update, *session_);
        // A patch that yields no columns ends here, with no write and no signal.
        if (changes.empty()) co_return;

        SQLite::Statement q(store_->database(),
                            "UPDATE sessions SET " + session_record::columnAssignments(changes) + " WHERE id = ? AND user_id = ?");
        // Placeholders are numbered from 1 in the order of the changes, followed by the two of the
        // WHERE clause. With two changes, they take 1 and 2, the id 3 and the user 4.
        int index = 1;
        for (auto it = changes.begin(); it != changes.end(); ++it) bindValue(q, index++, it.value());
        q.bind(index++, static_cast<int64_t>(id));
        q.bind(index, s(uid));
        q.exec();

        Session current = *session_;
        for (auto it = changes.begin(); it != changes.end(); ++it) current[it.key()] = it.value();
        set(current);
        // A reference into the store, so the assignment below changes the store's own selected
        // session.
        if (std::optional<Session> &selectedSession = store_->selectedSession();
            selectedSession && session_record::hasLocalId(*selectedSession, id)) {
            Session selected = *selectedSession;
            for (auto it = changes.begin(); it != changes.end(); ++it) selected[it.key()] = it.value();
            selectedSession = std::move(selected);
        }
        {
            auto pending_ = store_->mutateSessions(
                [id, changes](SessionList &list, AccountGuard::Ticket) -> QCoro::Task<void> {
                    for (SessionListRow &entry : list) {
                        if (!session_record::hasLocalId(entry, id)) continue;
                        // The entry is expanded to JSON, changed and projected again, so that it
                        // keeps the shape of a list row whatever columns the patch holds. A
                        // session missing from the list is passed over.
                        Session copy = entry.toJson();
                        for (auto it = changes.begin(); it != changes.end(); ++it) copy[it.key()] = it.value();
                        entry = session_list_data::projectToListSession(copy);
                        break;
                    }
                    co_return;
                },
                QStringLiteral("updateCurrentSession"));
            co_await std::move(pending_);
        }
        if (!self) co_return;
        emit listChanged();
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error updating session"), e);
        throw std::runtime_error(std::string("Failed to update session: ") + e.what());
    }
}

// Either id is enough. The local id is compared as text, so a variant holding the number 42
// matches a list id of "42". When neither id is given, nothing matches.
bool CurrentSessionRecord::isNamed(const Session &session, const std::optional<QString> &cloudId,
                                   const std::optional<QVariant> &localId) {
    if (localId && localId->isValid() && !localId->isNull() && session_record::listIdOf(session) == localId->toString()) return true;
    return cloudId.has_value() && session_record::hasCloudId(session, *cloudId);
}

// Touches the copies in memory only; the row is not written. The current record is replaced
// through set() and so signals, while the selected session is changed in place without one.
void CurrentSessionRecord::markInactive(std::optional<QString> cloudId, std::optional<QVariant> localId) {
    if (session_ && isNamed(*session_, cloudId, localId)) {
        Session copy = *session_;
        copy["is_active"] = false;
        set(std::move(copy));
    }
    if (std::optional<Session> &selectedSession = store_->selectedSession(); selectedSession && isNamed(*selectedSession, cloudId, localId))
        (*selectedSession)["is_active"] = false;
}

// Notes the availability only if the session's row exists for the current user. The check and the
// note run in one serialized database job, so other jobs queued that way do not come between them.
QCoro::Task<void> CurrentSessionRecord::persistWhisperLabelAvailability(qint64 localId, bool unavailable) {
    QPointer self(this);
    const QString uid = account_->currentUid();
    if (uid.isEmpty()) co_return;
    auto job = store_->serializeDatabaseMutation([self, uid, localId, unavailable]() -> QCoro::Task<void> {
        // The job may start after the record is gone, so it checks for itself.
        if (!self) co_return;
        SQLite::Statement q(self->store_->database(), "SELECT id FROM sessions WHERE id = ? AND user_id = ? LIMIT 1");
        q.bind(1, static_cast<int64_t>(localId));
        q.bind(2, s(uid));
        if (!q.executeStep()) co_return;
        SessionSpeakerLabelAvailability::setUnavailable(uid, localId, unavailable);
    });
    co_await std::move(job);
}

QCoro::Task<void> CurrentSessionRecord::appendConversationEntry(qint64 localId, QString entry) {
    QPointer self(this);
    try {
        // The first entry is stored alone, later ones after a blank line: "Hi" added to an empty
        // column gives "Hi", added to "A" it gives "A", a blank line, "Hi". NULL and a text of
        // spaces count as empty.
        SQLite::Statement q(store_->database(),
                            "UPDATE sessions SET conversations =\n"
                            "CASE WHEN conversations IS NULL OR TRIM(conversations) = ''\n"
                            "THEN ? ELSE conversations || ? END\n"
                            "WHERE id = ?");
        q.bind(1, s(entry));
        q.bind(2, s("\n\n" + entry));
        q.bind(3, static_cast<int64_t>(localId));
        q.exec();
        // The joining happens in SQL, so the full text is read back for the copies in memory. No
        // row means the update changed nothing, and there is nothing to refresh.
        SQLite::Statement read(store_->database(), "SELECT conversations FROM sessions WHERE id = ? LIMIT 1");
        read.bind(1, static_cast<int64_t>(localId));
        if (!read.executeStep()) co_return;
        const QString text = optionalText(read.getColumn(0)).value_or(QString());
        auto refresh = refreshConversationHistory(localId, text, QStringLiteral("appendConversationEntry"));
        co_await std::move(refresh);
    } catch (const std::exception &e) {
        // Unlike start() and update(), a failure ends here in a log line and a toast; the caller
        // gets no exception.
        logger().e(QStringLiteral("Error saving conversation history"), e);
        showErrorToast(QStringLiteral("Failed to save conversation history. Please try again."));
    }
}

// Replaces the whole text, where appendConversationEntry adds to it; an empty text clears the
// conversation.
QCoro::Task<void> CurrentSessionRecord::saveConversationHistory(qint64 localId, QString text) {
    try {
        SQLite::Statement q(store_->database(), "UPDATE sessions SET conversations = ? WHERE id = ?");
        q.bind(1, s(text));
        q.bind(2, static_cast<int64_t>(localId));
        q.exec();
        auto refresh = refreshConversationHistory(localId, text, QStringLiteral("saveConversationHistory"));
        co_await std::move(refresh);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error saving conversation history"), e);
        showErrorToast(QStringLiteral("Failed to save conversation history. Please try again."));
    }
}

// Brings the copies in memory in line with a text already written to the row. The list entry
// decides: only when the list holds the session are the current and selected copies updated.
QCoro::Task<void> CurrentSessionRecord::refreshConversationHistory(qint64 localId, QString text, QString label) {
    QPointer self(this);
    // Shared between the list mutation, which sets it, and the code after the wait, which reads
    // it.
    auto held = std::make_shared<bool>(false);
    {
        auto pending_ = store_->mutateSessions(
            [self, localId, text, held](SessionList &list, AccountGuard::Ticket) -> QCoro::Task<void> {
                if (!self) co_return;
                const int position = self->store_->listIndexOf(list, localId);
                if (position < 0) {
                    logger().w("SessionHistoryController: session " + QString::number(localId) +
                               " missing during conversation history save");
                    co_return;
                }
                Session copy = list[std::size_t(position)].toJson();
                copy["conversations"] = s(text);
                list[std::size_t(position)] = session_list_data::projectToListSession(copy);
                *held = true;
            },
            label);
        co_await std::move(pending_);
    }
    if (!self) co_return;
    if (*held) {
        if (session_ && session_record::hasLocalId(*session_, localId)) (*session_)["conversations"] = s(text);
        std::optional<Session> &selectedSession = store_->selectedSession();
        if (selectedSession && session_record::hasLocalId(*selectedSession, localId)) (*selectedSession)["conversations"] = s(text);
    }
    // Both signals go out even when the list did not hold the session and no copy changed.
    emit listChanged();
    emit sessionChanged();
}
