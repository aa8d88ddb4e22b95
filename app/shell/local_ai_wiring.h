#pragma once

#include "features/local_ai/local_ai_device_test_service.h"
#include "features/local_ai/local_llm_controller_services.h"

#include <QPointer>

class AiProcessingController;
class AppStateController;
class ImportRunCoordinator;
class LocalLlmController;
class LocalLlmSelector;
class ModelDownloadManager;
class SessionController;

// What the local AI's App objects read of the services start-up makes around and after them, named
// once made (start-up names them again on each run). One absent or gone reads as the service's
// absence.
struct LocalAiNamed {
    QPointer<AiProcessingController> processing;
    QPointer<ModelDownloadManager> downloads;
    QPointer<LocalLlmSelector> selector;
    QPointer<SessionController> session;
    QPointer<ImportRunCoordinator> imports;
};
LocalAiNamed &localAiNamed();

// The device self-test over the running App: the app state and model controller start-up made
// (either may be absent), the live session and import runner named later, and the local
// dispatch's native run. Start-up adds its package information.
LocalAiDeviceTestService::Environment localAiDeviceTestEnvironment(AppStateController *appState, LocalLlmController *controller);

// The local model controller's services in the running App: the gateway's local route, and the AI
// processing choice, the downloads and the selector named in localAiNamed() and the device self-test
// named in local_ai::appLocalAi() (one for the process).
LocalLlmControllerServices &appLocalLlmControllerServices();
