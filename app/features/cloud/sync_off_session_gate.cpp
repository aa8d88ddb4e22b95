/*
 * Decides what of a session document counts while cloud sync is off. One function cuts a document
 * down to its metadata keys, lookups read one of four text fields from a cloud document through a
 * shared table of names, and two functions take the cloud's transcript out of a JSON session or
 * put the local one in its place.
 */
#include "features/cloud/sync_off_session_ports.h"

#include <firebase/rest_codec.h>

using firebase::Map;
using firebase::Value;

Map cloudSyncSessionDocument(const Map &document, bool cloudSyncEnabled) {
    if (cloudSyncEnabled) return document;  // shares the document's storage
    Map stub;
    for (const auto &[key, value] : document) {
        for (const char *allowed : kSyncOffSessionKeys) {
            if (key == QLatin1String(allowed)) {
                stub.set(key, value);
                break;
            }
        }
    }
    return stub;
}

const SyncOffSessionFieldInfo &syncOffSessionFieldInfo(SyncOffSessionField field) {
    // Indexed by the enum's integer value, so the rows must stand in the order of
    // SyncOffSessionField: MeetingMinutes is 3 and reads the fourth row.
    static const SyncOffSessionFieldInfo kInfo[] = {
        {"notes", "session_notes", "session_notes", "sync_off_notes_edits_"},
        {"title", "title", "title", "sync_off_title_edits_"},
        {"recap", "recap", "recap", "sync_off_recap_edits_"},
        {"meetingMinutes", "meeting_minutes", "meeting_minutes", "sync_off_meeting_minutes_edits_"},
    };
    return kInfo[int(field)];
}

QString syncOffSessionFieldText(SyncOffSessionField field) {
    return QStringLiteral("SyncOffSessionField.") + QString::fromLatin1(syncOffSessionFieldInfo(field).name);
}

namespace {

// A null pointer and a stored null both give nullopt, while an empty string is a value and comes
// back as one. The integer 5 reads as "5", and a JSON dump that throws counts as no value.
std::optional<QString> textOf(const Value *v) {
    if (!v || v->isNull()) return std::nullopt;
    if (v->isString()) return v->toString();
    if (v->isInteger()) return QString::number(v->toInteger());
    if (v->type() == firebase::ValueType::Boolean) return v->toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // Other values: their plain JSON text.
    try {
        return QString::fromStdString(firebase::rest::encodePlain(*v).dump());
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<QString> syncOffSessionFieldCloudValue(SyncOffSessionField field, const Map &document) {
    const auto &info = syncOffSessionFieldInfo(field);
    // The optional is tested, not its text: an empty main value is returned as it is, while a
    // missing or null one lets the older notes key answer.
    if (auto value = textOf(document.find(QString::fromLatin1(info.cloudKey)))) return value;
    if (field == SyncOffSessionField::Notes) return textOf(document.find(u"sessionNotes"));
    return std::nullopt;
}

bool syncOffSessionFieldIsPresentIn(SyncOffSessionField field, const Map &document) {
    if (document.find(QString::fromLatin1(syncOffSessionFieldInfo(field).cloudKey))) return true;
    return field == SyncOffSessionField::Notes && document.find(u"sessionNotes");
}

void syncOffWithholdCloudTranscript(nlohmann::ordered_json &document) {
    if (!document.is_object()) return;
    for (const char *key : {"transcript", "transcript_segments", "speaker_map", "cleaned_transcript", "cleaned_transcript_segments",
                            "cleaned_at", "tempTranscript", "transcriptSegments", "speakerMap", "cleanedTranscript",
                            "cleanedTranscriptSegments", "cleanedAt"})
        document.erase(key);
}

void syncOffKeepLocalTranscript(nlohmann::ordered_json &merged, const nlohmann::ordered_json &localRow) {
    if (!merged.is_object()) return;
    for (const char *key : {"transcript", "transcript_segments", "speaker_map", "cleaned_transcript", "cleaned_transcript_segments",
                            "cleaned_at"}) {
        // Each key is written even when the local row lacks it, so a cloud value already in
        // `merged` does not survive.
        merged[key] = localRow.is_object() && localRow.contains(key) ? localRow[key] : nlohmann::ordered_json(nullptr);
    }
    merged.erase("tempTranscript");
}
