/*
 * Decides whether cloud sync is on and moves the dependent services along with it. A load asks the
 * policy service: a team state is published and applied, while a personal account falls back to
 * the stored choice. A switch takes the same split, and for a personal account also writes the
 * preference and undoes a failed switch-on. Loads and switches are coroutines that note
 * generation_ at their start and compare it after waits. Whatever makes them obsolete raises the
 * number, so a late answer is dropped instead of overwriting newer state.
 */
#include "features/cloud/cloud_sync_controller.h"

#include "l10n/localization_manager.h"
#include "runtime/preferences_store.h"
#include "runtime/task_helpers.h"
#include "features/cloud/org_cloud_sync_policy_service.h"
#include "features/cloud/personalization_sync.h"
#include "features/cloud/regional_firestore_service.h"
#include "runtime/logger.h"
#include "ui/theme/toast_service.h"

#include <firebase/auth.h>
#include <firebase/errors.h>
#include <firebase/firebase_app.h>

#include <stdexcept>

namespace {

void logInfo(const QString &m) { logger().i("[CloudSync] " + m); }
void logWarning(const QString &m, const LogError &e = {}) { logger().w("[CloudSync] " + m, e); }

// Empty when nothing is stored, which is different from a stored false.
std::optional<bool> storedChoice() {
    return PreferencesStore::instance().getBool(QString::fromLatin1(CloudSyncController::kPreferenceKey));
}

QCoro::Task<void> nothing() { co_return; }

QCoro::Task<void> signOutOfCloudSession() {
    if (firebase::FirebaseApp *app = RegionalFirestoreService::app()) co_await app->auth().signOut();
}

class CloudSessionOnly final : public CloudSyncController::Dependents {
public:
    QCoro::Task<void> loadTopics() override { return nothing(); }
    QCoro::Task<void> reloadSessionList(bool) override { return nothing(); }
    void attachmentsAccountReady() override {}
    QCoro::Task<void> signOutOfAccount() override { return signOutOfCloudSession(); }
};

// Refuses null here, so the rest of the class can use dependents_ without checking it.
std::shared_ptr<CloudSyncController::Dependents> required(std::shared_ptr<CloudSyncController::Dependents> dependents) {
    if (!dependents) throw std::invalid_argument("CloudSyncController needs its dependents");
    return dependents;
}

}  // namespace

std::shared_ptr<CloudSyncController::Dependents> CloudSyncController::cloudSessionOnly() { return std::make_shared<CloudSessionOnly>(); }

CloudSyncController::CloudSyncController(QObject *parent) : CloudSyncController(nullptr, nullptr, cloudSessionOnly(), parent) {}

CloudSyncController::CloudSyncController(OrgCloudSyncPolicyService *policy, PersonalizationSync *sync,
                                         std::shared_ptr<Dependents> dependents, QObject *parent)
    : QObject(parent), sync_(sync), dependents_(required(std::move(dependents))) {
    // A policy service made here is a child of the controller and dies with it. One passed in
    // stays with its owner, as policy_ only watches it.
    if (!policy) policy = new OrgCloudSyncPolicyService(this);
    policy_ = policy;
}

CloudSyncController::~CloudSyncController() = default;

void CloudSyncController::setDependents(std::shared_ptr<Dependents> dependents) { dependents_ = required(std::move(dependents)); }

PersonalizationSync *CloudSyncController::sync() const { return sync_; }

// Empty without a cloud app. setCloudSyncEnabled takes an empty uid as nobody being signed in.
QString CloudSyncController::signedInUid() {
    firebase::FirebaseApp *app = RegionalFirestoreService::app();
    return app ? app->auth().currentUid() : QString();
}

// These two codes mean the session itself is no longer valid, so the answer is a sign-out and not
// another try.
bool CloudSyncController::isRevokedToken(const std::exception &error) {
    const auto *a = dynamic_cast<const firebase::FirebaseAuthException *>(&error);
    return a && (a->code() == QLatin1String("user-token-expired") || a->code() == QLatin1String("invalid-user-token"));
}

void CloudSyncController::setEnabled(bool enabled) {
    // Signals only real changes, so code paths may set the same value twice without a second
    // notification.
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    emit isCloudSyncEnabledChanged();
}

void CloudSyncController::setSaving(bool saving) {
    if (saving_ == saving) return;
    saving_ = saving;
    emit isSavingCloudSyncPreferenceChanged();
}

void CloudSyncController::setLock(bool locked, std::optional<QString> key) {
    // Flag and key share one signal, so a new key under an unchanged lock must be announced too.
    if (locked_ == locked && lockCopyKey_ == key) return;
    locked_ = locked;
    lockCopyKey_ = std::move(key);
    emit orgCloudSyncLockChanged();
}

// A failed write is thrown, which makes the switch-on path in setCloudSyncEnabled roll back.
void CloudSyncController::writePreference(bool enabled) {
    if (!PreferencesStore::instance().setBool(QString::fromLatin1(kPreferenceKey), enabled))
        throw std::runtime_error("The cloud sync preference could not be saved");
}

void CloudSyncController::onInit() {
    fireAndForget(loadCloudSyncPreference(), QStringLiteral("[CloudSync] Loading the preference failed"),
                  FailureLogLevel::Warning);
}

// Callers that arrive while a load runs share it. Once it has finished, or was dropped by an
// invalidation, the next call starts a new one with the current generation.
QCoro::Task<void> CloudSyncController::loadCloudSyncPreference() {
    if (!pendingLoad_.isValid() || pendingLoad_.isReady()) pendingLoad_ = SharedTask<void>(runLoad(generation_));
    // A local copy, because pendingLoad_ can be replaced during the wait.
    SharedTask<void> load = pendingLoad_;
    co_await load.get();
}

QCoro::Task<bool> CloudSyncController::loadRememberedOrgCloudSyncPreference(AccountIdentity identity) {
    const quint64 generation = generation_;
    PreferencesStore &prefs = PreferencesStore::instance();
    const QString uid = identity.accountId().uid;
    // The identity must belong to the account signed in now, or another account's remembered
    // policy would be published.
    if (generation != generation_ || signedInUid() != uid) co_return false;
    if (const std::optional<OrgCloudSyncAccessState> state = policy_->loadRememberedForStartup(identity, prefs)) {
        // Comes before the next line because it clears rememberedOrgUid_. The uid in turn must be
        // set before the confirming load starts, since runLoad copies it at its beginning to know
        // that it is confirming a remembered state.
        invalidatePendingOrgPolicy();
        rememberedOrgUid_ = uid;
        publishOrgState(*state);
        logInfo(QStringLiteral("Using remembered Team Cloud Sync policy at startup"));
        // The load confirms the remembered state with the server.
        fireAndForget(loadCloudSyncPreference(), QStringLiteral("[CloudSync] Confirming the remembered policy failed"),
                      FailureLogLevel::Warning);
        co_return true;
    }
    co_await loadCloudSyncPreference();
    co_return false;
}

bool CloudSyncController::isConfirmingRememberedOrgPolicy() const {
    return pendingLoad_.isValid() && !pendingLoad_.isReady() && rememberedOrgUid_ && *rememberedOrgUid_ == signedInUid();
}

// Makes running work obsolete: suspended runs see a new generation at their next check, and the
// next load starts afresh instead of joining the old one.
void CloudSyncController::invalidatePendingOrgPolicy() {
    ++generation_;
    pendingLoad_ = SharedTask<void>();
    rememberedOrgUid_.reset();
    policy_->invalidatePendingRequests();
}

QMetaObject::Connection CloudSyncController::observeConfirmedOrgState(quint64 generation, const std::optional<QString> &uid) {
    // Without a uid the empty connection is returned, and disconnecting that does nothing.
    if (!uid || !policy_) return {};
    const QString watched = *uid;
    return connect(policy_.data(), &OrgCloudSyncPolicyService::accessStateChanged, this, [this, generation, watched] {
        // Checked at each signal, since the account or the generation can change while the
        // subscription is alive.
        if (generation != generation_ || signedInUid() != watched || !policy_) return;
        if (const std::optional<OrgCloudSyncAccessState> &state = policy_->accessState()) publishOrgState(*state);
    });
}

namespace {
// Ends a subscription however the run that holds it ends.
struct ScopedConnection {
    QMetaObject::Connection connection;
    ~ScopedConnection() { QObject::disconnect(connection); }
};
}  // namespace

QCoro::Task<void> CloudSyncController::runLoad(quint64 generation) {
    QPointer self(this);
    // Both values are read before the first wait. A state published during the wait already alters
    // enabled_, so the earlier value is needed to tell whether the policy changed anything.
    const std::optional<QString> rememberedUid = rememberedOrgUid_;
    const bool enabledBefore = enabled_;
    // Lives until this coroutine ends, so states the policy service announces during the load are
    // published at once.
    const ScopedConnection observing{observeConfirmedOrgState(generation, rememberedUid)};
    auto otherAccount = [&rememberedUid] { return rememberedUid && signedInUid() != *rememberedUid; };
    // co_await is not allowed inside a catch block, so the exception is kept here and handled
    // after it.
    std::exception_ptr failure;
    try {
        const std::optional<bool> seed = storedChoice();
        const std::optional<OrgCloudSyncAccessState> state = co_await policy_->load(seed);
        // self is tested first because the controller may have been destroyed during the wait, and
        // reading generation_ would then touch freed memory.
        if (!self || generation != generation_ || otherAccount()) co_return;
        if (!state) {
            // No state for a team account, or for one whose kind is still unknown, means there is
            // no answer: sync goes off and the preference counts as not loaded. A personal account
            // normally has no policy state, so its own choice decides.
            if (policy_->isOrgAccount() || !policy_->hasResolvedIdentity()) {
                if (rememberedUid) co_return;  // the remembered state stays published
                setEnabled(false);
                preferenceLoaded_ = false;
            } else {
                rememberedOrgUid_.reset();
                setLock(false, std::nullopt);
                // Read again instead of using seed, as the choice may have been stored during the
                // wait. No stored choice counts as off.
                setEnabled(storedChoice().value_or(false));
                preferenceLoaded_ = true;
            }
            co_return;
        }
        // For example, remembered on (true) and a confirmed state of off (false) gives changed =
        // true, so topics and sessions are reloaded. If both are on, nothing is reloaded.
        const bool changed = state->isOn() != enabledBefore;
        rememberedOrgUid_.reset();
        if (rememberedUid) logInfo(QStringLiteral("Confirmed remembered Team Cloud Sync policy"));
        co_await applyOrgState(*state);
        if (self && rememberedUid && changed)
            fireAndForget(reloadAfterOrgPolicyChange(*rememberedUid, generation),
                          QStringLiteral("[CloudSync] Reload after a policy change failed"), FailureLogLevel::Warning);
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure of an obsolete run is dropped, because it says nothing about the present state.
    if (!failure || !self || generation != generation_) co_return;
    co_await handleLoadFailure(failure, generation, rememberedUid);
}

// Without a remembered state, a failure turns sync off for a team or unresolved account and is
// logged, and only a revoked token is rethrown, after the sign-out. With one, the published state
// survives anything but a refusal of access, so being offline does not switch a team's sync off.
QCoro::Task<void> CloudSyncController::handleLoadFailure(std::exception_ptr failure, quint64 generation,
                                                         std::optional<QString> rememberedUid) {
    QPointer self(this);
    if (!rememberedUid) {
        bool revoked = false;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &e) {
            revoked = policy_->isOrgAccount() && isRevokedToken(e);
            if (!revoked) {
                // A personal account whose identity is known keeps its present value.
                if (policy_->isOrgAccount() || !policy_->hasResolvedIdentity()) setEnabled(false);
                logger().e("[CloudSync] Error loading Cloud Sync preference", e);
            }
        }
        if (revoked) {
            co_await handleRevokedOrgToken();
            std::rethrow_exception(failure);
        }
        co_return;
    }
    // A remembered state under confirmation: kept unless the server refused access.
    if (signedInUid() != *rememberedUid) co_return;
    bool refused = false;
    bool revoked = false;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        refused = OrgCloudSyncPolicyService::isAccessRefused(e);
        revoked = isRevokedToken(e);
        if (!refused) logWarning(QStringLiteral("Could not confirm remembered Team Cloud Sync policy"), e);
    }
    if (!refused) co_return;
    // Read before setEnabled(false) below. If sync was already off, the refusal changes nothing in
    // the lists and they need no reload.
    const bool wasOn = enabled_;
    rememberedOrgUid_.reset();
    setEnabled(false);
    setLock(false, std::nullopt);
    if (revoked) {
        try {
            co_await handleRevokedOrgToken();
        } catch (const std::exception &e) {
            logWarning(QStringLiteral("Could not sign out after Team token revocation"), e);
        }
        // A revoked token ends here with the sign-out, so neither the reload nor the stop below
        // runs.
        co_return;
    }
    if (wasOn)
        fireAndForget(reloadAfterOrgPolicyChange(*rememberedUid, generation),
                      QStringLiteral("[CloudSync] Reload after a policy change failed"), FailureLogLevel::Warning);
    if (!self) co_return;
    if (PersonalizationSync *personalization = sync()) {
        try {
            co_await personalization->stop();
        } catch (const std::exception &e) {
            logWarning(QStringLiteral("Could not stop personalization after Team access refusal"), e);
        }
    }
}

QCoro::Task<void> CloudSyncController::reloadAfterOrgPolicyChange(QString uid, quint64 generation) {
    QPointer self(this);
    // Evaluated before each step, so a sign-out during the first reload prevents the second. self
    // comes first, as the other tests read members.
    auto current = [&] { return self && generation == generation_ && signedInUid() == uid; };
    try {
        if (current()) co_await dependents_->loadTopics();
        if (current()) co_await dependents_->reloadSessionList(true);
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("Could not reload after Team Cloud Sync policy changed"), e);
    }
}

void CloudSyncController::publishOrgState(const OrgCloudSyncAccessState &state) {
    setEnabled(state.isOn());
    // The lock holds for any policy other than the members' own choice.
    setLock(state.policy != OrgCloudSyncAccessState::Policy::MembersChoice, state.lockCopyKey);
    preferenceLoaded_ = true;
}

QCoro::Task<void> CloudSyncController::applyOrgState(OrgCloudSyncAccessState state) {
    QPointer self(this);
    // Published before the waits below, so readers see the new state without waiting for
    // personalization to start or stop.
    publishOrgState(state);
    PersonalizationSync *personalization = sync();
    if (state.isOn()) {
        if (personalization) co_await personalization->startIfEnabled();
        // The controller may be gone after the wait, and dependents_ with it.
        if (self) dependents_->attachmentsAccountReady();
    } else if (personalization) {
        co_await personalization->stop();
    }
}

// Answers at once without loading. A team account gets the published state, a personal one the
// stored choice, and an unresolved identity counts as off.
bool CloudSyncController::checkCloudSyncPreference() const {
    if (!policy_->hasResolvedIdentity()) return false;
    if (policy_->isOrgAccount()) return enabled_;
    return storedChoice().value_or(false);
}

bool CloudSyncController::hasUserMadeCloudSyncChoice() const {
    if (!policy_->hasResolvedIdentity()) return false;
    if (policy_->isOrgAccount()) return true;
    // Asks whether the key exists, not what it holds: a stored false is a choice made too.
    const bool made = PreferencesStore::instance().contains(QString::fromLatin1(kPreferenceKey));
    logInfo(QStringLiteral("hasUserMadeCloudSyncChoice: %1 (prefs initialized: true)").arg(made ? "true" : "false"));
    return made;
}

void CloudSyncController::requestCloudSyncEnabled(bool enabled) {
    QPointer self(this);
    // The lambda captures nothing and takes its values as parameters. Parameters are copied into
    // the coroutine, whereas captures would live in the lambda object, which is gone once this
    // method returns.
    auto run = [](QPointer<CloudSyncController> self, bool enabled) -> QCoro::Task<void> {
        try {
            if (self) co_await self->setCloudSyncEnabled(enabled);
        } catch (const std::exception &e) {
            if (self) emit self->cloudSyncPreferenceFailed(QString::fromUtf8(e.what()));
        }
    };
    fireAndForget(run(self, enabled), QStringLiteral("[CloudSync] Switch failed"), FailureLogLevel::Warning);
}

// A personal account switches at once and rolls back if turning on fails. A team account shows the
// new state only after the policy service has answered.
QCoro::Task<void> CloudSyncController::setCloudSyncEnabled(bool enabled) {
    QPointer self(this);
    // A call made while another switch is being saved is ignored, not queued.
    if (signedInUid().isEmpty() || saving_) co_return;
    // Stops a running confirmation from publishing its answer over this switch. It raises
    // generation_, so the number must be read afterwards.
    if (rememberedOrgUid_) invalidatePendingOrgPolicy();
    const quint64 generation = generation_;
    const QString uid = signedInUid();
    auto current = [&] { return self && generation == generation_ && signedInUid() == uid; };
    // Team and personal accounts take different paths, so the kind must be known first. If the
    // load cannot settle it, nothing is switched.
    if (!policy_->hasResolvedIdentity()) {
        co_await loadCloudSyncPreference();
        if (!current() || !policy_->hasResolvedIdentity()) co_return;
    }
    const bool team = policy_->isOrgAccount();
    setSaving(true);
    if (!team) setEnabled(enabled);
    std::exception_ptr failure;
    try {
        if (team) {
            std::optional<OrgCloudSyncAccessState> answered;
            {
                // The inner block ends the subscription before applyOrgState publishes the final
                // answer.
                const ScopedConnection observing{observeConfirmedOrgState(generation, uid)};
                answered = co_await policy_->setPreference(enabled);
            }
            const OrgCloudSyncAccessState state = *answered;
            if (current()) co_await applyOrgState(state);
        } else if (enabled) {
            std::exception_ptr first;
            try {
                setEnabled(true);
                // Written before the start. If start() then throws, enabled_ and the stored value
                // both go from true back to false below, and the caller receives the error from
                // start().
                writePreference(true);
                if (PersonalizationSync *personalization = sync()) co_await personalization->start(uid);
                if (current()) dependents_->attachmentsAccountReady();
            } catch (...) {
                first = std::current_exception();
            }
            if (first) {
                if (!current()) co_return;  // a failure after the account changed is dropped
                setEnabled(false);
                if (PersonalizationSync *personalization = sync()) {
                    // A failing stop is swallowed so that the stored choice is still set back.
                    try {
                        co_await personalization->stop();
                    } catch (...) {
                    }
                }
                // Only logged, so the first error stays the one that is reported.
                try {
                    writePreference(false);
                } catch (const std::exception &e) {
                    logger().e("[CloudSync] Failed to persist Cloud Sync rollback", e);
                }
                std::rethrow_exception(first);
            }
        } else {
            setEnabled(false);
            if (PersonalizationSync *personalization = sync()) co_await personalization->stop();
            writePreference(false);
        }
        // Topics are loaded only when sync is now on, but the session list is refreshed in both
        // directions.
        if (!team && current()) {
            if (enabled_) co_await dependents_->loadTopics();
            if (current()) co_await reloadSessionsAfterToggle();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // If the account or generation has changed, the failure is not passed on and the method ends
    // normally.
    if (failure && current()) {
        bool revoked = false;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &e) {
            if (team) {
                // After a failed request the team's setting is uncertain, so sync counts as off.
                setEnabled(false);
                revoked = isRevokedToken(e);
            }
            if (!revoked) logger().e("[CloudSync] Error saving Cloud Sync preference", e);
        }
        if (revoked) co_await handleRevokedOrgToken();
        // quiesceForDeletion and resetUserData raise the generation and clear the flag themselves,
        // so an obsolete run must leave it alone: it may belong to a newer switch by then.
        if (self && generation == generation_) setSaving(false);
        std::rethrow_exception(failure);
    }
    if (self && generation == generation_) setSaving(false);
}

// The preference is saved by now, so a failed refresh becomes a warning. Thrown on, it would make
// setCloudSyncEnabled report the whole switch as failed.
QCoro::Task<void> CloudSyncController::reloadSessionsAfterToggle() {
    bool failed = false;
    try {
        co_await dependents_->reloadSessionList(true);
    } catch (const std::exception &e) {
        logWarning(QStringLiteral("Failed to reload sessions after cloud sync toggle"), e);
        failed = true;
    }
    if (failed) {
        ToastService::Options options;
        options.description = QStringLiteral("Preference saved, but refreshing sessions failed. Please retry.");
        ToastService::showWarning(QStringLiteral("Warning"), options);
    }
}

// Sync goes off first, then the notice is shown, then the account is signed out. A failing
// sign-out reaches the caller.
QCoro::Task<void> CloudSyncController::handleRevokedOrgToken() {
    setEnabled(false);
    try {
        // English texts serve when no localization manager exists yet.
        const AppLocalizations texts = LocalizationManager::current()
                                           ? LocalizationManager::current()->localizations()
                                           : lookupAppLocalizations(LocaleId{QStringLiteral("en"), {}});
        ToastService::Options options;
        options.description = texts.orgCloudSyncSignInAgain();
        ToastService::showError(texts.error(), options);
    } catch (...) {
        // The sign-out below happens whether or not the notice could be shown.
    }
    co_await dependents_->signOutOfAccount();
}

// The generation is raised first, so that a load still waiting cannot turn sync on again while the
// account is being deleted. The stored choice is not touched.
QCoro::Task<void> CloudSyncController::quiesceForDeletion() {
    invalidatePendingOrgPolicy();
    setEnabled(false);
    setSaving(false);
    if (PersonalizationSync *personalization = sync()) co_await personalization->stop();
}

QCoro::Task<void> CloudSyncController::restoreAfterAbortedDeletion() {
    setEnabled(true);
    const QString uid = signedInUid();
    if (!uid.isEmpty()) {
        if (PersonalizationSync *personalization = sync()) co_await personalization->start(uid);
    }
}

QCoro::Task<void> CloudSyncController::resetUserData() {
    QPointer self(this);
    // Raised before the wait on stop(), so loads and switches already under way give up instead of
    // writing the old account's state back.
    const quint64 generation = ++generation_;
    pendingLoad_ = SharedTask<void>();
    rememberedOrgUid_.reset();
    policy_->reset();
    if (PersonalizationSync *personalization = sync()) co_await personalization->stop();
    // A newer generation means other work began during the stop, and the fields below may already
    // hold its state.
    if (!self || generation != generation_) co_return;
    setEnabled(false);
    setSaving(false);
    setLock(false, std::nullopt);
    preferenceLoaded_ = false;
}

// Loads the preference first if needed. If it is still not loaded afterwards, the answer is off
// with the account kind unknown. Without a controller, the stored choice is reported as that of a
// personal account.
QCoro::Task<CloudSyncController::HydrationState> CloudSyncController::hydrationState(QPointer<CloudSyncController> controller) {
    if (controller) {
        if (!controller->preferenceLoaded_) {
            // A failed load is not passed on; the flag tested below shows whether it worked.
            try {
                co_await controller->loadCloudSyncPreference();
            } catch (...) {
            }
        }
        // The controller is tested again because it may have been destroyed during the wait.
        if (controller && controller->preferenceLoaded_)
            co_return HydrationState{controller->enabled_, controller->policy_->isOrgAccount()};
        co_return HydrationState{false, std::nullopt};
    }
    co_return HydrationState{storedChoice().value_or(false), false};
}

QCoro::Task<bool> CloudSyncController::effectiveStateForHydration(QPointer<CloudSyncController> controller) {
    const HydrationState state = co_await hydrationState(std::move(controller));
    co_return state.enabled;
}

// The variant for callers that cannot wait: it never starts a load and answers empty while the
// state is unknown. Without a controller, a team account with enabledForTeam = false gives false,
// an unknown account kind gives empty, and a personal account gives its stored choice, or false if
// there is none.
std::optional<bool> CloudSyncController::effectiveStateForHydrationSync(const CloudSyncController *controller,
                                                                        std::optional<bool> isOrgAccount, bool enabledForTeam) {
    if (controller)
        return controller->preferenceLoaded_ ? std::optional<bool>(controller->enabled_) : std::nullopt;
    if (!isOrgAccount) return std::nullopt;
    if (*isOrgAccount) return enabledForTeam;
    return storedChoice().value_or(false);
}
