#include "core/session/session_type_selection.h"

std::optional<QString> SessionTypeSelection::customSessionTypeId() const {
    if (!snapshot || snapshot->customSessionTypeId.isEmpty()) return std::nullopt;
    return snapshot->customSessionTypeId;
}

SessionTypeSelection SessionTypeSelection::resolve(const QString &sessionTypeId, const std::optional<QString> &customSessionTypeId,
                                                   const QList<CustomSessionType> &listed) {
    // Looked up again by id so that the newest saved version is frozen, not the one the caller holds.
    if (customSessionTypeId && !customSessionTypeId->isEmpty()) {
        for (const CustomSessionType &type : listed)
            if (type.id == *customSessionTypeId) return {type.baseSessionType, CustomSessionTypeSnapshot::from(type)};
    }
    return {sessionTypeId, std::nullopt};
}
