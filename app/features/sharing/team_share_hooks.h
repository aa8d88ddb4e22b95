#pragma once

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "features/sharing/teammate_share_controller.h"
#include "features/sharing/teammate_share_service.h"

// What the team share sheet and the teammate session view reach in the App, set by the shell.
namespace sharing {

// Why sharing outside the team is or is not possible for this member now.
enum class OutsideSharingAvailability { Available, OrgOff, CloudSyncPolicyOff, CloudSyncOff, Unknown };

struct TeamShareSheetEnvironment {
    // The team access and the teammate share calls.
    QPointer<TeamAccessSource> access;
    std::shared_ptr<TeammateShareService> service;
    // The signed-in user's display name and e-mail address.
    std::function<QString()> ownName;
    std::function<QString()> ownEmail;
    // Whether the session with this cloud id is the one being recorded.
    std::function<bool(QString firestoreId)> isLive;
    // The outside availability of the team policy.
    std::function<QCoro::Task<OutsideSharingAvailability>()> outsideAvailability;
    // Asks to confirm (title, body, action, destructive): yes when confirmed.
    std::function<QCoro::Task<bool>(QString, QString, QString, bool)> confirm;
    // Turns Cloud Sync on.
    std::function<QCoro::Task<void>()> enableCloudSync;
    std::function<void(QString title, QString description)> toastSuccess;
    std::function<void(QString title)> toastError;
};

void setTeamShareSheetEnvironment(TeamShareSheetEnvironment environment);
const TeamShareSheetEnvironment &teamShareSheetEnvironment();

// The teammate share controller the teammate session view reads.
void setTeammateViewController(TeammateShareController *controller);
TeammateShareController *teammateViewController();

}  // namespace sharing
