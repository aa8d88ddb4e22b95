/*
 * Works out a merged session from two saved session maps without touching storage.
 * buildSessionMergePlan collects the joined texts, summed duration, earlier date, owner and type
 * in one plan, and throws when a source has no readable date. The plan then yields two separate
 * forms of itself: a row for the local database and a first cloud document. Both start with a
 * placeholder title and an empty recap, which are replaced once a summary has been generated.
 */
#include "features/sessions/session_merge_plan_builder.h"

#include "core/session/session_context_helpers.h"
#include "core/session/session_custom_type_helpers.h"
#include "core/session/session_helpers.h"
#include "features/history/ports.h"
#include "ui/controls/rich_note_conversion.h"


namespace session_merge {

namespace {

// Missing, empty and unparseable dates all end in the same exception, which names the source by
// its log id.
QDateTime sourceDate(const Json &source) {
    const QString date = session_record::recordOf(source).date;
    const std::optional<QDateTime> parsed = date.isEmpty() ? std::nullopt : session_helpers::parseSessionDate(Json(date.toStdString()));
    if (!parsed || !parsed->isValid()) throw MergeSourceDateError(sessionLogId(source));
    return *parsed;
}

// Only length zero counts as blank here; a text of spaces is kept.
std::optional<QString> nonBlank(const QString &text) {
    if (text.isEmpty()) return std::nullopt;
    return text;
}

}  // namespace

QString mergeSessionText(const QString &firstText, const QString &secondText) {
    // The break is added only between two texts, so "" and "b" give "b" with no break in front.
    // Nothing is trimmed, and a text of spaces still gets its break.
    if (firstText.isEmpty()) return secondText;
    if (secondText.isEmpty()) return firstText;
    return firstText + QStringLiteral("\n\n[Session Break]\n\n") + secondText;
}

QString mergeSessionTranscript(const Json &first, const Json &second) {
    return mergeSessionText(session_record::recordOf(first).transcript, session_record::recordOf(second).transcript);
}

QString mergeSessionConversations(const Json &first, const Json &second) {
    return mergeSessionText(session_record::recordOf(first).conversations, session_record::recordOf(second).conversations);
}

std::optional<QString> mergeSessionNotes(const Json &first, const Json &second) {
    // Text as it is, a stored operation list as its JSON.
    return mergeRichNotes(session_record::recordOf(first).sessionNotes, session_record::recordOf(second).sessionNotes);
}

std::optional<CustomSessionTypeSnapshot> customSnapshotForMergedSession(const Json &first, const Json &second,
                                                                        const std::optional<QString> &sessionType) {
    const auto snapshotOf = [](const Json &source) -> std::optional<CustomSessionTypeSnapshot> {
        const std::optional<Json> map = SessionCustomTypeHelpers::customSessionTypeSnapshot(source);
        if (!map) return std::nullopt;
        return CustomSessionTypeSnapshot::fromUnknown(*map);
    };
    const std::optional<CustomSessionTypeSnapshot> s1 = snapshotOf(first);
    const std::optional<CustomSessionTypeSnapshot> s2 = snapshotOf(second);
    // Without a chosen type the first source's snapshot wins. With one, a snapshot is kept only if
    // its own source has that base type: if the first has base type A and the second B, choosing B
    // gives the second's snapshot and choosing C gives none.
    if (!sessionType) return s1 ? s1 : s2;
    if (s1 && SessionCustomTypeHelpers::baseSessionType(first) == sessionType) return s1;
    if (s2 && SessionCustomTypeHelpers::baseSessionType(second) == sessionType) return s2;
    return std::nullopt;
}

qint64 sessionDuration(const Json &source) { return session_record::recordOf(source).duration; }

std::optional<QString> sessionKey(const Json &source) {
    // An empty cloud id counts as missing, so the list id is used instead of an empty key.
    if (auto cloud = nonBlank(session_record::cloudIdOf(source).value_or(QString()))) return cloud;
    return nonBlank(session_record::listIdOf(source));
}

QString sessionLogId(const Json &source) { return sessionKey(source).value_or(QStringLiteral("unknown")); }

SessionMergePlan buildSessionMergePlan(const Json &first, const Json &second, const QString &sessionType, const QString &chatQaText,
                                       const std::optional<SessionContextSnapshot> &sessionContextSnapshot,
                                       const std::optional<QString> &topicFirestoreId, const std::optional<QString> &topicOrgId) {
    SessionMergePlan plan;
    const QString type = sessionType.trimmed();
    // Set before the snapshot is chosen, because a blank type must arrive there as none and not as
    // empty text.
    if (!type.isEmpty()) plan.sessionType = type;
    plan.customSessionTypeSnapshot = customSnapshotForMergedSession(first, second, plan.sessionType);
    const QDateTime firstDate = sourceDate(first);
    const QDateTime secondDate = sourceDate(second);
    plan.transcript = mergeSessionTranscript(first, second);
    plan.conversations = mergeSessionConversations(first, second);
    plan.sessionNotes = mergeSessionNotes(first, second);
    plan.duration = sessionDuration(first) + sessionDuration(second);
    const SessionRecord firstRecord = session_record::recordOf(first);
    const SessionRecord secondRecord = session_record::recordOf(second);
    // Owner and device are each taken from the first source that has one, so they can come from
    // different sources.
    plan.userId = nonBlank(firstRecord.userId);
    if (!plan.userId) plan.userId = nonBlank(secondRecord.userId);
    plan.deviceId = nonBlank(firstRecord.deviceId);
    if (!plan.deviceId) plan.deviceId = nonBlank(secondRecord.deviceId);
    plan.sourceSessionIds = {sessionKey(first), sessionKey(second)};
    plan.firstSourceLogId = sessionLogId(first);
    plan.secondSourceLogId = sessionLogId(second);
    // Only the date follows time. With the first source at 10:00 and the second at 09:00 the plan
    // is dated 09:00, yet the first source's texts still come first.
    plan.date = firstDate < secondDate ? firstDate : secondDate;
    plan.chatQaText = chatQaText;
    plan.sessionContextSnapshot = sessionContextSnapshot;
    plan.topicFirestoreId = topicFirestoreId;
    plan.topicOrgId = topicOrgId;
    return plan;
}

}  // namespace session_merge

namespace {

// None becomes a JSON null, so the key stays in the row; an empty text stays an empty text.
nlohmann::ordered_json optionalText(const std::optional<QString> &v) {
    return v ? nlohmann::ordered_json(v->toStdString()) : nlohmann::ordered_json();
}

}  // namespace

SessionMergePlan::Json SessionMergePlan::toLocalInsertData(const std::optional<QString> &audioFilePath, bool cloudUploadAllowed,
                                                           const std::optional<QString> &firestoreId, bool hasModernChat,
                                                           const std::optional<qint64> &topicLocalId) const {
    Json row = Json::object();
    row["user_id"] = optionalText(userId);
    row["device_id"] = optionalText(deviceId);
    row["firestore_id"] = optionalText(firestoreId);
    row["cloud_upload_allowed"] = cloudUploadAllowed ? 1 : 0;
    row["date"] = date.toString(Qt::ISODateWithMs).toStdString();
    row["duration"] = duration;
    row["audio_file_path"] = optionalText(audioFilePath);
    // A topic with a topicOrgId is stored by its cloud ids only; the local id is dropped even when
    // one was passed.
    row["topic_id"] = topicLocalId && !topicOrgId ? Json(*topicLocalId) : Json();
    row["topic_firestore_id"] = optionalText(topicFirestoreId);
    row["topic_org_id"] = optionalText(topicOrgId);
    row["transcript"] = transcript.toStdString();
    // The chat text replaces the conversations when there is one. The cloud document below gets
    // the joined conversations in either case.
    row["conversations"] = (chatQaText.isEmpty() ? conversations : chatQaText).toStdString();
    // This key and has_modern_chat are left out rather than set to null, so an INSERT built from
    // the keys does not name their columns.
    if (sessionNotes) row["session_notes"] = sessionNotes->toStdString();
    if (hasModernChat) row["has_modern_chat"] = 1;
    row["title"] = "Processing...";
    row["recap"] = "";
    row["session_type"] = optionalText(sessionType);
    row["custom_session_type_id"] =
        customSessionTypeSnapshot ? Json(customSessionTypeSnapshot->customSessionTypeId.toStdString()) : Json();
    row["custom_session_type_snapshot"] = customSessionTypeSnapshot ? Json(customSessionTypeSnapshot->toJsonString().toStdString()) : Json();
    const Json context = SessionContextHelpers::sqliteFields(sessionContextSnapshot);
    row["session_context_snapshot"] = context.value("session_context_snapshot", Json());
    return row;
}

// The owner and device come from the parameters; this deviceId hides the plan's field of the same
// name. Topic, type and notes are left out when absent, while a missing device is written as null.
firebase::Map SessionMergePlan::toInitialFirestoreData(const std::optional<QString> &deviceId, const QString &ownerUserId) const {
    using firebase::Value;
    const auto textOrNull = [](const std::optional<QString> &v) { return v ? Value(*v) : Value(); };
    firebase::Map data;
    data.set(QStringLiteral("userId"), Value(ownerUserId));
    if (topicFirestoreId) data.set(QStringLiteral("topicId"), Value(*topicFirestoreId));
    if (topicOrgId) data.set(QStringLiteral("topicOrgId"), Value(*topicOrgId));
    data.set(QStringLiteral("deviceId"), textOrNull(deviceId));
    data.set(QStringLiteral("startTime"), Value(firebase::Timestamp::fromDateTime(date)));
    data.set(QStringLiteral("duration"), Value(duration));
    data.set(QStringLiteral("transcript"), Value(transcript));
    data.set(QStringLiteral("conversations"), Value(conversations));
    if (sessionNotes) data.set(QStringLiteral("session_notes"), Value(*sessionNotes));
    data.set(QStringLiteral("title"), Value(QStringLiteral("Processing...")));
    data.set(QStringLiteral("recap"), Value(QString()));
    data.set(QStringLiteral("meeting_minutes"), Value(QString()));
    data.set(QStringLiteral("user_todos"), Value());
    data.set(QStringLiteral("cloudSyncEnabled"), Value(true));
    if (sessionType) data.set(QStringLiteral("sessionType"), Value(*sessionType));
    if (customSessionTypeSnapshot) {
        data.set(QStringLiteral("customSessionTypeId"), Value(customSessionTypeSnapshot->customSessionTypeId));
        data.set(QStringLiteral("customSessionTypeSnapshot"), Value(customSessionTypeSnapshot->toFirestoreMap()));
    }
    const firebase::Map context = SessionContextHelpers::firestoreFields(sessionContextSnapshot);
    data.set(QStringLiteral("sessionContextSnapshot"), context.value(u"sessionContextSnapshot"));
    // Filled in by the server at the write, so the two times do not depend on this device's clock.
    data.set(QStringLiteral("createdAt"), firebase::FieldValue::serverTimestamp());
    data.set(QStringLiteral("updatedAt"), firebase::FieldValue::serverTimestamp());
    data.set(QStringLiteral("isMerged"), Value(true));
    firebase::Array ids;
    // The array keeps two places: a source without a key gives null, so the second id stays at
    // index 1.
    for (const auto &id : sourceSessionIds) ids.push_back(textOrNull(id));
    data.set(QStringLiteral("sourceSessionIds"), Value(ids));
    return data;
}
