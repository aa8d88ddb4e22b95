#pragma once

#include "features/local_ai/local_ai_device_test_service.h"
#include "features/local_ai/local_llm_controller_services.h"

class AppStateController;
class LocalLlmController;

// The device self-test over the running App: the app state and model controller start-up made
// (either may be absent), the live session and import runner registered later, and the local
// dispatch's native run. Start-up adds its package information.
LocalAiDeviceTestService::Environment localAiDeviceTestEnvironment(AppStateController *appState, LocalLlmController *controller);

// The local model controller's services in the running App: the gateway's local route, the
// registered AI processing choice and the registered local AI services (one for the process).
LocalLlmControllerServices &appLocalLlmControllerServices();
