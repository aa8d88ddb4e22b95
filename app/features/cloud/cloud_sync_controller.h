#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "runtime/registered_service.h"
#include "runtime/shared_task.h"
#include "runtime/user_data_resettable.h"
#include "features/cloud/org_cloud_sync_policy_service.h"
#include "features/cloud/personalization_sync.h"


// The one answer to whether cloud sync is on for the signed-in account: the user's own choice
// (preference `cloudSyncEnabled`) for a personal account, the organisation's policy for a team
// account. Switching it starts or stops the dependent services and rolls back on failure; every
// step after a wait checks that the account and the generation are still the ones it began with.
class CloudSyncController : public QObject, public RegisteredService, public UserDataResettable {
    Q_OBJECT
    Q_PROPERTY(bool isCloudSyncEnabled READ isCloudSyncEnabled NOTIFY isCloudSyncEnabledChanged)
    Q_PROPERTY(bool isSavingCloudSyncPreference READ isSavingCloudSyncPreference NOTIFY isSavingCloudSyncPreferenceChanged)
    Q_PROPERTY(bool isOrgCloudSyncLocked READ isOrgCloudSyncLocked NOTIFY orgCloudSyncLockChanged)
    Q_PROPERTY(QString orgCloudSyncLockCopyKey READ orgCloudSyncLockCopyKeyText NOTIFY orgCloudSyncLockChanged)
public:
    // What the switch reaches in other subsystems; each does nothing while that subsystem is not there.
    class Dependents {
    public:
        virtual ~Dependents() = default;
        virtual QCoro::Task<void> loadTopics() = 0;
        virtual QCoro::Task<void> reloadSessionList(bool refreshRemote) = 0;
        virtual void attachmentsAccountReady() = 0;
        // Signs a revoked account out.
        virtual QCoro::Task<void> signOutOfAccount() = 0;
    };
    // Dependents before start-up made the others: they load and ready nothing, and sign a revoked
    // account out of the cloud session alone (the regional database's app, when there is one).
    static std::shared_ptr<Dependents> cloudSessionOnly();
    struct HydrationState {
        bool enabled = false;
        std::optional<bool> isOrgAccount;
        bool operator==(const HydrationState &) const = default;
    };

    // Without a policy service it makes one of its own; the first has `cloudSessionOnly()` dependents.
    // Null dependents throw std::invalid_argument.
    explicit CloudSyncController(QObject *parent = nullptr);
    CloudSyncController(OrgCloudSyncPolicyService *policy, PersonalizationSync *sync, std::shared_ptr<Dependents> dependents,
                        QObject *parent = nullptr);
    ~CloudSyncController() override;

    // The services the switch reloads and signs out through; start-up gives them once they exist.
    // Null dependents throw std::invalid_argument.
    void setDependents(std::shared_ptr<Dependents> dependents);
    // The personalization sync the switch starts and stops; start-up gives it once it exists.
    void setPersonalizationSync(PersonalizationSync *sync) { sync_ = sync; }

    bool isCloudSyncEnabled() const { return enabled_; }
    bool isSavingCloudSyncPreference() const { return saving_; }
    bool isOrgCloudSyncLocked() const { return locked_; }
    const std::optional<QString> &orgCloudSyncLockCopyKey() const { return lockCopyKey_; }
    QString orgCloudSyncLockCopyKeyText() const { return lockCopyKey_.value_or(QString()); }
    std::optional<bool> loadedCloudSyncPreference() const {
        return preferenceLoaded_ ? std::optional<bool>(enabled_) : std::nullopt;
    }
    bool hasLoadedPreference() const { return preferenceLoaded_; }

    void onInit() override;
    QCoro::Task<void> loadCloudSyncPreference();
    // Start-up shortcut for a team account: publishes the state remembered for the identity at once
    // and confirms it with the server in the background; true when it did. Without a remembered
    // state it awaits the ordinary load and answers false.
    QCoro::Task<bool> loadRememberedOrgCloudSyncPreference(AccountIdentity identity);
    // A remembered team state of the signed-in account is published and its confirmation runs.
    bool isConfirmingRememberedOrgPolicy() const;
    bool checkCloudSyncPreference() const;
    bool hasUserMadeCloudSyncChoice() const;
    // Rethrows failures to the caller after the rollback.
    QCoro::Task<void> setCloudSyncEnabled(bool enabled);
    Q_INVOKABLE void requestCloudSyncEnabled(bool enabled);
    QCoro::Task<void> handleRevokedOrgToken();
    QCoro::Task<void> quiesceForDeletion();
    QCoro::Task<void> restoreAfterAbortedDeletion();
    QCoro::Task<void> resetUserData() override;

    OrgCloudSyncPolicyService &policy() { return *policy_; }

    // Whether cloud sync counts as on for stores that fill caches from the cloud: the controller's
    // state once loaded, and without a controller the stored choice.
    static QCoro::Task<HydrationState> hydrationState(QPointer<CloudSyncController> controller);
    static QCoro::Task<bool> effectiveStateForHydration(QPointer<CloudSyncController> controller);
    static std::optional<bool> effectiveStateForHydrationSync(const CloudSyncController *controller, std::optional<bool> isOrgAccount,
                                                              bool enabledForTeam);

    static constexpr const char *kPreferenceKey = "cloudSyncEnabled";

signals:
    void isCloudSyncEnabledChanged();
    void isSavingCloudSyncPreferenceChanged();
    void orgCloudSyncLockChanged();
    // A switch started from QML failed (the text is for the screen to show).
    void cloudSyncPreferenceFailed(const QString &error);

private:
    QCoro::Task<void> runLoad(quint64 generation);
    QCoro::Task<void> handleLoadFailure(std::exception_ptr failure, quint64 generation, std::optional<QString> rememberedUid);
    void invalidatePendingOrgPolicy();
    // Publishes the policy service's non-null states while the run (generation, uid) is current;
    // none for an empty uid. Disconnect the answer when the run ends.
    QMetaObject::Connection observeConfirmedOrgState(quint64 generation, const std::optional<QString> &uid);
    QCoro::Task<void> reloadAfterOrgPolicyChange(QString uid, quint64 generation);
    QCoro::Task<void> applyOrgState(OrgCloudSyncAccessState state);
    void publishOrgState(const OrgCloudSyncAccessState &state);
    void setEnabled(bool enabled);
    void setSaving(bool saving);
    void setLock(bool locked, std::optional<QString> key);
    void writePreference(bool enabled);
    static QString signedInUid();
    static bool isRevokedToken(const std::exception &error);
    PersonalizationSync *sync() const;
    QCoro::Task<void> reloadSessionsAfterToggle();

    QPointer<OrgCloudSyncPolicyService> policy_;
    QPointer<PersonalizationSync> sync_;
    std::shared_ptr<Dependents> dependents_;
    bool enabled_ = false;
    bool saving_ = false;
    bool locked_ = false;
    std::optional<QString> lockCopyKey_;
    bool preferenceLoaded_ = false;
    SharedTask<void> pendingLoad_;
    quint64 generation_ = 0;
    // The account whose remembered team state is published but not yet confirmed by the server.
    std::optional<QString> rememberedOrgUid_;
};
