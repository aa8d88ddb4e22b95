#pragma once

// What the live session controller reaches in the running App: its registered neighbours (see
// SessionController::appServices), the prompts that may follow a finished session and the product
// analytics of sessions.
#include "controllers/session_controller_services.h"

live_session::Services sessionControllerServices();
