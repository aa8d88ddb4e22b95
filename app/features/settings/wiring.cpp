// The App's picker visibility service: the registered one, registered on first use when start-up
// has not made it yet.
#include "features/settings/picker_visibility_service.h"

#include "runtime/logger.h"
#include "runtime/service_registry.h"
#include "runtime/task_helpers.h"

PickerVisibilityService &PickerVisibilityService::instance() {
    auto *service = registry().find<PickerVisibilityService>();
    if (!service) service = registry().put(std::make_unique<PickerVisibilityService>(), ServiceRegistry::Kind::Permanent);
    fireAndForget(service->ensureLoaded(), QStringLiteral("Picker visibility load deferred"), FailureLogLevel::Warning);
    return *service;
}
