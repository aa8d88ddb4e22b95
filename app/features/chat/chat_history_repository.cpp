#include "features/chat/chat_history_repository.h"

#include "runtime/task_helpers.h"
#include "features/history/session_history_cloud_access.h"
#include "features/history/session_list_projection_mapper.h"

namespace {

using Json = nlohmann::ordered_json;

// A document id must be one path segment, or the read would address another collection.
bool isPathSegment(const QString &id) {
    return !id.isEmpty() && !id.contains(u'/') && id != u"." && id != u"..";
}

bool readyFor(const SessionHistoryAccount &auth, const QString &uid) {
    return auth.currentUid() == uid && auth.regionalDatabaseReadyFor(uid);
}

}  // namespace

Json rawChatMessageDocument(const QString &documentId, const firebase::Map &data) {
    Json document = Json::object();
    for (const auto &[key, value] : data) {
        if (key == u"timestamp") continue;
        document[key.toStdString()] = session_list_projection::cloudValueToJson(value);
    }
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
    const std::shared_ptr<SessionHistoryAccount> auth = auth_;
    RawChatMessages result;
    if (!auth || uid.isEmpty() || !readyFor(*auth, uid)) co_return result;
    if (!isPathSegment(uid) || !isPathSegment(sessionCloudId))
        throw std::invalid_argument("A chat message collection needs a plain session id");
    bool fromServerOnly = source == firebase::Source::Server;
    std::optional<firebase::DocumentSnapshot> last;
    for (;;) {
        if (beforePage) {
            QCoro::Task<void> pause = beforePage();
            co_await std::move(pause);
        }
        if (!readyFor(*auth, uid)) co_return RawChatMessages{false, std::move(result.documents)};
        firebase::Firestore *database = auth->regionalDatabase();
        if (!database) co_return RawChatMessages{false, std::move(result.documents)};
        firebase::Query query = database->collection("users/" + uid + "/sessions/" + sessionCloudId + "/messages")
                                    .orderBy(firebase::FieldPath::documentId())
                                    .limit(kMessagePageSize);
        if (last) query = query.startAfterDocument(*last);
        QCoro::Task<firebase::QuerySnapshot> reading = withTimeout(query.get(source), kMessagePageTimeout);
        const firebase::QuerySnapshot page = co_await std::move(reading);
        if (page.metadata().fromCache) fromServerOnly = false;
        for (const firebase::DocumentSnapshot &doc : page.docs()) result.documents.push_back(rawChatMessageDocument(doc.id(), doc.data()));
        if (page.size() < kMessagePageSize) break;
        last = page.docs().back();
    }
    result.completeServerRead = fromServerOnly;
    co_return result;
}
