#pragma once

#include <QObject>
#include <QString>

#include <firebase/value.h>

#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "features/cloud/account_identity_ports.h"

class CallableService;
class PreferencesStore;

// A team's cloud-sync policy as the cloud functions answer it.
struct OrgCloudSyncAccessState {
    enum class Policy { MembersChoice, EnforceOn, EnforceOff };
    enum class Preference { On, Off };
    Policy policy = Policy::MembersChoice;
    std::optional<Preference> preference;
    qint64 policyRevision = 0;
    std::optional<QString> lockCopyKey;
    bool recapEmailsDisabled = false;
    bool outsideSharingDisabled = false;

    // On when enforced on, or members' choice without an explicit "off".
    bool isOn() const {
        return policy == Policy::EnforceOn || (policy == Policy::MembersChoice && preference != Preference::Off);
    }
    // Throws std::runtime_error for a malformed answer.
    static OrgCloudSyncAccessState fromMap(const firebase::Map &data);
    // The remembered form: a JSON object with the team's `orgId` beside the state's fields.
    QString toRememberedJson(const QString &orgId) const;
    // Reads the remembered form back: nullopt when it belongs to another team; throws
    // std::runtime_error when it is not such an object.
    static std::optional<OrgCloudSyncAccessState> fromRememberedJson(const QString &text, const QString &orgId);
    bool operator==(const OrgCloudSyncAccessState &) const = default;
};

// Thrown for team-side refusals ("Cloud Sync preference is managed by the organization", …).
class OrgCloudSyncStateError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// The least the cloud-sync switch needs of the team policy: the account's kind (from the ID
// token's `orgId` claim), loading the access state ("teamGetAccessState") and sending the
// member's choice ("teamSetCloudSyncPreference"). Stale requests publish nothing. Every state
// the server answers is remembered per account so that the next start can show it before the
// server is reached; a refusal of access forgets it.
class OrgCloudSyncPolicyService : public QObject {
    Q_OBJECT
public:
    explicit OrgCloudSyncPolicyService(QObject *parent = nullptr);

    bool hasResolvedIdentity() const { return resolvedUid_.has_value(); }
    bool isOrgAccount() const { return !orgId_.isEmpty(); }
    // The identity as resolved (tests and start-up that already know it).
    void setResolvedIdentity(const QString &uid, const QString &orgId);
    const std::optional<OrgCloudSyncAccessState> &accessState() const { return accessState_; }
    // The uid and team the identity resolved to ("" before and for nobody / a personal account).
    QString resolvedUid() const { return resolvedUid_.value_or(QString()); }
    const QString &orgId() const { return orgId_; }
    // The team decides the member's cloud sync (a state whose policy is not members' choice).
    bool isLocked() const { return accessState_ && accessState_->policy != OrgCloudSyncAccessState::Policy::MembersChoice; }
    bool recapEmailsDisabled() const { return accessState_ && accessState_->recapEmailsDisabled; }
    bool outsideSharingDisabled() const { return accessState_ && accessState_->outsideSharingDisabled; }

    // The access state of a team account whose regional database is ready; nullopt for a personal
    // account, when the region is not ready or when the request went stale.
    virtual QCoro::Task<std::optional<OrgCloudSyncAccessState>> load(std::optional<bool> seedPreference);
    virtual QCoro::Task<OrgCloudSyncAccessState> setPreference(bool enabled);
    // The state remembered for a signed-in team identity whose regional database is ready, when it
    // belongs to the identity's team: resolves the identity and publishes it. nullopt otherwise;
    // a remembered value that cannot be decoded is logged and reads as nothing.
    std::optional<OrgCloudSyncAccessState> loadRememberedForStartup(const AccountIdentity &identity, PreferencesStore &prefs);
    static QString cacheKeyFor(const QString &uid) { return QStringLiteral("org_cloud_sync_state.v1.") + uid; }
    void invalidatePendingRequests() { ++generation_; }
    void reset();

    static bool isAccessRefused(const std::exception &error);

    // The callable client; one of its own unless given.
    void setCallables(CallableService *callables) { callables_ = callables; }

signals:
    void accessStateChanged();
    // isOrgAccount() changed (an identity resolved, or the reset).
    void accountKindChanged();

protected:
    void publish(const std::optional<OrgCloudSyncAccessState> &state);

private:
    QCoro::Task<void> resolveIdentity();
    static void remember(const QString &uid, const QString &orgId, const OrgCloudSyncAccessState &state);
    static void forgetRemembered(const QString &uid);
    CallableService &callables();

    CallableService *callables_ = nullptr;
    std::optional<QString> resolvedUid_;
    QString orgId_;
    std::optional<OrgCloudSyncAccessState> accessState_;
    quint64 generation_ = 0;
};
