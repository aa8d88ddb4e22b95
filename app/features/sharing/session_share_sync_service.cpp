/*
 * Copies one saved session into a document under the user's Firestore account. ensureSessionSynced
 * lets callers with equal ids wait on one running upload, and performSync does the work: load the
 * session, settle its cloud id, refuse a live one, gather the chat, then write in a transaction
 * that checks for a live session again. documentFields builds what is written. Expected failures
 * return as error keys, and members are used after an await only once the service is known to be
 * still there.
 */
#include "features/sharing/session_share_sync_service.h"

#include "core/transcript/transcript_normalizer.h"
#include "features/sharing/session_share_validator.h"
#include "runtime/clock.h"
#include "runtime/json_variant.h"
#include "runtime/logger.h"

#include <QPointer>

#include <chrono>
#include <stdexcept>

namespace {

using firebase::Map;
using firebase::Value;
using Json = nlohmann::ordered_json;

const QString kTag = QStringLiteral("SessionShareSyncService: ");

// Session values as document values (integers stay integers, 3.0 stays a double).
Value toValue(const Json &j) {
    // Converts recursively: {"a":[1,2.5]} becomes a map whose "a" is an array of the integer 1 and
    // the double 2.5.
    if (j.is_null()) return Value();
    if (j.is_boolean()) return Value(j.get<bool>());
    if (j.is_number_integer()) return Value(qint64(j.get<qint64>()));
    if (j.is_number_unsigned()) return Value(qint64(j.get<quint64>()));
    if (j.is_number_float()) return Value(j.get<double>());
    if (j.is_string()) return Value(QString::fromStdString(j.get<std::string>()));
    if (j.is_array()) {
        firebase::Array out;
        for (const Json &e : j) out.push_back(toValue(e));
        return Value(std::move(out));
    }
    Map out;
    for (auto it = j.begin(); it != j.end(); ++it) out.set(QString::fromStdString(it.key()), toValue(it.value()));
    return Value(std::move(out));
}

// A missing key, a null and a value of another type all give an empty string, so a title stored as
// the number 12 reads as empty.
QString textOf(const Json &session, const char *key) {
    auto it = session.find(key);
    if (it == session.end() || !it->is_string()) return {};
    return QString::fromStdString(it->get<std::string>());
}

// Thrown inside the transaction to leave it before anything is written. Being a std::exception, it
// is caught in performSync and ends as the general sync failure.
class LiveSessionError : public std::logic_error {
public:
    LiveSessionError() : std::logic_error("Session is live") {}
};

}  // namespace

SessionShareSyncService::SessionShareSyncService(std::shared_ptr<Sources> sources, QObject *parent)
    : QObject(parent), sources_(std::move(sources)) {
    if (!sources_) throw std::invalid_argument("The share upload needs its sources");
}

Map SessionShareSyncService::documentFields(const Json &session, const QString &uid, const QString &chatText,
                                            const std::vector<Json> &structuredChat, bool created) {
    Map out;
    out.set(QStringLiteral("userId"), Value(uid));
    if (auto it = session.find("device_id"); it != session.end() && !it->is_null()) out.set(QStringLiteral("deviceId"), toValue(*it));
    if (auto it = session.find("date"); it != session.end() && it->is_string()) {
        // The date is stored twice: as a UTC timestamp here and unchanged under "date" below. A
        // time of 10:00 with offset +02:00 gives a startTime of 08:00 UTC; text without an offset
        // is taken as local time. If the text cannot be parsed, only startTime is left out.
        const QDateTime start = QDateTime::fromString(QString::fromStdString(it->get<std::string>()), Qt::ISODateWithMs);
        if (start.isValid()) out.set(QStringLiteral("startTime"), Value(firebase::Timestamp::fromDateTime(start.toUTC())));
    }
    if (auto it = session.find("date"); it != session.end() && !it->is_null()) out.set(QStringLiteral("date"), toValue(*it));
    // The validator's reader turns the duration into a whole number, so the upload stores the same
    // figure that validation tests: 90.7 becomes 90, and an unreadable value becomes 0.
    out.set(QStringLiteral("duration"), Value(session_share_validator::durationOf(session)));
    out.set(QStringLiteral("transcript"), Value(normalizeTranscript(session.value("transcript", Json()))));
    out.set(QStringLiteral("recap"), Value(textOf(session, "recap")));
    QString conversations = chatText;
    // The chat text passed in wins; the session's own saved text is only a fallback for when it is
    // empty.
    if (conversations.isEmpty()) conversations = textOf(session, "conversations");
    out.set(QStringLiteral("conversations"), Value(conversations));
    // Absent values are left out of an update, so the cloud copy's minutes and clean-up stay.
    const auto minutes = session.find("meeting_minutes");
    if (minutes != session.end() && !minutes->is_null()) out.set(QStringLiteral("meeting_minutes"), toValue(*minutes));
    else if (created) out.set(QStringLiteral("meeting_minutes"), Value());
    const auto cleaned = session.find("cleaned_transcript");
    if (cleaned != session.end() && !cleaned->is_null()) out.set(QStringLiteral("cleanedTranscript"), toValue(*cleaned));
    else if (created) out.set(QStringLiteral("cleanedTranscript"), Value());
    // The segments are kept locally as JSON text inside a string, so they are decoded to reach the
    // document as real arrays and maps. Text that does not decode leaves the field out.
    if (auto it = session.find("cleaned_transcript_segments"); it != session.end() && it->is_string()) {
        if (auto decoded = JsonVariant::parseText(it->get<std::string>())) out.set(QStringLiteral("cleanedTranscriptSegments"), toValue(*decoded));
    }
    out.set(QStringLiteral("title"), Value(textOf(session, "title")));
    out.set(QStringLiteral("cloudSyncEnabled"), Value(false));
    // validateForSharing accepts a document when either this flag or cloudSyncEnabled is true.
    // With the latter written as false, this is the one that lets an uploaded session pass.
    out.set(QStringLiteral("manuallySyncedForShare"), Value(true));
    // This time comes from the device's clock, whereas updatedAt at the end is filled in by the
    // server.
    out.set(QStringLiteral("syncedForShareAt"), Value(firebase::Timestamp::fromDateTime(Clock::instance().now())));
    out.set(QStringLiteral("syncSource"), Value("one_time_share_sync"));
    if (auto it = session.find("webConversations"); it != session.end() && it->is_object())
        out.set(QStringLiteral("webConversations"), toValue(*it));
    if (auto it = session.find("user_todos"); it != session.end() && it->is_array()) {
        firebase::Array todos;
        for (const Json &todo : *it)
            if (todo.is_object()) todos.push_back(toValue(todo));
        if (!todos.empty()) out.set(QStringLiteral("user_todos"), Value(std::move(todos)));
    }
    // An empty structured chat is omitted for the same reason: an update then leaves the stored
    // exchanges alone.
    if (!structuredChat.empty()) {
        firebase::Array chat;
        for (const Json &entry : structuredChat) chat.push_back(toValue(entry));
        out.set(QStringLiteral("structured_conversations"), Value(std::move(chat)));
    }
    out.set(QStringLiteral("updatedAt"), firebase::FieldValue::serverTimestamp());
    return out;
}

QCoro::Task<SessionShareSyncResult> SessionShareSyncService::ensureSessionSynced(std::optional<QString> firestoreId,
                                                                                 std::optional<qint64> localId) {
    // Both ids form the key: cloud id "abc" with local id 7 gives "abc|7", and without a local id
    // "abc|". Those two keys differ, so such requests do not share an upload even if they mean the
    // same session.
    const QString key = firestoreId.value_or(QString()) + QLatin1Char('|') + (localId ? QString::number(*localId) : QString());
    auto found = inFlight_.find(key);
    // A finished upload may still be in the map until a waiter resumes and removes it. Treating it
    // as absent makes a new request upload again instead of receiving the old result.
    if (found == inFlight_.end() || found->second.isReady()) {
        inFlight_[key] = SharedTask<SessionShareSyncResult>(performSync(firestoreId, localId));
        found = inFlight_.find(key);
    }
    // A copy of the handle, because the map entry may be erased or replaced, or the whole service
    // destroyed, while this caller waits.
    const SharedTask<SessionShareSyncResult> shared = found->second;
    QPointer self(this);
    std::exception_ptr error;
    SessionShareSyncResult result;
    try {
        auto waiting = shared.get();
        result = co_await std::move(waiting);
    } catch (...) {
        // Held back so that the clean-up below runs before the caller sees the exception.
        error = std::current_exception();
    }
    // The finished upload leaves the map, on success and on failure alike.
    if (self) {
        // Looked up again since another waiter may have changed the map meanwhile. The isReady()
        // test keeps a newer upload under the same key from being removed while it runs.
        auto it = self->inFlight_.find(key);
        if (it != self->inFlight_.end() && it->second.isReady()) self->inFlight_.erase(it);
    }
    if (error) std::rethrow_exception(error);
    co_return result;
}

QCoro::Task<SessionShareSyncResult> SessionShareSyncService::performSync(std::optional<QString> firestoreId, std::optional<qint64> localId) {
    QPointer self(this);
    // Read once and used for every path below, so the check and the write concern the same user
    // even if the account changes during an await.
    const QString uid = sources_->currentUid();
    if (uid.isEmpty()) co_return SessionShareSyncResult::failure(QStringLiteral("shareSync.notAuthenticated"));
    // Either id is enough to go on; a cloud id of only spaces counts as none.
    if (!localId && firestoreId.value_or(QString()).trimmed().isEmpty())
        co_return SessionShareSyncResult::failure(QStringLiteral("shareSync.missingIdentifiers"));
    auto loading = sources_->fullSession(localId, firestoreId);
    const std::optional<Json> session = co_await std::move(loading);
    if (!self) co_return SessionShareSyncResult::failure(QStringLiteral("shareSync.syncFailure"));
    if (!session) {
        logger().w(kTag + QStringLiteral("Unable to locate local session for share sync (localId: %1, firestoreId: %2)")
                              .arg(localId ? QString::number(*localId) : QStringLiteral("null"), firestoreId.value_or(QStringLiteral("null"))));
        co_return SessionShareSyncResult::failure(QStringLiteral("shareSync.failedToLoadSession"));
    }
    // The caller's cloud id takes precedence over the one saved in the session.
    QString cloudId = firestoreId.value_or(QString()).trimmed();
    if (cloudId.isEmpty()) cloudId = textOf(*session, "firestore_id").trimmed();
    // Both ids become path segments, so a slash would change which document is meant: a cloud id
    // of "a/b/c" would make users/u/sessions/a/b/c, a document nested below another session.
    if (cloudId.isEmpty() || cloudId.contains(QLatin1Char('/')) || uid.contains(QLatin1Char('/'))) {
        logger().e(kTag + QStringLiteral("Session missing firestore_id, cannot sync (localId: %1)")
                              .arg(localId ? QString::number(*localId) : QStringLiteral("null")));
        co_return SessionShareSyncResult::failure(QStringLiteral("shareSync.missingIdentifiers"));
    }
    // The live guard, before any write.
    if (sources_->isRecordingHere(cloudId)) co_return SessionShareSyncResult::failure(QStringLiteral("shareSync.syncFailure"));
    firebase::Firestore *db = sources_->regionalDatabase();
    if (!db) co_return SessionShareSyncResult::failure(QStringLiteral("shareSync.syncFailure"));
    try {
        // Asks the server, not the local cache, since another device may have just started
        // recording. If the read fails the upload is refused, because nothing then shows that the
        // session is not live.
        auto reading = db->doc(QStringLiteral("users/") + uid).get(firebase::Source::Server);
        const firebase::DocumentSnapshot user = co_await std::move(reading);
        if (!self) co_return SessionShareSyncResult::failure(QStringLiteral("shareSync.syncFailure"));
        if (user.data().value(u"activeSessionId").toString() == cloudId)
            co_return SessionShareSyncResult::failure(QStringLiteral("shareSync.syncFailure"));
    } catch (const std::exception &) {
        co_return SessionShareSyncResult::failure(QStringLiteral("shareSync.syncFailure"));
    }
    // Taken from the loaded session, not from the parameter, so the chat can be looked up by local
    // id even when the caller gave only a cloud id.
    const std::optional<qint64> chatLocalId = session_share_validator::localIdOf(*session);
    auto readingStructured = sources_->structuredChat(cloudId, chatLocalId);
    const std::vector<Json> structured = co_await std::move(readingStructured);
    if (!self) co_return SessionShareSyncResult::failure(QStringLiteral("shareSync.syncFailure"));
    auto readingText = sources_->chatText(cloudId, chatLocalId);
    const std::optional<QString> chatText = co_await std::move(readingText);
    if (!self) co_return SessionShareSyncResult::failure(QStringLiteral("shareSync.syncFailure"));

    // What the transaction needs, copied: it may run more than once.
    const std::shared_ptr<Sources> env = sources_;
    const Json copy = *session;
    const QString qa = chatText.value_or(QString());
    try {
        // Captures values and not `this`, so the body does not depend on the service staying
        // alive; `env` keeps the sources alive.
        SharedTask<void> committing(db->runTransaction([env, copy, qa, structured, uid, cloudId, localId](firebase::Transaction &tx) -> QCoro::Task<void> {
            // Fetched anew on each run, as the database may have gone since the check above.
            firebase::Firestore *database = env->regionalDatabase();
            if (!database) throw std::runtime_error("the regional database went away");
            const firebase::DocumentReference userRef = database->doc(QStringLiteral("users/") + uid);
            const firebase::DocumentReference sessionRef = database->doc(QStringLiteral("users/") + uid + QStringLiteral("/sessions/") + cloudId);
            // Firestore wants a transaction's reads before its writes, so both documents are read
            // first. Reading them here also ties the commit to the state that the decisions below
            // rest on.
            const firebase::DocumentSnapshot user = co_await tx.get(userRef);
            const firebase::DocumentSnapshot existing = co_await tx.get(sessionRef);
            // Repeats the earlier guard because loading the chat took time, in which a recording
            // of this session may have begun.
            if (user.data().value(u"activeSessionId").toString() == cloudId || env->isRecordingHere(cloudId))
                throw LiveSessionError();
            const bool created = !existing.exists();
            Map fields = documentFields(copy, uid, qa, structured, created);
            if (created) {
                // A topic is attached only to a new document; an update leaves the cloud copy's
                // topic as it is.
                if (localId) {
                    auto readingLocal = env->localSession(*localId);
                    const std::optional<Json> local = co_await std::move(readingLocal);
                    if (local) {
                        // Null and the empty string count as absent, so a blank topic_firestore_id
                        // falls through to topicId.
                        auto present = [&](const char *key) {
                            auto it = local->find(key);
                            return it != local->end() && !it->is_null() && !(it->is_string() && it->get<std::string>().empty());
                        };
                        // A session of a team topic gets no topic id.
                        if (!present("topic_org_id") && !present("topicOrgId")) {
                            if (present("topic_firestore_id")) fields.set(QStringLiteral("topicId"), toValue(local->at("topic_firestore_id")));
                            else if (present("topicId")) fields.set(QStringLiteral("topicId"), toValue(local->at("topicId")));
                        }
                    }
                }
                tx.set(sessionRef, std::move(fields));
            } else {
                // Changes only the fields given, which is what lets documentFields protect cloud
                // data by leaving fields out; a set would replace the whole document.
                tx.update(sessionRef, std::move(fields));
            }
        }));
        // The wait is given a limit of ten seconds. Any std::exception that comes out of it,
        // LiveSessionError included, is reported as a sync failure and not passed on.
        auto waiting = committing.get(std::chrono::seconds(10));
        co_await std::move(waiting);
    } catch (const std::exception &) {
        logger().e(kTag + QStringLiteral("Failed to sync session ") + cloudId + QStringLiteral(" for sharing"));
        co_return SessionShareSyncResult::failure(QStringLiteral("shareSync.syncFailure"));
    }
    logger().i(kTag + QStringLiteral("Session ") + cloudId + QStringLiteral(" synced for sharing."));
    co_return SessionShareSyncResult::ok();
}
