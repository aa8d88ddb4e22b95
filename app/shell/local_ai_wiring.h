#pragma once

#include "features/local_ai/local_ai_device_test_service.h"

// The device self-test over the running App: the registered app state, model controller, live
// session and import runner, and the gateway's native run. Start-up adds its package information.
LocalAiDeviceTestService::Environment localAiDeviceTestEnvironment();
