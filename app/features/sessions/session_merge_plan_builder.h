#pragma once

#include "core/models/custom_session_type_snapshot.h"
#include "core/models/session_context_snapshot.h"

#include <QDateTime>
#include <QString>

#include <firebase/value.h>

#include <array>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

// A merge source whose start date cannot be read: the merge stops before anything is written.
class MergeSourceDateError : public std::invalid_argument {
public:
    explicit MergeSourceDateError(const QString &sourceLogId)
        : std::invalid_argument(("Merge source " + sourceLogId + " has no readable date").toStdString()) { }
};

// What a merge of two stored sessions creates, worked out from the two saved session maps alone
// (no database, cloud or file is touched): its texts in order, date, duration, owner, device,
// topic, type and context, and the two maps its local row and first cloud document are written
// from.
struct SessionMergePlan {
    using Json = nlohmann::ordered_json;

    std::optional<QString> topicFirestoreId;
    std::optional<QString> topicOrgId;
    std::optional<QString> sessionType;
    std::optional<CustomSessionTypeSnapshot> customSessionTypeSnapshot;
    std::optional<SessionContextSnapshot> sessionContextSnapshot;
    QString transcript;
    QString conversations;
    std::optional<QString> sessionNotes;
    QString chatQaText;
    qint64 duration = 0;  // minutes
    QDateTime date;
    std::optional<QString> userId;
    std::optional<QString> deviceId;
    std::array<std::optional<QString>, 2> sourceSessionIds;
    QString firstSourceLogId;
    QString secondSourceLogId;

    // The `sessions` columns of the new row, in insert order.
    Json toLocalInsertData(const std::optional<QString> &audioFilePath, bool cloudUploadAllowed,
                           const std::optional<QString> &firestoreId, bool hasModernChat,
                           const std::optional<qint64> &topicLocalId) const;
    // The fields of the first cloud document `users/{owner}/sessions/{id}`.
    firebase::Map toInitialFirestoreData(const std::optional<QString> &deviceId, const QString &ownerUserId) const;
};

namespace session_merge {

using Json = nlohmann::ordered_json;

// Throws MergeSourceDateError when either source has no readable `date`.
SessionMergePlan buildSessionMergePlan(const Json &first, const Json &second, const QString &sessionType, const QString &chatQaText,
                                       const std::optional<SessionContextSnapshot> &sessionContextSnapshot,
                                       const std::optional<QString> &topicFirestoreId, const std::optional<QString> &topicOrgId);

// Both texts joined by a session break; an empty text (length zero) drops out.
QString mergeSessionText(const QString &firstText, const QString &secondText);
QString mergeSessionTranscript(const Json &first, const Json &second);
QString mergeSessionConversations(const Json &first, const Json &second);
// The notes of both as one rich-text document (JSON text), or none when neither has visible text.
std::optional<QString> mergeSessionNotes(const Json &first, const Json &second);
// The custom type the merged session keeps for the chosen built-in type.
std::optional<CustomSessionTypeSnapshot> customSnapshotForMergedSession(const Json &first, const Json &second,
                                                                        const std::optional<QString> &sessionType);
// The numeric `duration` truncated to whole minutes; 0 when missing.
qint64 sessionDuration(const Json &source);
// The source's key (cloud id, else local id as text); none without either.
std::optional<QString> sessionKey(const Json &source);
// The key, or "unknown".
QString sessionLogId(const Json &source);

}  // namespace session_merge
