#pragma once

// Saved-session maps that features build from what they know (a session that just ended), made
// only by the mapping, which alone names a session's keys.
#include <QDateTime>
#include <QString>

#include <optional>

#include <nlohmann/json.hpp>

#include "core/models/session_context_snapshot.h"

// What the live session knows of a session that just ended, for the record it hands on (the chat
// page, the webhook, the recap mail).
struct CompletedSession {
    qint64 id = 0;
    std::optional<QString> firestoreId;
    QDateTime date;      // the start, written as ISO text as held
    qint64 duration = 0;  // minutes
    QString title;
    QString recap;
    QString transcript;
    std::optional<QString> conversations;  // the legacy chat text; given by a session that ended empty
    std::optional<QString> audioFilePath;
    std::optional<QString> meetingMinutes;
    // What the background steps add once they ran: the notes, the owner, the end and the type.
    struct Ending {
        std::optional<QString> sessionNotes;
        QString userId;  // empty: nobody signed in
        QDateTime endedAt;  // written in local time
        std::optional<QString> customSessionTypeId;
        std::optional<QString> sessionType;
        std::optional<nlohmann::ordered_json> customSessionTypeSnapshot;
    };
    std::optional<Ending> ending;
};

// A change of the live session as the store holds it in memory; an absent field is left as it is.
struct HeldSessionChange {
    std::optional<bool> active;
    std::optional<QString> audioFilePath;
};

// A transcript or a transcribed file imported as a new session, as the import knows it.
struct ImportedTranscriptSession {
    QString userId;
    bool cloudUploadAllowed = false;
    QString firestoreId;
    QDateTime start;  // written in local time with milliseconds
    qint64 duration = 0;  // minutes
    QString transcript;
    QString sessionType;
    QString title;
    std::optional<QString> deviceId;
    // The topic: a local one's id (none for a team's), its cloud id and its team.
    std::optional<qint64> topicId;
    std::optional<QString> topicFirestoreId;
    std::optional<QString> topicOrgId;
    std::optional<QString> sourceUrl;
    std::optional<SessionContextSnapshot> sessionContextSnapshot;
    // The custom type; its id is kept only with its snapshot (a map).
    std::optional<QString> customSessionTypeId;
    std::optional<nlohmann::ordered_json> customSessionTypeSnapshot;
};

namespace session_record {

// The session's map in its row form (snake_case keys, nulls kept), the type also under the cloud's
// spellings.
nlohmann::ordered_json completedSessionMap(const CompletedSession &session);
// The new row's columns (nulls kept), the chat marked as kept in the modern store.
nlohmann::ordered_json importedTranscriptRow(const ImportedTranscriptSession &session);
// The row as the import answers it once stored: with its local id.
void setInsertedRowId(nlohmann::ordered_json &row, qint64 localId);
// The held session with `change` applied (a key it lacks is added last).
void applyHeldChange(nlohmann::ordered_json &session, const HeldSessionChange &change);

}  // namespace session_record
