#pragma once

#include "features/meeting_types/custom_session_type_controller.h"
#include "features/meeting_types/custom_session_type_dialogs.h"

#include <memory>

class PersonalizationStore;
class UserRepository;

// Where the custom session types are kept: the signed-in user of the regional database, the
// personalization store (kind "customSessionType") and the cloud sync switch.
std::unique_ptr<CustomSessionTypeController::Store> customSessionTypeStore(PersonalizationStore &store);
// How a type is set up: the language-model gateway, the user repository's interface language (""
// without one) and the App's custom session type dialog.
std::unique_ptr<CustomSessionTypeController::Setup> customSessionTypeSetup(UserRepository *users);

// The interpreter's default call: a gateway for the user's current AI choice, the answer streamed
// into a buffer whose chunks are ignored, the whole text returned.
QCoro::Task<QString> sendSessionTypeSetupRequest(CustomSessionTypeInterpreter::Request request, QString intent);

class DashboardController;

// Start-up hands the dialogs the controller and dashboard it has made, on each of its runs; they
// are held weakly.
void installCustomSessionTypeDialogNeighbours(CustomSessionTypeController *types, DashboardController *dashboard);
// The custom session type dialog over the installed controller, with the base types named as the
// dashboard names them (the built-in names while there is no dashboard).
std::shared_ptr<CustomSessionTypeDialogState::Neighbours> customSessionTypeDialogNeighbours();
// The App's one opener of the custom session type dialog, made on first use; the main window shows
// what it asks for.
CustomSessionTypeDialogs &customSessionTypeDialogs();
