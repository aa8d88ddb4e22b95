#pragma once

// One line of a topic's chat: a question of the user or an answer, as it lives in memory, as a row
// of the local table `topic_chat_items` and as a cloud document
// `users/{uid}/topics/{topicFirestoreId}/chat_items/{id}`; and the merge of a topic's local and
// cloud items into the list the topic chat shows.
#include <QDateTime>
#include <QString>

#include <optional>
#include <string_view>
#include <vector>

#include <firebase/value.h>
#include <nlohmann/json.hpp>

enum class ChatItemSender { user, ai };
enum class ChatItemSource { local, firestore };

// "ChatItemSender.user" and so on, both ways; text that names no value reads as the first one.
QString chatItemSenderText(ChatItemSender sender);
ChatItemSender chatItemSenderFromText(std::string_view text);
QString chatItemSourceText(ChatItemSource source);
ChatItemSource chatItemSourceFromText(std::string_view text);

struct TopicChatItem {
    using Json = nlohmann::ordered_json;

    QString id;  // a UUID v4, also the cloud document's id; empty until saved
    std::optional<qint64> localDbId;
    std::optional<QString> firestoreDbId;
    std::optional<qint64> topicId;
    std::optional<QString> topicFirestoreId;
    ChatItemSender sender = ChatItemSender::user;
    QString message;
    QDateTime timestamp;  // local time
    ChatItemSource source = ChatItemSource::local;
    bool isSent = true;
    bool isLoading = false;
    std::optional<Json> metadata;  // an object; "bg": "uploadable" lets an answer go to the cloud

    // The metadata maps "bg" to "uploadable".
    bool isUploadable() const;

    // The local row's columns (`local_db_id` null lets the database choose).
    Json toMap() const;
    // A local row; throws std::invalid_argument naming the first missing or mistyped required
    // column (`id`, `message`, `timestamp`). Unknown sender or source texts read as user and local,
    // `is_sent` is true only for 1 (or null), a `metadata` text that is not a JSON object reads as none.
    static TopicChatItem fromMap(const Json &row);
    // The cloud document's fields (no id fields; `topic_id` left out when absent).
    firebase::Map toFirestore() const;
    // A cloud document: always of source firestore; throws std::invalid_argument when `message`
    // (text) or `timestamp` (a cloud timestamp) is missing or mistyped.
    static TopicChatItem fromFirestore(const QString &documentId, const firebase::Map &data);

    bool operator==(const TopicChatItem &) const = default;
};

// Local items, then cloud items by id (a cloud item wins over the local one with its id; items
// without an id are dropped), newest first.
std::vector<TopicChatItem> mergeTopicChatHistoryItems(const std::vector<TopicChatItem> &cloudItems,
                                                      const std::vector<TopicChatItem> &localItems);
