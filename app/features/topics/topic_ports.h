#pragma once

#include <QDateTime>
#include <QString>

#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include <firebase/value.h>

// One topic: the user's own (a row of `topics`, a document of `users/{uid}/topics`), one shared
// with the user by another user (`isShared`), or a team topic (`orgId` set, never stored as a row).
// A record is never changed in place: every change builds a new one. There is deliberately no
// equality: callers compare local ids or cloud ids as their rule says.
struct Topic {
    // The longest user-written context kept.
    static constexpr int kMaxTopicContextLength = 20000;

    std::optional<qint64> id;
    QString userId;
    std::optional<QString> firestoreId;
    std::optional<QString> orgId;
    std::optional<QString> syncDocId;
    QString name;
    std::optional<QString> description;
    std::optional<QString> color;
    std::optional<QString> iconName;
    QDateTime createdAt;
    QDateTime updatedAt;
    qint64 sessionCount = 0;
    std::optional<QDateTime> lastSessionDate;
    std::optional<QString> cachedOverview;
    std::optional<QDateTime> overviewUpdatedAt;
    std::optional<QString> dominantSessionType;
    std::optional<QString> topicContext;
    std::optional<QDateTime> topicContextUpdatedAt;
    std::optional<bool> useOtherSessions = true;
    std::optional<QDateTime> useOtherSessionsChangedAt;
    bool isShared = false;
    std::optional<nlohmann::ordered_json> shareMeta;
    std::optional<QString> ownerId;
    bool isStarred = false;

    // Applies the record's invariants: the context in sanitised form, and no use-other-sessions
    // choice on a shared topic. Every construction path ends here.
    Topic normalized() &&;

    // Trimmed; empty gives none; longer than the limit keeps its first characters.
    static std::optional<QString> sanitizeTopicContext(const std::optional<QString> &text);

    // What `copyWith` may change; a field left out (none) keeps the current value.
    struct Changes {
        std::optional<qint64> id;
        std::optional<QString> firestoreId;
        std::optional<QString> syncDocId;
        std::optional<QString> name;
        std::optional<QString> description;
        std::optional<QString> color;
        std::optional<QString> iconName;
        std::optional<QDateTime> updatedAt;
        std::optional<QString> cachedOverview;
        std::optional<QDateTime> overviewUpdatedAt;
        std::optional<QString> topicContext;
        std::optional<QDateTime> topicContextUpdatedAt;
        std::optional<bool> useOtherSessions;
        std::optional<QDateTime> useOtherSessionsChangedAt;
        std::optional<bool> isStarred;
    };
    Topic copyWith(const Changes &changes) const;

    // An own topic: neither a team topic nor shared with the user.
    bool isOwn() const { return !orgId && !isShared; }
    bool isConfirmed() const { return firestoreId.has_value(); }

    // The row form for table `topics`, keys in column order (`id` null before the first insert).
    nlohmann::ordered_json toMap() const;
    // Reads a row, a cloud document's data (with `firestore_id` and `user_id` added) or a converted
    // shared-list entry. Throws TopicReadError for a missing or mistyped name, user, id or count.
    static Topic fromMap(const nlohmann::ordered_json &map);
    // The cloud document payload, keys in the document's order; absent values are null.
    firebase::Map toFirestore() const;
    // Drops the cached overview and its time unless the overview may leave the device.
    static firebase::Map buildCloudPayload(firebase::Map payload);

    static std::optional<bool> decodeOwnedUseOtherSessions(const nlohmann::ordered_json &map);
    static std::optional<QDateTime> decodeUseOtherSessionsChangedAt(const nlohmann::ordered_json &map);

    // A cloud or sync id as used: absent stays absent, any other value as trimmed text, blank is absent.
    static std::optional<QString> normalizedId(const std::optional<QString> &value);
    // The owner's display name a shared topic's share description gives, or none.
    std::optional<QString> sharedOwnerName() const;
};

// A stored topic that cannot be read.
class TopicReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace topic_forms {
// The ISO-8601 text of a row date (milliseconds; "Z" for UTC values).
QString rowDate(const QDateTime &value);
// Row or cloud date text, or a cloud timestamp's plain form; none for anything else.
std::optional<QDateTime> parseDateTime(const nlohmann::ordered_json &value);
// A cloud document's data as a plain map (timestamps as their text) for `Topic::fromMap`.
nlohmann::ordered_json plainDocument(const firebase::Map &data);
// True when the cached overview text is a JSON object marked as uploadable.
bool isUploadableOverview(const std::optional<QString> &text);
}  // namespace topic_forms
