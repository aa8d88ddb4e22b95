/*
 * Reads loosely typed session records in JSON and merges two copies of one session. The readers
 * accept missing keys and mixed value types, returning null, empty text or nullopt instead of
 * throwing on them. mergeSessionMaps builds on them: contentScore and the dates pick a primary
 * copy, the other copy fills its gaps, and keys stored under two spellings are then brought into
 * line.
 */
#include "utils/session_helpers.h"

#include "utils/logger.h"

#include <QTimeZone>

namespace session_helpers {
namespace {

// field() returns a reference, so its "nothing there" result needs an object that outlives the
// call.
const Json kNull = nullptr;

std::optional<QDateTime> parseIso(const QString &raw) {
    QString text = raw.trimmed();
    // Index 10 is the place right after a yyyy-MM-dd date, where ISO 8601 puts a T; stored text
    // may have a space there.
    if (text.size() > 10 && text[10] == u' ') text[10] = u'T';
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid()) {
        const QDate day = QDate::fromString(text, Qt::ISODate);
        if (day.isValid()) parsed = QDateTime(day, QTime(0, 0), Qt::LocalTime);
    }
    if (!parsed.isValid()) return std::nullopt;
    return parsed;
}

}  // namespace

// A missing key, a stored null and a map that is no object all look the same to the caller. The
// reference points into the map, so it must not be kept longer than the map or across changes to
// it.
const Json &field(const Json &map, const char *key) {
    if (!map.is_object()) return kNull;
    auto it = map.find(key);
    return it == map.end() ? kNull : *it;
}

QString textOf(const Json &value) {
    if (value.is_null()) return {};
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    if (value.is_number_unsigned()) return QString::number(value.get<quint64>());
    if (value.is_number_float()) return QString::number(value.get<double>());
    return QString::fromStdString(value.dump());
}

// Numbers count as true unless zero. Text is trimmed and lowercased first, so " Yes " is true,
// while "on" and "2" are false.
bool storedFlag(const Json &value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0;
    if (value.is_string()) {
        const QString t = textOf(value).trimmed().toLower();
        return t == u"true" || t == u"1" || t == u"yes";
    }
    return false;
}

// The cloud id wins unless it is null or empty: with firestore_id "" and id 42 the result is "42".
std::optional<QString> sessionIdentifierFromMap(const Json &session) {
    if (!session.is_object()) return std::nullopt;
    const Json &cloud = field(session, "firestore_id");
    if (!cloud.is_null() && !textOf(cloud).isEmpty()) return textOf(cloud);
    const Json &local = field(session, "id");
    if (!local.is_null()) return textOf(local);
    return std::nullopt;
}

// Null is an ordinary absence and stays silent; only a value that is present but unreadable is
// logged.
std::optional<QDateTime> parseSessionDate(const Json &value) {
    if (value.is_null()) return std::nullopt;
    const QString text = textOf(value);
    if (auto parsed = parseIso(text)) return parsed;
    const char *type = value.is_string() ? "String" : value.is_number() ? "num" : "Object";
    logger().w("Failed to parse date value: " + text + " (" + type + ") - FormatException: Invalid date format");
    return std::nullopt;
}

// false and 0 count as real values, so a merge does not replace them with the other copy's.
bool isEmptyValue(const Json &value) {
    if (value.is_null()) return true;
    if (value.is_string()) return value.get_ref<const std::string &>().empty();
    if (value.is_array() || value.is_object()) return value.empty();
    return false;
}

// Counts how many of these keys carry something, not how much: a one-word transcript and a long
// one both add 1. Unlike isEmptyValue, it also counts an empty array.
int contentScore(const Json &session) {
    int score = 0;
    for (const char *key : {"transcript", "cleaned_transcript", "meeting_minutes", "recap", "conversations", "user_todos", "title"}) {
        const Json &v = field(session, key);
        if (v.is_null()) continue;
        if (v.is_string() && v.get_ref<const std::string &>().empty()) continue;
        ++score;
    }
    return score;
}

Json mergeSessionMaps(const Json &first, const Json &second) {
    const int a = contentScore(first), b = contentScore(second);
    bool firstPrimary;
    if (a != b) {
        firstPrimary = a > b;
    } else {
        const Json &da = field(first, "date");
        const Json &db = field(second, "date");
        const auto pa = da.is_null() ? std::nullopt : parseIso(textOf(da));
        const auto pb = db.is_null() ? std::nullopt : parseIso(textOf(db));
        // Reached on equal scores only. The later date wins and equal dates favour the second
        // copy; if either date is missing or unreadable, the first copy wins.
        firstPrimary = (pa && pb) ? *pa > *pb : true;
    }
    const Json &primary = firstPrimary ? first : second;
    const Json &secondary = firstPrimary ? second : first;
    // A primary that is no object starts as an empty one, so the result is always an object.
    Json merged = primary.is_object() ? primary : Json::object();
    if (secondary.is_object()) {
        for (auto it = secondary.begin(); it != secondary.end(); ++it) {
            if (isEmptyValue(it.value())) continue;
            auto own = merged.find(it.key());
            // The secondary copy only fills gaps: a primary title of "" takes the other's
            // "Standup", but "Review" stays.
            if (own != merged.end() && !isEmptyValue(*own)) continue;
            merged[it.key()] = it.value();
        }
    }
    // The id follows argument order, not the choice of primary: an integer id in the first copy is
    // kept even when the second copy won.
    if (field(first, "id").is_number_integer()) {
        merged["id"] = field(first, "id");
    } else if (field(second, "id").is_number_integer()) {
        merged["id"] = field(second, "id");
    }
    if (a == b && a > 0) {
        const QString ta = textOf(field(first, "transcript")), tb = textOf(field(second, "transcript"));
        if (field(first, "transcript").is_string() && field(second, "transcript").is_string() && !ta.isEmpty() &&
            !tb.isEmpty() && ta != tb) {
            logger().d("Session merge: Both sessions have different transcripts (" + QString::number(ta.size()) + " vs " +
                       QString::number(tb.size()) + " chars), kept newer version");
        }
    }
    QString type = textOf(field(merged, "session_type")).trimmed();
    // The snake_case spelling takes precedence. Both keys then get the same trimmed text, so
    // readers of either one agree.
    if (type.isEmpty()) type = textOf(field(merged, "sessionType")).trimmed();
    if (!type.isEmpty()) {
        merged["session_type"] = type.toStdString();
        merged["sessionType"] = type.toStdString();
    } else {
        merged.erase("session_type");
        merged.erase("sessionType");
    }
    // Custom session type: a snapshot and an id must both resolve, or all four keys go.
    Json snapshot = field(merged, "customSessionTypeSnapshot");
    if (snapshot.is_null()) snapshot = field(merged, "custom_session_type_snapshot");
    // Parsing with exceptions off turns malformed text into a discarded value, which is no object
    // and so fails the check below.
    if (snapshot.is_string()) snapshot = Json::parse(snapshot.get<std::string>(), nullptr, false);
    QString customId = textOf(field(merged, "custom_session_type_id")).trimmed();
    if (customId.isEmpty()) customId = textOf(field(merged, "customSessionTypeId")).trimmed();
    // The id inside the snapshot is the last resort, after both top-level spellings.
    if (customId.isEmpty() && snapshot.is_object()) customId = textOf(field(snapshot, "customSessionTypeId")).trimmed();
    const bool hadCustom = merged.contains("custom_session_type_id") || merged.contains("customSessionTypeId") ||
                           merged.contains("custom_session_type_snapshot") || merged.contains("customSessionTypeSnapshot");
    if (snapshot.is_object() && !customId.isEmpty()) {
        merged["customSessionTypeId"] = customId.toStdString();
        merged["customSessionTypeSnapshot"] = snapshot;
        merged["custom_session_type_id"] = customId.toStdString();
        // The two spellings differ in shape: camelCase holds the object, snake_case the same
        // object as JSON text, which the parse above can read back on a later merge.
        merged["custom_session_type_snapshot"] = snapshot.dump();
    } else if (hadCustom) {
        for (const char *key : {"customSessionTypeId", "customSessionTypeSnapshot", "custom_session_type_id", "custom_session_type_snapshot"}) {
            merged.erase(key);
        }
    }
    return merged;
}

}  // namespace session_helpers
