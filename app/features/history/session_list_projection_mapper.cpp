/*
 * Forwards each call unchanged to the session mapping or, for the chat flag, to the stored-flag
 * helper, so a change to keys, fallbacks or skipped documents belongs in those two and reaches
 * callers of this namespace from there.
 */
#include "features/history/session_list_projection_mapper.h"

#include "core/session/session_helpers.h"
#include "features/history/session_record_mapping.h"

namespace session_list_projection {

Json mapSessionListProjection(const firebase::Map &data, const QString &documentId, const QString &uid) {
    return session_record::sessionOfListProjection(data, documentId, uid);
}

bool normalizeModernChatFlag(const Json &value) { return session_helpers::storedFlag(value); }

std::optional<Json> mapFirestoreSessionDocument(const std::optional<firebase::Map> &data, const QString &documentId,
                                                const SessionDocumentContext &context) {
    return session_record::sessionOfFetchedDocument(data, documentId, context);
}

}  // namespace session_list_projection
