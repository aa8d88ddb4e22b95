/*
 * Reads, compares and merges session maps whose values may be missing, null or of an unexpected
 * kind. Reads go mostly through field(), which answers a missing key or a non-object with null,
 * and textOf(), which turns null into empty text, so callers need no existence checks.
 * mergeSessionMaps() ties the rest together: contentScore() and parseIso() pick the leading map,
 * isEmptyValue() decides which gaps to fill, and the type and id keys are rewritten last, over
 * what was copied before.
 */
#include "core/session/session_helpers.h"

#include "runtime/iso_time_text.h"
#include "runtime/json_variant.h"
#include "runtime/logger.h"

#include <QStringDecoder>
#include <QTimeZone>

#include <string_view>

namespace session_helpers {
namespace {

// field() returns a reference, so a miss needs a null that outlives the call.
const Json kNull = nullptr;

std::optional<QDateTime> parseIso(const QString &raw) {
    QString text = raw.trimmed();
    // In "2024-05-01 10:00" the blank stands at index 10, right after the ten characters of the
    // date; a text of just ten characters is a date alone and is left as it is.
    if (text.size() > 10 && text[10] == u' ') text[10] = u'T';
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid()) {
        const QDate day = QDate::fromString(text, Qt::ISODate);
        if (day.isValid()) parsed = day.startOfDay();  // 00:00 is no time where a clock change skips it
    }
    if (!parsed.isValid()) return std::nullopt;
    return parsed;
}

}  // namespace

// The result refers into `map` or to kNull. An ordered_json keeps its entries in a vector, so
// adding or erasing a key can move them: do not hold the reference across a write to `map`.
const Json &field(const Json &map, const char *key) {
    if (!map.is_object()) return kNull;
    // Looked up as a view: the map's keys are compared by length first, not each against a C string
    // whose length is counted again at every entry.
    auto it = map.find(std::string_view(key));
    return it == map.end() ? kNull : *it;
}

QString textOf(const Json &value) {
    if (value.is_null()) return {};
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    if (value.is_number_unsigned()) return QString::number(value.get<quint64>());
    if (value.is_number_float()) return QString::number(value.get<double>());
    // Lists and maps come out as compact JSON text.
    return QString::fromStdString(value.dump());
}

bool storedFlag(const Json &value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0;
    if (value.is_string()) {
        // " Yes " counts as true, while "on" and "1.0" do not.
        const QString t = textOf(value).trimmed().toLower();
        return t == u"true" || t == u"1" || t == u"yes";
    }
    return false;
}

std::optional<QString> sessionIdentifierFromMap(const Json &session) {
    if (!session.is_object()) return std::nullopt;
    return sessionIdentifierFrom(field(session, "firestore_id"), field(session, "id"));
}

// The row hands back decoded copies; these temporaries live until the call ends, which is long
// enough for the reference parameters.
std::optional<QString> sessionIdentifierFromMap(const SessionListRow &session) {
    return sessionIdentifierFrom(session["firestore_id"], session["id"]);
}

// Cloud "" with local 42 gives "42". Only null rules out the local id: a local id of empty text is
// returned as empty text, not as none.
std::optional<QString> sessionIdentifierFrom(const Json &cloud, const Json &local) {
    if (!cloud.is_null()) {
        QString text = textOf(cloud);
        if (!text.isEmpty()) return text;
    }
    if (!local.is_null()) return textOf(local);
    return std::nullopt;
}

std::optional<QDateTime> parseSessionDate(const Json &value) {
    // Null leaves without a warning, so the log names only values that are present and unreadable.
    if (value.is_null()) return std::nullopt;
    const QString text = textOf(value);
    if (auto parsed = parseIso(text)) return parsed;
    const char *type = value.is_string() ? "String" : value.is_number() ? "num" : "Object";
    logger().w("Failed to parse date value: " + text + " (" + type + ") - FormatException: Invalid date format");
    return std::nullopt;
}

std::optional<qint64> sessionDateMsecs(const Json &value) {
    // None from the quick reader is not final: the value then goes through parseSessionDate(),
    // which also does the logging.
    if (value.is_string())
        if (const std::optional<qint64> msecs = storedIsoMsecs(value.get_ref<const std::string &>())) return msecs;
    const std::optional<QDateTime> parsed = parseSessionDate(value);
    return parsed ? std::optional<qint64>(parsed->toMSecsSinceEpoch()) : std::nullopt;
}

// 0 and false count as filled, so in a merge the leading map's 0 or false is kept and not replaced
// from the other map.
bool isEmptyValue(const Json &value) {
    if (value.is_null()) return true;
    if (value.is_string()) return value.get_ref<const std::string &>().empty();
    if (value.is_array() || value.is_object()) return value.empty();
    return false;
}

QString sessionTypeOf(const Json &session) {
    const QString type = textOf(field(session, "session_type")).trimmed();
    return type.isEmpty() ? textOf(field(session, "sessionType")).trimmed() : type;
}

// `session` must be an object: erase() by key throws on any other kind, null included.
void setSessionTypeKeys(Json &session, const QString &type) {
    if (!type.isEmpty()) {
        session["session_type"] = type.toStdString();
        session["sessionType"] = type.toStdString();
    } else {
        session.erase("session_type");
        session.erase("sessionType");
    }
}

// One point for each listed field that is neither null nor empty text. An empty list still scores,
// unlike in isEmptyValue(): title "A", recap "" and conversations [] make 2.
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
        // Uses parseIso() and not parseSessionDate(), so an unreadable date does not log a warning
        // here.
        const auto pa = da.is_null() ? std::nullopt : parseIso(textOf(da));
        const auto pb = db.is_null() ? std::nullopt : parseIso(textOf(db));
        // With equal scores the strictly later date leads. Two equal dates let the second map
        // lead; if either date is missing or unreadable, the first does.
        firstPrimary = (pa && pb) ? *pa > *pb : true;
    }
    const Json &primary = firstPrimary ? first : second;
    const Json &secondary = firstPrimary ? second : first;
    Json merged = primary.is_object() ? primary : Json::object();
    if (secondary.is_object()) {
        for (auto it = secondary.begin(); it != secondary.end(); ++it) {
            // A key that only the secondary map has, with an empty value, is not carried over.
            if (isEmptyValue(it.value())) continue;
            auto own = merged.find(it.key());
            // The primary's own value stays unless it is empty. An empty one is replaced in its
            // place, and a key it lacks is added at the end.
            if (own != merged.end() && !isEmptyValue(*own)) continue;
            merged[it.key()] = it.value();
        }
    }
    // Decided apart from which map leads: if the second map leads with id "abc" and the first has
    // id 7, the result gets 7. When both ids are whole numbers the first map's is taken; when
    // neither is, the id from the merge stays.
    if (field(first, "id").is_number_integer()) {
        merged["id"] = field(first, "id");
    } else if (field(second, "id").is_number_integer()) {
        merged["id"] = field(second, "id");
    }
    // Only logs; the merged map is not touched here.
    if (a == b && a > 0) {
        const QString ta = textOf(field(first, "transcript")), tb = textOf(field(second, "transcript"));
        if (field(first, "transcript").is_string() && field(second, "transcript").is_string() && !ta.isEmpty() &&
            !tb.isEmpty() && ta != tb) {
            logger().d("Session merge: Both sessions have different transcripts (" + QString::number(ta.size()) + " vs " +
                       QString::number(tb.size()) + " chars), kept newer version");
        }
    }
    // Copying and gap filling can leave the two spellings with different types, so both are
    // rewritten from the one sessionTypeOf() prefers.
    setSessionTypeKeys(merged, sessionTypeOf(merged));
    // Custom session type: a snapshot and an id must both resolve, or all four keys go.
    Json snapshot = field(merged, "customSessionTypeSnapshot");
    if (snapshot.is_null()) snapshot = field(merged, "custom_session_type_snapshot");
    // The snapshot may be held as JSON text, the form written below under the snake_case key. Text
    // that does not parse becomes null and then fails the is_object() test.
    if (snapshot.is_string()) snapshot = JsonVariant::parseText(snapshot.get<std::string>()).value_or(Json(nullptr));
    QString customId = textOf(field(merged, "custom_session_type_id")).trimmed();
    if (customId.isEmpty()) customId = textOf(field(merged, "customSessionTypeId")).trimmed();
    if (customId.isEmpty() && snapshot.is_object()) customId = textOf(field(snapshot, "customSessionTypeId")).trimmed();
    // Tests for the keys, not their values, so leftover keys that hold null are removed as well.
    const bool hadCustom = merged.contains("custom_session_type_id") || merged.contains("customSessionTypeId") ||
                           merged.contains("custom_session_type_snapshot") || merged.contains("customSessionTypeSnapshot");
    if (snapshot.is_object() && !customId.isEmpty()) {
        merged["customSessionTypeId"] = customId.toStdString();
        merged["customSessionTypeSnapshot"] = snapshot;
        merged["custom_session_type_id"] = customId.toStdString();
        merged["custom_session_type_snapshot"] = snapshot.dump();
    } else if (hadCustom) {
        for (const char *key : {"customSessionTypeId", "customSessionTypeSnapshot", "custom_session_type_id", "custom_session_type_snapshot"}) {
            merged.erase(key);
        }
    }
    return merged;
}

namespace {
// Numbers are compared first and as doubles, so the integer 1 equals 1.0; the text "1" and the
// number 1 reach the last line and differ.
bool deepEquals(const Json &a, const Json &b) {
    if (a.is_number() && b.is_number()) return a.get<double>() == b.get<double>();
    if (a.is_null() || b.is_null()) return a.is_null() && b.is_null();
    if (a.is_object() && b.is_object()) {
        if (a.size() != b.size()) return false;
        // Looks each key up because ordered_json's own == also compares the order of entries.
        // Equal sizes make one direction enough: with unique keys, none can be left over in `b`.
        for (auto it = a.begin(); it != a.end(); ++it) {
            const auto other = b.find(it.key());
            if (other == b.end() || !deepEquals(it.value(), *other)) return false;
        }
        return true;
    }
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!deepEquals(a[i], b[i])) return false;
        }
        return true;
    }
    return a == b;
}
}  // namespace

bool sessionMapsAreEqual(const Json &first, const Json &second) {
    static const Json null;
    // Runs over the keys of each map in turn, since a key only the second has would not come up in
    // the first pass. A missing key reads as null and so equals a stored null, but only at this
    // level: in nested maps deepEquals() wants equal sizes.
    const auto compare = [&](const Json &keysOf) {
        if (!keysOf.is_object()) return true;
        for (auto it = keysOf.begin(); it != keysOf.end(); ++it) {
            if (it.key() == "is_active" || it.key() == "is_pending_sync") continue;
            const auto a = first.is_object() ? first.find(it.key()) : first.end();
            const auto b = second.is_object() ? second.find(it.key()) : second.end();
            const Json &va = first.is_object() && a != first.end() ? *a : null;
            const Json &vb = second.is_object() && b != second.end() ? *b : null;
            if (!deepEquals(va, vb)) return false;
        }
        return true;
    };
    return compare(first) && compare(second);
}

QString normalizeSessionId(const QString &text) {
    if (text.isEmpty()) return {};
    // Cut before decoding, so that an encoded "?" (%3F) stays part of the id. "/abc%2F?x=1"
    // becomes "/abc%2F", then "/abc/", then "abc".
    const QString beforeQuery = text.section(u'?', 0, 0);
    const QByteArray decoded = QByteArray::fromPercentEncoding(beforeQuery.toUtf8());
    // Stateless makes a character cut off at the end an error instead of bytes kept for a next
    // call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoding runs when the result is turned into a QString, so hasError() must be asked after
    // this line.
    QString result = utf8.decode(decoded);
    if (utf8.hasError()) return {};
    result = result.trimmed();
    while (result.startsWith(u'/')) result.remove(0, 1);
    while (result.endsWith(u'/')) result.chop(1);
    return result;
}

Json preferUpdatedIfMeaningful(const Json &updated, const Json &existing) {
    const auto meaningful = [](const Json &v) { return !v.is_null() && (!v.is_string() || !textOf(v).trimmed().isEmpty()); };
    if (meaningful(updated)) return updated;
    if (meaningful(existing)) return existing;
    // Neither is meaningful here: an updated "" is kept over an existing null or blank text, and
    // only an updated null gives way.
    return updated.is_null() ? existing : updated;
}

}  // namespace session_helpers
