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
class SessionHistoryController;
// Hands the session history store the controller's own deletion of its live or paused session and
// the reset of its cached live-activity meeting.
void connectHistoryStoreToSessionController(SessionHistoryController &store, SessionController *controller);
