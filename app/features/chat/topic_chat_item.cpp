/*
 * Turns a chat item into a local table row or a cloud document and back, and merges items from
 * both places into one list. Both readers throw when the message or the timestamp is unusable, and
 * most other fields fall back to a default. Enum values pass through the two text tables in both
 * directions, so rows and documents hold the same names. The merge goes by item id, which is also
 * the document's id, so a local item and its cloud copy become one entry.
 */
#include "features/chat/ports.h"

#include "core/models/tolerant_snapshot_read.h"
#include "features/chat/chat_message.h"
#include "runtime/json_variant.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <utility>

namespace {

using Json = nlohmann::ordered_json;

// These texts are stored in rows and documents. If one changes, data written earlier no longer
// matches and reads as the fallback: an old "ChatItemSender.ai" answer would then count as the
// user's.
constexpr std::pair<ChatItemSender, std::string_view> kSenderText[] = {
    {ChatItemSender::user, "ChatItemSender.user"},
    {ChatItemSender::ai, "ChatItemSender.ai"},
};
constexpr std::pair<ChatItemSource, std::string_view> kSourceText[] = {
    {ChatItemSource::local, "ChatItemSource.local"},
    {ChatItemSource::firestore, "ChatItemSource.firestore"},
};

// A missing column, a stored null and a row that is no object all give the same null, so callers
// have one case to test. The result is a reference into the row or to the static null, so the row
// must outlive it.
const Json &column(const Json &row, const char *key) {
    static const Json null;
    if (!row.is_object()) return null;
    const auto it = row.find(key);
    return it == row.end() ? null : *it;
}

// Empty text passes; a missing, null or non-text value throws with the column's name.
QString requiredText(const Json &row, const char *key) {
    const Json &value = column(row, key);
    if (!value.is_string()) throw std::invalid_argument(std::string("topic chat row: ") + key + " is not text");
    return QString::fromStdString(value.get<std::string>());
}

std::optional<QString> optionalText(const Json &value) {
    if (!value.is_string()) return std::nullopt;
    return QString::fromStdString(value.get<std::string>());
}

// Needs a JSON integer: 7 gives 7, while 7.0 and "7" give none.
std::optional<qint64> optionalInteger(const Json &value) {
    if (value.is_number_integer()) return value.get<qint64>();
    return std::nullopt;
}

}  // namespace

QString chatItemSenderText(ChatItemSender sender) {
    for (const auto &[value, text] : kSenderText)
        if (value == sender) return QString::fromUtf8(text.data(), qsizetype(text.size()));
    // Reached by a value without a table row: a new enum value needs one, or it is stored as empty
    // text.
    return {};
}

ChatItemSender chatItemSenderFromText(std::string_view text) {
    for (const auto &[value, stored] : kSenderText)
        if (stored == text) return value;
    // The match is exact, so "ai" or another letter case also ends here.
    return ChatItemSender::user;
}

QString chatItemSourceText(ChatItemSource source) {
    for (const auto &[value, text] : kSourceText)
        if (value == source) return QString::fromUtf8(text.data(), qsizetype(text.size()));
    return {};
}

ChatItemSource chatItemSourceFromText(std::string_view text) {
    for (const auto &[value, stored] : kSourceText)
        if (stored == text) return value;
    return ChatItemSource::local;
}

bool TopicChatItem::isUploadable() const {
    if (!metadata || !metadata->is_object()) return false;
    const auto bg = metadata->find("bg");
    // The type test comes before get, which would throw on a non-text value such as "bg": true.
    return bg != metadata->end() && bg->is_string() && bg->get<std::string>() == "uploadable";
}

Json TopicChatItem::toMap() const {
    Json row = Json::object();
    // Absent values are written as null, not left out, because TopicChatService::writeRow looks up
    // every column by its key.
    row["local_db_id"] = localDbId ? Json(*localDbId) : Json(nullptr);
    row["id"] = id.toStdString();
    row["firestore_db_id"] = firestoreDbId ? Json(firestoreDbId->toStdString()) : Json(nullptr);
    row["topic_id"] = topicId ? Json(*topicId) : Json(nullptr);
    row["topic_firestore_id"] = topicFirestoreId ? Json(topicFirestoreId->toStdString()) : Json(nullptr);
    row["sender"] = chatItemSenderText(sender).toStdString();
    row["message"] = message.toStdString();
    // A local time has no zone suffix.
    row["timestamp"] = timestamp.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString();
    row["source"] = chatItemSourceText(source).toStdString();
    row["is_sent"] = isSent ? 1 : 0;
    row["is_loading"] = isLoading ? 1 : 0;
    row["metadata"] = metadata ? Json(metadata->dump()) : Json(nullptr);
    return row;
}

TopicChatItem TopicChatItem::fromMap(const Json &row) {
    TopicChatItem item;
    item.localDbId = optionalInteger(column(row, "local_db_id"));
    item.id = requiredText(row, "id");
    item.firestoreDbId = optionalText(column(row, "firestore_db_id"));
    item.topicId = optionalInteger(column(row, "topic_id"));
    item.topicFirestoreId = optionalText(column(row, "topic_firestore_id"));
    const Json &sender = column(row, "sender");
    item.sender = sender.is_string() ? chatItemSenderFromText(sender.get<std::string>()) : ChatItemSender::user;
    item.message = requiredText(row, "message");
    // Text without a zone suffix is taken as local time, matching toMap: "2025-03-04T10:15:00.250"
    // comes back as 10:15 and 250 ms on the local clock.
    item.timestamp = QDateTime::fromString(requiredText(row, "timestamp"), Qt::ISODateWithMs);
    if (!item.timestamp.isValid()) throw std::invalid_argument("topic chat row: timestamp is not an ISO-8601 time");
    const Json &source = column(row, "source");
    item.source = source.is_string() ? chatItemSourceFromText(source.get<std::string>()) : ChatItemSource::local;
    const Json &sent = column(row, "is_sent");
    // A missing column counts as null and so as sent; 0, 2 or text count as not sent. For
    // is_loading below, null means false.
    item.isSent = sent.is_null() || (sent.is_number_integer() && sent.get<qint64>() == 1);
    const Json &loading = column(row, "is_loading");
    item.isLoading = loading.is_number_integer() && loading.get<qint64>() == 1;
    if (const std::optional<QString> text = optionalText(column(row, "metadata"))) {
        // Stored text is outside input: the bounded parse; anything but an object reads as none.
        const std::optional<Json> parsed = JsonVariant::parseText(text->toStdString());
        if (parsed && parsed->is_object()) item.metadata = *parsed;
    }
    return item;
}

firebase::Map TopicChatItem::toFirestore() const {
    firebase::Map data;
    // The service writes with a merge, so a field left out keeps its value in an existing
    // document, while a null one, like topic_firestore_id or metadata below, overwrites it.
    if (topicId) data.set(QStringLiteral("topic_id"), firebase::Value(*topicId));
    data.set(QStringLiteral("topic_firestore_id"), topicFirestoreId ? firebase::Value(*topicFirestoreId) : firebase::Value());
    data.set(QStringLiteral("sender"), firebase::Value(chatItemSenderText(sender)));
    data.set(QStringLiteral("message"), firebase::Value(message));
    data.set(QStringLiteral("timestamp"), firebase::Value(firebase::Timestamp::fromDateTime(timestamp)));
    data.set(QStringLiteral("source"), firebase::Value(chatItemSourceText(source)));
    data.set(QStringLiteral("is_sent"), firebase::Value(isSent));
    data.set(QStringLiteral("is_loading"), firebase::Value(isLoading));
    data.set(QStringLiteral("metadata"), metadata ? chatJsonToCloudValue(*metadata) : firebase::Value());
    return data;
}

TopicChatItem TopicChatItem::fromFirestore(const QString &documentId, const firebase::Map &data) {
    TopicChatItem item;
    // The document's id fills both ids, which lets the merge pair this item with its local row.
    // localDbId stays empty, as it is not among the document's fields.
    item.id = documentId;
    item.firestoreDbId = documentId;
    if (const firebase::Value *topic = data.find(u"topic_id"); topic && topic->isInteger()) item.topicId = topic->toInteger();
    if (const firebase::Value *topic = data.find(u"topic_firestore_id"); topic && topic->isString()) item.topicFirestoreId = topic->toString();
    if (const firebase::Value *sender = data.find(u"sender"); sender && sender->isString())
        item.sender = chatItemSenderFromText(sender->toString().toStdString());
    const firebase::Value *message = data.find(u"message");
    if (!message || !message->isString()) throw std::invalid_argument("topic chat document: message is not text");
    item.message = message->toString();
    const firebase::Value *timestamp = data.find(u"timestamp");
    if (!timestamp || timestamp->type() != firebase::ValueType::Timestamp)
        throw std::invalid_argument("topic chat document: timestamp is not a cloud timestamp");
    // Depends on the type check above: the result of toTimestamp() is dereferenced without a test
    // of its own.
    item.timestamp = timestamp->toTimestamp()->toDateTime().toLocalTime();
    // The stored "source" field is not read: it holds what the item had when it was written, for
    // example local.
    item.source = ChatItemSource::firestore;
    if (const firebase::Value *sent = data.find(u"is_sent"); sent && sent->type() == firebase::ValueType::Boolean) item.isSent = sent->toBool();
    if (const firebase::Value *loading = data.find(u"is_loading"); loading && loading->type() == firebase::ValueType::Boolean)
        item.isLoading = loading->toBool();
    if (const firebase::Value *metadata = data.find(u"metadata"); metadata && metadata->isMap())
        item.metadata = tolerant_snapshot_read::plainJson(*metadata);
    return item;
}

std::vector<TopicChatItem> mergeTopicChatHistoryItems(const std::vector<TopicChatItem> &cloudItems,
                                                      const std::vector<TopicChatItem> &localItems) {
    std::vector<TopicChatItem> merged;
    // Maps an id to its index in merged. Indexes stay right while the vector grows, but not once
    // it is sorted, so the sort has to follow the last put.
    std::map<QString, std::size_t> at;
    const auto put = [&merged, &at](const TopicChatItem &item) {
        if (item.id.isEmpty()) return;
        if (const auto found = at.find(item.id); found != at.end()) {
            merged[found->second] = item;
            return;
        }
        at.emplace(item.id, merged.size());
        merged.push_back(item);
    };
    // The order of the loops decides which item wins. With local a, b and cloud b, c: a takes
    // index 0 and b index 1, the cloud b overwrites index 1, and c is appended at 2. A repeated id
    // within one list also keeps its later item.
    for (const TopicChatItem &item : localItems) put(item);
    for (const TopicChatItem &item : cloudItems) put(item);
    // A stable sort leaves items with equal timestamps in merge order, so the same input gives the
    // same list each time.
    std::stable_sort(merged.begin(), merged.end(), [](const TopicChatItem &a, const TopicChatItem &b) { return a.timestamp > b.timestamp; });
    return merged;
}
