#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <firebase/auth.h>
#include <firebase/value.h>
#include <qcoro/qcorotask.h>

#include "features/accounts/account_data_loads.h"
#include "features/accounts/account_messaging.h"
#include "features/accounts/account_neighbour_ports.h"
#include "runtime/registered_service.h"
#include "runtime/shared_task.h"
#include "features/cloud/ports.h"
#include "core/config/data_protection_region.h"
#include "core/config/startup_health_telemetry.h"

namespace firebase {
class FirebaseAuth;
class FirebaseApp;
}  // namespace firebase

// Where the browser sign-in goes: the web application's origin (its "/google-auth" and
// "/apple-auth" pages) and the token-exchange function. The deployment's values, or the loopback
// development cloud's when one is named.
struct SignInEndpoints {
    QString webAppBaseUrl;
    QString exchangeUrl;
    // The development cloud's sign-in secret, sent to its pages and its exchange; empty otherwise.
    QString devSignInSecret = {};
    static SignInEndpoints current();
};

// The one service that knows who is signed in. It follows the cloud app's authentication, chooses
// the first screen after start-up and after every change of the signed-in user (regional database,
// user document, cloud-sync preference, the ready fan-out, then the first screen), keeps deep links
// that arrive before sign-in, runs the browser sign-in with its token exchange, and signs out with
// the reset of every per-account service. Every step after a wait checks that the same uid is still
// signed in and that the identity generation did not move; a step that fails either check stops
// without touching shared state. Main thread only.
class AuthenticationRepository : public QObject, public RegisteredService {
    Q_OBJECT
    Q_PROPERTY(bool initialNavigationInFlight READ initialNavigationInFlight NOTIFY initialNavigationInFlightChanged)
    Q_PROPERTY(QString firebaseUserUid READ firebaseUserUid NOTIFY firebaseUserChanged)
public:
    // The outside world of the repository; tests replace parts of it.
    struct Environment {
        // Opens a URL in the external browser; false when it could not be opened. Left empty, the
        // desktop's browser through xdg-open.
        std::function<QCoro::Task<bool>(QUrl)> openUrl;
        // The cloud-sync preference loader and choice check (the cloud-sync controller's); left
        // empty, nothing is loaded and no choice counts as made.
        std::function<QCoro::Task<void>()> loadCloudSyncPreference;
        std::function<bool()> cloudSyncChoiceMade;
        // An organisation member's start with the team cloud-sync state remembered at the last one:
        // answers whether that state was used (then the preference is confirmed in the background);
        // otherwise it loads the preference as usual. Left empty, the usual load and false.
        std::function<QCoro::Task<bool>(AccountIdentity)> loadRememberedOrgCloudSyncPreference;
        // The desktop default speech engine follows the signed-in account (none: signed out); left
        // empty, skipped.
        std::function<QCoro::Task<void>(std::optional<QString>)> speechAccountChanged;
        // The dashboard's paused-session check before the first screen; answers whether a
        // dashboard ran it. Left empty, the step is skipped.
        std::function<QCoro::Task<bool>()> pausedSessionCheck;
        // The dashboard's start for the signed-in user after the first screen (started, not
        // awaited); left empty, skipped.
        std::function<QCoro::Task<void>()> dashboardInit;
        // The deep-link service's session opening, used for a pending session id when no session
        // opener is set, and its forgetting of the wearable link at sign-out; left empty, skipped.
        std::function<QCoro::Task<void>(QString)> sessionLinkOpener;
        std::function<void()> wearableLinkReset;
        // Sign-out, while the account is still signed in: the session history's live activities end
        // (its list empties in the reset that follows). Left empty, skipped.
        std::function<QCoro::Task<void>()> sessionHistoryLogoutCleanup;
        // The per-account reset, before the services' own: the desktop default speech engine stops
        // its work for the old account. Left empty, skipped.
        std::function<QCoro::Task<void>()> speechDefaultSignedOut;
        // The ready fan-out, in its fixed order; each entry's failure is logged and the next runs.
        // Left empty, the services of the App in their order.
        std::vector<std::pair<QString, std::function<void()>>> regionalReadyListeners;
        // The App's version and build number joined by "+", for the push token; left empty, none.
        std::function<QCoro::Task<QString>()> appVersion;
        // The account's data the other features load after the first screen; none: no keeper is
        // there (each load that needs one fails and is logged).
        std::shared_ptr<AccountDataLoads> dataLoads;
        // The push token and the support chat; none: neither is there.
        std::shared_ptr<AccountMessaging> messaging;
    };

    // What the repository needs of the cloud feature, each required: the signed-in account's
    // regional database, its cloud-sync switch and its personalization sync.
    struct Cloud {
        std::shared_ptr<AccountDatabase> database;
        std::shared_ptr<CloudSyncState> sync;
        std::shared_ptr<PersonalizationRecords> personalization;
    };

    // `sessions`: what the start and the sign-out need of the live session, the session list and the
    // meeting tools (required). `startupHealth` reports the start-up health events (a resumed start,
    // a navigator that never became ready, a resume left on the first route).
    AuthenticationRepository(Environment environment, std::unique_ptr<AccountSessionNeighbours> sessions, Cloud cloud,
                             StartupHealthTelemetry startupHealth, QObject *parent = nullptr);
    ~AuthenticationRepository() override;

    void onInit() override;
    void onReady() override;
    void onClose() override;

    // ---- organisation members
    // An organisation member's profile could not be read for a reason other than its rules: the
    // start-up shows the connectivity screen, whose retry repeats the same kind of start.
    struct OrgProfileConnectivityRequired : std::runtime_error {
        OrgProfileConnectivityRequired(bool orgHandoff, bool conversionHandoff)
            : std::runtime_error("The organisation member's profile needs a connection"), orgHandoff(orgHandoff),
              conversionHandoff(conversionHandoff) {}
        bool orgHandoff = false;
        bool conversionHandoff = false;
    };
    // "/org-login", "/org" and every route below "/org/" (query parameters ignored).
    static bool isOrgRoutePath(const QString &route);
    bool isOrgRouteActive() const;
    // Whether the account may be a member whose onboarding is missing: an organisation hand-off, the
    // start-up identity's classification, else the token's claims (not refreshed).
    QCoro::Task<bool> isOrgOnboardingCandidate(QString uid, bool orgHandoff);
    // Starts the member onboarding (a flow controller for a member, the language step) when the
    // profile lacks a language or a meeting type; true when it started. Throws
    // OrgProfileConnectivityRequired when the profile cannot be read from server or cache.
    QCoro::Task<bool> startOrgMemberOnboardingIfNeeded(QString uid, bool conversion, bool orgHandoff, bool rememberedOrgReady);
    // The profile refused the member: one forced token refresh decides; true when the member was
    // signed out (disabled).
    QCoro::Task<bool> handleOrgMemberUserDocPermissionDenied(QString uid);
    // A disabled organisation member is dropped through the silent organisation reset.
    QCoro::Task<void> handleDisabledOrgMember();
    // An e-mail change confirmed while the App was in the background reaches the profile document
    // (only while the account's "pending_email_change_<uid>" flag is set). Never fails.
    QCoro::Task<void> syncEmailIfNeeded();
    // Called when the App returns to the foreground.
    void onResumed();

    // ---- identity
    QString firebaseUserUid() const { return firebaseUid_; }
    bool hasFirebaseUser() const { return !firebaseUid_.isEmpty(); }
    bool initialNavigationInFlight() const { return navigationCount_ > 0; }
    quint64 identityGeneration() const { return identityGeneration_; }
    bool accountStateReady() const;
    // The account's cloud-sync switch, as start-up passed it.
    CloudSyncState &cloudSyncState() const { return *cloud_.sync; }
    std::optional<AccountIdentity> currentAccountIdentity() const;
    std::optional<AccountIdentity> startupAccountIdentity() const;
    static QString rememberedAccountKeyFor(const QString &uid);
    QCoro::Task<std::optional<AccountIdentity>> resolveCurrentAccountIdentity(bool waitForPersistence = false);

    // ---- first screen
    // The first-screen choice for `uid` (empty: signed out). `orgHandoff`: an organisation sign-in
    // hands a freshly signed-in member over to the normal start, so its markers do not hold it;
    // `conversionHandoff`: the conversion of a personal account into a team account hands over.
    QCoro::Task<void> setInitialScreen(QString uid, bool isResume = false, bool orgHandoff = false,
                                       bool conversionHandoff = false);
    void resumeInitialNavigation();
    int resumeCount() const { return resumeCount_; }

    // ---- regional database
    QCoro::Task<void> initializeRegionalService(QString uid, std::optional<DataProtectionRegion> region, bool isNewAccount);
    QCoro::Task<void> persistStandaloneDataProtectionRegion(QString uid, DataProtectionRegion region);
    void notifyDeferredListeners();

    // ---- links saved before sign-in
    QCoro::Task<void> setPendingSessionId(QString id);
    // A session link read while signed in: opened at once, over the current screen, when the
    // signed-in account's first screen was decided; kept otherwise and opened by that decision (a
    // screen pushed before it would be replaced by it). Like a share link it waits out the
    // onboarding and the first-run questions, and opens only for the account it was read for.
    void openSessionLinkOnceDecided(QString id);
    // Opened by the first screen's decision after sign-in; at once, over the current screen, when
    // the signed-in account's first screen was already decided (a launch link read late), but not
    // over the onboarding or the first-run questions, which it waits out. A link
    // kept while an account is signed in opens only for that account.
    void setPendingShareLink(QString linkId);
    // The onboarding, a first-run question, the cloud-sync choice or a region choice shows: links
    // wait it out rather than open over it.
    bool firstRunScreenShows() const;
    QCoro::Task<void> setPendingProtectedRoute(QString route);
    std::optional<QString> getPendingSessionId();
    std::optional<QString> getPendingShareLink();
    std::optional<QString> takePendingProtectedRoute();
    void clearPendingProtectedRoute();
    QCoro::Task<bool> consumePendingDeepLink();
    // Opens a session by its cloud id once signed in (the deep-link router's).
    void setSessionOpener(std::function<QCoro::Task<void>(QString)> opener) { sessionOpener_ = std::move(opener); }

    // ---- sign-in
    // Answers whether someone signed in; never throws. Failures are shown as a toast whose text does
    // not tell an unknown address from a wrong password; the code goes to the diagnostic log.
    QCoro::Task<bool> loginWithEmailAndPassword(QString email, QString password);
    // Sends the password-reset e-mail; true when it went out or the address has no account (the
    // answer never tells which), with the matching toast.
    QCoro::Task<bool> sendPasswordResetEmail(QString email);
    // Creates the e-mail account with `name` as its display name; failures are toasts, never thrown.
    QCoro::Task<void> createUserWithEmailAndPassword(QString email, QString password, QString name);
    // Starts the browser sign-in; a failure that escapes it is reported through the sign-in
    // diagnostics.
    QCoro::Task<void> googleSignIn(bool onboardingSignup = false);
    // The sign-in page of the last browser sign-in when the browser could not open it, for the user
    // to open by hand; empty once a browser sign-in starts again or the page opened.
    QString unopenedSignInLink() const { return unopenedSignInLink_; }
    // The native Google client's credential sign-in (this platform has no native client, so it ends
    // in the "Error logging in" toast); the signed-in user, or nullopt after its own toast.
    QCoro::Task<std::optional<firebase::UserInfo>> signInWithGoogle(bool onboardingSignup);
    QCoro::Task<void> appleSignIn(bool onboardingSignup = false);
    QCoro::Task<void> signInWithDesktopGoogle();
    QCoro::Task<void> signInWithDesktopApple();
    QCoro::Task<QString> generateOAuthState();
    QCoro::Task<bool> launchExternalAuthUrl(QUrl url);
    // Throws std::runtime_error with a text for the user; nullopt for an answer without a token.
    QCoro::Task<std::optional<QString>> exchangeIdTokenForCustomToken(QString idToken);
    QCoro::Task<bool> signInWithCustomToken(QString customToken, QString state, bool skipNavigation);
    // The token of an exchange answer of status 200: "result.customToken", else a top-level
    // "customToken"; nullopt for anything else (not JSON, no token, an empty one).
    static std::optional<QString> customTokenOf(const QByteArray &body);
    // The user's text for an exchange answer of another status.
    static QString exchangeFailureMessage(int status, const QByteArray &body);

    // ---- sign-out
    // Ends the account here and shows the welcome screen; never fails.
    QCoro::Task<void> logOut();
    // The same clean-up for a dropped organisation member, leaving the next screen to the
    // first-screen choice; a failed cloud sign-out reaches the caller after the clean-up.
    QCoro::Task<void> silentOrgReset();
    QCoro::Task<void> resetAllUserState(std::optional<QString> uid);
    // The reset fan-out's order, by registered type name.
    static const QStringList &resetOrder();

    void setEndpoints(SignInEndpoints endpoints) { endpoints_ = std::move(endpoints); }
    const SignInEndpoints &endpoints() const { return endpoints_; }

    static constexpr const char *kPendingProtectedRouteKey = "pending_protected_route";
    static constexpr const char *kPendingSessionKey = "pending_session_id";
    static constexpr const char *kDesktopSignupKey = "desktop_provider_signup_state";
    static constexpr const char *kLastSignedInEmailKey = "last_signed_in_email";

signals:
    void firebaseUserChanged();
    // The start-up's organisation check refreshed the token and it now carries the organisation.
    void claimsRefreshed(const QString &uid);
    void initialNavigationInFlightChanged();

private:
    struct RunGuard;
    firebase::FirebaseAuth *auth() const;
    QString signedInUid() const;
    bool isCurrent(const QString &uid, quint64 generation) const;
    bool stillSignedIn(const QString &uid) const;
    // `chooseScreen` false: the caller chooses the first screen itself.
    void publishUser(const QString &uid, bool chooseScreen = true);
    // Opens the kept share link over the current screen once the signed-in account's first screen
    // was decided and no first-run question shows (then at the next change of route); nothing before.
    void openLateShareLink();
    // The same for a kept session link.
    void openLateSessionLink();
    // The signed-in account's first screen was decided and no first-run question shows. A link
    // held for that account's first-run screens becomes its own (`owner`).
    bool lateLinkMayOpen(QString &owner);
    // Takes a kept link; none when it was read for another account than the signed-in one.
    std::optional<QString> takeKeptLink(std::optional<QString> &kept, QString &owner, const QString &kind);
    void followAuth();
    QCoro::Task<void> bootstrapRegionIfAuthenticated();
    // One run's flags and what it learns on the way.
    struct InitialScreenRun {
        QString uid;
        quint64 generation = 0;
        bool isResume = false;
        bool orgHandoff = false;
        bool conversionHandoff = false;
        bool completingSignup = false;
        bool claimsRefreshed = false;
        bool conversion = false;
        bool rememberedOrgReady = false;
    };
    QCoro::Task<void> runInitialScreen(InitialScreenRun run);
    // The cloud-sync preference of a signed-in start, with the fast path of a remembered
    // organisation member: whether the remembered organisation state is ready, or none when the run
    // has to end (it lost its user, or a conversion's organisation access could not be checked).
    QCoro::Task<std::optional<bool>> loadCloudSyncForRun(InitialScreenRun run, bool readRemembered,
                                                         std::optional<QString> rememberedOrgId,
                                                         std::optional<firebase::Map> document);
    // The loads after the choice, each group guarded: a failure only logs its warning.
    void startLoadsAfterChoice(const QString &uid, quint64 generation);
    // The loads of the account's stores but the topics.
    void startStoreLoads(const QString &uid, quint64 generation);
    // A provisional identity is confirmed (or the account reclassified) from a fresh token.
    QCoro::Task<void> verifyRememberedAccount(AccountIdentity identity, quint64 generation);
    // An organisation sign-in owns the screen (its markers, or its routes showing): the run ends
    // without navigating. Answers whether it does.
    QCoro::Task<bool> orgSignInOwnsTheStart(QString uid, bool orgHandoff);
    // The profile's data as read at the start (none when it was created, could not be, or the run lost its
    // user). `rememberedOrgId`: the organisation remembered at the last start, absent for a resumed
    // or handed-over one. `onClaimsRefreshed` runs when a refreshed token confirmed the profile's
    // organisation.
    QCoro::Task<std::optional<firebase::Map>> ensureUserDocumentExists(QString uid, std::optional<QString> rememberedOrgId,
                                                                                    std::function<void()> onClaimsRefreshed);
    // The profile names an organisation the remembered classification lacks: read the token's
    // claims (refreshed once when they lack it too). False when the run lost its user.
    QCoro::Task<bool> checkOrganisationClaims(QString uid, QString orgId, std::function<void()> onClaimsRefreshed);
    // Failures other than the organisation profile's connectivity are shown here.
    QCoro::Task<void> navigateBasedOnUserState(QString uid, bool conversion, bool orgHandoff, bool rememberedOrgReady);
    QCoro::Task<void> chooseFirstScreen(QString uid, bool conversion, bool orgHandoff, bool rememberedOrgReady);
    // Whether the returning user's use-case questions were answered; with `tolerateOffline` a slow
    // server gives way to the cache. Unreadable, the profile answers.
    QCoro::Task<bool> hasCompletedUseCase(QString uid, bool tolerateOffline, firebase::Map profile);
    void recordStartupHealth(StartupHealthEvent event, const QString &uid, QVariantMap data = {});
    // Registers the device's push token for the account and mirrors the meeting-detection switch.
    QCoro::Task<void> registerPushToken(QString uid);
    // A resumed start that leaves the window on its first route for 20 s is reported.
    void watchForStrandedResume(const QString &uid);
    QCoro::Task<void> observeIdentity(AccountIdentity identity);
    QCoro::Task<void> signInWithDesktopProvider(bool apple);
    void recordDesktopLaunch(const QString &state);
    std::optional<QString> desktopSignupState();
    void clearDesktopSignupState();
    // The name typed in onboarding when it should become the new account's display name.
    std::optional<QString> signupOnboardingName(bool signupStarted = false) const;
    // The onboarding funnel's record of a successful sign-in.
    static void trackAuthSuccess(const firebase::UserInfo &credential, const QString &method, bool onboardingSignup,
                                 bool emailCreation = false);
    // The connectivity error screen (its texts in `arguments` beside the defaults); its retry runs the
    // start again with the same hand-off flags.
    void showConnectivityError(const QString &uid, QVariantMap arguments = {}, bool orgHandoff = false,
                               bool conversionHandoff = false);
    void showResidencySelection(const QString &uid);
    // A personal sign-up without a region: the choice is the onboarding's answer, then the start again.
    void showSignupRegionSelection(const QString &uid);
    void endNavigationRun();
    // logOut and silentOrgReset; answers the cloud sign-out's failure of a silent reset.
    struct EndedAccount {
        std::exception_ptr signOutFailure;
    };
    QCoro::Task<EndedAccount> endAccount(bool silent);

    // The ready fan-out of an App whose environment names none, in the App's order.
    std::vector<std::pair<QString, std::function<void()>>> defaultRegionalReadyListeners();

    Environment env_;
    std::unique_ptr<AccountSessionNeighbours> sessions_;
    Cloud cloud_;
    StartupHealthTelemetry startupHealth_;
    SignInEndpoints endpoints_;
    QString firebaseUid_;
    bool authFollowed_ = false;
    bool removed_ = false;
    int navigationCount_ = 0;
    quint64 identityGeneration_ = 0;
    std::optional<AccountIdentity> readyIdentity_;
    std::optional<AccountIdentity> startupIdentity_;
    std::optional<QString> accountStateUid_;
    std::optional<QString> initialScreenUid_;
    std::optional<QString> lastKnownEmail_;
    std::optional<QString> convertedUid_;
    std::optional<QString> pendingShareLinkId_;
    // The account signed in when the link was kept (empty: nobody was, any account takes it).
    QString pendingShareLinkUid_;
    // The account whose first screen was decided ("Navigation completed") and is still signed in.
    std::optional<QString> navigatedUid_;
    std::optional<QString> pendingSessionId_;
    // The account signed in when the session link was read; empty for one read signed out.
    QString pendingSessionUid_;
    std::optional<QString> pendingProtectedRoute_;
    bool pendingDesktopSignup_ = false;
    QString unopenedSignInLink_;
    std::optional<SharedTask<void>> regionBootstrap_;
    std::function<QCoro::Task<void>(QString)> sessionOpener_;
    int resumeCount_ = 0;
};
