#pragma once

// What the live session controller reaches in the running App: its registered neighbours (see
// SessionController::appServices), the prompts that may follow a finished session and the product
// analytics of sessions.
#include "features/live_session/session_controller_services.h"

class AccountDatabase;
// `accountDatabase`: the signed-in account's document database, for the wearable's binding and
// transcript and the cross-device markers.
live_session::Services sessionControllerServices(std::shared_ptr<AccountDatabase> accountDatabase);

class SessionController;
