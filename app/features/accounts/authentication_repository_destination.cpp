// Where the authentication repository's start leads: an organisation member's onboarding and
// its checks, the returning user's use-case questions, the cloud-sync choice or the dashboard.
#include "features/accounts/authentication_repository.h"

#include "features/accounts/account_screen_services.h"
#include "firebase/auth.h"
#include "firebase/errors.h"
#include "firebase/firebase_app.h"
#include "firebase/firestore.h"
#include "runtime/preferences_store.h"
#include "runtime/task_helpers.h"
#include "features/attachments/ports.h"
#include "features/accounts/app_navigator.h"
#include "runtime/logger.h"
#include "features/accounts/onboarding_flow_controller.h"
#include "ui/theme/toast_service.h"
#include "features/accounts/user_repository.h"
#include "features/accounts/authentication_repository_log.h"
#include "features/cloud/ports.h"

#include <stdexcept>

namespace {

using auth_log::info;
using auth_log::warn;
using auth_log::error;

// Bounds the server read of the user document in chooseFirstScreen. When it runs out, the read
// counts as failed and the cached copy is tried, so a slow connection delays the first screen by
// about two seconds before the fallback.
constexpr auto kUserDocumentLimit = std::chrono::seconds(2);

// Covers just the server half of readFromServerOrCache. The cache read that may follow has no
// limit of its own.
constexpr auto kOrgProfileLimit = std::chrono::seconds(15);

}  // namespace

// Compares the path alone, so a query does not matter: "/org?x=1" gives "/org" and matches. The
// prefix test includes the trailing slash, so "/org/team" matches while "/organisation" does not.
// When the URL is invalid or has no path, the text before the first "?" is compared instead.
bool AuthenticationRepository::isOrgRoutePath(const QString &route) {
    const QUrl url(route);
    QString path = url.isValid() ? url.path() : QString();
    if (path.isEmpty()) path = route.section(u'?', 0, 0);
    return path == QLatin1String("/org-login") || path == QLatin1String("/org") || path.startsWith(QLatin1String("/org/"));
}

bool AuthenticationRepository::isOrgRouteActive() const { return isOrgRoutePath(AppNavigator::instance().currentRoute()); }

QCoro::Task<void> AuthenticationRepository::handleDisabledOrgMember() {
    QCoro::Task<void> resetting = silentOrgReset();
    co_await std::move(resetting);
}

// Asks the cheapest source first: the handoff flag, then the startup identity, then the claims in
// the ID token. A token that cannot be read answers false, which sends the account on to normal
// routing instead of stopping the start.
QCoro::Task<bool> AuthenticationRepository::isOrgOnboardingCandidate(QString uid, bool orgHandoff) {
    if (orgHandoff) co_return true;
    // The startup identity may belong to a different account, so it decides only when its uid is
    // the one asked about.
    if (startupIdentity_ && startupIdentity_->accountId().uid == uid) co_return startupIdentity_->isOrg();
    QPointer<firebase::FirebaseAuth> a(auth());
    try {
        // Thrown inside the try so that a missing auth object ends like a failed token read: a
        // warning and false.
        if (!a) throw std::runtime_error("No cloud app");
        // No forced refresh here: a token already held is good enough for this question.
        // handleOrgMemberUserDocPermissionDenied forces one when the claims themselves are in
        // doubt.
        QCoro::Task<firebase::IdTokenResult> reading = a->getIdTokenResult(false);
        const firebase::IdTokenResult token = co_await std::move(reading);
        co_return AccountIdentity::fromClaims(token.claims, uid).orgId().has_value();
    } catch (const std::exception &e) {
        warn(QStringLiteral("Org member onboarding: could not read org claims for %1").arg(uid), e);
    }
    co_return false;
}

namespace {

// A member's onboarding is done once the profile has a language and a meeting type.
bool orgOnboardingDone(const firebase::Map &profile) {
    // A missing field, a value that is not a string and an empty string all count as unanswered.
    auto filled = [&profile](const char *field) {
        const firebase::Value value = profile.value(QString::fromLatin1(field));
        return value.isString() && !value.toString().isEmpty();
    };
    return filled("preferredLanguage") && filled("preferredMeetingType");
}

// The server's failure that the local cache may stand in for: a time-out, or a cloud error other
// than the rules refusing the account.
bool cacheMayAnswer(const std::exception_ptr &failure) {
    // Rethrowing is how the stored exception's type is found out. Anything that is neither a
    // time-out nor a Firebase error falls through to false, so unexpected failures reach the
    // caller instead of being hidden by cached data.
    try {
        std::rethrow_exception(failure);
    } catch (const TimeoutError &) {
        return true;
    } catch (const firebase::FirebaseException &e) {
        return e.code() != QLatin1String("permission-denied") && e.code() != QLatin1String("unauthenticated");
    } catch (...) {
    }
    return false;
}

// A document from the server (15 s), or from the cache when the server could not answer
// and the cache holds it; otherwise the server's failure.
QCoro::Task<firebase::Map> readFromServerOrCache(firebase::DocumentReference ref) {
    // Held outside the handler because co_await is not allowed inside a catch block, and the cache
    // read below has to be awaited.
    std::exception_ptr serverFailure;
    try {
        QCoro::Task<firebase::DocumentSnapshot> reading = withTimeout(ref.get(firebase::Source::Server), kOrgProfileLimit);
        const firebase::DocumentSnapshot snapshot = co_await std::move(reading);
        // A document the server says does not exist is a successful, empty answer. The cache is
        // not consulted then, so an old local copy cannot bring deleted data back.
        co_return snapshot.exists() ? snapshot.data() : firebase::Map();
    } catch (...) {
        serverFailure = std::current_exception();
    }
    if (!cacheMayAnswer(serverFailure)) std::rethrow_exception(serverFailure);
    // Stays empty when the cache read throws. That error is dropped on purpose, so the caller sees
    // why the server failed and can tell permission-denied from lost connectivity.
    std::optional<firebase::DocumentSnapshot> cached;
    try {
        QCoro::Task<firebase::DocumentSnapshot> reading = ref.get(firebase::Source::Cache);
        cached = co_await std::move(reading);
    } catch (const std::exception &) {
    }
    if (!cached || !cached->exists()) std::rethrow_exception(serverFailure);
    co_return cached->data();
}

}  // namespace

// True means the navigation has been taken over, here or by the disabled-account handling, and the
// caller must stop. False means normal routing goes on, or that this object is gone, which the
// caller checks for itself. Throws OrgProfileConnectivityRequired when the profile can be had from
// neither server nor cache and the reason is not permission-denied. The conversion flag has no
// part in the decision; it is just carried in that exception.
QCoro::Task<bool> AuthenticationRepository::startOrgMemberOnboardingIfNeeded(QString uid, bool conversion, bool orgHandoff,
                                                                               bool rememberedOrgReady) {
    const std::shared_ptr<AccountDatabase> database = cloud_.database;
    // The repository may be destroyed while a read is suspended, so self is tested after an await
    // before any member is used. The database is held by a shared_ptr copy for the same reason.
    QPointer<AuthenticationRepository> self(this);
    // A remembered, ready organisation state already answers the candidate question, so the token
    // is not read at all.
    if (!rememberedOrgReady) {
        QCoro::Task<bool> checking = isOrgOnboardingCandidate(uid, orgHandoff);
        const bool candidate = co_await std::move(checking);
        if (!self || !candidate) co_return false;
    }
    firebase::DocumentReference ref = database->database().doc(QStringLiteral("users/") + uid);
    // Shortcut for a returning member: a complete cached profile ends the check without waiting
    // for the server. An incomplete or missing one proves nothing, as the answers may have been
    // given on another device, so the server is asked below. The regional database must belong to
    // this uid for the shortcut to apply.
    if (rememberedOrgReady && database->regionalUid() == uid) {
        try {
            QCoro::Task<firebase::DocumentSnapshot> reading = ref.get(firebase::Source::Cache);
            const firebase::DocumentSnapshot cached = co_await std::move(reading);
            if (!self) co_return false;
            if (cached.exists() && orgOnboardingDone(cached.data())) co_return false;
        } catch (const std::exception &e) {
            if (!self) co_return false;
            warn(QStringLiteral("Could not read cached Team onboarding profile"), e);
        }
    }
    std::exception_ptr failure;
    firebase::Map profile;
    try {
        QCoro::Task<firebase::Map> reading = readFromServerOrCache(ref);
        profile = co_await std::move(reading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return false;
    // A permission-denied error arrives here without a cache attempt, because cacheMayAnswer
    // rejects it. It is handled apart from the rest since it can mean that the membership ended or
    // the account was disabled, not that the device is offline.
    if (failure) {
        bool permissionDenied = false;
        try {
            std::rethrow_exception(failure);
        } catch (const firebase::FirebaseException &e) {
            permissionDenied = e.code() == QLatin1String("permission-denied");
        } catch (...) {
        }
        if (permissionDenied) {
            QCoro::Task<bool> handling = handleOrgMemberUserDocPermissionDenied(uid);
            co_return co_await std::move(handling);
        }
        warn(QStringLiteral("Org member onboarding: could not read profile; connectivity required"), LogError(QString(), exceptionText(failure)));
        // Passes through navigateBasedOnUserState untouched, so its caller decides what to show
        // instead of the general error toast.
        throw OrgProfileConnectivityRequired(orgHandoff, conversion);
    }
    // The sign-in is tested again because the account may have changed during the reads;
    // onboarding must not start for someone who has left.
    if (orgOnboardingDone(profile) || !stillSignedIn(uid)) co_return false;

    // The member's onboarding, from the language step: a flow for a member with the account's name.
    firebase::FirebaseAuth *a = auth();
    const auto user = a ? a->currentUser() : std::nullopt;
    const QString name = user ? user->displayName : QString();
    // A flow that is already registered is restarted rather than replaced, so whatever points to
    // it keeps a live object.
    if (auto *flow = account_screen_services::onboardingFlow()) flow->restartForOrgMember(name);
    else account_screen_services::registerOnboardingFlow(std::make_unique<OnboardingFlowController>(true, name));
    info(QStringLiteral("Starting organisation member onboarding for %1").arg(uid));
    // After the language the member answers the use-case questions; the rest of the flow leads on
    // from there as for a returning user.
    AppNavigator::instance().replaceAll(QString::fromLatin1(AppNavigator::kLanguage), {{QStringLiteral("title"), QStringLiteral("Language")}}, [] {
        AppNavigator::instance().replaceAll(QString::fromLatin1(AppNavigator::kUseCase), {{QStringLiteral("mode"), QStringLiteral("returningUser")}});
    });
    co_return true;
}

// Finds out why a member's document is refused by forcing a token refresh. True is returned only
// for a disabled account, once the reset has finished; every other result is false, so the caller
// goes on to normal routing without onboarding.
QCoro::Task<bool> AuthenticationRepository::handleOrgMemberUserDocPermissionDenied(QString uid) {
    warn(QStringLiteral("Org member onboarding: user doc permission denied for %1; refreshing token before continuing").arg(uid));
    QPointer<AuthenticationRepository> self(this);
    QPointer<firebase::FirebaseAuth> a(auth());
    bool disabled = false;
    try {
        if (!a) throw std::runtime_error("No cloud app");
        // The forced refresh makes the server issue a new token, which shows the current claims
        // and fails with user-disabled if the account was shut off. A held token would show
        // neither.
        QCoro::Task<firebase::IdTokenResult> refreshing = a->getIdTokenResult(true);
        const firebase::IdTokenResult fresh = co_await std::move(refreshing);
        if (!self) co_return false;
        const AccountIdentity identity = AccountIdentity::fromClaims(fresh.claims, uid);
        // Both outcomes return false; they differ in the log alone, which tells a member with an
        // unreadable document from someone who is no longer a member.
        if (identity.orgId() && identity.role() == QStringLiteral("member")) {
            warn(QStringLiteral("Org member onboarding: fresh token still has member claims for %1, but user doc remains unreadable; "
                                "deferring to normal routing instead of starting onboarding.")
                     .arg(uid));
            co_return false;
        }
        info(QStringLiteral("Org member onboarding: fresh token no longer has org-member claims for %1; falling through to normal routing.")
                 .arg(uid));
        co_return false;
    } catch (const firebase::FirebaseAuthException &e) {
        // Carried out of the handler in a flag, since the sign-out below must be awaited and a
        // catch block does not allow that.
        disabled = e.code() == QLatin1String("user-disabled");
    } catch (const std::exception &) {
    }
    if (!self) co_return false;
    if (!disabled) {
        warn(QStringLiteral("Org member onboarding: token refresh failed after permission-denied; refusing onboarding for %1").arg(uid));
        co_return false;
    }
    info(QStringLiteral("Org member onboarding: %1 is disabled; signing out and routing to org login.").arg(uid));
    QCoro::Task<void> handling = handleDisabledOrgMember();
    co_await std::move(handling);
    co_return true;
}

// The two jobs run independently and nothing waits for them. A failure in one is logged as a
// warning and does not stop the other.
void AuthenticationRepository::onResumed() {
    fireAndForget(syncEmailIfNeeded(), QStringLiteral("[Auth] E-mail sync failed"), FailureLogLevel::Warning);
    fireAndForget(attachments::refreshCompanyContexts(), QStringLiteral("[Auth] Company contexts refresh failed"),
                  FailureLogLevel::Warning);
}

// Finishes an e-mail change that was left pending for this account: reloads the user, copies a
// changed address into the user document, then clears the flag. Each failure leaves the flag in
// place, so the next resume tries again.
QCoro::Task<void> AuthenticationRepository::syncEmailIfNeeded() {
    const std::shared_ptr<AccountDatabase> database = cloud_.database;
    const QString uid = signedInUid();
    // Without a signed-in account, or while the regional database is open for another uid, nothing
    // is written and the flag waits.
    if (uid.isEmpty() || database->regionalUid() != uid) co_return;
    const QString flag = QStringLiteral("pending_email_change_") + uid;
    // Tested before the reload so that an ordinary resume, with no change pending, costs no
    // network call.
    if (!PreferencesStore::instance().getBool(flag).value_or(false)) co_return;
    QPointer<AuthenticationRepository> self(this);
    QPointer<firebase::FirebaseAuth> a(auth());
    if (!a) co_return;
    std::optional<firebase::UserInfo> reloaded;
    try {
        QCoro::Task<firebase::UserInfo> reloading = a->reload();
        reloaded = co_await std::move(reloading);
    } catch (const std::exception &e) {
        if (self) warn(QStringLiteral("Email sync reload failed, will retry next resume"), e);
        co_return;
    }
    // The account may have switched during the reload; going on could write one account's address
    // into another's document.
    if (!self || signedInUid() != uid) co_return;
    // An unchanged address means the change has not taken effect yet, so the flag stays for a
    // later resume. With no last known address the comparison is against an empty string, and any
    // address reloaded is written.
    if (reloaded->email.isEmpty() || reloaded->email == lastKnownEmail_.value_or(QString())) co_return;
    QPointer<UserRepository> users(account_screen_services::users());
    if (!users) co_return;
    try {
        firebase::Map fields;
        fields.set(QStringLiteral("email"), firebase::Value(reloaded->email));
        QCoro::Task<void> writing = users->updateUserDocument(uid, std::move(fields));
        co_await std::move(writing);
    } catch (const std::exception &e) {
        if (self) warn(QStringLiteral("Failed to sync email on resume, will retry next resume"), e);
        co_return;
    }
    if (!self) co_return;
    // Reached after the write succeeded. Moving either of these two updates before it would lose
    // the retry when the write fails.
    lastKnownEmail_ = reloaded->email;
    PreferencesStore::instance().remove(flag);
    info(QStringLiteral("Email synced to Firestore on app resume for %1").arg(uid));
}

// Keeps failures of the choice from escaping, with one exception: OrgProfileConnectivityRequired
// goes on to the caller. Its handler stands before the general one, which would otherwise be able
// to turn it into a toast.
QCoro::Task<void> AuthenticationRepository::navigateBasedOnUserState(QString uid, bool conversion, bool orgHandoff, bool rememberedOrgReady) {
    try {
        QCoro::Task<void> choosing = chooseFirstScreen(uid, conversion, orgHandoff, rememberedOrgReady);
        co_await std::move(choosing);
    } catch (const OrgProfileConnectivityRequired &) {
        throw;
    } catch (const std::exception &e) {
        // The screen stays as it was.
        error(QStringLiteral("Error in navigation flow."), e);
        (void)ToastService::showError(QStringLiteral("Error"), {.description = QStringLiteral("An unexpected error occurred. Please try again.")});
    }
}

// Tries the destinations in a fixed order, and the first that applies ends the method: a personal
// sign-up in progress, an organisation member's onboarding, a pending link, then the first-run
// questions or the dashboard. After the awaits it checks that the repository exists and the
// account is still signed in, so a late answer cannot navigate for the wrong account.
QCoro::Task<void> AuthenticationRepository::chooseFirstScreen(QString uid, bool conversion, bool orgHandoff, bool rememberedOrgReady) {
    const std::shared_ptr<AccountDatabase> database = cloud_.database;
    info(QStringLiteral("_navigateBasedOnUserState called for user: %1").arg(uid));
    QPointer<AuthenticationRepository> self(this);
    // Held as a QPointer because the flow may be destroyed while the regional service opens; it is
    // tested again before onAccountCreated.
    if (QPointer<OnboardingFlowController> flow = account_screen_services::onboardingFlow();
        flow && !conversion && flow->isCompletingPersonalSignup(AppNavigator::instance().currentRoute())) {
        info(QStringLiteral("User is in new onboarding flow - delegating to OnboardingFlowController"));
        try {
            QCoro::Task<void> opening = initializeRegionalService(uid, flow ? flow->selectedDataRegion() : std::nullopt, true);
            co_await std::move(opening);
        } catch (const RegionSelectionRequiredException &) {
            if (!self) co_return;
            warn(QStringLiteral("Region selection required before signup for %1").arg(uid));
            initialScreenUid_.reset();
            showSignupRegionSelection(uid);
            co_return;
        }
        if (!self || !stillSignedIn(uid)) co_return;
        // Comes after the regional service has opened and before the flow goes on, so the deferred
        // listeners are told with that service in place.
        notifyDeferredListeners();
        if (flow) {
            QCoro::Task<void> created = flow->onAccountCreated(uid);
            co_await std::move(created);
        }
        co_return;
    }
    // Runs before the pending link is taken. When onboarding starts, the link stays kept and can
    // open later, whereas taking it first would use it up.
    QCoro::Task<bool> memberOnboarding = startOrgMemberOnboardingIfNeeded(uid, conversion, orgHandoff, rememberedOrgReady);
    if (co_await std::move(memberOnboarding)) co_return;
    if (!self) co_return;
    // Takes and opens one kept link: a protected route first, then a session, then a share link.
    // True means it has already navigated, so the questions below are skipped.
    if (co_await consumePendingDeepLink()) co_return;
    if (!self || !stillSignedIn(uid)) co_return;

    bool languageSet = false;
    // Means that neither server nor cache produced the document, which is different from the
    // server saying there is none. In the first case the questions are skipped, since they may
    // have been answered; in the second the data is empty and they are asked.
    bool documentUnavailable = false;
    firebase::Map data;
    // Without a stored language nothing is cached and languageSet stays false, which leads to the
    // language screen. A stored "pt" becomes "pt-BR" before it is cached.
    auto applyLanguage = [&](const firebase::Map &fields) {
        QString language = fields.value(QStringLiteral("preferredLanguage")).toString();
        if (language.isEmpty()) return;
        if (language == QLatin1String("pt")) language = QStringLiteral("pt-BR");
        if (auto *users = account_screen_services::users()) users->cacheInterfaceLanguage(language);
        languageSet = true;
    };
    firebase::DocumentReference ref = database->database().doc(QStringLiteral("users/") + uid);
    // Lets the cache be awaited after the handler has ended. Unlike readFromServerOrCache, any
    // standard exception leads to the cache here, permission-denied included.
    bool serverFailed = false;
    try {
        QCoro::Task<firebase::DocumentSnapshot> read = withTimeout(ref.get(firebase::Source::Server), kUserDocumentLimit);
        const firebase::DocumentSnapshot snapshot = co_await std::move(read);
        if (!self || !stillSignedIn(uid)) co_return;
        if (snapshot.exists()) {
            data = snapshot.data();
            applyLanguage(data);
        }
    } catch (const std::exception &) {
        serverFailed = true;
    }
    if (serverFailed) {
        if (!self || signedInUid() != uid) co_return;
        warn(QStringLiteral("Server fetch failed, attempting cache fallback"));
        try {
            const firebase::DocumentSnapshot cached = co_await ref.get(firebase::Source::Cache);
            if (!self || !stillSignedIn(uid)) co_return;
            if (cached.exists()) {
                data = cached.data();
                applyLanguage(data);
            } else {
                // A cache miss after a failed server read does not prove that the document is
                // absent, so it counts as unavailable.
                documentUnavailable = true;
            }
        } catch (const std::exception &) {
            if (!self) co_return;
            warn(QStringLiteral("Cache fallback also failed"));
            documentUnavailable = true;
        }
    }
    if (!stillSignedIn(uid)) co_return;
    // Tests that the field is present, not what it holds, so it is looser than orgOnboardingDone,
    // which wants a non-empty string.
    const bool hasMeetingType = data.contains(QStringLiteral("preferredMeetingType"));
    const bool cloudSyncChoiceMade = env_.cloudSyncChoiceMade();
    // A member whose remembered team state was applied may be offline: the record may come from the cache.
    QCoro::Task<bool> checkingUseCase = hasCompletedUseCase(uid, rememberedOrgReady, data);
    const bool completedUseCase = co_await std::move(checkingUseCase);
    if (!self || !stillSignedIn(uid)) co_return;
    // The questions need all three conditions. A readable document with neither a completed record
    // nor a meeting type gives true; the same account with the document unavailable gives false
    // and goes on to the cloud-sync test.
    const bool showUseCase = !documentUnavailable && !completedUseCase && !hasMeetingType;
    info(QStringLiteral("Navigation check - Language: %1, Use case completed: %2, Show use case: %3, Meeting type: %4, "
                        "Cloud sync choice: %5")
             .arg(languageSet)
             .arg(completedUseCase)
             .arg(showUseCase)
             .arg(hasMeetingType)
             .arg(cloudSyncChoiceMade));
    AppNavigator &navigator = AppNavigator::instance();
    // The flags are captured by value because the language screen may run this after the coroutine
    // and its locals are gone. The navigator is the shared instance, so a reference to it stays
    // valid.
    auto choose = [&navigator, showUseCase, cloudSyncChoiceMade] {
        if (showUseCase)
            navigator.replaceAll(QString::fromLatin1(AppNavigator::kUseCase), {{QStringLiteral("mode"), QStringLiteral("returningUser")}});
        else if (cloudSyncChoiceMade)
            navigator.replaceAll(QString::fromLatin1(AppNavigator::kDashboard));
        else
            navigator.replaceAll(QString::fromLatin1(AppNavigator::kCloudSyncOptIn));
    };
    // With a language known, or no document to judge by, the choice is made at once. Otherwise the
    // language screen comes first and is given the choice as its next step.
    if (languageSet || documentUnavailable) choose();
    else navigator.replaceAll(QString::fromLatin1(AppNavigator::kLanguage), {{QStringLiteral("title"), QStringLiteral("Language")}},
                              choose);
}

// Done means completed is true and version is exactly "2.0": a completed record with version "1.0"
// gives false, as does a missing one. The profile is a fallback used only when reading the record
// throws, not when the record says no.
QCoro::Task<bool> AuthenticationRepository::hasCompletedUseCase(QString uid, bool tolerateOffline, firebase::Map profile) {
    const std::shared_ptr<AccountDatabase> database = cloud_.database;
    firebase::DocumentReference ref = database->database().doc(QStringLiteral("users/") + uid + QStringLiteral("/settings/onboarding"));
    try {
        firebase::Map fields;
        // Tolerating offline lets a cached record stand in after a server failure, at the price of
        // waiting up to kOrgProfileLimit for the server first. The other branch leaves the choice
        // of source to the library's default.
        if (tolerateOffline) {
            QCoro::Task<firebase::Map> reading = readFromServerOrCache(ref);
            fields = co_await std::move(reading);
        } else {
            QCoro::Task<firebase::DocumentSnapshot> reading = ref.get();
            const firebase::DocumentSnapshot snapshot = co_await std::move(reading);
            fields = snapshot.data();
        }
        co_return fields.value(QStringLiteral("completed")).toBool() &&
            fields.value(QStringLiteral("version")).toString() == QLatin1String("2.0");
    } catch (const std::exception &) {
    }
    // Unreadable: a member converted from a personal account who answered both questions is done.
    co_return profile.value(QStringLiteral("teamConversion")).isMap() && orgOnboardingDone(profile);
}
