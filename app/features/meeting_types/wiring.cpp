#include "features/meeting_types/ports.h"

#include "features/meeting_types/custom_session_type_controller.h"
#include "runtime/service_registry.h"

namespace meeting_types {

QList<CustomSessionType> listedCustomSessionTypes() {
    auto *controller = registry().find<CustomSessionTypeController>();
    return controller ? controller->customSessionTypes() : QList<CustomSessionType>();
}

std::optional<CustomSessionType> findListedCustomSessionType(const QString &id) {
    auto *controller = registry().find<CustomSessionTypeController>();
    return controller ? controller->findById(id) : std::nullopt;
}

}  // namespace meeting_types
