/*
 * Holds one process-wide sheet environment and one view controller pointer in function-local
 * statics; both are empty until their setters run.
 */
#include "features/sharing/team_share_hooks.h"

namespace sharing {

namespace {

TeamShareSheetEnvironment &sheetEnvironment() {
    static TeamShareSheetEnvironment environment;
    return environment;
}

// The QPointer turns null when the controller is destroyed, so the getter cannot hand out a
// dangling pointer.
QPointer<TeammateShareController> &viewController() {
    static QPointer<TeammateShareController> controller;
    return controller;
}

}  // namespace

void setTeamShareSheetEnvironment(TeamShareSheetEnvironment environment) { sheetEnvironment() = std::move(environment); }
const TeamShareSheetEnvironment &teamShareSheetEnvironment() { return sheetEnvironment(); }
void setTeammateViewController(TeammateShareController *controller) { viewController() = controller; }
TeammateShareController *teammateViewController() { return viewController(); }

}  // namespace sharing
