// The wearable link's ports, answered by the registered controller.
#include "features/wearable/ports.h"

#include "features/wearable/omi_controller.h"
#include "runtime/service_registry.h"

namespace wearable {

OmiController *appOmiController() { return registry().find<OmiController>(); }

bool omiLinked() {
    auto *omi = registry().find<OmiController>();
    return omi && omi->linked();
}

std::optional<bool> omiLinkState() {
    auto *omi = registry().find<OmiController>();
    if (!omi) return std::nullopt;
    return omi->linked();
}

}  // namespace wearable
