#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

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
};
