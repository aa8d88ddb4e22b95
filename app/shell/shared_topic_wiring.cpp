// The team topic controller's view of the App: the callable functions, the signed-in account and
// its team claims, the team cloud-sync policy and the cloud-sync switch.
#include "shell/shared_topic_wiring.h"
#include "shell/topic_services.h"

#include "features/accounts/authentication_repository.h"
#include "features/cloud/callable_service.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/cloud/org_cloud_sync_policy_service.h"
#include "features/cloud/regional_firestore_service.h"
#include "features/live_session/session_controller.h"
#include "features/topics/shared_topic_controller.h"
#include "features/topics/shared_topic_access_model.h"
#include "features/topics/team_topic_build_notice_model.h"
#include "runtime/service_registry.h"
#include "runtime/task_helpers.h"

#include <QPointer>

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

namespace {

// The standing of the signed-in member: uid and team from the ID token, the role claim (read from
// a refreshed token when asked), the team policy and whether cloud sync is on for them.
QCoro::Task<SharedTopicAccess> resolveAccess(QPointer<AuthenticationRepository> auth, QPointer<OrgCloudSyncPolicyService> teamPolicy,
                                             QPointer<CloudSyncController> cloudSync, bool forceRefresh) {
    // A default SharedTopicAccess is the answer whenever the standing cannot be settled. The
    // services are weak because each wait below gives them time to go away.
    if (!auth) co_return SharedTopicAccess{};
    QCoro::Task<std::optional<AccountIdentity>> resolving = auth->resolveCurrentAccountIdentity();
    const std::optional<AccountIdentity> identity = co_await std::move(resolving);
    // Checked again after the wait. An account without a team has no standing either.
    if (!auth || !identity || !identity->orgId()) co_return SharedTopicAccess{};
    const QString uid = identity->accountId().uid;
    std::optional<QString> role = identity->role();
    if (forceRefresh) {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        // The refresh is made only if Firebase still has the same user; otherwise the role would
        // come from another account's token.
        if (app && app->auth().currentUid() == uid) {
            try {
                QCoro::Task<firebase::IdTokenResult> refreshing = app->auth().getIdTokenResult(true);
                const firebase::IdTokenResult token = co_await std::move(refreshing);
                const QString fresh = token.claimString(QStringLiteral("role"));
                // A refreshed token without the claim removes the role held before, while a failed
                // refresh keeps it.
                role = fresh.isEmpty() ? std::nullopt : std::optional(fresh);
            } catch (const std::exception &) {
                // The role of the token already held stands.
            }
        }
    }
    QPointer<OrgCloudSyncPolicyService> policy = teamPolicy;
    // The policy service passed in comes first; the one inside the cloud-sync controller is used
    // when that is null or gone.
    if (!policy && cloudSync) policy = &cloudSync->policy();
    if (!policy) co_return SharedTopicAccess{};
    // With no controller the policy is loaded without a preference, which is different from
    // loading it with false.
    const std::optional<bool> preference = cloudSync ? cloudSync->loadedCloudSyncPreference() : std::nullopt;
    QCoro::Task<std::optional<OrgCloudSyncAccessState>> loading = policy->load(preference);
    const std::optional<OrgCloudSyncAccessState> state = co_await std::move(loading);
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    // The user may have changed while the policy loaded. Without this check, a standing worked out
    // for user A could be handed over while B is signed in.
    if (!auth || !app || app->auth().currentUid() != uid) co_return SharedTopicAccess{};
    SharedTopicAccess access;
    access.uid = uid;
    access.orgId = identity->orgId();
    access.role = role;
    // Without a state, access.policy keeps its default, while uid, team and role are still filled
    // in.
    if (state) {
        switch (state->policy) {
        case OrgCloudSyncAccessState::Policy::MembersChoice: access.policy = SharedTopicPolicy::MembersChoice; break;
        case OrgCloudSyncAccessState::Policy::EnforceOn: access.policy = SharedTopicPolicy::EnforceOn; break;
        case OrgCloudSyncAccessState::Policy::EnforceOff: access.policy = SharedTopicPolicy::EnforceOff; break;
        }
    }
    // All conditions must hold: a policy state that is on, with the controller's switch off, gives
    // false, and so does a missing state or controller.
    access.cloudSyncOn = state && state->isOn() && cloudSync && cloudSync->isCloudSyncEnabled();
    co_return access;
}

QCoro::Task<firebase::Map> callFunction(QString name, firebase::Map request) {
    // The service is a local of the coroutine, so it lives until the answer has come. Returning
    // the inner task without awaiting it would destroy the service first.
    CallableService callables;
    QCoro::Task<firebase::Map> calling = callables.call(std::move(name), std::move(request));
    co_return co_await std::move(calling);
}

// The regional database, only while it is open for `uid`.
firebase::Firestore *regionalDatabaseFor(const QString &uid) {
    // A database open for another uid counts as none. The uid is compared at each call, so callers
    // should ask again after an account change.
    if (!RegionalFirestoreService::isInitialized() || RegionalFirestoreService::initializedForUid() != uid) return nullptr;
    return RegionalFirestoreService::instance().firestore;
}

// Whether the notice flag of `uid` lives in the cloud, from the signed-in user's ID token.
QCoro::Task<bool> noticeUsesCloud(QString uid) {
    firebase::FirebaseApp *app = RegionalFirestoreService::app();
    // A changed account is reported by an exception and not by false, which would read as "the
    // flag is not in the cloud".
    if (!app || app->auth().currentUid() != uid) throw SharedTopicStateError("Notice account is no longer signed in");
    QCoro::Task<firebase::IdTokenResult> reading = app->auth().getIdTokenResult(false);
    const firebase::IdTokenResult token = co_await std::move(reading);
    // The app is fetched again because it may have been replaced or closed during the wait; the
    // claims are used only if the uid still matches.
    app = RegionalFirestoreService::app();
    if (!app || app->auth().currentUid() != uid) throw SharedTopicStateError("Notice account changed during token lookup");
    co_return SharedTopicService::claimsUseCloudNotice(token.claims);
}

// The member's standing over the sign-in state, the team policy and the cloud-sync switch, held weakly.
class AppTeamAccess final : public SharedTopicController::AccessSource {
public:
    AppTeamAccess(AuthenticationRepository *auth, OrgCloudSyncPolicyService *teamPolicy, CloudSyncController *cloudSync)
        : auth_(auth), teamPolicy_(teamPolicy), cloudSync_(cloudSync) {}
    // The leading :: picks the free coroutine above; without it the name would mean this method.
    // The weak pointers are copied into that coroutine, so it does not need this object after a
    // suspension.
    QCoro::Task<SharedTopicAccess> resolveAccess(bool forceRefresh) override { return ::resolveAccess(auth_, teamPolicy_, cloudSync_, forceRefresh); }

private:
    const QPointer<AuthenticationRepository> auth_;
    const QPointer<OrgCloudSyncPolicyService> teamPolicy_;
    const QPointer<CloudSyncController> cloudSync_;
};

}  // namespace

SharedTopicController *registerSharedTopicController(AuthenticationRepository *auth, OrgCloudSyncPolicyService *teamPolicy,
                                                     CloudSyncController *cloudSync) {
    auto controller = std::make_unique<SharedTopicController>(std::make_unique<SharedTopicService>(callFunction, regionalDatabaseFor, noticeUsesCloud),
                                                              std::make_shared<AppTeamAccess>(auth, teamPolicy, cloudSync));
    // The registry takes ownership, and `shared` is a plain pointer to the same controller for the
    // connections below.
    SharedTopicController *shared = registry().put<SharedTopicController>(std::move(controller), ServiceRegistry::Kind::Permanent);
    if (auth) {
        // With `shared` as context the connection ends when the controller is deleted. The
        // captured auth is the sender, so it exists whenever the lambda runs through the signal.
        QObject::connect(auth, &AuthenticationRepository::firebaseUserChanged, shared,
                         [shared, auth] { shared->onSignedInUserChanged(auth->firebaseUserUid()); });
        // The signal reports later changes only, so the user already signed in is passed on here.
        // Without auth the controller is registered but not started by this function.
        shared->start(auth->firebaseUserUid());
    }
    if (cloudSync) {
        // A changed policy or switch can change the member's standing, so both lead to a reload.
        // Nobody awaits it, and a failure is logged as a warning.
        QObject::connect(&cloudSync->policy(), &OrgCloudSyncPolicyService::accessStateChanged, shared,
                         [shared] { fireAndForget(shared->reload(), QStringLiteral("[TeamTopics] Reload failed"), FailureLogLevel::Warning); });
        QObject::connect(cloudSync, &CloudSyncController::isCloudSyncEnabledChanged, shared, [shared] { fireAndForget(shared->reload(), QStringLiteral("[TeamTopics] Reload failed"), FailureLogLevel::Warning); });
    }
    TeamTopicBuildNoticeModel::setSources(TeamTopicBuildNoticeModel::appSources(shared));
    return shared;
}

SharedTopicAccessModel::Environment SharedTopicAccessModel::appEnvironment() {
    // Made by the QML engine once start-up named the team topic controller.
    Environment e;
    // Read when the environment is made, so start-up must have set teamTopics by then.
    e.controller = topicServices().teamTopics;
    return e;
}

namespace {

// Installed right after the team topic controller is made; the session controller comes later, so
// it is read as start-up named it at use.
class AppNoticeSources final : public TeamTopicBuildNoticeModel::Sources {
public:
    explicit AppNoticeSources(SharedTopicController *controller) : team_(controller) {}
    SharedTopicController *controller() const override { return team_.data(); }
    bool sessionBusy() const override {
        // Looked up at each question, so a session controller named later is seen. Until then the
        // answer is "not busy"; starting and resuming count as busy as well as an active session.
        SessionController *session = topicServices().session;
        return session && (session->isActive() || session->isInitializing() || session->isResuming());
    }
    void watchSession(QObject *receiver, std::function<void()> changed) override {
        // Connects to the session controller named at the time of the call. The receiver is the
        // context, so the connection ends with it.
        if (SessionController *session = topicServices().session) QObject::connect(session, &SessionController::stateChanged, receiver, changed);
    }

private:
    const QPointer<SharedTopicController> team_;
};

}  // namespace

std::shared_ptr<TeamTopicBuildNoticeModel::Sources> TeamTopicBuildNoticeModel::appSources(SharedTopicController *controller) {
    // The sources hold the controller weakly, so keeping them does not keep it alive, and
    // controller() gives null once it is gone.
    return std::make_shared<AppNoticeSources>(controller);
}
