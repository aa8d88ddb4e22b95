#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <optional>

#include <firebase/value.h>
#include <nlohmann/json.hpp>

namespace firebase {
class DocumentSnapshot;
}

// One cloud chat message of a session (`users/{uid}/sessions/{sessionId}/messages/{id}`) in memory.
// Messages are ordered by `order`, then by `timestamp`.
struct ChatMessage {
    QString id;  // the document id; empty for a message built for sending
    QString text;
    bool isUser = false;
    QDateTime timestamp;
    std::optional<QString> deviceId;
    qint64 order = 0;
    std::optional<firebase::Map> metadata;

    // A document of the messages collection. Missing or mistyped fields read as empty, false, 0 and
    // no metadata; a timestamp that is not a cloud timestamp (also one the server has not set yet)
    // reads as the current time.
    static ChatMessage fromFirestore(const firebase::DocumentSnapshot &document);
    static ChatMessage fromFirestoreData(const QString &id, const firebase::Map &data);
    // The same from a plain map carrying the document id under "id"; here "timestamp" may also be
    // an integer of milliseconds since the epoch. Never fails.
    static ChatMessage fromMap(const nlohmann::ordered_json &map);
    // The document as the senders write it: the timestamp is the server time of the commit.
    firebase::Map toFirestore() const;

    // A cloud timestamp as its time; an integer as milliseconds when `acceptMilliseconds`;
    // anything else the current time.
    static QDateTime parseTimestamp(const firebase::Value &value, bool acceptMilliseconds);

    // The message order: `order` ascending, then `timestamp` ascending.
    static bool lessThan(const ChatMessage &a, const ChatMessage &b);
};

// A JSON value as a cloud value (numbers keep their kind, objects their key order).
firebase::Value chatJsonToCloudValue(const nlohmann::ordered_json &json);
