#pragma once

#include "features/sharing/share_controller.h"
#include "features/sharing/share_link_route_model.h"
#include "features/sharing/share_service.h"
#include "features/sharing/ports.h"

#include <functional>
#include <memory>

// The sharing service's neighbours in the App: the signed-in user, the default database, the
// callable functions, the loaded sessions and topics, the history store's full session reads and
// the user's regional database for the share check.
ShareService::Environment shareServiceEnvironment();

// The share controller's: whether the account belongs to an organisation.
ShareController::Environment shareControllerEnvironment();

// Whether the signed-in account may share by invitation or link (sharing is registered and the
// account is not an organisation's, whose members share through the team sheet).
bool shareLinksAvailableForAccount();

// Follows how many people an item was shared with; the answer stops it. No stop (and no count)
// without a registered share service.
std::function<void()> watchShareCount(QString type, QString targetId, std::function<void(qint64)> onCount);

// The share link screen's: the signed-in user, the parked link, the callable functions, the
// session and topic reloads, the navigation and the toasts.
ShareLinkRouteModel::Environment shareLinkRouteEnvironment();

// The sessions list's teammate shares: a seam over the registered teammate share controller, which
// the first call registers (permanently) over the team policy service's view of the account.
std::shared_ptr<sharing::TeammateShareList> teammateShareList();

// Whether "Invite to Session" opens the team share sheet: an organisation account (the first ask
// also makes the teammate share controller and the sheet's neighbours).
bool teamShareAvailableForAccount();

// The account screen's sharing section: the registered share controller and team policy service
// (the cloud-sync switch's when none is registered on its own), followed as they come and go.
std::shared_ptr<sharing::ShareManagementSources> shareManagementSources();
