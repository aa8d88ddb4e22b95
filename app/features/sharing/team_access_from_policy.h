#pragma once

#include <QPointer>

#include "features/sharing/teammate_share_controller.h"

class OrgCloudSyncPolicyService;

namespace sharing {

// The team access of the signed-in member as the team policy service knows it: the resolved uid
// and team, and whether the loaded policy forces cloud sync off. The account generation rises
// whenever the (uid, team) pair changes or the service is reset.
class TeamAccessFromPolicy final : public TeamAccessSource {
    Q_OBJECT
public:
    explicit TeamAccessFromPolicy(OrgCloudSyncPolicyService *policy, QObject *parent = nullptr);
    TeamAccess access() const override { return access_; }
    quint64 accountGeneration() const override { return generation_; }

private:
    void update();
    QPointer<OrgCloudSyncPolicyService> policy_;
    TeamAccess access_;
    quint64 generation_ = 0;
};

}  // namespace sharing
