#pragma once

#include "features/sessions/session_context_controller.h"

// The saved contexts' controller over the App's personalization store and cloud sync switch.
SessionContextController::Environment sessionContextEnvironment();
