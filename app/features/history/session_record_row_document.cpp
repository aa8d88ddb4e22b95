// The cloud document of a stored sessions row, as the earlier sessions upload writes it.
#include "features/history/session_record_mapping.h"

#include "core/session/session_custom_type_helpers.h"
#include "core/transcript/transcript_normalizer.h"
#include "features/history/session_history_sql.h"
#include "features/history/session_speaker_map_store.h"
#include "runtime/json_variant.h"
#include "runtime/logger.h"

#include <QDateTime>

#include <stdexcept>

namespace session_record {

namespace {

using Json = nlohmann::ordered_json;
using firebase::Map;
using firebase::Timestamp;
using firebase::Value;
using session_history_sql::toCloudValue;

// A stored column as text (anything but text written out as JSON); empty when absent or null.
QString rowText(const Json &row, const char *key) {
    const auto it = row.find(key);
    if (it == row.end() || it->is_null()) return {};
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

// A column holding JSON null counts as absent, so callers treat a NULL column and a missing key
// alike.
bool present(const Json &row, const char *key) {
    const auto it = row.find(key);
    return it != row.end() && !it->is_null();
}

// Tries the strict RFC 3339 form first and the two looser ISO forms of Qt after it; none when all
// three refuse the text. Text without a zone that reaches Qt is read as local time.
std::optional<Timestamp> parseDate(const QString &text) {
    if (text.trimmed().isEmpty()) return std::nullopt;
    if (auto exact = Timestamp::parseRfc3339(text)) return exact;
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid()) parsed = QDateTime::fromString(text, Qt::ISODate);
    if (!parsed.isValid()) return std::nullopt;
    return Timestamp::fromDateTime(parsed);
}

// A stored column that must hold a JSON map or list (text is decoded first).
Json decoded(const Json &value) {
    // Text that does not parse becomes a discarded value, which stays distinct from JSON null;
    // callers must test for it before they use the result.
    if (!value.is_string()) return value;
    return JsonVariant::parseText(value.get<std::string>()).value_or(Json(Json::value_t::discarded));
}
// Strict reading: text that does not parse, and JSON of another type (the text "[1]" for
// instance), throws and so ends the whole document. snapshotMapOfStored is the lenient
// counterpart.
Json jsonMap(const Json &value) {
    const Json d = decoded(value);
    if (d.is_discarded() || !d.is_object()) throw std::invalid_argument("Invalid Session map field");
    return d;
}
Json jsonList(const Json &value) {
    const Json d = decoded(value);
    if (d.is_discarded() || !d.is_array()) throw std::invalid_argument("Invalid Session list field");
    return d;
}

// A stored session context snapshot: a map, or JSON text of one; none when blank or invalid.
std::optional<Json> snapshotMapOfStored(const Json &value) {
    const Json d = decoded(value);
    if (d.is_discarded() || !d.is_object() || d.empty()) return std::nullopt;
    return d;
}

}  // namespace

// Builds the field map from one row. A missing or unreadable date throws logic_error and a
// malformed strict column throws invalid_argument, so the caller gets either a whole document or
// none.
firebase::Map cloudDocumentOfRow(const QString &uid, const Json &row) {
    Map out;
    // An absent column leaves its field out of the map, whereas textOrEmpty below writes an empty
    // text for it.
    auto setIf = [&](const char *cloudKey, const char *column) {
        if (present(row, column)) out.set(QString::fromLatin1(cloudKey), toCloudValue(row.at(column)));
    };
    auto textOrEmpty = [&](const char *key) { return present(row, key) ? toCloudValue(row.at(key)) : Value(QString()); };
    out.set(QStringLiteral("userId"), uid);
    // The type is tested first because rowText would turn a number into text; a date that is not
    // text counts as missing.
    const auto start = present(row, "date") && row.at("date").is_string() ? parseDate(rowText(row, "date")) : std::nullopt;
    if (!start) throw std::logic_error("Session date is missing");
    out.set(QStringLiteral("startTime"), *start);
    // The stored text goes up unchanged beside the timestamp parsed from it.
    out.set(QStringLiteral("date"), toCloudValue(row.value("date", Json())));
    Value duration = qint64(0);
    if (present(row, "duration")) {
        const Json &d = row.at("duration");
        // Integers are kept exactly; only fractional numbers take the way through double. Text and
        // booleans throw, while an absent duration stays 0.
        if (d.is_number_integer()) duration = d.get<qint64>();
        else if (d.is_number()) duration = JsonVariant::truncatedInteger(d.get<double>());
        else throw std::invalid_argument("Session duration is not a number");
    }
    out.set(QStringLiteral("duration"), duration);
    out.set(QStringLiteral("title"), textOrEmpty("title"));
    out.set(QStringLiteral("transcript"), normalizeTranscript(row.value("transcript", Json())));
    // A delete marker, not a value: Firestore accepts it only in an update or a merging set, so
    // this map does not suit a plain overwrite.
    out.set(QStringLiteral("tempTranscript"), firebase::FieldValue::deleteField());
    out.set(QStringLiteral("recap"), textOrEmpty("recap"));
    setIf("meeting_minutes", "meeting_minutes");
    out.set(QStringLiteral("session_notes"), textOrEmpty("session_notes"));
    out.set(QStringLiteral("conversations"), textOrEmpty("conversations"));
    out.set(QStringLiteral("cloudSyncEnabled"), true);
    // The server fills in the time when it commits the write, so the device's clock plays no part.
    out.set(QStringLiteral("updatedAt"), firebase::FieldValue::serverTimestamp());
    setIf("deviceId", "device_id");
    setIf("sessionType", "session_type");
    setIf("sourceUrl", "source_url");
    if (present(row, "calendar_context_json")) out.set(QStringLiteral("calendarContext"), toCloudValue(jsonMap(row.at("calendar_context_json"))));
    // The number 1 gives true and 0 gives false; without the column the field is left out instead
    // of being set to false.
    if (present(row, "has_modern_chat")) out.set(QStringLiteral("hasModernChat"), row.at("has_modern_chat") == Json(1));
    setIf("cleanedTranscript", "cleaned_transcript");
    // The column may be absent, but a value that is there has to be a readable date text.
    if (present(row, "cleaned_at")) {
        const auto at = row.at("cleaned_at").is_string() ? parseDate(rowText(row, "cleaned_at")) : std::nullopt;
        if (!at) throw std::invalid_argument("Session cleaned_at is not a date-time");
        out.set(QStringLiteral("cleanedAt"), *at);
    }
    if (present(row, "user_todos")) out.set(QStringLiteral("user_todos"), toCloudValue(jsonList(row.at("user_todos"))));
    // The segments below are written only together with a decoded speaker map, so it is read
    // before them.
    const std::optional<SessionSpeakerMap> speakers = present(row, "speaker_map") ? SessionSpeakerMap::tryDecode(row.at("speaker_map")) : std::nullopt;
    if (present(row, "transcript_segments")) {
        // Decoded before the speaker map is looked at, so a malformed list throws even when the
        // segments would be skipped.
        const Json segments = jsonList(row.at("transcript_segments"));
        if (speakers) {
            out.set(QStringLiteral("transcriptSegments"), toCloudValue(segments));
        } else if (!segments.empty()) {
            // Only a list with entries is worth a warning; an empty one is dropped silently.
            logger().w(QStringLiteral("Skipping unpaired transcript segments in earlier Session upload"));
        }
    }
    // Without speakers this column is not even decoded, so here a malformed list does not throw.
    if (speakers && present(row, "cleaned_transcript_segments")) {
        out.set(QStringLiteral("cleanedTranscriptSegments"), toCloudValue(jsonList(row.at("cleaned_transcript_segments"))));
    }
    if (speakers) out.set(QStringLiteral("speakerMap"), firebase::Value(SessionSpeakerMapTransport::toCloudMap(*speakers)));
    setIf("customSessionTypeId", "custom_session_type_id");
    // Both snapshots are read leniently: one that yields no map is left out and the rest of the
    // document still goes up.
    if (present(row, "custom_session_type_snapshot")) {
        if (auto snapshot = SessionCustomTypeHelpers::snapshotFromUnknown(row.at("custom_session_type_snapshot"))) {
            out.set(QStringLiteral("customSessionTypeSnapshot"), toCloudValue(*snapshot));
        }
    }
    if (present(row, "session_context_snapshot")) {
        if (auto snapshot = snapshotMapOfStored(row.at("session_context_snapshot"))) {
            out.set(QStringLiteral("sessionContextSnapshot"), toCloudValue(*snapshot));
        }
    }
    // setIf tests the stored column, not the converted value, so this last pass drops fields whose
    // value is null. It looks at the top level only; nulls inside maps or lists stay.
    Map cleaned;
    for (const auto &[key, value] : out) {
        if (!value.isNull()) cleaned.set(key, value);
    }
    return cleaned;
}

}  // namespace session_record
