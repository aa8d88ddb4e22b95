#include "features/session_details/session_details_sources.h"

#include "core/session/session_helpers.h"
#include "runtime/logger.h"

bool session_details::isSharedNotOwned(const nlohmann::ordered_json &session, const SessionDetailsSources *sources) {
    using session_helpers::field;
    if (!session_helpers::storedFlag(field(session, "is_shared"))) return false;
    try {
        const auto uid = sources ? sources->signedInUserId() : std::nullopt;
        // An owner that cannot be resolved gets no owner controls.
        if (!uid || uid->isEmpty()) return true;
        return *uid != session_helpers::textOf(field(session, "owner_id"));
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Unable to resolve shared session ownership"), LogError(e));
        return true;
    }
}
