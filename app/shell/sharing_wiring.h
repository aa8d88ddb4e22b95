#pragma once

#include "features/sharing/share_controller.h"
#include "features/sharing/share_link_route_model.h"
#include "features/sharing/share_service.h"

// The sharing service's neighbours in the App: the signed-in user, the default database, the
// callable functions, the loaded sessions and topics, the history store's full session reads and
// the user's regional database for the share check.
ShareService::Environment shareServiceEnvironment();

// The share controller's: whether the account belongs to an organisation.
ShareController::Environment shareControllerEnvironment();

// Whether the signed-in account may share by invitation or link (sharing is registered and the
// account is not an organisation's, whose members share through the team sheet).
bool shareLinksAvailableForAccount();

// The share link screen's: the signed-in user, the parked link, the callable functions, the
// session and topic reloads, the navigation and the toasts.
ShareLinkRouteModel::Environment shareLinkRouteEnvironment();
