#pragma once

#include "core/models/custom_session_type_snapshot.h"
#include "features/import/meeting_import_models.h"

#include <firebase/value.h>
#include <nlohmann/json.hpp>

#include <optional>

// The fixed session id of an imported meeting: the tool's name, "-", and the first 32 lower-case
// hex digits of SHA-256("{userId}:{tool}:{meetingId}"). The same on every device.
QString importedMeetingSessionId(const QString &meetingId, MeetingSource source, const QString &userId);

// One imported meeting as a local `sessions` row and the fields of its cloud document (before the
// writer completes them).
struct ImportedMeetingRow {
    nlohmann::ordered_json values;
    firebase::Map cloudFields;
    MeetingSource source = MeetingSource::Granola;
};

// Builds the row. Throws std::invalid_argument "A meeting title fallback is required" when the
// title and the fallback title are both blank.
ImportedMeetingRow mapImportedMeeting(bool cloudAdmission, const std::optional<QString> &customBaseType,
                                      const std::optional<CustomSessionTypeSnapshot> &customSnapshot,
                                      const std::optional<QString> &sessionTypeValue, const QString &deviceId,
                                      const QString &fallbackTitle, const ImportedMeeting &meeting, const QString &userId);
