#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

#include <nlohmann/json.hpp>

namespace firebase {
class Map;
}

// One highlight of a session: a quoted moment with its title, main idea and insight. `localId` is
// the row id of the local `highlights` row as text, `firestoreId` the cloud document id (empty
// while there is no cloud copy). The record carries no user id: writers of the row add `user_id`.
struct Highlight {
    std::optional<QString> localId;
    std::optional<QString> localSessionId;
    QString firestoreId;
    QString sessionFirestoreId;
    QDateTime timestamp;
    qint64 timeIndex = 0;
    QString rawQuote;
    QString cleanedQuote;
    QString title;
    QString mainIdea;
    QString aiInsight;
    QDateTime createdAt;
    bool operator==(const Highlight &) const = default;

    // From a local `highlights` row (snake_case keys); throws std::invalid_argument when
    // `timestamp` is not date-time text or `time_index` is neither an integer nor decimal text.
    static Highlight fromJson(const nlohmann::ordered_json &row);
    // The local row form: twelve snake_case keys in table order, `timestamp` in UTC ("Z"),
    // `created_at` in the zone it carries; absent ids are null.
    nlohmann::ordered_json toJson() const;
    // From a cloud document: both ids are `documentId`; every field of a wrong type or missing gets
    // its default (dates the current local time, `timeIndex` 0, texts empty). Never throws.
    static Highlight fromFirestore(const QString &documentId, const firebase::Map &data);
    // The cloud document (camelCase keys, neither id stored as a field).
    nlohmann::ordered_json toFirestore() const;
    firebase::Map toFirestoreMap() const;
    // The plain text shared with others: title, main idea, quote and analysis.
    QString formatForSharing() const;
    // Same highlight in either store: equal row ids, or equal cloud ids (absent ids never match).
    bool sameAs(const std::optional<QString> &otherId, const QString &otherFirestoreId) const;
    // A copy with the given ids replaced; an absent argument keeps the current value.
    Highlight copyWith(std::optional<QString> id, std::optional<QString> firestoreId = std::nullopt,
                       std::optional<QString> sessionFirestoreId = std::nullopt) const;
    // ISO-8601 with milliseconds, "Z" only for UTC values.
    static QString dateTimeText(const QDateTime &value);
};
