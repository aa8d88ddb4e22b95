/*
 * Reads a session's chat messages out of the cloud database page by page and decides when the
 * result may count as the whole chat. One reader returns raw documents and ends early, marked
 * incomplete, if the account changes. The other returns typed messages, throws on failure and
 * records whether a page came from the cache. The complete-history read builds on the typed
 * reader: it weighs cloud messages against the legacy text and web list held in the session map,
 * and throws rather than return a history it cannot confirm. The display read uses the same reader
 * but takes cached messages first. The coroutines copy the shared account handle into their frames
 * where they need it across a suspension.
 */
#include "features/chat/chat_history_repository.h"

#include "runtime/logger.h"
#include "runtime/task_helpers.h"
#include "core/session/cloud_value_json.h"
#include "features/history/ports.h"

#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

// A document id must be one path segment, or the read would address another collection.
bool isPathSegment(const QString &id) {
    // With id "a/b" the path "users/u/sessions/a/b/messages" has six segments instead of five and
    // names a document, not a collection.
    return !id.isEmpty() && !id.contains(u'/') && id != u"." && id != u"..";
}

// The answer holds only until the next suspension, since the user may sign out or switch
// meanwhile; a caller that awaits has to ask again.
bool readyFor(const SessionHistoryAccount &auth, const QString &uid) {
    return auth.currentUid() == uid && auth.regionalDatabaseReadyFor(uid);
}

}  // namespace

namespace {

[[noreturn]] void noStore() { throw std::runtime_error("SessionHistoryController not available when accessing ChatHistoryRepository"); }

// A reader's App without a session history store, a live session or notices.
class SourcesWithout final : public ChatHistoryRepository::Sources {
public:
    explicit SourcesWithout(std::shared_ptr<SessionHistoryAccount> account) : account_(std::move(account)) {}
    std::shared_ptr<SessionHistoryAccount> account() override { return account_; }
    // The co_return after the throwing call is unreachable, yet it makes the body a coroutine: the
    // exception is stored in the task and reaches whoever awaits it instead of being thrown at the
    // call.
    QCoro::Task<std::optional<nlohmann::ordered_json>> fullSessionData(std::optional<qint64>, std::optional<QString>) override {
        noStore();
        co_return std::nullopt;
    }
    QCoro::Task<nlohmann::ordered_json> session(qint64) override {
        noStore();
        co_return nlohmann::ordered_json();
    }
    QCoro::Task<nlohmann::ordered_json> sessionChatInputs(qint64) override {
        noStore();
        co_return nlohmann::ordered_json();
    }
    ChatHistoryLiveState liveState() override { return {}; }
    // A default-constructed connection tests false, and the callback is dropped without being
    // called.
    QMetaObject::Connection onSessionListChanged(QObject *, std::function<void()>) override { return {}; }
    QMetaObject::Connection onSignInChanged(QObject *, std::function<void()>) override { return {}; }

private:
    const std::shared_ptr<SessionHistoryAccount> account_;
};

}  // namespace

std::shared_ptr<ChatHistoryRepository::Sources> ChatHistoryRepository::sourcesWithout(std::shared_ptr<SessionHistoryAccount> account) {
    return std::make_shared<SourcesWithout>(std::move(account));
}

ChatHistoryRepository::ChatHistoryRepository(std::shared_ptr<Sources> sources, SessionChatStore &store, QObject *parent)
    : QObject(parent), sources_(std::move(sources)), store_(&store) {
    // Must come before the account is asked for, which dereferences the sources.
    if (!sources_) throw std::invalid_argument("ChatHistoryRepository needs its sources");
    account_ = sources_->account();
}

// A timestamp of 1.5 s after the epoch becomes 1500 and an integer stays as it is; for other kinds
// of value the key is left out, so readers must allow for its absence.
Json rawChatMessageDocument(const QString &documentId, const firebase::Map &data) {
    Json document = Json::object();
    for (const auto &[key, value] : data) {
        if (key == u"timestamp") continue;
        document[key.toStdString()] = session_helpers::cloudValueToJson(value);
    }
    // Written after the loop so that the document's own id replaces a data field that is also
    // called "id".
    document["id"] = documentId.toStdString();
    if (const firebase::Value *timestamp = data.find(u"timestamp")) {
        if (const auto t = timestamp->toTimestamp()) {
            document["timestamp"] = t->toMilliseconds();
        } else if (timestamp->isInteger()) {
            document["timestamp"] = timestamp->toInteger();
        }
    }
    return document;
}

QCoro::Task<RawChatMessages> ChatHistoryRepository::loadRawMessages(QString uid, QString sessionCloudId,
                                                                     std::function<QCoro::Task<void>()> beforePage,
                                                                     firebase::Source source) const {
    // The frame keeps its own handle on the account: the repository may go while a page is read.
    const std::shared_ptr<SessionHistoryAccount> auth = account_;
    RawChatMessages result;
    // Tested before the ids, so a signed-out or different user gets an empty, incomplete result
    // even when an id is malformed; the exception below is for a ready account only.
    if (!auth || uid.isEmpty() || !readyFor(*auth, uid)) co_return result;
    if (!isPathSegment(uid) || !isPathSegment(sessionCloudId))
        throw std::invalid_argument("A chat message collection needs a plain session id");
    // Starts false for the other sources, so such a read is reported incomplete even when it
    // reaches the last page.
    bool fromServerOnly = source == firebase::Source::Server;
    std::optional<firebase::DocumentSnapshot> last;
    for (;;) {
        // An empty std::function would throw when called, hence the test.
        if (beforePage) {
            QCoro::Task<void> pause = beforePage();
            co_await std::move(pause);
        }
        // The wait above may have outlasted the sign-in. Documents gathered so far are handed
        // back, with the flag false so that they are not taken for the whole chat.
        if (!readyFor(*auth, uid)) co_return RawChatMessages{false, std::move(result.documents)};
        // Fetched anew for each page, as the pointer from the previous page may no longer hold
        // after a suspension.
        firebase::Firestore *database = auth->regionalDatabase();
        if (!database) co_return RawChatMessages{false, std::move(result.documents)};
        // Document ids are unique within the collection, so the cursor has one exact position and
        // a page boundary neither repeats nor skips a document.
        firebase::Query query = database->collection("users/" + uid + "/sessions/" + sessionCloudId + "/messages")
                                    .orderBy(firebase::FieldPath::documentId())
                                    .limit(kMessagePageSize);
        if (last) query = query.startAfterDocument(*last);
        // The time limit applies to this page alone; a long chat may take many times that in
        // total.
        QCoro::Task<firebase::QuerySnapshot> reading = withTimeout(query.get(source), kMessagePageTimeout);
        const firebase::QuerySnapshot page = co_await std::move(reading);
        // One cached page settles the matter for the whole read; later server pages do not set the
        // flag back.
        if (page.metadata().fromCache) fromServerOnly = false;
        for (const firebase::DocumentSnapshot &doc : page.docs()) result.documents.push_back(rawChatMessageDocument(doc.id(), doc.data()));
        // A short page is the last one: 1200 messages come as 500, 500 and 200. With exactly 1000,
        // a third, empty page ends the loop. Leaving here also guarantees that back() below has an
        // element.
        if (page.size() < kMessagePageSize) break;
        last = page.docs().back();
    }
    result.completeServerRead = fromServerOnly;
    co_return result;
}

namespace {

QString textField(const Json &session, const char *key) {
    if (!session.is_object()) return QString();
    const auto it = session.find(key);
    return it != session.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Unlike textField, this keeps a missing field apart from an empty one: an empty "owner_id" counts
// as found and ends the search for an owner.
std::optional<QString> optionalTextField(const Json &session, const char *key) {
    if (!session.is_object()) return std::nullopt;
    const auto it = session.find(key);
    if (it == session.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

}  // namespace

// There is no partial result: an exception on a later page discards the pages already read.
QCoro::Task<CompleteChatMessages> ChatHistoryRepository::fetchAllMessagesComplete(QString uid, QString sessionCloudId,
                                                                                  std::optional<firebase::Source> source) const {
    const std::shared_ptr<SessionHistoryAccount> auth = account_;
    if (!isPathSegment(uid) || !isPathSegment(sessionCloudId))
        throw std::invalid_argument("A chat message collection needs a plain session id");
    if (!auth) throw std::runtime_error("No signed-in account");
    CompleteChatMessages result;
    std::optional<firebase::DocumentSnapshot> last;
    for (;;) {
        firebase::Firestore *database = auth->regionalDatabase();
        if (!database) throw std::runtime_error("No cloud database");
        firebase::Query query = database->collection("users/" + uid + "/sessions/" + sessionCloudId + "/messages")
                                    .orderBy("order")
                                    .orderBy("timestamp")
                                    .limit(kMessagePageSize);
        // The cursor is the whole document, not just its sort values, so messages that share
        // "order" and "timestamp" across a page boundary are not read twice.
        if (last) query = query.startAfterDocument(*last);
        firebase::QuerySnapshot page;
        // A named source is read without a time limit here. The default read is limited, and may
        // itself be answered from the cache when the server is out of reach, which is why the page
        // metadata is checked below.
        if (source) {
            QCoro::Task<firebase::QuerySnapshot> reading = query.get(*source);
            page = co_await std::move(reading);
        } else {
            QCoro::Task<firebase::QuerySnapshot> reading = withTimeout(query.get(), kDefaultReadTimeout);
            page = co_await std::move(reading);
        }
        if (page.metadata().fromCache) result.fromCache = true;
        for (const firebase::DocumentSnapshot &doc : page.docs()) result.messages.push_back(ChatMessage::fromFirestore(doc));
        if (page.size() < kMessagePageSize) break;
        last = page.docs().back();
    }
    co_return result;
}

// Cloud messages confirmed by the server come first, then the web list, then the legacy text.
// Being unable to confirm the cloud side is an error for a session flagged modern, while an
// unflagged one with legacy text falls back to that text.
QCoro::Task<std::vector<QuestionAnswerModel>> ChatHistoryRepository::loadCompleteHistoryOrThrow(Json session,
                                                                                                std::optional<QString> ownerIdOverride) const {
    const std::shared_ptr<SessionHistoryAccount> auth = account_;
    const QString cloudId = textField(session, "firestore_id");
    // The first hit wins: the override, "owner_id", "user_id", then the signed-in user.
    std::optional<QString> owner = ownerIdOverride;
    if (!owner) owner = optionalTextField(session, "owner_id");
    if (!owner) owner = optionalTextField(session, "user_id");
    if (!owner && auth) {
        const QString signedIn = auth->currentUid();
        if (!signedIn.isEmpty()) owner = signedIn;
    }
    const QString legacy = textField(session, "conversations");
    const bool modern = isModernChatSession(session);
    const bool hasLegacy = !legacy.trimmed().isEmpty();
    // Legacy text without the modern flag. Messages may still exist in the cloud, so they are
    // looked for, but failing to read them is not fatal. Text of blanks only does not count as
    // legacy.
    const bool hybrid = !modern && hasLegacy;
    const std::optional<QString> date = optionalTextField(session, "date");
    // No value means unreadable text and becomes an exception; an empty list is a valid result.
    // The lambda refers to locals of this frame, so it must not outlive the coroutine.
    auto legacyHistoryOrThrow = [&]() {
        std::optional<std::vector<QuestionAnswerModel>> parsed = parseLegacyForCopy(legacy, date, false);
        if (!parsed) {
            throw ChatHistoryUnavailableException(cloudId, QStringLiteral("the legacy conversations field cannot be read back without losing "
                                                                          "content, so a complete history cannot be confirmed"));
        }
        return filterWelcomeMessages(std::move(*parsed), false);
    };
    auto webHistory = [&]() {
        const auto it = session.is_object() ? session.find("webConversations") : session.end();
        return filterWelcomeMessages(it == session.end() ? std::vector<QuestionAnswerModel>{} : convertWebConversations(*it), false);
    };
    const bool addressable = !cloudId.isEmpty() && owner && !owner->isEmpty();
    // Thrown before any read, because an empty answer here would look like an empty chat.
    // Unflagged sessions without an address go on to the stored forms at the end.
    if (modern && !addressable) {
        throw ChatHistoryUnavailableException(cloudId, QStringLiteral("session is marked as modern chat but its message store cannot be "
                                                                      "addressed, so its history cannot be confirmed"));
    }
    if (addressable) {
        CompleteChatMessages read;
        std::optional<QString> firstError;
        bool serverRead = false;
        try {
            QCoro::Task<CompleteChatMessages> reading = fetchAllMessagesComplete(*owner, cloudId);
            read = co_await std::move(reading);
            serverRead = true;
        } catch (const std::exception &e) {
            logger().w("ChatHistoryRepository: server read failed for " + cloudId + ", trying cache", e);
            firstError = QString::fromUtf8(e.what());
        }
        if (!serverRead) {
            bool cacheRead = false;
            try {
                // What this read finds is not returned as history, since the fromCache check below
                // turns it away. It decides which reason is reported.
                QCoro::Task<CompleteChatMessages> reading = fetchAllMessagesComplete(*owner, cloudId, firebase::Source::Cache);
                read = co_await std::move(reading);
                cacheRead = true;
            } catch (const std::exception &) {
            }
            if (!cacheRead) {
                if (hybrid) {
                    logger().w("ChatHistoryRepository: hybrid chat check could not read messages for unflagged legacy session " + cloudId +
                               "; using legacy history");
                    co_return legacyHistoryOrThrow();
                }
                throw ChatHistoryUnavailableException(cloudId, "chat history could not be read from the server or the local cache (cause: " +
                                                                   firstError.value_or(QString()) + ")");
            }
        }
        // Also reached without an error, when the default read was answered from the cache. An
        // empty cached result proves nothing either, so this stands before the test for messages.
        if (read.fromCache) {
            if (hybrid) {
                logger().w("ChatHistoryRepository: hybrid chat check was cache-only for unflagged legacy session " + cloudId +
                           "; using legacy history");
                co_return legacyHistoryOrThrow();
            }
            QString reason = QStringLiteral("chat history is only available from the local cache, which cannot prove it is complete");
            if (firstError) reason += " (cause: " + *firstError + ")";
            throw ChatHistoryUnavailableException(cloudId, reason);
        }
        if (!read.messages.empty()) {
            std::vector<QuestionAnswerModel> history = filterWelcomeMessages(convertMessages(sortedByOrder(std::move(read.messages))), false);
            if (hasLegacy) {
                // Repeats count: if the legacy text holds the same exchange twice and the messages
                // hold it once, one is missing and the read fails. Unreadable legacy text fails it
                // too, although the messages were read.
                const int missing = entriesMissingFrom(legacyHistoryOrThrow(), history);
                if (missing > 0) {
                    throw ChatHistoryUnavailableException(cloudId, "the legacy conversations field holds " + QString::number(missing) +
                                                                       " exchange(s) absent from the modern messages subcollection, so a "
                                                                       "complete history cannot be chosen safely");
                }
            }
            co_return history;
        }
        // The server has confirmed that there are no messages and there is no legacy text, so even
        // an empty web list is a valid answer.
        if (modern && !hasLegacy) co_return webHistory();
    }
    // Reached by unflagged sessions that have no address, and after a server read that found no
    // messages. Welcome messages are already removed, so a web list of nothing else counts as
    // empty and the legacy text is used.
    std::vector<QuestionAnswerModel> web = webHistory();
    if (!web.empty()) co_return web;
    co_return legacyHistoryOrThrow();
}

// Favours a quick answer over a proven one: cached messages are accepted without checking that
// they are all there, and welcome messages stay in.
QCoro::Task<std::vector<QuestionAnswerModel>> ChatHistoryRepository::loadHistoryFromMessages(QString uid, QString sessionCloudId) const {
    std::vector<ChatMessage> messages;
    try {
        QCoro::Task<CompleteChatMessages> cached = fetchAllMessagesComplete(uid, sessionCloudId, firebase::Source::Cache);
        messages = (co_await std::move(cached)).messages;
    } catch (const std::exception &) {
        logger().d(QStringLiteral("ChatHistoryRepository: cache miss for messages, falling back to server"));
        messages.clear();
    }
    // An empty cache cannot be told from a chat that was not cached, so both lead to the default
    // read. It stands outside the try block: a malformed id, swallowed above, throws again here
    // and reaches the caller.
    if (messages.empty()) {
        QCoro::Task<CompleteChatMessages> reading = fetchAllMessagesComplete(uid, sessionCloudId);
        messages = (co_await std::move(reading)).messages;
    }
    if (messages.empty()) co_return std::vector<QuestionAnswerModel>{};
    co_return convertMessages(sortedByOrder(std::move(messages)));
}
