// The session-type screens' view of the App: the registered custom prompts and the toasts.
#include "features/meeting_types/custom_prompt_controller.h"
#include "features/meeting_types/custom_prompt_list_model.h"
#include "runtime/service_registry.h"
#include "ui/theme/toast_service.h"

CustomPromptListModel::Environment CustomPromptListModel::appEnvironment() {
    Environment e;
    e.controller = [] { return registry().find<CustomPromptController>(); };
    e.errorToast = [](QString title, QString description) { ToastService::showError(title, ToastService::described(description)); };
    return e;
}
