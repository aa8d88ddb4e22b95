#pragma once

#include "features/sharing/share_controller.h"
#include "features/sharing/share_link_route_model.h"
#include "features/sharing/share_service.h"
#include "features/sharing/ports.h"

#include <QPointer>

#include <functional>
#include <memory>

class AuthenticationRepository;
class CallableService;
class CloudSyncController;
class OrgCloudSyncPolicyService;
class SessionController;
class SessionHistoryController;
class SharedTopicController;
class TopicController;

// What sharing reaches in the App, as start-up built it.
struct SharingServices {
    QPointer<CallableService> callables;
    QPointer<SessionHistoryController> store;
    QPointer<SessionController> session;
    QPointer<CloudSyncController> cloudSync;
    QPointer<TopicController> topics;
    QPointer<SharedTopicController> teamTopics;
    QPointer<OrgCloudSyncPolicyService> teamPolicy;
    QPointer<AuthenticationRepository> auth;
};

// The services the screens' sharing questions below read (the teammate shares' sheet reads them
// when it acts, so it may be made before they are given). Start-up gives them once they are built,
// and the share service and controller once those are.
void installSharingServices(const SharingServices &services);
void installShareService(ShareService *service, ShareController *controller);

// The sharing service's neighbours in the App: the signed-in user, the default database, the
// callable functions, the loaded sessions and topics, the history store's full session reads and
// the user's regional database for the share check.
ShareService::Environment shareServiceEnvironment(const SharingServices &services);

// The share controller's: whether the account belongs to an organisation.
ShareController::Environment shareControllerEnvironment(const SharingServices &services);

// Whether the signed-in account may share by invitation or link (sharing is installed and the
// account is not an organisation's, whose members share through the team sheet).
bool shareLinksAvailableForAccount();

// Follows how many people an item was shared with; the answer stops it. No stop (and no count)
// without an installed share service.
std::function<void()> watchShareCount(QString type, QString targetId, std::function<void(qint64)> onCount);

// The share link screen's: the signed-in user, the parked link, the callable functions, the
// session and topic reloads, the navigation and the toasts.
std::shared_ptr<ShareLinkRouteModel::Sources> shareLinkRouteSources(const SharingServices &services);

// The sessions list's teammate shares: a seam over the teammate share controller, which the first
// call registers (permanently) over the team topic controller's view of the account.
std::shared_ptr<sharing::TeammateShareList> teammateShareList();

// Whether "Invite to Session" opens the team share sheet: an organisation account (the first ask
// also makes the teammate share controller and the sheet's neighbours).
bool teamShareAvailableForAccount();

// The account screen's sharing section: the registered share controller and team policy service
// (the cloud-sync switch's when none is registered on its own), followed as they come and go.
std::shared_ptr<sharing::ShareManagementSources> shareManagementSources();
