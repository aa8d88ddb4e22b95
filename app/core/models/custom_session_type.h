#pragma once

#include "core/models/custom_quick_prompt.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <firebase/value.h>

#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

// A stored time text of a custom session type (or its snapshot) that is not an ISO-8601 time.
class CustomSessionTypeTimeError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The tolerant reads shared by a custom session type and its snapshot, so records written by earlier
// versions still load.
namespace CustomSessionTypeLegacyRead {
// `conversationDescription`, else the older `description`; as text, not trimmed.
QString conversationDescription(const nlohmann::ordered_json &map);
// `notesRequest` when the key is there (null reads as empty); else the trimmed, non-empty
// `notesFocus` and `summaryFocus` joined by one line break.
QString notesRequest(const nlohmann::ordered_json &map);
// A list's elements as trimmed text, the empty ones dropped; anything else gives none.
QStringList stringList(const nlohmann::ordered_json &value);
// An integer; a fraction truncated; other values read as decimal text, 0 when that fails.
qint64 integer(const nlohmann::ordered_json &value);
// A time: ISO-8601 text (CustomSessionTypeTimeError when it does not parse); a missing value,
// empty text or any other type gives the current time.
firebase::Timestamp time(const nlohmann::ordered_json &value);
}  // namespace CustomSessionTypeLegacyRead

// A session type the user defined on top of a built-in base type, stored as a personalization
// record of the kind "customSessionType" (the id is the record id, not part of the map).
struct CustomSessionType {
    // The 24 icon keys in the order of the dialog's choices and of the interpreter's list.
    static const QStringList &iconKeys();

    QString id;
    QString name;
    QString iconKey = QStringLiteral("sparkles");
    QString baseSessionType = QStringLiteral("business_meetings");
    QString conversationDescription;
    QString notesRequest;
    QStringList notesOutline;
    QList<CustomQuickPrompt> quickPrompts;
    qint64 interpretationVersion = 0;
    firebase::Timestamp createdAt;
    firebase::Timestamp updatedAt;

    bool operator==(const CustomSessionType &) const = default;

    // The ten stored keys in order; the times as cloud timestamps (the personalization store turns
    // them into UTC time text when it writes the payload).
    firebase::Map toMap() const;
    // Reads a stored payload; every odd value reads with its default, except a `createdAt` or
    // `updatedAt` text that is not a time (CustomSessionTypeTimeError). A payload that is not an
    // object reads as an empty one.
    static CustomSessionType fromMap(const QString &id, const nlohmann::ordered_json &map);

    // The values copyWith may replace; id and created-at are always kept.
    struct Changes {
        std::optional<QString> baseSessionType;
        std::optional<QString> conversationDescription;
        std::optional<QString> iconKey;
        std::optional<qint64> interpretationVersion;
        std::optional<QString> name;
        std::optional<QStringList> notesOutline;
        std::optional<QString> notesRequest;
        std::optional<QList<CustomQuickPrompt>> quickPrompts;
        std::optional<firebase::Timestamp> updatedAt;
    };
    CustomSessionType copyWith(const Changes &changes) const;
};
