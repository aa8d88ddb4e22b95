// A topic's own cloud session document as a row of the topic's bounded session list.
#include "features/history/session_record_mapping.h"

#include "core/models/tolerant_snapshot_read.h"
#include "core/transcript/transcript_normalizer.h"

#include <QDateTime>

namespace session_record {

// No result means the document does not belong in this list at all; a result without a row still
// carries the document's to-do part.
std::optional<TopicCloudSession> topicCloudSessionOf(const firebase::DocumentSnapshot &doc, std::optional<qint64> topicId) {
    using Json = nlohmann::ordered_json;
    const Json data = tolerant_snapshot_read::plainJson(firebase::Value(doc.data()));
    if (data.contains("topicOrgId") && !data["topicOrgId"].is_null()) return std::nullopt;
    TopicCloudSession out;
    // Set before the start is checked, so a document without a start time keeps its to-dos.
    out.todoDocument = todoDocumentOfPageRow(data);
    const std::optional<firebase::Timestamp> start = doc.get(QStringLiteral("startTime")).toTimestamp();
    if (!start) return out;
    // Guarantees text: a missing field or one of another type becomes an empty text.
    const auto text = [&data](const char *key) { return data.contains(key) && data[key].is_string() ? data[key] : Json(""); };
    Json row = Json::object();
    row["id"] = doc.id().toStdString();
    row["firestore_id"] = doc.id().toStdString();
    row["user_id"] = data.contains("userId") ? data["userId"] : Json();
    // Microseconds are cut to milliseconds (1700000000123456 becomes 1700000000123) and written as
    // local time without an offset, so a reader has to take the text as local.
    row["date"] = QDateTime::fromMSecsSinceEpoch(start->toMicroseconds() / 1000).toLocalTime().toString(Qt::ISODateWithMs).toStdString();
    row["duration"] = data.contains("duration") && data["duration"].is_number() ? data["duration"] : Json(0);
    row["title"] = text("title");
    row["recap"] = text("recap");
    row["meeting_minutes"] = text("meeting_minutes");
    // The snake_case field wins when it holds text; otherwise the camelCase one is tried.
    row["session_notes"] = data.contains("session_notes") && data["session_notes"].is_string() ? data["session_notes"] : text("sessionNotes");
    row["transcript"] = normalizeTranscript(data.contains("transcript") ? data["transcript"] : Json()).toStdString();
    // Unlike the text fields, any value but null is kept in its own type.
    row["conversations"] = data.contains("conversations") && !data["conversations"].is_null() ? data["conversations"] : Json("");
    row["topic_id"] = topicId ? Json(*topicId) : Json();
    row["session_type"] = data.contains("sessionType") ? data["sessionType"] : Json();
    row["calendar_context_json"] = "";
    // The row holds the map as JSON text, not as a nested map.
    if (data.contains("calendarContext") && data["calendarContext"].is_object()) row["calendar_context_json"] = data["calendarContext"].dump();
    out.row = std::move(row);
    return out;
}

}  // namespace session_record
