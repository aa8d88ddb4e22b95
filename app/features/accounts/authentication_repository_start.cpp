// The authentication repository's start: the first-screen run for a signed-in user, the
// cloud-sync preference and the loads that follow it, the user document and the organisation's claims.
#include "features/accounts/authentication_repository.h"

#include "features/accounts/account_screen_services.h"
#include "crash_reports/crash_report_client.h"
#include "firebase/auth.h"
#include "firebase/errors.h"
#include "firebase/firebase_app.h"
#include "firebase/firestore.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "runtime/signal_wait.h"
#include "runtime/task_helpers.h"
#include "features/attachments/ports.h"
#include "core/session/session_start_progress.h"
#include "features/accounts/app_navigator.h"
#include "runtime/logger.h"
#include "features/accounts/onboarding_flow_controller.h"
#include "features/accounts/org_auth_flow_marker.h"
#include "features/accounts/pending_onboarding_storage.h"
#include "features/accounts/user_repository.h"
#include "runtime/json_variant.h"
#include "features/accounts/authentication_repository_log.h"
#include "features/cloud/ports.h"

#include <QUrlQuery>
#include <stdexcept>

namespace {

using auth_log::info;
using auth_log::warn;
using auth_log::error;

// Time that watchForStrandedResume waits after a resumed start before it looks at which screen is
// showing.
constexpr auto kStrandedResumeLimit = std::chrono::seconds(20);

// A service the caller cannot go on without: `service`, or the lookup's failure naming `type`.
template <typename T>
T &required(T *service, const char *type) {
    // Throwing replaces a null dereference. In startStoreLoads the call sits inside a task, so the
    // exception ends that task and is logged as its warning.
    if (!service) throw std::runtime_error(std::string("Service not registered: ") + type);
    return *service;
}

// Starts `start`'s task in the background; a failure to start it or of the task logs `warning`.
template <typename F>
void startGuarded(const QString &warning, F start) {
    // Two kinds of failure are covered: `start()` can throw before it returns a task, which the
    // catch below logs, while an exception inside the task surfaces later through fireAndForget.
    // `start` itself is called before this function returns; only its task lives on.
    try {
        fireAndForget(start(), QStringLiteral("[Auth] ") + warning, FailureLogLevel::Warning);
    } catch (const std::exception &e) {
        warn(warning, e);
    }
}

}  // namespace

// ------------------------------------------------------------------------------ first screen

void AuthenticationRepository::resumeInitialNavigation() {
    // Counted before the sign-in check, so a resume with nobody signed in counts too.
    ++resumeCount_;
    const QString uid = signedInUid();
    if (uid.isEmpty()) return;
    // The `true` marks the run as a resume: it records the resume events, starts the stranded
    // check and makes the run ignore the remembered organisation.
    fireAndForget(setInitialScreen(uid, true), QStringLiteral("[Auth] First-screen choice failed"));
}

void AuthenticationRepository::endNavigationRun() {
    // Counterpart of the increment in setInitialScreen. Runs may overlap, and the signal marks
    // only the change between none and some: two overlapping runs go 0 to 1 (signal), 1 to 2, 2 to
    // 1, 1 to 0 (signal). The test for a positive count keeps a surplus call from going below
    // zero.
    if (navigationCount_ > 0 && --navigationCount_ == 0) emit initialNavigationInFlightChanged();
}

// Answers true when the normal first-screen run must stop before it changes any state. The checks
// go from the stored marker through the sign-in-starting flag and the pending sign-up to the route
// now showing. True is also the answer when the repository is gone or the account changed during a
// wait, because the caller then has nothing left to do.
QCoro::Task<bool> AuthenticationRepository::orgSignInOwnsTheStart(QString uid, bool orgHandoff) {
    // The local shared pointer keeps the database object alive across the waits below, even if the
    // repository is destroyed meanwhile.
    const std::shared_ptr<AccountDatabase> database = cloud_.database;
    // A start handed over by the organisation flow must pass; otherwise that flow's own marker or
    // route would block the run it asked for.
    if (orgHandoff) co_return false;
    QPointer<AuthenticationRepository> self(this);
    // Remembers that the routing document settled the matter, so the sign-in-starting flag is not
    // consulted afterwards in this run.
    bool markerCleared = false;
    if (!uid.isEmpty()) {
        bool suppressed = false;
        try {
            if (const std::optional<QString> route = OrgAuthFlowMarker::resumeRouteFor(uid)) {
                bool checkRouting = true;
                // For an invite route the token decides first. With an orgId claim the routing
                // document is looked up. Without one the lookup happens only if no organisation
                // route is showing; otherwise `routed` stays false and the start is suppressed.
                if (QUrlQuery(QUrl(*route).query()).hasQueryItem(QStringLiteral("invite"))) {
                    firebase::FirebaseAuth *a = auth();
                    if (!a) co_return true;
                    // Passing false accepts the cached token, so no refresh is forced just to make
                    // this check.
                    QCoro::Task<firebase::IdTokenResult> reading = a->getIdTokenResult(false);
                    const firebase::IdTokenResult token = co_await std::move(reading);
                    // The token may belong to an account that has since been replaced, so its
                    // claims must not decide anything for this uid.
                    if (!self || signedInUid() != uid) co_return true;
                    const firebase::Value orgId = token.claims.value(QStringLiteral("orgId"));
                    const bool member = orgId.isString() && !orgId.toString().isEmpty();
                    // An invited account not yet in the organisation stays with the surface it is on.
                    checkRouting = member || !isOrgRouteActive();
                }
                bool routed = false;
                if (checkRouting) {
                    const std::unique_ptr<AccountRegionRouting> router = database->routing();
                    // Caught below like any other failure here, so having no router also leaves
                    // the start suppressed.
                    if (!router) throw std::runtime_error("No cloud app");
                    QCoro::Task<bool> checking = router->hasRoutingDocument(uid);
                    routed = co_await std::move(checking);
                    if (!self) co_return true;
                }
                if (routed) {
                    // A routing document shows that the account is set up, so the marker is out of
                    // date. Left in place, it would lead to the same lookup at the next start.
                    OrgAuthFlowMarker::clearUidFor(uid);
                    markerCleared = true;
                } else {
                    info(QStringLiteral("Persistent org-auth marker active for %1 — suppressing normal post-sign-in bootstrap").arg(uid));
                    suppressed = true;
                }
            }
        } catch (const std::exception &e) {
            // The exception can arrive after a wait, so the repository's existence is checked
            // again before going on.
            if (!self) co_return true;
            warn(QStringLiteral("Could not check org-auth routing; keeping bootstrap suppressed"), e);
            // Failure here counts as "owned by the organisation flow". The two checks further down
            // do the opposite: they log their failure and let the start continue.
            suppressed = true;
        }
        if (suppressed) co_return true;
        try {
            // Skipped once the marker was cleared above, since the account has then already been
            // found in the routing data.
            if (!markerCleared && OrgAuthFlowMarker::isSignInStarting()) co_return true;
        } catch (const std::exception &e) {
            warn(QStringLiteral("Could not read the org sign-in-starting flag"), e);
        }
        try {
            // Testing for the key first spares accounts without a pending sign-up the profile
            // reload below.
            if (PreferencesStore::instance().contains(QString::fromLatin1(OrgAuthFlowMarker::kPendingSignupKey))) {
                // The account's creation time comes with a reload of its profile.
                firebase::FirebaseAuth *a = auth();
                std::optional<QDateTime> created = a && a->currentUser() ? a->currentUser()->creationTime : std::nullopt;
                if (!created && a) {
                    QCoro::Task<firebase::UserInfo> reloading = a->reload();
                    const firebase::UserInfo reloaded = co_await std::move(reloading);
                    if (!self) co_return true;
                    // The reload answers for whoever is signed in when it completes, so the time
                    // is taken only if the uid still matches.
                    if (reloaded.uid == uid) created = reloaded.creationTime;
                }
                // `created` can still be empty here, if the reload brought no creation time or
                // answered for another uid.
                if (OrgAuthFlowMarker::isPendingWindowActiveFor(created)) {
                    info(QStringLiteral("Pending org-signup marker covers freshly created %1 — suppressing normal post-sign-in bootstrap").arg(uid));
                    co_return true;
                }
            }
        } catch (const std::exception &e) {
            if (!self) co_return true;
            warn(QStringLiteral("Could not check the pending org sign-up"), e);
        }
    }
    // Outside the uid block on purpose: a signed-out event also leaves an active organisation
    // route alone.
    if (isOrgRouteActive()) {
        info(QStringLiteral("Org route active — auth listener defers to the org surface"));
        co_return true;
    }
    co_return false;
}

// Decides whether an account event deserves a first-screen run, then wraps that run in its
// bookkeeping. Everything up to the duplicate check may return without claiming the uid. After
// that the run owns a generation number and a place in navigationCount_, which must be given back
// even if the run throws. Parameters are taken by value because the coroutine outlives its
// caller's arguments.
QCoro::Task<void> AuthenticationRepository::setInitialScreen(QString uid, bool isResume, bool orgHandoff, bool conversionHandoff) {
    QPointer<AuthenticationRepository> guard(this);
    // The hook is optional. A signed-out event reaches it as nullopt rather than as an empty uid.
    if (env_.speechAccountChanged) {
        // A speech-default failure must not keep the account from its first screen.
        try {
            QCoro::Task<void> following = env_.speechAccountChanged(uid.isEmpty() ? std::nullopt : std::optional<QString>(uid));
            co_await std::move(following);
        } catch (const std::exception &e) {
            if (guard) warn(QStringLiteral("Speech defaults could not follow the account change"), e);
        }
        // Checked outside the handler, so it covers both the normal and the failed outcome of the
        // wait.
        if (!guard) co_return;
    }
    QCoro::Task<bool> checking = orgSignInOwnsTheStart(uid, orgHandoff);
    const bool orgOwned = co_await std::move(checking);
    if (!guard || orgOwned) co_return;
    // Stale event: the signed-in user is no longer the one the event was for.
    if (firebaseUid_ != uid) co_return;
    // Both the event and the present state must be signed out. If a user has signed in meanwhile,
    // that account's region bootstrap must survive, because runInitialScreen waits for it.
    if (uid.isEmpty() && signedInUid().isEmpty()) regionBootstrap_.reset();
    // One run per account: repeated events for the same uid end here, resumes included. A path
    // that wants another attempt must first reset initialScreenUid_, as the connectivity and
    // region-selection branches do. Signed-out events are not filtered.
    if (!uid.isEmpty() && initialScreenUid_ == uid) {
        logger().d(QStringLiteral("[Auth] _setInitialScreen already processed for uid=%1, skipping").arg(uid));
        co_return;
    }
    // Claimed with no wait since the check above, so a second event for the same uid cannot slip
    // in between.
    initialScreenUid_ = uid.isEmpty() ? std::nullopt : std::optional<QString>(uid);
    // Each accepted run gets a higher number. Later steps pass it to isCurrent together with the
    // uid, which tells this run from an earlier one, even one for the same account.
    const quint64 generation = ++identityGeneration_;
    // Drops the provisional identity of the previous run; loadCloudSyncForRun may set a new one
    // for this account.
    startupIdentity_.reset();
    if (isResume && !uid.isEmpty()) recordStartupHealth(StartupHealthEvent::ResumeNavigated, uid);
    info(QStringLiteral("_setInitialScreen triggered. User: %1").arg(uid.isEmpty() ? QStringLiteral("null") : uid));
    if (navigationCount_++ == 0) emit initialNavigationInFlightChanged();
    InitialScreenRun run;
    run.uid = uid;
    run.generation = generation;
    run.isResume = isResume;
    run.orgHandoff = orgHandoff;
    run.conversionHandoff = conversionHandoff;
    // The exception is held back so that the count is released and the resume check started first;
    // it is rethrown at the end for the caller to report.
    std::exception_ptr failure;
    try {
        QCoro::Task<void> running = runInitialScreen(run);
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    // With the repository gone there is no count left to release, and a held failure is dropped
    // too.
    if (!guard) co_return;
    endNavigationRun();
    // A provisional identity is confirmed from the token in the background.
    if (startupIdentity_ && isCurrent(startupIdentity_->accountId().uid, generation))
        fireAndForget(verifyRememberedAccount(*startupIdentity_, generation), QStringLiteral("[Auth] Remembered account verification failed"),
                      FailureLogLevel::Warning);
    // Started even when the run failed, since a failed run can leave the user on the empty root or
    // the welcome screen.
    if (isResume && !uid.isEmpty()) watchForStrandedResume(uid);
    if (failure) std::rethrow_exception(failure);
}

// Compares the organisation remembered from the last start with a freshly resolved one. If they
// agree, only the provisional identity is dropped. If they differ, say "orgA" remembered and no
// organisation now, the cloud-sync state is reset and the lists that depend on it reload. When no
// fresh identity can be resolved, the loaded state stays as it is.
QCoro::Task<void> AuthenticationRepository::verifyRememberedAccount(AccountIdentity identity, quint64 generation) {
    QPointer<AuthenticationRepository> self(this);
    const QString uid = identity.accountId().uid;
    // Asked after each wait that is followed by more work on the repository. The pointer test
    // comes first because the lambda can run after the repository is destroyed.
    auto current = [self, uid, generation] { return self && self->isCurrent(uid, generation) && self->firebaseUid_ == uid; };
    try {
        QCoro::Task<std::optional<AccountIdentity>> resolving = resolveCurrentAccountIdentity(true);
        const std::optional<AccountIdentity> fresh = co_await std::move(resolving);
        if (current() && fresh && fresh->orgId() != identity.orgId()) {
            // Reclassified since the last start: the cloud-sync state starts over for what the
            // account is now, and the lists that depend on it load again.
            accountStateUid_ = uid;
            // The fresh identity stands in while the reloads run and is cleared at the end of this
            // method.
            startupIdentity_ = fresh;
            const std::shared_ptr<CloudSyncState> sync = cloud_.sync;
            const std::shared_ptr<PersonalizationRecords> personalization = cloud_.personalization;
            // Read before reset() and the preference load, either of which may change it.
            const bool hadSync = sync->choiceMade().has_value();
            if (hadSync) {
                QCoro::Task<void> resetting = sync->reset();
                co_await std::move(resetting);
                if (!current()) co_return;
            }
            QCoro::Task<void> loading = env_.loadCloudSyncPreference();
            co_await std::move(loading);
            if (!current()) co_return;
            // Attachments are told only when the account turned personal, had a sync choice
            // before, and its newly loaded preference is on. A preference that did not load counts
            // as off.
            if (hadSync && !fresh->isOrg() && sync->loadedPreference().value_or(false))
                attachments::accountReady();
            // What depends on the account's kind loads again, all at once.
            std::vector<QCoro::Task<void>> reloads;
            // QCoro tasks begin running when they are created, so these four overlap. The members
            // they are called on are reached right after current() confirmed that the repository
            // is alive.
            reloads.push_back(personalization->startSyncIfEnabled());
            reloads.push_back(sessions_->reloadSessionList());
            reloads.push_back(env_.dataLoads->reloadTopics());
            reloads.push_back(attachments::refreshCompanyContexts());
            // The loop only collects the results; the first reload to throw ends the waiting and
            // lands in the catch below.
            for (QCoro::Task<void> &reload : reloads) co_await std::move(reload);
        }
    } catch (const std::exception &e) {
        bool disabled = false;
        // One handler serves every exception type, so the Firebase error code has to be picked out
        // with a cast.
        if (const auto *authError = dynamic_cast<const firebase::FirebaseAuthException *>(&e))
            disabled = authError->code() == QLatin1String("user-disabled");
        // It is the remembered identity that must be an organisation's here, because a disabled
        // user yields no fresh one. A disabled personal account is only logged.
        if (disabled && identity.isOrg() && current()) {
            fireAndForget(handleDisabledOrgMember(), QStringLiteral("[Auth] Error during silent org reset cleanup"));
        } else {
            warn(QStringLiteral("Remembered account verification failed"), e);
        }
    }
    // An overtaken run must not clear this, because the field may already hold the newer run's
    // identity.
    if (current()) startupIdentity_.reset();
}

void AuthenticationRepository::recordStartupHealth(StartupHealthEvent event, const QString &uid, QVariantMap data) {
    // An event without an account is recorded with nullopt, so an empty string does not pass for a
    // uid.
    const std::optional<QString> who = uid.isEmpty() ? std::nullopt : std::optional<QString>(uid);
    startupHealth_.record(event, who, std::move(data));
}

// The lambda takes its values as parameters rather than captures. Parameters are copied into the
// coroutine's frame, while captures would vanish with the temporary lambda as soon as this
// function returns, long before the pause ends.
void AuthenticationRepository::watchForStrandedResume(const QString &uid) {
    // Monotonic time keeps the reported duration right even if the system clock is changed during
    // the pause.
    const qint64 started = Clock::instance().monotonicMs();
    fireAndForget(
        [](QPointer<AuthenticationRepository> self, QString uid, qint64 started) -> QCoro::Task<void> {
            QCoro::Task<void> pause = sleepWhileAlive(self.data(), kStrandedResumeLimit);
            co_await std::move(pause);
            // After a sign-out or an account switch, the screen now showing says nothing about
            // this resume.
            if (!self || self->signedInUid() != uid) co_return;
            // No first screen was shown: still on the empty root or the welcome choice.
            const QString route = AppNavigator::instance().currentRoute();
            if (!route.isEmpty() && route != QLatin1String(AppNavigator::kWelcome)) co_return;
            QVariantMap data;
            // The empty root is written as "/" so that the report can tell it from a route that
            // was left out.
            data.insert(QStringLiteral("route"), route.isEmpty() ? QStringLiteral("/") : route);
            data.insert(QStringLiteral("elapsedMs"), Clock::instance().monotonicMs() - started);
            self->recordStartupHealth(StartupHealthEvent::StrandedAfterResume, uid, std::move(data));
        }(QPointer<AuthenticationRepository>(this), uid, started),
        QStringLiteral("[Auth] Stranded-resume check failed"), FailureLogLevel::Warning);
}

// Takes one accepted run from waiting for the navigator to starting the loads. The regional
// database comes before the user document, which lives in it, and the document before cloud sync,
// which needs its organisation. After each wait the run checks that the repository lives and,
// where it matters, that the account is the same. On the early exits, resetting initialScreenUid_
// is what allows another attempt for this uid; leaving it set blocks one.
QCoro::Task<void> AuthenticationRepository::runInitialScreen(InitialScreenRun run) {
    const std::shared_ptr<AccountDatabase> database = cloud_.database;
    const QString uid = run.uid;
    QPointer<AuthenticationRepository> self(this);
    AppNavigator &navigator = AppNavigator::instance();
    const qint64 waitStarted = Clock::instance().monotonicMs();
    // Navigation calls further down need a navigator, so nothing is read or shown before it is
    // ready.
    const bool ready = co_await navigator.waitForNavigatorReady();
    if (!self) co_return;
    if (!ready) {
        warn(QStringLiteral("_setInitialScreen: navigator never became ready for uid=%1; skipping initial navigation.").arg(uid));
        QVariantMap waited;
        waited.insert(QStringLiteral("waitedMs"), Clock::instance().monotonicMs() - waitStarted);
        recordStartupHealth(StartupHealthEvent::NavigatorWaitTimeout, uid, std::move(waited));
        // Reset only while the claim is still this uid's, so that a newer account's claim is not
        // wiped.
        if (initialScreenUid_ == uid) initialScreenUid_.reset();
        co_return;
    }
    if (firebaseUid_ != uid) co_return;

    // Links saved before sign-in, also across a restart.
    auto &store = PreferencesStore::instance();
    if (const auto fallback = store.getString(QString::fromLatin1(kPendingSessionKey))) {
        // Removed before use, so the stored session serves one start at most. A session already
        // held in memory wins: with "A" in memory and "B" stored, "A" stays and "B" is discarded.
        store.remove(QString::fromLatin1(kPendingSessionKey));
        if (!pendingSessionId_ && !fallback->isEmpty()) {
            pendingSessionId_ = *fallback;
            info(QStringLiteral("Recovered pending session from fallback storage: %1").arg(*fallback));
        }
    }
    // Unlike the session above, the stored route is copied here without being removed from the
    // preferences.
    if (!pendingProtectedRoute_)
        if (const auto route = store.getString(QString::fromLatin1(kPendingProtectedRouteKey)); route && !route->isEmpty())
            pendingProtectedRoute_ = *route;

    if (uid.isEmpty()) {
        lastKnownEmail_.reset();
        const QString current = navigator.currentRoute();
        // Both screens belong to a signed-out user. Replacing the stack while onboarding is open
        // would throw away the progress made there.
        if (current != QLatin1String(AppNavigator::kWelcome) && current != QLatin1String(AppNavigator::kOnboarding)) {
            info(QStringLiteral("User is null so sending them to WelcomeChoiceScreen"));
            navigator.replaceAll(QString::fromLatin1(AppNavigator::kWelcome));
        } else {
            info(QStringLiteral("User is null and already on WelcomeChoiceScreen. Doing nothing."));
        }
        // Signed-out users get loads as well; the empty uid limits them to the ones that need no
        // account.
        startLoadsAfterChoice(uid, run.generation);
        co_return;
    }

    info(QStringLiteral("Starting navigation flow for authenticated user"));
    try {
        // Crash reporting is a side matter, so its failure is logged and the start goes on.
        CrashReportClient::instance().setUser(uid);
    } catch (const std::exception &e) {
        warn(QStringLiteral("Could not set the crash-report user"), e);
    }
    // A session start that the previous launch left unfinished is reported once per launch.
    SessionStartProgress::instance().reportAbandonedFromPreviousLaunch();
    // A personal sign-up that is being completed: its onboarding flow opens the regional database.
    const OnboardingFlowController *flow = account_screen_services::onboardingFlow();
    // Hand-overs are excluded, and without an onboarding flow the answer is false. When true, the
    // region set-up and the user-document check are skipped, and the cloud-sync preference is
    // loaded in a separate step further down.
    run.completingSignup =
        !run.orgHandoff && !run.conversionHandoff && flow && flow->isCompletingPersonalSignup(navigator.currentRoute());
    if (regionBootstrap_) {
        // Copied because setInitialScreen may reset regionBootstrap_ while this run is waiting;
        // the copy keeps the shared task alive until then.
        SharedTask<void> bootstrap = *regionBootstrap_;
        co_await bootstrap.get();
        if (!self) co_return;
    }
    if (!stillSignedIn(uid)) co_return;

    // A database already open for this uid is reused; one open for another account must be
    // switched before any document is read.
    if (database->regionalUid() != uid && !run.completingSignup) {
        // C++ does not allow co_await inside a catch handler, so the handler only sets this flag
        // and the sign-out happens after the block.
        bool deleted = false;
        try {
            co_await initializeRegionalService(uid, std::nullopt, false);
            if (!self) co_return;
            if (!stillSignedIn(uid)) {
                if (initialScreenUid_ == uid) initialScreenUid_.reset();
                co_return;
            }
            info(QStringLiteral("Regional Firestore initialized for returning user"));
        } catch (const AccountDeletedException &) {
            deleted = true;
        } catch (const RegionSelectionRequiredException &) {
            if (!self) co_return;
            warn(QStringLiteral("Explicit region selection required for %1").arg(uid));
            // Without this reset, the run started after the user picks a region would be skipped
            // as already processed.
            initialScreenUid_.reset();
            showResidencySelection(uid);
            co_return;
        } catch (const RequiresConnectivityException &) {
            if (!self) co_return;
            error(QStringLiteral("Region resolution requires connectivity — cannot proceed offline"));
            // Frees the uid so that the screen's retry can start a new run.
            initialScreenUid_.reset();
            showConnectivityError(uid);
            co_return;
        } catch (const std::exception &e) {
            if (!self) co_return;
            error(QStringLiteral("Error initializing regional service for returning user"), e);
            // An unknown failure is treated like a lost connection: without the regional database
            // there is no account data to choose a screen from.
            initialScreenUid_.reset();
            showConnectivityError(uid);
            co_return;
        }
        if (deleted) {
            // Signs out only if the deleted account is still the one signed in, so a newer sign-in
            // is not ended by mistake.
            if (self && signedInUid() == uid) co_await self->logOut();
            co_return;
        }
    }

    if (run.completingSignup) {
        run.conversion = run.conversionHandoff;
        run.rememberedOrgReady = false;
    } else {
        // The organisation remembered at the last start; a resumed or handed-over start reads the
        // account afresh.
        const bool readRemembered = !run.orgHandoff && !run.conversionHandoff && !run.isResume;
        std::optional<QString> rememberedOrgId;
        if (readRemembered) rememberedOrgId = store.getString(rememberedAccountKeyFor(uid));
        std::optional<firebase::Map> document;
        // Set by the profile check when a refreshed token confirmed the profile's organisation.
        auto refreshed = std::make_shared<bool>(false);
        try {
            QCoro::Task<std::optional<firebase::Map>> ensuring =
                ensureUserDocumentExists(uid, rememberedOrgId, [refreshed] { *refreshed = true; });
            // An empty result is not necessarily an error. It also covers a profile that was
            // created just now and a check that was skipped, and loadCloudSyncForRun then takes
            // its ordinary path.
            document = co_await std::move(ensuring);
            if (!self) co_return;
            info(QStringLiteral("User document check completed"));
        } catch (const AccountDeletedException &) {
            // ensureUserDocumentExists has already signed the account out before throwing, so
            // nothing is left to do.
            co_return;
        } catch (const std::exception &e) {
            if (!self) co_return;
            // The start continues without a document rather than leaving the user with no screen.
            error(QStringLiteral("Error in _ensureUserDocumentExists"), e);
        }
        if (!stillSignedIn(uid)) co_return;
        run.claimsRefreshed = *refreshed;
        // A conversion is either announced by the hand-over or detected here. Detection needs both
        // a token refreshed in this run and a teamConversion map in the profile, which sets
        // convertedUid_. An old conversion whose token was already right therefore counts as an
        // ordinary start.
        run.conversion = run.conversionHandoff || (run.claimsRefreshed && convertedUid_ == uid);
        QCoro::Task<std::optional<bool>> loading = loadCloudSyncForRun(run, readRemembered, rememberedOrgId, document);
        const std::optional<bool> rememberedOrgReady = co_await std::move(loading);
        // An empty answer means stop, and is different from an answer of false, which means go on
        // without remembered team state.
        if (!self || !rememberedOrgReady) co_return;
        run.rememberedOrgReady = *rememberedOrgReady;
        if (!stillSignedIn(uid)) co_return;
        notifyDeferredListeners();
    }

    // Optional step that cannot hold up the start: a failure is logged and the screen is still
    // chosen.
    if (env_.pausedSessionCheck) {
        try {
            QCoro::Task<bool> paused = env_.pausedSessionCheck();
            if (co_await std::move(paused)) info(QStringLiteral("Paused session check completed"));
        } catch (const std::exception &e) {
            error(QStringLiteral("Error checking paused session"), e);
        }
        if (!self) co_return;
    }

    // The sign-up path skipped loadCloudSyncForRun, so it loads the preference here. If that
    // fails, the start still goes on.
    if (run.completingSignup) {
        try {
            co_await env_.loadCloudSyncPreference();
            if (!self || !stillSignedIn(uid)) co_return;
            if (run.conversionHandoff) accountStateUid_ = uid;
            if (!stillSignedIn(uid)) co_return;
            info(QStringLiteral("Cloud sync preferences loaded"));
        } catch (const std::exception &e) {
            if (!self) co_return;
            error(QStringLiteral("Error loading cloud sync preferences"), e);
        }
    }

    try {
        QCoro::Task<void> navigating = navigateBasedOnUserState(uid, run.conversion, run.orgHandoff, run.rememberedOrgReady);
        co_await std::move(navigating);
        // A run overtaken by another account loads nothing for the one it started for.
        if (!self || !isCurrent(uid, run.generation) || !stillSignedIn(uid)) co_return;
        info(QStringLiteral("Navigation completed"));
        // Set only once navigation has finished for an account that is still current, so an
        // overtaken run does not mark its uid.
        navigatedUid_ = uid;
        // A launch link read while the screen was being chosen, after the kept links were looked at.
        openLateShareLink();
        openLateSessionLink();
    } catch (const OrgProfileConnectivityRequired &e) {
        if (!self) co_return;
        // The reset must come before the error screen, whose retry goes through the duplicate
        // check again.
        if (initialScreenUid_ == uid) initialScreenUid_.reset();
        // The retry repeats the same kind of start.
        showConnectivityError(uid, {}, e.orgHandoff, e.conversionHandoff);
        co_return;
    } catch (const std::exception &e) {
        // Other navigation failures do not end the run; the loads below still start if the account
        // is current.
        error(QStringLiteral("Error in _navigateBasedOnUserState"), e);
    }
    if (!self || !isCurrent(uid, run.generation) || !stillSignedIn(uid)) co_return;
    startLoadsAfterChoice(uid, run.generation);
}

// Loads the preference and reports how the run may proceed: true when the organisation's team
// state is already usable, false when it is not, nullopt when the run must end. It returns nullopt
// once the repository is gone or the account changed, and also when a converted account's load
// fails.
QCoro::Task<std::optional<bool>> AuthenticationRepository::loadCloudSyncForRun(InitialScreenRun run, bool readRemembered,
                                                                                std::optional<QString> rememberedOrgId,
                                                                                std::optional<firebase::Map> document) {
    const QString uid = run.uid;
    QPointer<AuthenticationRepository> self(this);
    try {
        // A remembered classification serves until the token has been read again.
        if (!run.orgHandoff && !run.conversion && !run.claimsRefreshed && (!readyIdentity_ || readyIdentity_->accountId().uid != uid)) {
            if (const auto remembered = PreferencesStore::instance().getString(rememberedAccountKeyFor(uid))) {
                // The remembered ID is wrapped as a claim so that it is classified by the same
                // function as a real token. Setting startupIdentity_ is also what makes
                // setInitialScreen start the verification afterwards.
                firebase::Map claims;
                claims.set(QStringLiteral("orgId"), firebase::Value(*remembered));
                startupIdentity_ = AccountIdentity::fromClaims(claims, uid);
                readyIdentity_ = startupIdentity_;
            }
        }
        // An identity already known for the session wins over the provisional one.
        std::optional<AccountIdentity> identity = currentAccountIdentity();
        if (!identity) identity = startupAccountIdentity();
        const firebase::Value documentOrg = document ? document->value(QStringLiteral("orgId")) : firebase::Value();
        // Missing document, null and empty string all count as unset. A value of some other type
        // is neither unset nor a match, so it rules out the quick path below.
        const bool documentOrgUnset = !document || documentOrg.isNull() || (documentOrg.isString() && documentOrg.toString().isEmpty());
        bool rememberedOrgReady = false;
        // Needs an ordinary start with a document, and organisation IDs that do not contradict
        // each other. With "orgA" in the identity, a document saying "orgA" or nothing qualifies,
        // while one saying "orgB" takes the full load.
        const bool fastPath = readRemembered && !run.claimsRefreshed && !run.conversion && document && identity && identity->isOrg() &&
                              (!rememberedOrgId || *rememberedOrgId == identity->orgId()) &&
                              (documentOrgUnset || (documentOrg.isString() && documentOrg.toString() == identity->orgId()));
        if (fastPath) {
            // The member's organisation is already known from the last start: its remembered team
            // state serves now and is confirmed in the background.
            const bool settled = startupAccountIdentity() && documentOrg.isString() && !documentOrg.toString().isEmpty() &&
                                 rememberedOrgId && documentOrg.toString() == *rememberedOrgId;
            // `settled` is the strict case: the document names an organisation and it equals the
            // remembered one. Only then is the account's state marked before anything loads. With
            // the document's field unset, the mark depends on what the loader reports below.
            if (settled) accountStateUid_ = uid;
            bool used = false;
            if (env_.loadRememberedOrgCloudSyncPreference) {
                QCoro::Task<bool> applying = env_.loadRememberedOrgCloudSyncPreference(*identity);
                // The loader reports whether it could use the remembered state. The alternative
                // below reports nothing, so `used` stays false there.
                used = co_await std::move(applying);
            } else {
                QCoro::Task<void> loading = env_.loadCloudSyncPreference();
                co_await std::move(loading);
            }
            if (!self) co_return std::nullopt;
            if (used && stillSignedIn(uid)) accountStateUid_ = uid;
            // Either proof is enough: matching IDs, or a loader that actually applied the
            // remembered state.
            rememberedOrgReady = settled || used;
        } else {
            QCoro::Task<void> loading = env_.loadCloudSyncPreference();
            co_await std::move(loading);
            if (!self) co_return std::nullopt;
        }
        if (!stillSignedIn(uid)) co_return std::nullopt;
        // Marked after the load, so a conversion whose load throws is not taken as ready.
        if (run.conversion) accountStateUid_ = uid;
        if (!stillSignedIn(uid)) co_return std::nullopt;
        info(QStringLiteral("Cloud sync preferences loaded"));
        co_return rememberedOrgReady;
    } catch (const std::exception &e) {
        if (!self) co_return std::nullopt;
        error(QStringLiteral("Error loading cloud sync preferences"), e);
    }
    // For an ordinary account a failed load is tolerable, and the start goes on without remembered
    // team state.
    if (!run.conversion) co_return false;
    // A converted account must not go on without knowing its organisation's access.
    if (stillSignedIn(uid)) {
        if (initialScreenUid_ == uid) initialScreenUid_.reset();
        // Both hand-over flags are passed so that the retry again runs as a conversion and not as
        // an ordinary start.
        showConnectivityError(uid, {{QStringLiteral("messageKey"), QStringLiteral("orgAccessCheckFailed")}}, true, true);
    }
    co_return std::nullopt;
}

// Loads that follow the first screen; each group runs on its own and a failure only logs.
void AuthenticationRepository::startLoadsAfterChoice(const QString &uid, quint64 generation) {
    // The lambdas below hold this pointer, so the loads object lives as long as the tasks that use
    // it.
    const std::shared_ptr<AccountDataLoads> loads = env_.dataLoads;
    // The topics' load starts at once: their screen may be the one chosen (a link to it), and then
    // opens on its loading state, not on "no topics".
    startGuarded(QStringLiteral("TopicController not ready yet"), [loads] { return loads->loadTopics(); });
    if (uid.isEmpty()) {
        // With no account there is no need to wait for the first frame, so these loads start
        // directly.
        startStoreLoads(uid, generation);
        return;
    }
    // A signed-in account's stores are read once the chosen screen has shown its first frame; the
    // start itself ends now.
    fireAndForget(
        [](QPointer<AuthenticationRepository> self, std::shared_ptr<AccountDataLoads> loads, QString uid,
           quint64 generation) -> QCoro::Task<void> {
            QCoro::Task<void> shown = loads->screenShown();
            co_await std::move(shown);
            // The user may have signed out or switched while the screen was drawing, and this
            // account's stores must not be loaded then.
            if (!self || !self->isCurrent(uid, generation) || !self->stillSignedIn(uid)) co_return;
            self->startStoreLoads(uid, generation);
        }(QPointer<AuthenticationRepository>(this), loads, uid, generation),
        QStringLiteral("[Auth] The account's loads did not start"), FailureLogLevel::Warning);
}

// Starts several independent groups, so a failing one does not stop the others. With an empty uid
// only the session list and the highlights are loaded.
void AuthenticationRepository::startStoreLoads(const QString &uid, quint64 generation) {
    QPointer<AuthenticationRepository> self(this);
    if (!uid.isEmpty()) {
        // The outer lambda is gone once startGuarded returns. The inner one therefore receives the
        // pointer as a parameter, which the coroutine's frame keeps.
        startGuarded(QStringLiteral("Error pre-loading user preferences"), [self] {
            return [](QPointer<AuthenticationRepository> self) -> QCoro::Task<void> {
                QCoro::Task<QString> reading = required(account_screen_services::users(), "UserRepository").getCurrentUserLanguage();
                // The language itself is not used here; the wait only makes the dashboard start
                // after it was read. If the read fails, the dashboard is not started from here.
                co_await std::move(reading);
                if (!self || !self->env_.dashboardInit) co_return;
                // Started as its own task, so a dashboard failure is logged under its own message
                // and not as a preference failure.
                startGuarded(QStringLiteral("Error refreshing dashboard controller"), [self] { return self->env_.dashboardInit(); });
            }(self);
        });
    }
    // Capturing `this` is enough because startGuarded calls the lambda before it returns.
    startGuarded(QStringLiteral("SessionHistoryController not ready yet"), [this] { return sessions_->loadSessionList(); });
    const std::shared_ptr<AccountDataLoads> loads = env_.dataLoads;
    if (!uid.isEmpty()) {
        startGuarded(QStringLiteral("SessionContextController not ready yet"), [self, loads, uid, generation] {
            return [](QPointer<AuthenticationRepository> self, std::shared_ptr<AccountDataLoads> loads, QString uid,
                      quint64 generation) -> QCoro::Task<void> {
                // Each load finishes before the next begins; a failure ends the group.
                QCoro::Task<void> loadingContexts = loads->loadSessionContexts(uid);
                co_await std::move(loadingContexts);
                if (!self) co_return;
                // Only the planned sessions depend on this run still being current. The other
                // loads are keyed by uid and continue regardless.
                if (self->isCurrent(uid, generation)) {
                    QCoro::Task<bool> loadingPlanned = loads->loadPlannedSessions(uid);
                    const bool planned = co_await std::move(loadingPlanned);
                    if (!self) co_return;
                    // The calendar is told only when the load returned true, and so after the
                    // planned sessions are in place.
                    if (planned) loads->todayCalendarAccountReady(uid);
                }
                QCoro::Task<void> loadingTypes = loads->loadCustomSessionTypes(uid);
                // From here on only `loads`, which the coroutine owns, is used, so the repository
                // need not be checked again.
                co_await std::move(loadingTypes);
                QCoro::Task<void> loadingPrompts = loads->loadCustomPrompts(uid);
                co_await std::move(loadingPrompts);
                QCoro::Task<void> loadingVocabulary = loads->loadCustomVocabulary(uid);
                co_await std::move(loadingVocabulary);
            }(self, loads, uid, generation);
        });
    }
    try {
        // A plain call and not a task, so it has a try of its own instead of going through
        // startGuarded.
        loads->loadHighlights();
    } catch (const std::exception &e) {
        warn(QStringLiteral("HighlightController not ready yet"), e);
    }
}

// Replaces all screens with the error screen, whose retry starts a new run that is not marked as a
// resume. Callers must reset initialScreenUid_ first, or the retry is skipped as a duplicate.
void AuthenticationRepository::showConnectivityError(const QString &uid, QVariantMap arguments, bool orgHandoff,
                                                     bool conversionHandoff) {
    QPointer<AuthenticationRepository> self(this);
    // QVariantMap::insert replaces existing entries, so these two values win over any that the
    // caller passed under the same keys.
    arguments.insert(QStringLiteral("icon"), QStringLiteral("cloudOff"));
    arguments.insert(QStringLiteral("helpArticle"), QStringLiteral("connectionIssuesVpnFirewall"));
    AppNavigator::instance().replaceAll(QString::fromLatin1(AppNavigator::kConnectivityError), std::move(arguments),
                                        [self, uid, orgHandoff, conversionHandoff] {
                                            if (self)
                                                fireAndForget(self->setInitialScreen(uid, false, orgHandoff, conversionHandoff),
                                                              QStringLiteral("[Auth] First-screen choice failed"));
                                        });
}

// The choice is applied in a fixed order: open the database in the region, store the region, then
// run the start again. After each of the first two steps the signed-in user is compared, so a
// choice made for one account does not carry on into another. Nothing is caught here; a failure
// goes to whoever awaits the callback.
void AuthenticationRepository::showResidencySelection(const QString &uid) {
    QPointer<AuthenticationRepository> self(this);
    AppNavigator::instance().replaceAll(
        QString::fromLatin1(AppNavigator::kResidency), {}, {}, [self, uid](DataProtectionRegion region) -> QCoro::Task<void> {
            if (!self) co_return;
            co_await self->initializeRegionalService(uid, region, true);
            if (!self || self->signedInUid() != uid) co_return;
            co_await self->persistStandaloneDataProtectionRegion(uid, region);
            if (!self || self->signedInUid() != uid) co_return;
            // Gets past the duplicate check because runInitialScreen cleared initialScreenUid_
            // before showing this screen.
            co_await self->setInitialScreen(uid);
        });
}

// Works like showResidencySelection, but also hands the region to the sign-up that is in progress.
void AuthenticationRepository::showSignupRegionSelection(const QString &uid) {
    QPointer<AuthenticationRepository> self(this);
    AppNavigator::instance().replaceAll(
        QString::fromLatin1(AppNavigator::kSignupRegion), {}, {}, [self, uid](DataProtectionRegion region) -> QCoro::Task<void> {
            // The flow and the pending storage take the region before the account checks, so the
            // choice is kept even if this callback then stops.
            if (auto *flow = account_screen_services::onboardingFlow()) flow->setSelectedDataRegion(region);
            PendingOnboardingStorage::saveDataRegion(region);
            if (!self || self->signedInUid() != uid) co_return;
            co_await self->initializeRegionalService(uid, region, true);
            if (!self || self->signedInUid() != uid) co_return;
            co_await self->persistStandaloneDataProtectionRegion(uid, region);
            if (!self || self->signedInUid() != uid) co_return;
            co_await self->setInitialScreen(uid);
        });
}

// Creates the profile if there is none, otherwise brings its name and email in line with the
// signed-in user. It returns the document only if it already existed and the start may go on;
// every other ordinary ending gives nullopt. A deleted account is signed out and reported by
// exception.
QCoro::Task<std::optional<firebase::Map>> AuthenticationRepository::ensureUserDocumentExists(QString uid, std::optional<QString> rememberedOrgId,
                                                                                             std::function<void()> onClaimsRefreshed) {
    const std::shared_ptr<AccountDatabase> database = cloud_.database;
    // The document lives in the regional database, so that must be open for this very uid and its
    // sign-in finished.
    if (database->regionalUid() != uid || !database->isAuthComplete()) {
        warn(QStringLiteral("_ensureUserDocumentExists called before regional init for %1 — skipping").arg(uid));
        co_return std::nullopt;
    }
    firebase::FirebaseAuth *a = auth();
    const auto user = a ? a->currentUser() : std::nullopt;
    if (!user || user->uid != uid) co_return std::nullopt;
    auto *users = account_screen_services::users();
    if (!users) co_return std::nullopt;
    QPointer<AuthenticationRepository> self(this);
    // The user repository is a separate object that can be destroyed on its own, so it gets its
    // own guard.
    QPointer<UserRepository> guard(users);
    const firebase::DocumentSnapshot snapshot = co_await users->getUserDocument(uid);
    if (!self || !guard || !stillSignedIn(uid)) co_return std::nullopt;
    if (!snapshot.exists()) {
        // A missing profile can also mean a deleted account. The routing data is asked first,
        // because writing a profile straight away would bring such an account back.
        if (const std::unique_ptr<AccountRegionRouting> router = database->routing()) {
            std::optional<AccountDeletedException> deleted;
            try {
                co_await router->userRegion(uid);
            } catch (const AccountDeletedException &e) {
                // Kept for later, since the sign-out below has to be awaited and a catch handler
                // cannot do that.
                deleted = e;
            } catch (const std::exception &) {
                // An unreachable routing lookup does not prove deletion, so the profile is still
                // created.
                warn(QStringLiteral("Could not check routing before creating profile for %1").arg(uid));
            }
            if (deleted) {
                // Sign-out comes before the throw, because the caller that catches the exception
                // simply ends its run.
                if (self && signedInUid() == uid) co_await self->logOut();
                throw *deleted;
            }
        }
        if (!self || !guard || !stillSignedIn(uid)) co_return std::nullopt;
        firebase::Map data;
        data.set(QStringLiteral("name"), firebase::Value(user->displayName));
        // An empty email is stored as null, not as an empty string.
        data.set(QStringLiteral("email"), user->email.isEmpty() ? firebase::Value() : firebase::Value(user->email));
        data.set(QStringLiteral("uid"), firebase::Value(uid));
        data.set(QStringLiteral("createdAt"),
                 firebase::Value(firebase::Timestamp::fromDateTime(user->creationTime.value_or(Clock::instance().now()))));
        try {
            co_await guard->addUserDocument(uid, data);
        } catch (const std::exception &e) {
            error(QStringLiteral("Failed to add user document during ensureUserDocumentExists"), e);
            // The error is not passed on; the start continues as if there were no document.
            co_return std::nullopt;
        }
        if (!self) co_return std::nullopt;
        lastKnownEmail_ = user->email;
        PreferencesStore::instance().remove(QStringLiteral("pending_email_change_") + uid);
        co_return std::nullopt;
    }
    const firebase::Map data = snapshot.data();
    // Decided afresh from every existing profile read here, so a mark from an earlier read does
    // not linger. checkOrganisationClaims and runInitialScreen rely on it.
    if (data.value(QStringLiteral("teamConversion")).type() == firebase::ValueType::Map) convertedUid_ = uid;
    else convertedUid_.reset();
    // An organisation the last start did not know of (a conversion or a membership made
    // elsewhere): the token may not carry it yet.
    const firebase::Value orgId = data.value(QStringLiteral("orgId"));
    // An absent remembered ID differs from any string, so resumed and handed-over starts check the
    // claims whenever the profile names an organisation. With "orgA" on both sides the check is
    // skipped.
    if (orgId.isString() && !orgId.toString().isEmpty() && orgId.toString() != rememberedOrgId) {
        QCoro::Task<bool> checking = checkOrganisationClaims(uid, orgId.toString(), std::move(onClaimsRefreshed));
        const bool keepGoing = co_await std::move(checking);
        if (!self || !keepGoing || !stillSignedIn(uid)) co_return std::nullopt;
    }
    firebase::Map changes;
    const firebase::Value name = data.value(QStringLiteral("name"));
    // Only a missing or empty name is filled in; a name already in the profile is kept even if it
    // differs from the sign-in name.
    if (!name.isString() || name.toString().isEmpty()) changes.set(QStringLiteral("name"), firebase::Value(user->displayName));
    // The sign-in email is the authority, but an empty one does not overwrite what the profile
    // holds.
    const bool emailDiffers = !user->email.isEmpty() && data.value(QStringLiteral("email")).toString() != user->email;
    if (emailDiffers) {
        info(QStringLiteral("Reconciling Firestore email with Auth email for %1").arg(uid));
        changes.set(QStringLiteral("email"), firebase::Value(user->email));
    }
    bool written = false;
    if (!changes.isEmpty()) {
        try {
            // Sends only the fields that differ, and the enclosing test avoids a write when
            // nothing changed.
            co_await guard->updateUserDocument(uid, changes);
            written = true;
        } catch (const std::exception &e) {
            warn(QStringLiteral("Failed to update user document during ensureUserDocumentExists"), e);
        }
        if (!self) co_return std::nullopt;
    }
    if (!user->email.isEmpty()) lastKnownEmail_ = user->email;
    // The pending-change note goes once the emails need no reconciling or the write succeeded.
    // After a failed write it stays, and the next check compares the emails again.
    if (!emailDiffers || written) PreferencesStore::instance().remove(QStringLiteral("pending_email_change_") + uid);
    // This is the document as it was read, without the corrections just written.
    co_return data;
}

// Makes sure the token carries the organisation that the profile names. The result says whether
// the start may go on, not whether the claim was found: a token still lacking it gives true. False
// means a changed account, a missing object or a disabled member.
QCoro::Task<bool> AuthenticationRepository::checkOrganisationClaims(QString uid, QString orgId, std::function<void()> onClaimsRefreshed) {
    const std::shared_ptr<CloudSyncState> cloudSync = cloud_.sync;
    QPointer<AuthenticationRepository> self(this);
    QPointer<firebase::FirebaseAuth> a(auth());
    std::exception_ptr failure;
    try {
        if (!a) co_return false;
        QCoro::Task<firebase::IdTokenResult> reading = a->getIdTokenResult(false);
        const firebase::IdTokenResult current = co_await std::move(reading);
        if (!self || !a || !stillSignedIn(uid)) co_return false;
        // The cached token is tried first. On a match no refresh is needed and onClaimsRefreshed
        // is not called, so the run is not treated as a conversion.
        if (current.claimString(QStringLiteral("orgId")) == orgId) {
            fireAndForget(observeIdentity(AccountIdentity::fromClaims(current.claims, uid)),
                          QStringLiteral("[Auth] Could not remember account classification"), FailureLogLevel::Warning);
            co_return true;
        }
        // Passing true forces a new token, the only way to see claims that were set after the
        // cached one was issued.
        QCoro::Task<firebase::IdTokenResult> refreshing = a->getIdTokenResult(true);
        const firebase::IdTokenResult refreshed = co_await std::move(refreshing);
        if (!self || !stillSignedIn(uid)) co_return false;
        // The server does not confirm the profile's organisation yet, so the start continues with
        // the claims it has and no state is reset.
        if (refreshed.claimString(QStringLiteral("orgId")) != orgId) co_return true;
        fireAndForget(observeIdentity(AccountIdentity::fromClaims(refreshed.claims, uid)),
                      QStringLiteral("[Auth] Could not remember account classification"), FailureLogLevel::Warning);
        if (convertedUid_ == uid) accountStateUid_ = uid;
        // Called before the reset, so the caller's run knows about the refresh even if the reset
        // throws.
        if (onClaimsRefreshed) onClaimsRefreshed();
        emit claimsRefreshed(uid);
        // The account now syncs as a team member: its cloud-sync state starts over.
        QCoro::Task<void> resetting = cloudSync->reset();
        co_await std::move(resetting);
        co_return true;
    } catch (...) {
        // Stored so that the handling below can await, which a catch handler does not permit.
        failure = std::current_exception();
    }
    if (!self) co_return false;
    warn(QStringLiteral("Converted account refresh failed; retaining main startup behavior"));
    bool disabled = false;
    try {
        // Rethrown only to sort it by type: a Firebase sign-in error shows its code, and any other
        // exception leaves `disabled` false.
        std::rethrow_exception(failure);
    } catch (const firebase::FirebaseAuthException &e) {
        disabled = e.code() == QLatin1String("user-disabled");
    } catch (...) {
    }
    if (!stillSignedIn(uid)) co_return false;
    if (disabled) {
        QCoro::Task<void> handling = handleDisabledOrgMember();
        co_await std::move(handling);
        // The disabled member's clean-up has taken over, so the caller must not go on with the
        // profile.
        co_return false;
    }
    // Other failures, such as a lost connection, do not hold up the start; the account goes on
    // with its present claims.
    co_return true;
}
