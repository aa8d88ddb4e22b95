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

// What the sheet reads and asks of the App besides the team access and the share calls.
class TeamShareSheetSources {
public:
    virtual ~TeamShareSheetSources() = default;
    // The signed-in user's display name and e-mail address.
    virtual QString ownName() const = 0;
    virtual QString ownEmail() const = 0;
    // Whether the session with this cloud id is the one being recorded.
    virtual bool isLive(const QString &firestoreId) const = 0;
    // The outside availability of the team policy.
    virtual QCoro::Task<OutsideSharingAvailability> outsideAvailability() = 0;
    // Asks to confirm (title, body, action, destructive): yes when confirmed.
    virtual QCoro::Task<bool> confirm(QString title, QString body, QString action, bool destructive) = 0;
    // Turns Cloud Sync on; false when it cannot be turned on here.
    virtual QCoro::Task<bool> enableCloudSync() = 0;
    virtual void toastSuccess(QString title, QString description) = 0;
    virtual void toastError(QString title) = 0;
};

struct TeamShareSheetEnvironment {
    // The team access and the teammate share calls.
    QPointer<TeamAccessSource> access;
    std::shared_ptr<TeammateShareService> service;
    // Null: nothing more is there (no names, no questions, no toasts, Cloud Sync cannot be turned on).
    std::shared_ptr<TeamShareSheetSources> sources;
};

void setTeamShareSheetEnvironment(TeamShareSheetEnvironment environment);
const TeamShareSheetEnvironment &teamShareSheetEnvironment();

// The teammate share controller the teammate session view reads.
void setTeammateViewController(TeammateShareController *controller);
TeammateShareController *teammateViewController();

}  // namespace sharing
