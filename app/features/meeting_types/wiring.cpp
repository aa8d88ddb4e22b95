// The session-type screens' view of the App: the registered custom session types and custom
// prompts, and the toasts.
#include "features/meeting_types/ports.h"

#include "features/meeting_types/custom_prompt_controller.h"
#include "features/meeting_types/custom_prompt_list_model.h"
#include "features/meeting_types/custom_session_type_controller.h"
#include "features/meeting_types/custom_session_type_list_model.h"
#include "runtime/service_registry.h"
#include "ui/theme/toast_service.h"

#include <QPointer>

namespace meeting_types {

QList<CustomSessionType> listedCustomSessionTypes() {
    auto *controller = registry().find<CustomSessionTypeController>();
    return controller ? controller->customSessionTypes() : QList<CustomSessionType>();
}

std::optional<CustomSessionType> findListedCustomSessionType(const QString &id) {
    auto *controller = registry().find<CustomSessionTypeController>();
    return controller ? controller->findById(id) : std::nullopt;
}

QCoro::Task<std::optional<CustomSessionType>> createCustomSessionTypeInteractively() {
    QPointer<CustomSessionTypeController> controller(registry().find<CustomSessionTypeController>());
    if (!controller) co_return std::nullopt;
    QCoro::Task<std::optional<CustomSessionType>> creating = controller->createInteractive();
    co_return co_await std::move(creating);
}

QMetaObject::Connection watchListedCustomSessionTypes(QObject *context, std::function<void()> onChange) {
    auto *controller = registry().find<CustomSessionTypeController>();
    if (!controller) return {};
    return QObject::connect(controller, &CustomSessionTypeController::customSessionTypesChanged, context,
                            [onChange] { onChange(); });
}

}  // namespace meeting_types

CustomPromptListModel::Environment CustomPromptListModel::appEnvironment() {
    Environment e;
    e.controller = [] { return registry().find<CustomPromptController>(); };
    e.errorToast = [](QString title, QString description) { ToastService::showError(title, ToastService::described(description)); };
    return e;
}

CustomSessionTypeListModel::Environment CustomSessionTypeListModel::appEnvironment() {
    Environment e;
    e.controller = [] { return registry().find<CustomSessionTypeController>(); };
    return e;
}
