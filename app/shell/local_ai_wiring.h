#pragma once

#include "features/local_ai/local_ai_device_test_service.h"
#include "features/local_ai/local_llm_controller_services.h"

// The device self-test over the running App: the registered app state, model controller, live
// session and import runner, and the gateway's native run. Start-up adds its package information.
LocalAiDeviceTestService::Environment localAiDeviceTestEnvironment();

// The local model controller's services in the running App: the gateway's local route, the
// registered AI processing choice and the registered local AI services (one for the process).
LocalLlmControllerServices &appLocalLlmControllerServices();
