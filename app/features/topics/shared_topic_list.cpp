/*
 * Turns the server's answer about shared topics into rows of JSON, each paired with its topic id.
 * read() checks the structure and stops with a failure text when it is malformed, while entries
 * that merely lack something are skipped. convert() builds each row and gives it the same set of
 * keys whatever the server left out.
 */
#include "features/topics/shared_topic_list.h"

#include "core/models/tolerant_snapshot_read.h"
#include "features/topics/topic_ports.h"

#include <QDateTime>

#include <cmath>

using Json = nlohmann::ordered_json;

namespace shared_topic_list {

namespace {

// Milliseconds since the epoch as local date text; none unless a positive, representable number.
Json dateFromMillis(const firebase::Value *value) {
    // A null result is how a missing or unusable date appears in the row. For example 0 gives
    // null, while 1700000000000 is 2023-11-14 22:13:20 UTC, written in local time.
    if (!value || !value->isNumber()) return nullptr;
    const double millis = value->toDouble();
    // Beyond year 9999 there is no ISO-8601 text to write.
    if (!std::isfinite(millis) || millis <= 0 || millis > 253402300799000.0) return nullptr;
    const QDateTime instant = QDateTime::fromMSecsSinceEpoch(qint64(millis)).toLocalTime();
    if (!instant.isValid()) return nullptr;
    return topic_forms::rowDate(instant).toStdString();
}

Json plain(const firebase::Value *value) { return value ? tolerant_snapshot_read::plainJson(*value) : Json(nullptr); }

// Missing fields become null, except that a missing name becomes "" and a missing count 0. Those
// defaults depend on absence alone: a name sent as null stays null.
Json convert(const firebase::Map &data, const firebase::Value *shareMeta, const QString &ownerId) {
    Json out = Json::object();
    const firebase::Value *name = data.find(u"name");
    out["name"] = name ? plain(name) : Json("");
    out["description"] = plain(data.find(u"description"));
    out["color"] = plain(data.find(u"color"));
    out["iconName"] = plain(data.find(u"iconName"));
    out["createdAt"] = dateFromMillis(data.find(u"createdAt"));
    out["updatedAt"] = dateFromMillis(data.find(u"updatedAt"));
    const firebase::Value *count = data.find(u"sessionCount");
    out["sessionCount"] = count ? plain(count) : Json(0);
    out["lastSessionDate"] = dateFromMillis(data.find(u"lastSessionDate"));
    out["cachedOverview"] = plain(data.find(u"cachedOverview"));
    out["overviewUpdatedAt"] = dateFromMillis(data.find(u"overviewUpdatedAt"));
    out["dominantSessionType"] = plain(data.find(u"dominantSessionType"));
    out["topicContext"] = plain(data.find(u"topicContext"));
    out["topicContextUpdatedAt"] = dateFromMillis(data.find(u"topicContextUpdatedAt"));
    out["is_shared"] = true;
    out["share_meta"] = shareMeta && shareMeta->isMap() ? plain(shareMeta) : Json(nullptr);
    out["owner_id"] = ownerId.toStdString();
    return out;
}

}  // namespace

// Entries read before a failure remain in the result, so a caller has to look at `failure` before
// using them.
Answer read(const firebase::Value &answer) {
    Answer result;
    if (!answer.isMap()) {
        result.failure = QStringLiteral("the answer is not a map");
        return result;
    }
    const firebase::Map &map = answer.map();
    // Read ahead of the list, so the flag is kept even if the list turns out malformed; a value
    // that is not a boolean leaves the default.
    if (const firebase::Value *partial = map.find(u"partial"); partial && partial->type() == firebase::ValueType::Boolean)
        result.partial = partial->toBool();
    const firebase::Value *topics = map.find(u"topics");
    if (!topics || !topics->isArray()) {
        result.failure = QStringLiteral("topics is not a list");
        return result;
    }
    for (const firebase::Value &element : topics->array()) {
        if (!element.isMap()) {
            result.failure = QStringLiteral("an entry is not a map");
            return result;
        }
        const firebase::Map &entry = element.map();
        const firebase::Value *topicId = entry.find(u"topicId");
        const firebase::Value *ownerId = entry.find(u"ownerId");
        const firebase::Value *data = entry.find(u"data");
        // Absence is tested before type, so an entry with a numeric topicId but no data is
        // skipped, whereas the same entry with data fails the whole answer.
        if (!topicId || topicId->isNull() || !ownerId || ownerId->isNull() || !data || !data->isMap()) continue;
        if (!topicId->isString() || !ownerId->isString()) {
            result.failure = QStringLiteral("an entry's ids are not text");
            return result;
        }
        // An empty id names no document.
        if (!Topic::normalizedId(topicId->toString())) continue;
        // The id is stored as received; normalizedId() above serves only as the test for
        // emptiness.
        result.entries.emplace_back(topicId->toString(), convert(data->map(), entry.find(u"shareMeta"), ownerId->toString()));
    }
    return result;
}

}  // namespace shared_topic_list
