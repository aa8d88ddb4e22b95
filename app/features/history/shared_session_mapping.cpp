/*
 * Both functions hand their arguments on and return the result unchanged, so a change to how a
 * shared session is mapped or identified belongs in session_record, not here.
 */
#include "features/history/shared_session_mapping.h"

nlohmann::ordered_json mapCallableSessionData(const firebase::Map &data, const QString &ownerId, const QString &sessionId,
                                              const std::optional<nlohmann::ordered_json> &shareMeta,
                                              const ResolveLocalTopicId &resolveLocalTopicId) {
    return session_record::sessionOfSharedDocument(data, ownerId, sessionId, shareMeta, resolveLocalTopicId);
}

std::optional<SharedSessionKey> sharedSessionKey(const nlohmann::ordered_json &entry) { return session_record::sharedSessionKeyOf(entry); }
