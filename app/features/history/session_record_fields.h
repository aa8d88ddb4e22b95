#pragma once

// What the session mapping's files (session_record_*.cpp) share and nothing else includes: the
// table of a saved session's plain text fields and the read of a column or its cloud twin.
#include "features/history/session_record_mapping.h"

#include "core/session/session_helpers.h"

#include <QString>

#include <optional>

#include <nlohmann/json.hpp>

namespace session_record::fields {

using Json = nlohmann::ordered_json;

// A plain text field of a saved session: one text under its column in the row and the in-memory
// session, under its field in the cloud document, in the record and (when writers change it) in the
// patch. The fields with their own rules (turns, speaker map, topic, to-dos, snapshots, dates) are
// mapped one by one.
struct TextField {
    const char *column;
    const char *cloud;           // the cloud document's field, as this device writes it
    const char *twin = nullptr;  // the lowerCamelCase spelling a session may carry instead, read after the column
    QString SessionRecord::*record = nullptr;
    std::optional<QString> SessionPatch::*patch = nullptr;  // none: no patch writes it
    std::optional<SyncOffSessionField> keptBack = std::nullopt;  // its edits stay on this device while sync is off
    // Part of the session's content rather than of what a list entry shows: a row stored from a list
    // entry lacks it.
    bool body = true;
    // A patch writes it to the row only while it keeps the text locally (persistConversationsLocally).
    bool localOnRequest = false;
    // The row lists it after the calendar context, else with the transcript.
    bool rowAfterCalendar = false;
};

// The plain text fields, in the order the patch and the row list them. A new plain text field is
// one line here (and its member in the record and the patch).
inline const TextField kTextFields[] = {
    {.column = "conversations", .cloud = "conversations", .record = &SessionRecord::conversations,
     .patch = &SessionPatch::conversations, .localOnRequest = true},
    {.column = "title", .cloud = "title", .record = &SessionRecord::title, .patch = &SessionPatch::title,
     .keptBack = SyncOffSessionField::Title, .body = false},
    {.column = "recap", .cloud = "recap", .record = &SessionRecord::recap, .patch = &SessionPatch::recap,
     .keptBack = SyncOffSessionField::Recap},
    {.column = "meeting_minutes", .cloud = "meeting_minutes", .twin = "meetingMinutes", .record = &SessionRecord::meetingMinutes,
     .patch = &SessionPatch::meetingMinutes, .keptBack = SyncOffSessionField::MeetingMinutes},
    {.column = "session_notes", .cloud = "session_notes", .twin = "sessionNotes", .record = &SessionRecord::sessionNotes,
     .patch = &SessionPatch::sessionNotes, .keptBack = SyncOffSessionField::Notes, .rowAfterCalendar = true},
    {.column = "source_url", .cloud = "sourceUrl", .record = &SessionRecord::sourceUrl, .rowAfterCalendar = true},
};

// The column's value, else its cloud twin's when the column is absent or null.
inline const Json &eitherOf(const Json &session, const char *column, const char *twin) {
    const Json &value = session_helpers::field(session, column);
    return value.is_null() ? session_helpers::field(session, twin) : value;
}

}  // namespace session_record::fields
