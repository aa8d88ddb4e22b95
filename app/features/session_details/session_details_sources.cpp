/*
 * Tells whether a session belongs to someone else: the JSON overload builds a record for the other
 * one, which compares the owner with the signed-in user.
 */
#include "features/session_details/session_details_sources.h"

#include "core/session/session_helpers.h"
#include "features/history/ports.h"
#include "runtime/logger.h"

bool session_details::isSharedNotOwned(const nlohmann::ordered_json &session, const SessionDetailsSources *sources) {
    return isSharedNotOwned(session_record::recordOf(session), sources);
}

bool session_details::isSharedNotOwned(const SessionRecord &record, const SessionDetailsSources *sources) {
    if (!record.isShared) return false;
    try {
        // Missing sources count as nobody signed in, so a shared session then stays read-only.
        const auto uid = sources ? sources->signedInUserId() : std::nullopt;
        // An owner that cannot be resolved gets no owner controls.
        if (!uid || uid->isEmpty()) return true;
        return *uid != record.sharedOwnerId;
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Unable to resolve shared session ownership"), LogError(e));
        return true;
    }
}
