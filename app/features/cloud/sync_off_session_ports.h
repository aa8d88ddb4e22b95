#pragma once

#include <firebase/value.h>
#include <nlohmann/json.hpp>

#include <QString>

#include <array>
#include <optional>

// The metadata keys a session document keeps while cloud sync is off, in their order.
inline constexpr std::array<const char *, 16> kSyncOffSessionKeys{
    "userId",         "firestoreId", "deviceId",         "appVersion", "appPlatform",         "startTime",
    "duration",       "createdAt",   "cloudSyncEnabled", "topicId",    "topicOrgId",          "suggestedTopicId",
    "sessionType",    "customSessionTypeId", "transcriptSource", "importType"};

// With sync on, the document as it is; with sync off, a stub holding only the metadata keys it
// has, in the document's own order.
firebase::Map cloudSyncSessionDocument(const firebase::Map &document, bool cloudSyncEnabled);

// The four text fields whose edits stay on the device while sync is off.
enum class SyncOffSessionField { Notes, Title, Recap, MeetingMinutes };

inline constexpr std::array<SyncOffSessionField, 4> kSyncOffSessionFields{
    SyncOffSessionField::Notes, SyncOffSessionField::Title, SyncOffSessionField::Recap, SyncOffSessionField::MeetingMinutes};

struct SyncOffSessionFieldInfo {
    const char *name;
    const char *cloudKey;
    const char *localColumn;
    const char *preferencePrefix;
};
const SyncOffSessionFieldInfo &syncOffSessionFieldInfo(SyncOffSessionField field);
// "SyncOffSessionField." + name.
QString syncOffSessionFieldText(SyncOffSessionField field);
// The field's value in a cloud session document (notes fall back to the older "sessionNotes");
// a value that is not text reads as its text form; nullopt when neither key holds a value.
std::optional<QString> syncOffSessionFieldCloudValue(SyncOffSessionField field, const firebase::Map &document);
// Whether the document has the field's key (a null value counts).
bool syncOffSessionFieldIsPresentIn(SyncOffSessionField field, const firebase::Map &document);

// Removes the twelve transcript keys (local and cloud spellings) from a cloud session map.
void syncOffWithholdCloudTranscript(nlohmann::ordered_json &document);
// Sets the six local transcript keys of `merged` from `localRow` (null when missing) and removes
// "tempTranscript".
void syncOffKeepLocalTranscript(nlohmann::ordered_json &merged, const nlohmann::ordered_json &localRow);
