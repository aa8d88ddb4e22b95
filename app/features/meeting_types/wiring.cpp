// The session-type screens' view of the App: the custom session types and custom prompts start-up
// installed, and the toasts.
#include "features/meeting_types/app_services.h"
#include "features/meeting_types/ports.h"

#include "features/meeting_types/custom_prompt_controller.h"
#include "features/meeting_types/custom_prompt_list_model.h"
#include "features/meeting_types/custom_session_type_controller.h"
#include "features/meeting_types/custom_session_type_list_model.h"
#include "ui/theme/toast_service.h"

#include <QPointer>

namespace meeting_types {

namespace {

struct Installed {
    QPointer<CustomSessionTypeController> sessionTypes;
    QPointer<CustomPromptController> prompts;
};

Installed &installed() {
    static Installed services;
    return services;
}

}  // namespace

void install(const AppServices &services) {
    installed().sessionTypes = services.sessionTypes;
    installed().prompts = services.prompts;
}

QList<CustomSessionType> listedCustomSessionTypes() {
    CustomSessionTypeController *controller = installed().sessionTypes;
    return controller ? controller->customSessionTypes() : QList<CustomSessionType>();
}

std::optional<CustomSessionType> findListedCustomSessionType(const QString &id) {
    CustomSessionTypeController *controller = installed().sessionTypes;
    return controller ? controller->findById(id) : std::nullopt;
}

QCoro::Task<std::optional<CustomSessionType>> createCustomSessionTypeInteractively() {
    QPointer<CustomSessionTypeController> controller(installed().sessionTypes);
    if (!controller) co_return std::nullopt;
    QCoro::Task<std::optional<CustomSessionType>> creating = controller->createInteractive();
    co_return co_await std::move(creating);
}

QMetaObject::Connection watchListedCustomSessionTypes(QObject *context, std::function<void()> onChange) {
    CustomSessionTypeController *controller = installed().sessionTypes;
    if (!controller) return {};
    return QObject::connect(controller, &CustomSessionTypeController::customSessionTypesChanged, context,
                            [onChange] { onChange(); });
}

}  // namespace meeting_types

namespace {

class InstalledPromptList final : public CustomPromptListNeighbours {
public:
    CustomPromptController *controller() override { return meeting_types::installed().prompts.data(); }
    void errorToast(QString title, QString description) override {
        ToastService::showError(title, ToastService::described(description));
    }
};

class InstalledSessionTypeList final : public CustomSessionTypeListSources {
public:
    CustomSessionTypeController *controller() override { return meeting_types::installed().sessionTypes.data(); }
};

}  // namespace

std::shared_ptr<CustomPromptListNeighbours> CustomPromptListModel::appNeighbours() {
    return std::make_shared<InstalledPromptList>();
}

std::shared_ptr<CustomSessionTypeListSources> CustomSessionTypeListModel::appSources() {
    return std::make_shared<InstalledSessionTypeList>();
}
