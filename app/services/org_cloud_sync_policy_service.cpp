/*
 * Keeps the signed-in account's organization and its Cloud Sync access state, and signals changes
 * of either. load() and setPreference() first resolve the uid and its orgId claim, then call a
 * cloud function, parse the answer with fromMap() and publish it. Both note generation_ at the
 * start and compare it after the call, so an answer that comes back to a changed generation is
 * never published. reset() returns the service to the state of no known account.
 */
#include "services/org_cloud_sync_policy_service.h"

#include "main/service_registry.h"
#include "services/callable_service.h"
#include "services/regional_firestore_service.h"

#include <firebase/auth.h>
#include <firebase/errors.h>
#include <firebase/firebase_app.h>

#include <QPointer>

using firebase::Map;
using firebase::Value;

// Policy, revision and lock copy are strict: an unknown policy, a revision of -1 or a numeric
// lockCopyKey throws. An unknown preference just stays unset, which load() takes as not chosen
// yet.
OrgCloudSyncAccessState OrgCloudSyncAccessState::fromMap(const Map &data) {
    OrgCloudSyncAccessState s;
    const QString policy = data.value(u"policy").toString();
    if (policy == QLatin1String("enforceOn")) s.policy = Policy::EnforceOn;
    else if (policy == QLatin1String("enforceOff")) s.policy = Policy::EnforceOff;
    else if (policy == QLatin1String("membersChoice")) s.policy = Policy::MembersChoice;
    else throw std::runtime_error("Invalid Cloud Sync policy");
    const QString preference = data.value(u"preference").toString();
    if (preference == QLatin1String("on")) s.preference = Preference::On;
    else if (preference == QLatin1String("off")) s.preference = Preference::Off;
    const Value revision = data.value(u"policyRevision");
    if (!revision.isInteger() || revision.toInteger() < 0) throw std::runtime_error("Invalid Cloud Sync policy revision");
    s.policyRevision = revision.toInteger();
    const Value lock = data.value(u"lockCopyKey");
    if (!lock.isNull() && !lock.isString()) throw std::runtime_error("Invalid Cloud Sync policy lock copy");
    if (lock.isString()) s.lockCopyKey = lock.toString();
    s.recapEmailsDisabled = data.value(u"recapEmailsDisabled").toBool();
    s.outsideSharingDisabled = data.value(u"outsideSharingDisabled").toBool();
    return s;
}

OrgCloudSyncPolicyService::OrgCloudSyncPolicyService(QObject *parent) : QObject(parent) {}

// Looked up on each use: callables_ wins, then the registered service, then one shared instance
// for the process.
CallableService &OrgCloudSyncPolicyService::callables() {
    if (callables_) return *callables_;
    if (CallableService *registered = registry().find<CallableService>()) return *registered;
    static CallableService shared;
    return shared;
}

// The new state is stored before the signal, so a slot that reads it sees the new value; an equal
// state signals nothing.
void OrgCloudSyncPolicyService::publish(const std::optional<OrgCloudSyncAccessState> &state) {
    if (accessState_ == state) return;
    accessState_ = state;
    emit accessStateChanged();
}

void OrgCloudSyncPolicyService::reset() {
    invalidatePendingRequests();
    resolvedUid_.reset();
    // Read before orgId_ is cleared; both signals go out once the identity is gone.
    const bool wasOrg = !orgId_.isEmpty();
    orgId_.clear();
    publish(std::nullopt);
    if (wasOrg) emit accountKindChanged();
}

QCoro::Task<void> OrgCloudSyncPolicyService::resolveIdentity() {
    QPointer self(this);
    firebase::FirebaseApp *app = RegionalFirestoreService::app();
    const QString uid = app ? app->auth().currentUid() : QString();
    if (uid.isEmpty()) {
        setResolvedIdentity(QString(), QString());
        co_return;
    }
    // The claim is read once per account: for the same uid a changed orgId is not noticed until
    // resolvedUid_ is cleared.
    if (resolvedUid_ == uid) co_return;
    const firebase::IdTokenResult token = co_await app->auth().getIdTokenResult();
    // The service may have been destroyed during the wait, so no member may be touched before this
    // check.
    if (!self) co_return;
    setResolvedIdentity(uid, token.claimString(QStringLiteral("orgId")));
}

void OrgCloudSyncPolicyService::setResolvedIdentity(const QString &uid, const QString &orgId) {
    // Only the step between personal and organization counts: "" to "a" signals, "a" to "b" does
    // not.
    const bool kindChanged = orgId_.isEmpty() != orgId.isEmpty();
    resolvedUid_ = uid;
    orgId_ = orgId;
    if (kindChanged) emit accountKindChanged();
}

QCoro::Task<std::optional<OrgCloudSyncAccessState>> OrgCloudSyncPolicyService::load(std::optional<bool> seedPreference) {
    QPointer self(this);
    const quint64 generation = generation_;
    co_await resolveIdentity();
    if (!self || generation != generation_) co_return std::nullopt;
    const QString uid = resolvedUid_.value_or(QString());
    if (orgId_.isEmpty() || uid.isEmpty()) co_return std::nullopt;
    // The regional database must be open for this very uid; otherwise nothing is called and the
    // published state stays as it was.
    if (!RegionalFirestoreService::isInitialized() || RegionalFirestoreService::initializedForUid() != uid) co_return std::nullopt;
    // Copied so that both calls below name the same organization, even if orgId_ changes during a
    // wait.
    const QString orgId = orgId_;
    try {
        Map getRequest{{"orgId", Value(orgId)}};
        Map answer = co_await callables().call(QStringLiteral("teamGetAccessState"), std::move(getRequest));
        if (!self || generation != generation_) co_return std::nullopt;
        OrgCloudSyncAccessState state = OrgCloudSyncAccessState::fromMap(answer);
        // Seeds a first preference only where members choose and none is set. With a seed of true,
        // "on" is sent and the second answer replaces the first; under enforceOn the seed is
        // ignored.
        if (state.policy == OrgCloudSyncAccessState::Policy::MembersChoice && !state.preference && seedPreference) {
            const QString seed = *seedPreference ? QStringLiteral("on") : QStringLiteral("off");
            Map request{{"orgId", Value(orgId)}, {"preference", Value(seed)}, {"initializeOnly", Value(true)}};
            answer = co_await callables().call(QStringLiteral("teamSetCloudSyncPreference"), std::move(request));
            if (!self || generation != generation_) co_return std::nullopt;
            state = OrgCloudSyncAccessState::fromMap(answer);
        }
        publish(state);
        co_return state;
    } catch (const std::exception &e) {
        // A refusal withdraws the published state, while other failures, such as an unreadable
        // answer, keep the last one. The caller gets the exception either way.
        if (self && generation == generation_ && isAccessRefused(e)) publish(std::nullopt);
        throw;
    }
}

// Unlike load(), which gives nullopt, this throws when the account is personal or has changed.
QCoro::Task<OrgCloudSyncAccessState> OrgCloudSyncPolicyService::setPreference(bool enabled) {
    QPointer self(this);
    const quint64 generation = generation_;
    co_await resolveIdentity();
    if (!self) throw OrgCloudSyncStateError("Cloud Sync identity changed during preference update");
    if (orgId_.isEmpty()) throw OrgCloudSyncStateError("Cloud Sync policy is not active for a personal account");
    // Without a loaded state the policy is unknown here, so the request still goes out.
    if (accessState_ && accessState_->policy != OrgCloudSyncAccessState::Policy::MembersChoice)
        throw OrgCloudSyncStateError("Cloud Sync preference is managed by the organization");
    const QString uid = resolvedUid_.value_or(QString());
    const QString preference = enabled ? QStringLiteral("on") : QStringLiteral("off");
    Map request{{"orgId", Value(orgId_)}, {"preference", Value(preference)}};
    const Map answer = co_await callables().call(QStringLiteral("teamSetCloudSyncPreference"), std::move(request));
    firebase::FirebaseApp *app = RegionalFirestoreService::app();
    // Checks the live uid as well as the generation, so one account's answer is not published for
    // another.
    if (!self || generation != generation_ || !app || app->auth().currentUid() != uid)
        throw OrgCloudSyncStateError("Cloud Sync identity changed during preference update");
    const OrgCloudSyncAccessState state = OrgCloudSyncAccessState::fromMap(answer);
    publish(state);
    co_return state;
}

// Tells a refusal from other failures by the error code; exceptions of other types give false.
bool OrgCloudSyncPolicyService::isAccessRefused(const std::exception &error) {
    if (const auto *f = dynamic_cast<const firebase::FirebaseFunctionsException *>(&error)) {
        const QString &c = f->code();
        return c == QLatin1String("permission-denied") || c == QLatin1String("failed-precondition") ||
               c == QLatin1String("not-found") || c == QLatin1String("invalid-argument") || c == QLatin1String("unauthenticated");
    }
    if (const auto *a = dynamic_cast<const firebase::FirebaseAuthException *>(&error)) {
        const QString &c = a->code();
        return c == QLatin1String("user-token-expired") || c == QLatin1String("invalid-user-token") ||
               c == QLatin1String("user-disabled");
    }
    return false;
}
