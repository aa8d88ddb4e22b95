#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

#include <nlohmann/json.hpp>

// One highlight of a session: a quoted moment with its title, main idea and insight.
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
    // The cloud document (camelCase keys, neither id stored as a field).
    nlohmann::ordered_json toFirestore() const;
    // A copy with the given ids replaced; an absent argument keeps the current value.
    Highlight copyWith(std::optional<QString> id, std::optional<QString> firestoreId = std::nullopt,
                       std::optional<QString> sessionFirestoreId = std::nullopt) const;
    // ISO-8601 with milliseconds, "Z" only for UTC values.
    static QString dateTimeText(const QDateTime &value);
};
