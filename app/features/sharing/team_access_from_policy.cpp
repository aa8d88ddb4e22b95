/*
 * Mirrors the policy service into one TeamAccess value: the constructor and both service signals
 * run update(), which builds the value afresh and emits accessChanged only when it differs from
 * the last one.
 */
#include "features/sharing/team_access_from_policy.h"

#include "features/cloud/org_cloud_sync_policy_service.h"

namespace sharing {

TeamAccessFromPolicy::TeamAccessFromPolicy(OrgCloudSyncPolicyService *policy, QObject *parent)
    : TeamAccessSource(parent), policy_(policy) {
    if (policy_) {
        connect(policy_.data(), &OrgCloudSyncPolicyService::accessStateChanged, this, &TeamAccessFromPolicy::update);
        connect(policy_.data(), &OrgCloudSyncPolicyService::accountKindChanged, this, &TeamAccessFromPolicy::update);
    }
    update();
}

void TeamAccessFromPolicy::update() {
    TeamAccess next;
    if (policy_ && policy_->isOrgAccount()) {
        next.uid = policy_->resolvedUid();
        next.orgId = policy_->orgId();
        if (const auto &state = policy_->accessState()) {
            next.policyEnforcesOff = state->policy == OrgCloudSyncAccessState::Policy::EnforceOff;
            next.cloudSyncOn = state->isOn();
        }
    }
    if (next == access_) return;
    // A change of policy or sync state alone keeps the generation. It rises before the signal, so
    // listeners comparing generations already see the new one.
    if (next.uid != access_.uid || next.orgId != access_.orgId) ++generation_;
    access_ = next;
    emit accessChanged();
}

}  // namespace sharing
