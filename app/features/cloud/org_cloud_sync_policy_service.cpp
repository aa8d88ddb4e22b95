#include "features/cloud/org_cloud_sync_policy_service.h"

#include "runtime/preferences_store.h"
#include "features/cloud/callable_service.h"
#include "features/cloud/regional_firestore_service.h"

#include <firebase/auth.h>
#include <firebase/errors.h>
#include <firebase/firebase_app.h>

#include "runtime/logger.h"
#include "runtime/json_variant.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <cmath>

using firebase::Map;
using firebase::Value;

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

QString OrgCloudSyncAccessState::toRememberedJson(const QString &orgId) const {
    QJsonObject o;
    o.insert(u"orgId", orgId);
    o.insert(u"policy", policy == Policy::EnforceOn    ? QStringLiteral("enforceOn")
                        : policy == Policy::EnforceOff ? QStringLiteral("enforceOff")
                                                       : QStringLiteral("membersChoice"));
    if (preference) o.insert(u"preference", *preference == Preference::On ? QStringLiteral("on") : QStringLiteral("off"));
    else o.insert(u"preference", QJsonValue::Null);
    o.insert(u"policyRevision", policyRevision);
    if (lockCopyKey) o.insert(u"lockCopyKey", *lockCopyKey);
    else o.insert(u"lockCopyKey", QJsonValue::Null);
    o.insert(u"recapEmailsDisabled", recapEmailsDisabled);
    o.insert(u"outsideSharingDisabled", outsideSharingDisabled);
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

namespace {

// A remembered JSON field as the cloud-function answer would carry it; numbers that are whole
// stay integers so the revision check reads them as such.
Value valueOfJson(const QJsonValue &v) {
    switch (v.type()) {
    case QJsonValue::Bool: return Value(v.toBool());
    case QJsonValue::String: return Value(v.toString());
    case QJsonValue::Double: {
        const double d = v.toDouble();
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.0e15) return Value(qint64(d));
        return Value(d);
    }
    case QJsonValue::Array:
    case QJsonValue::Object: return Value(Map());
    default: return Value();
    }
}

}  // namespace

std::optional<OrgCloudSyncAccessState> OrgCloudSyncAccessState::fromRememberedJson(const QString &text, const QString &orgId) {
    const QJsonDocument doc = JsonVariant::parseText<QJsonDocument>(text.toUtf8()).value_or(QJsonDocument());
    if (!doc.isObject())
        throw std::runtime_error("Remembered Team Cloud Sync policy is not a JSON object");
    const QJsonObject o = doc.object();
    if (orgId.isEmpty() || o.value(u"orgId").toString() != orgId) return std::nullopt;
    Map data;
    for (auto it = o.begin(); it != o.end(); ++it) data.set(it.key(), valueOfJson(it.value()));
    return fromMap(data);
}

OrgCloudSyncPolicyService::OrgCloudSyncPolicyService(QObject *parent) : QObject(parent) {}

void OrgCloudSyncPolicyService::remember(const QString &uid, const QString &orgId, const OrgCloudSyncAccessState &state) {
    if (uid.isEmpty() || orgId.isEmpty()) return;
    if (!PreferencesStore::instance().setString(cacheKeyFor(uid), state.toRememberedJson(orgId)))
        logger().w(QStringLiteral("[CloudSync] Could not remember Team Cloud Sync policy"));
}

void OrgCloudSyncPolicyService::forgetRemembered(const QString &uid) {
    if (!uid.isEmpty()) PreferencesStore::instance().remove(cacheKeyFor(uid));
}

std::optional<OrgCloudSyncAccessState> OrgCloudSyncPolicyService::loadRememberedForStartup(const AccountIdentity &identity,
                                                                                           PreferencesStore &prefs) {
    const QString uid = identity.accountId().uid;
    const std::optional<QString> orgId = identity.orgId();
    if (!orgId) return std::nullopt;
    firebase::FirebaseApp *app = RegionalFirestoreService::app();
    if (!app || app->auth().currentUid() != uid) return std::nullopt;
    if (!RegionalFirestoreService::isInitialized() || RegionalFirestoreService::initializedForUid() != uid) return std::nullopt;
    const std::optional<QString> stored = prefs.getString(cacheKeyFor(uid));
    if (!stored) return std::nullopt;
    std::optional<OrgCloudSyncAccessState> state;
    try {
        state = OrgCloudSyncAccessState::fromRememberedJson(*stored, *orgId);
        if (!state) return std::nullopt;
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[CloudSync] Could not decode remembered Team Cloud Sync policy"), e);
        return std::nullopt;
    }
    resolvedUid_ = uid;
    orgId_ = *orgId;
    publish(state);
    return state;
}

CallableService &OrgCloudSyncPolicyService::callables() {
    if (callables_) return *callables_;
    static CallableService shared;
    return shared;
}

void OrgCloudSyncPolicyService::publish(const std::optional<OrgCloudSyncAccessState> &state) {
    if (accessState_ == state) return;
    accessState_ = state;
    emit accessStateChanged();
}

void OrgCloudSyncPolicyService::reset() {
    invalidatePendingRequests();
    resolvedUid_.reset();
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
    if (resolvedUid_ == uid) co_return;
    const firebase::IdTokenResult token = co_await app->auth().getIdTokenResult();
    if (!self) co_return;
    setResolvedIdentity(uid, token.claimString(QStringLiteral("orgId")));
}

void OrgCloudSyncPolicyService::setResolvedIdentity(const QString &uid, const QString &orgId) {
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
    if (!RegionalFirestoreService::isInitialized() || RegionalFirestoreService::initializedForUid() != uid) co_return std::nullopt;
    const QString orgId = orgId_;
    try {
        Map getRequest{{"orgId", Value(orgId)}};
        Map answer = co_await callables().call(QStringLiteral("teamGetAccessState"), std::move(getRequest));
        if (!self || generation != generation_) co_return std::nullopt;
        OrgCloudSyncAccessState state = OrgCloudSyncAccessState::fromMap(answer);
        if (state.policy == OrgCloudSyncAccessState::Policy::MembersChoice && !state.preference && seedPreference) {
            const QString seed = *seedPreference ? QStringLiteral("on") : QStringLiteral("off");
            Map request{{"orgId", Value(orgId)}, {"preference", Value(seed)}, {"initializeOnly", Value(true)}};
            answer = co_await callables().call(QStringLiteral("teamSetCloudSyncPreference"), std::move(request));
            if (!self || generation != generation_) co_return std::nullopt;
            state = OrgCloudSyncAccessState::fromMap(answer);
        }
        publish(state);
        remember(uid, orgId, state);
        co_return state;
    } catch (const std::exception &e) {
        if (self && generation == generation_ && isAccessRefused(e)) {
            publish(std::nullopt);
            forgetRemembered(uid);
        }
        throw;
    }
}

QCoro::Task<OrgCloudSyncAccessState> OrgCloudSyncPolicyService::setPreference(bool enabled) {
    QPointer self(this);
    const quint64 generation = generation_;
    co_await resolveIdentity();
    if (!self) throw OrgCloudSyncStateError("Cloud Sync identity changed during preference update");
    if (orgId_.isEmpty()) throw OrgCloudSyncStateError("Cloud Sync policy is not active for a personal account");
    if (accessState_ && accessState_->policy != OrgCloudSyncAccessState::Policy::MembersChoice)
        throw OrgCloudSyncStateError("Cloud Sync preference is managed by the organization");
    const QString uid = resolvedUid_.value_or(QString());
    const QString preference = enabled ? QStringLiteral("on") : QStringLiteral("off");
    const QString orgId = orgId_;
    Map request{{"orgId", Value(orgId)}, {"preference", Value(preference)}};
    const Map answer = co_await callables().call(QStringLiteral("teamSetCloudSyncPreference"), std::move(request));
    firebase::FirebaseApp *app = RegionalFirestoreService::app();
    if (!self || generation != generation_ || !app || app->auth().currentUid() != uid)
        throw OrgCloudSyncStateError("Cloud Sync identity changed during preference update");
    const OrgCloudSyncAccessState state = OrgCloudSyncAccessState::fromMap(answer);
    publish(state);
    remember(uid, orgId, state);
    // The account's claims follow the accepted preference only with a fresh ID token.
    try {
        auto refreshing = app->auth().getIdTokenResult(true);
        co_await refreshing;
    } catch (const std::exception &e) {
        if (isAccessRefused(e)) throw;
        logger().w(QStringLiteral("[CloudSync] Could not refresh claims for the accepted Cloud Sync preference"), e);
    }
    firebase::FirebaseApp *after = RegionalFirestoreService::app();
    if (!self || generation != generation_ || !after || after->auth().currentUid() != uid)
        throw OrgCloudSyncStateError("Cloud Sync identity changed during token refresh");
    co_return state;
}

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
