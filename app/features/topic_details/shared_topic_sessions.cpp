/*
 * Checks the callable's answer step by step and copies its usable rows into flat session maps. It
 * stops at the first unusable level (the answer, "success", then "sessions") and leaves later
 * fields at their defaults, so the caller can tell from the flags how far reading got.
 */
#include "features/topic_details/shared_topic_sessions.h"

SharedTopicSessions readSharedTopicSessions(const nlohmann::ordered_json &response, const QString &topicOwnerId) {
    SharedTopicSessions out;
    if (!response.is_object()) {
        out.successText = QString::fromStdString(response.dump());
        return out;
    }
    const auto success = response.find("success");
    out.success = success != response.end() && success->is_boolean() && success->get<bool>();
    // dump() keeps the JSON form, so a string "true" is logged with its quotes and can be told
    // from a real true, which alone counts as success.
    out.successText = success == response.end() ? QStringLiteral("null") : QString::fromStdString(success->dump());
    if (!out.success) return out;
    const auto missing = response.find("topicMissing");
    out.topicMissing = missing != response.end() && missing->is_boolean() && missing->get<bool>();
    const auto sessions = response.find("sessions");
    if (sessions == response.end() || !sessions->is_array()) {
        out.sessionsType = sessions == response.end() ? QStringLiteral("null") : QString::fromLatin1(sessions->type_name());
        return out;
    }
    out.sessionsIsList = true;
    for (const auto &row : *sessions) {
        if (!row.is_object()) continue;
        const auto id = row.find("sessionId");
        const auto data = row.find("data");
        if (id == row.end() || id->is_null() || data == row.end() || !data->is_object()) continue;
        nlohmann::ordered_json session = *data;
        // A string id is taken as it is, because dump() would add quotes; a numeric 42 becomes
        // "42". The assignment also replaces a "firestore_id" that the row's data brought along.
        session["firestore_id"] = id->is_string() ? id->get<std::string>() : id->dump();
        const auto owner = row.find("ownerId");
        session["owner_id"] = owner != row.end() && owner->is_string() ? owner->get<std::string>() : topicOwnerId.toStdString();
        const auto meta = row.find("shareMeta");
        if (meta != row.end() && meta->is_object()) session["shareMeta"] = *meta;
        out.rows.push_back(std::move(session));
    }
    return out;
}
