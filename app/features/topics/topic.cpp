/*
 * Converts a topic between its in-memory form, the local row and the Firestore document, and keeps
 * its fields within their rules. fromMap reads both snake_case row keys and camelCase cloud keys,
 * and plainDocument turns a cloud document into JSON with date texts that it can parse. toMap
 * writes the row and toFirestore the cloud payload, which passes through buildCloudPayload so that
 * only an overview marked as uploadable stays in it. Both fromMap and copyWith end in normalized,
 * so their results obey the same limits.
 */
#include "features/topics/topic_ports.h"

#include "core/models/tolerant_snapshot_read.h"
#include "runtime/clock.h"
#include "runtime/json_variant.h"

#include <QTimeZone>

using Json = nlohmann::ordered_json;

namespace {

// The row key when present and not null, else the cloud key, else null.
const Json &pick(const Json &map, const char *rowKey, const char *cloudKey) {
    // Callers get a reference, so the null it may point to must outlive the call. Other results
    // point into `map`, which has to stay alive while they are used.
    static const Json null;
    auto row = map.find(rowKey);
    // Only null or absence falls through to the cloud key: an empty text or a 0 in the row still
    // wins.
    if (row != map.end() && !row->is_null()) return *row;
    if (!cloudKey) return null;
    auto cloud = map.find(cloudKey);
    return cloud != map.end() ? *cloud : null;
}

std::optional<QString> textOrNone(const Json &value) {
    if (!value.is_string()) return std::nullopt;
    return QString::fromStdString(value.get<std::string>());
}

// Any non-null value as text, blank as none, other text unchanged.
std::optional<QString> identity(const Json &value) {
    // Ids may arrive as numbers, so 7 becomes "7". Blank means none because rows store a missing
    // id as empty text.
    if (value.is_null()) return std::nullopt;
    const QString text = value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString::fromStdString(value.dump());
    if (text.trimmed().isEmpty()) return std::nullopt;
    return text;
}

// Takes the integer 1 of a row or a JSON true; 2, "1" and null all count as no.
bool isOne(const Json &value) { return (value.is_number_integer() && value.get<qint64>() == 1) || (value.is_boolean() && value.get<bool>()); }

Json optionalText(const std::optional<QString> &text) { return text ? Json(text->toStdString()) : Json(nullptr); }
// For the columns that hold empty text instead of null when there is no value; the reading side
// turns that back into none.
Json emptyWhenNone(const std::optional<QString> &text) { return Json(text.value_or(QString()).toStdString()); }
Json optionalDate(const std::optional<QDateTime> &date) { return date ? Json(topic_forms::rowDate(*date).toStdString()) : Json(nullptr); }

// None becomes a default Value, so the key remains in the payload instead of being left out.
firebase::Value cloudText(const std::optional<QString> &text) { return text ? firebase::Value(*text) : firebase::Value(); }
firebase::Value cloudDate(const std::optional<QDateTime> &date) {
    return date ? firebase::Value(firebase::Timestamp::fromDateTime(*date)) : firebase::Value();
}

// The row holds this as dumped JSON text while other sources may give the object itself, so both
// are accepted. Text that is not JSON, or is JSON but no object, gives none.
std::optional<nlohmann::ordered_json> parseShareMeta(const Json &value) {
    if (value.is_object()) return value;
    if (!value.is_string()) return std::nullopt;
    std::optional<Json> parsed = JsonVariant::parseText<Json>(value.get<std::string>());
    if (parsed && parsed->is_object()) return parsed;
    return std::nullopt;
}

}  // namespace

namespace topic_forms {

// Qt writes a local time without an offset and a UTC time with a trailing "Z", so the text keeps
// the kind of time it was given.
QString rowDate(const QDateTime &value) { return value.toString(Qt::ISODateWithMs); }

std::optional<QDateTime> parseDateTime(const Json &value) {
    if (!value.is_string()) return std::nullopt;
    const QString text = QString::fromStdString(value.get<std::string>());
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    // A second attempt with the plain ISO format for texts the first one rejects. Text that
    // neither accepts is none, not an error.
    if (!parsed.isValid()) parsed = QDateTime::fromString(text, Qt::ISODate);
    if (!parsed.isValid()) return std::nullopt;
    return parsed;
}

Json plainDocument(const firebase::Map &data) {
    Json out = Json::object();
    for (const auto &[key, value] : data) {
        if (value.type() == firebase::ValueType::Timestamp) {
            // A timestamp is the local date-time of its instant.
            const qint64 micros = value.toTimestamp()->toMicroseconds();
            // Firestore counts in microseconds and rows in milliseconds, so the last three digits
            // are dropped: 1500999 becomes 1500.
            out[key.toStdString()] = rowDate(QDateTime::fromMSecsSinceEpoch(micros / 1000).toLocalTime()).toStdString();
        } else {
            out[key.toStdString()] = tolerant_snapshot_read::plainJson(value);
        }
    }
    return out;
}

// Only an overview that is itself a JSON object with "bg" set to "uploadable" passes. Plain text,
// broken JSON and an object without that mark are all held back.
bool isUploadableOverview(const std::optional<QString> &text) {
    if (!text) return false;
    const std::optional<Json> parsed = JsonVariant::parseText<Json>(text->toStdString());
    if (!parsed || !parsed->is_object()) return false;
    auto bg = parsed->find("bg");
    return bg != parsed->end() && bg->is_string() && bg->get<std::string>() == "uploadable";
}

}  // namespace topic_forms

std::optional<QString> Topic::sanitizeTopicContext(const std::optional<QString> &text) {
    if (!text) return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    // The cut comes after the trimming, so surrounding blanks do not use up the allowed length.
    return trimmed.left(kMaxTopicContextLength);
}

std::optional<QString> Topic::normalizedId(const std::optional<QString> &value) {
    if (!value) return std::nullopt;
    const QString trimmed = value->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

// Consumes the topic and returns it with its rules applied: a trimmed and limited context, and no
// other-sessions choice or stamp on a shared topic. It has to run after the fields are set, since
// it looks at `isShared` and the context as they stand.
Topic Topic::normalized() && {
    topicContext = sanitizeTopicContext(topicContext);
    if (isShared) {
        useOtherSessions.reset();
        useOtherSessionsChangedAt.reset();
    }
    return std::move(*this);
}

// A none in the changes means "keep", so this cannot set a field to none directly. A blank context
// still clears it, because normalized turns blank into none, while an empty description stays
// empty text until the row is read back.
Topic Topic::copyWith(const Changes &c) const {
    Topic t = *this;
    if (c.id) t.id = c.id;
    if (c.firestoreId) t.firestoreId = c.firestoreId;
    if (c.syncDocId) t.syncDocId = c.syncDocId;
    if (c.name) t.name = *c.name;
    if (c.description) t.description = c.description;
    if (c.color) t.color = c.color;
    if (c.iconName) t.iconName = c.iconName;
    if (c.updatedAt) t.updatedAt = *c.updatedAt;
    if (c.cachedOverview) t.cachedOverview = c.cachedOverview;
    if (c.overviewUpdatedAt) t.overviewUpdatedAt = c.overviewUpdatedAt;
    if (c.topicContext) t.topicContext = c.topicContext;
    if (c.topicContextUpdatedAt) t.topicContextUpdatedAt = c.topicContextUpdatedAt;
    if (c.useOtherSessions) t.useOtherSessions = c.useOtherSessions;
    if (c.useOtherSessionsChangedAt) t.useOtherSessionsChangedAt = c.useOtherSessionsChangedAt;
    if (c.isStarred) t.isStarred = *c.isStarred;
    // A choice about other sessions set on a shared topic is dropped again here.
    return std::move(t).normalized();
}

// Builds the local row. Columns differ in how they store a missing value, some as empty text and
// some as null, and fromMap is written to read both.
Json Topic::toMap() const {
    Json row = Json::object();
    row["id"] = id ? Json(*id) : Json(nullptr);
    row["user_id"] = userId.toStdString();
    row["firestore_id"] = emptyWhenNone(firestoreId);
    row["sync_doc_id"] = emptyWhenNone(syncDocId);
    row["name"] = name.toStdString();
    row["description"] = emptyWhenNone(description);
    row["color"] = emptyWhenNone(color);
    row["icon_name"] = emptyWhenNone(iconName);
    row["created_at"] = topic_forms::rowDate(createdAt).toStdString();
    row["updated_at"] = topic_forms::rowDate(updatedAt).toStdString();
    row["session_count"] = sessionCount;
    row["last_session_date"] = optionalDate(lastSessionDate);
    row["cached_overview"] = emptyWhenNone(cachedOverview);
    row["overview_updated_at"] = optionalDate(overviewUpdatedAt);
    row["dominant_session_type"] = optionalText(dominantSessionType);
    row["topic_context"] = optionalText(topicContext);
    row["topic_context_updated_at"] = optionalDate(topicContextUpdatedAt);
    // The choice is written only when it differs from the column default or carries a stamp.
    if (!isShared && !orgId && (useOtherSessions != true || useOtherSessionsChangedAt)) {
        // An empty optional also differs from true, so a choice that could not be decoded is
        // stored as 0, just like false.
        row["use_other_sessions"] = useOtherSessions == true ? 1 : 0;
        // The stamp is stored in UTC, unlike the other dates of the row, which keep the time zone
        // they carry.
        row["use_other_sessions_changed_at"] =
            useOtherSessionsChangedAt ? Json(topic_forms::rowDate(useOtherSessionsChangedAt->toUTC()).toStdString()) : Json(nullptr);
    }
    row["is_shared"] = isShared ? 1 : 0;
    // Stored as text; parseShareMeta parses it back into an object when the row is read.
    row["share_meta"] = shareMeta ? Json(shareMeta->dump()) : Json(nullptr);
    row["owner_id"] = optionalText(ownerId);
    row["is_starred"] = isStarred ? 1 : 0;
    return row;
}

// Three answers: true, false, or none for a value that is present but unusable. An empty map gives
// true, the column default, {"use_other_sessions": 0} gives false, and 2 or null gives none.
std::optional<bool> Topic::decodeOwnedUseOtherSessions(const Json &map) {
    // Unlike in pick, a row key that is present decides alone, even when it holds null; the cloud
    // key is then not looked at.
    if (map.contains("use_other_sessions")) {
        const Json &v = map["use_other_sessions"];
        if (v.is_number_integer() && v.get<qint64>() == 1) return true;
        if (v.is_number_integer() && v.get<qint64>() == 0) return false;
        return std::nullopt;
    }
    if (map.contains("useOtherSessions")) {
        const Json &v = map["useOtherSessions"];
        // The cloud form has to be a real boolean; a 1 here is not taken for true.
        if (v.is_boolean()) return v.get<bool>();
        return std::nullopt;
    }
    return true;
}

std::optional<QDateTime> Topic::decodeUseOtherSessionsChangedAt(const Json &map) {
    return topic_forms::parseDateTime(pick(map, "use_other_sessions_changed_at", "useOtherSessionsChangedAt"));
}

// Reads a row or a plain document. A wrong type in the id, user, name or session count throws
// TopicReadError, since the topic cannot be used without them being right; the other fields fall
// back to none or a default.
Topic Topic::fromMap(const Json &map) {
    if (!map.is_object()) throw TopicReadError("A topic is not a map");
    Topic t;
    t.isShared = isOne(pick(map, "is_shared", nullptr));
    t.orgId = textOrNone(pick(map, "orgId", nullptr));
    const Json &id = pick(map, "id", nullptr);
    // A missing or null id is fine and leaves the topic without a local id; a text id is refused,
    // even "5".
    if (!id.is_null() && !id.is_number_integer()) throw TopicReadError("Topic id is not an integer");
    if (id.is_number_integer()) t.id = id.get<qint64>();
    const Json &user = pick(map, "user_id", "userId");
    if (!user.is_string()) throw TopicReadError("Topic user is not text");
    t.userId = QString::fromStdString(user.get<std::string>());
    t.firestoreId = identity(pick(map, "firestore_id", "firestoreId"));
    t.syncDocId = identity(pick(map, "sync_doc_id", "syncDocId"));
    const Json &name = pick(map, "name", nullptr);
    if (!name.is_string()) throw TopicReadError("Topic name is not text");
    t.name = QString::fromStdString(name.get<std::string>());
    t.description = textOrNone(pick(map, "description", nullptr));
    t.color = textOrNone(pick(map, "color", nullptr));
    t.iconName = textOrNone(pick(map, "icon_name", "iconName"));
    // Read once, so a topic lacking both dates gets the same moment for creation and update.
    const QDateTime now = Clock::instance().now().toLocalTime();
    t.createdAt = topic_forms::parseDateTime(pick(map, "created_at", "createdAt")).value_or(now);
    t.updatedAt = topic_forms::parseDateTime(pick(map, "updated_at", "updatedAt")).value_or(now);
    const Json &count = pick(map, "session_count", "sessionCount");
    if (!count.is_null() && !count.is_number_integer()) throw TopicReadError("Topic session count is not an integer");
    // A missing count is 0; a negative one is taken as it stands.
    t.sessionCount = count.is_number_integer() ? count.get<qint64>() : 0;
    t.lastSessionDate = topic_forms::parseDateTime(pick(map, "last_session_date", "lastSessionDate"));
    t.overviewUpdatedAt = topic_forms::parseDateTime(pick(map, "overview_updated_at", "overviewUpdatedAt"));
    t.topicContextUpdatedAt = topic_forms::parseDateTime(pick(map, "topic_context_updated_at", "topicContextUpdatedAt"));
    t.cachedOverview = textOrNone(pick(map, "cached_overview", "cachedOverview"));
    // Rows keep empty text for a missing overview, and it must read as none here as well.
    if (t.cachedOverview && t.cachedOverview->isEmpty()) t.cachedOverview.reset();
    t.dominantSessionType = textOrNone(pick(map, "dominant_session_type", "dominantSessionType"));
    t.topicContext = textOrNone(pick(map, "topic_context", "topicContext"));
    t.useOtherSessions = decodeOwnedUseOtherSessions(map);
    // The stamp is read only beside a choice, so a map with a stamp alone gives the default choice
    // without one.
    if (map.contains("use_other_sessions") || map.contains("useOtherSessions"))
        t.useOtherSessionsChangedAt = decodeUseOtherSessionsChangedAt(map);
    t.shareMeta = parseShareMeta(pick(map, "share_meta", nullptr));
    t.ownerId = textOrNone(pick(map, "owner_id", nullptr));
    // Either key is enough: a 0 in the row does not hide a true under the cloud key, as the two
    // are joined and not ranked.
    t.isStarred = isOne(pick(map, "is_starred", nullptr)) || pick(map, "isStarred", nullptr) == Json(true);
    // Row columns keep empty text for none.
    for (std::optional<QString> *field : {&t.description, &t.color, &t.iconName})
        if (*field && field->value().isEmpty()) field->reset();
    return std::move(t).normalized();
}

// Leaves out what belongs to the local row or to sharing, such as the local id, the share data and
// the other-sessions choice. Missing texts and dates stay in as empty values, except for the
// overview pair, which is removed below.
firebase::Map Topic::toFirestore() const {
    firebase::Map payload{
        {QStringLiteral("userId"), firebase::Value(userId)},
        {QStringLiteral("name"), firebase::Value(name)},
        {QStringLiteral("description"), cloudText(description)},
        {QStringLiteral("color"), cloudText(color)},
        {QStringLiteral("iconName"), cloudText(iconName)},
        {QStringLiteral("createdAt"), cloudDate(createdAt)},
        {QStringLiteral("updatedAt"), cloudDate(updatedAt)},
        {QStringLiteral("sessionCount"), firebase::Value(sessionCount)},
        {QStringLiteral("lastSessionDate"), cloudDate(lastSessionDate)},
        {QStringLiteral("topicContext"), cloudText(topicContext)},
        {QStringLiteral("topicContextUpdatedAt"), cloudDate(topicContextUpdatedAt)},
        {QStringLiteral("cachedOverview"), cloudText(cachedOverview)},
        {QStringLiteral("overviewUpdatedAt"), cloudDate(overviewUpdatedAt)},
        {QStringLiteral("dominantSessionType"), cloudText(dominantSessionType)},
        {QStringLiteral("isStarred"), firebase::Value(isStarred)},
    };
    return buildCloudPayload(std::move(payload));
}

// Removes the overview together with its date unless its text is marked as uploadable, so no date
// goes out for an overview that stayed behind. A missing or non-text overview is treated the same
// way, while all other keys pass unchanged.
firebase::Map Topic::buildCloudPayload(firebase::Map payload) {
    const firebase::Value *overview = payload.find(u"cachedOverview");
    // The text is copied out before the removals, because `overview` points into the payload that
    // they change.
    const std::optional<QString> text = overview && overview->isString() ? std::optional<QString>(overview->toString()) : std::nullopt;
    if (!topic_forms::isUploadableOverview(text)) {
        payload.remove(u"cachedOverview");
        payload.remove(u"overviewUpdatedAt");
    }
    return payload;
}

std::optional<QString> Topic::sharedOwnerName() const {
    if (!shareMeta || !shareMeta->is_object()) return std::nullopt;
    // The first key that holds text wins, in this order. A value of another type is passed over,
    // but an empty text is returned as found.
    for (const char *key : {"ownerName", "owner_display_name", "ownerDisplayName"}) {
        auto found = shareMeta->find(key);
        if (found != shareMeta->end() && found->is_string()) return QString::fromStdString(found->get<std::string>());
    }
    return std::nullopt;
}
