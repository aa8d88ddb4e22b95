#include "features/accounts/app_links_service.h"

#include "features/import/ports.h"

#include "runtime/clock.h"
#include "runtime/event_channel.h"
#include "runtime/method_channel.h"
#include "runtime/task_helpers.h"
#include "features/accounts/account_screen_services.h"
#include "features/accounts/app_navigator.h"
#include "features/accounts/authentication_repository.h"
#include "features/accounts/onboarding_flow_controller.h"
#include "core/config/deployment_config.h"
#include "runtime/logger.h"
#include "runtime/variant_checks.h"
#include "features/accounts/secure_auth_handler.h"
#include "core/config/settings.h"
#include "ui/theme/toast_service.h"

#include <QElapsedTimer>
#include <QUrlQuery>

#include <stdexcept>

namespace {

void info(const QString &m) { logger().i("[AppLinks] " + m); }
void warn(const QString &m) { logger().w("[AppLinks] " + m); }
void error(const QString &m, const LogError &e = {}) { logger().e("[AppLinks] " + m, e); }

AuthenticationRepository *authRepository() { return account_screen_services::repository(); }

void authErrorToast(const QString &text) { (void)ToastService::showError(QStringLiteral("Authentication Error"), {.description = text}); }

const QString kVerificationFailed = QStringLiteral("Authentication verification failed. Please try again.");
const QString kCouldNotComplete = QStringLiteral("Could not complete sign-in. Please try signing in directly.");

}  // namespace

AppLinksService::AppLinksService(std::unique_ptr<ExternalSessionActions> sessions, QObject *parent)
    : QObject(parent), sessions_(std::move(sessions)) {
    if (!sessions_) throw std::invalid_argument("AppLinksService needs the session actions");
    const DeploymentConfig &config = DeploymentConfig::current();
    hosts_ = {config.webAppPrimaryHost, config.webAppSecondaryHost, config.claimHost};
}

AppLinksService::~AppLinksService() {
    if (subscription_) subscription_->cancel();
}

void AppLinksService::onInit() {
    fireAndForget(initAppLinks(), QStringLiteral("[AppLinks] Initializing app links failed"), FailureLogLevel::Warning);
}

void AppLinksService::onClose() {
    if (subscription_) subscription_->cancel();
}

QCoro::Task<void> AppLinksService::initAppLinks() {
    if (initialized_) co_return;
    initialized_ = true;
    info(QStringLiteral("Initializing app links"));
    QPointer<AppLinksService> self(this);
    // Subscribe first, so a link handed over while the launch link waits is not missed.
    subscription_ = EventChannel(QString::fromLatin1(kEventChannel)).listen({}, this);
    connect(subscription_, &EventSubscription::eventReceived, this, [this](const QVariant &event) {
        if (!ChannelValues::isText(event)) return;
        const QUrl link(event.toString());
        info(QStringLiteral("Received app link (scheme: %1)").arg(link.scheme()));
        handleStreamLink(link);
    });
    connect(subscription_, &EventSubscription::error, this,
            [](const QString &code, const QString &message, const QVariant &) {
                logger().w("[AppLinks] AppLinks stream error: " + code + " " + message);
            });
    try {
        const MethodChannel channel(QString::fromLatin1(kChannel));
        QCoro::Task<QVariant> asking = channel.invokeMethod(QStringLiteral("getInitialLink"));
        const QVariant initial = co_await std::move(asking);
        if (!self) co_return;
        if (!ChannelValues::isText(initial) || initial.toString().isEmpty()) {
            info(QStringLiteral("No initial app link found"));
        } else {
            const QUrl link(initial.toString());
            info(QStringLiteral("Initial app link (scheme: %1)").arg(link.scheme()));
            co_await waitForInitialization();
            if (!self) co_return;
            handleInitialLink(link);
        }
    } catch (const std::exception &e) {
        if (self) warn(QStringLiteral("Error getting initial app link: ") + exceptionText(e));
    }
    if (self) info(QStringLiteral("App links initialized and listening for URLs"));
}

QCoro::Task<void> AppLinksService::waitForInitialization() {
    QPointer<AppLinksService> self(this);
    const qint64 start = Clock::instance().monotonicMs();
    co_await Clock::instance().sleep(std::chrono::milliseconds(500));
    int failed = 0;
    while (self) {
        const qint64 elapsed = Clock::instance().monotonicMs() - start;
        if (elapsed >= 5000 || failed >= 10) break;
        if (authRepository()) {
            info(QStringLiteral("App initialized successfully after %1ms").arg(elapsed));
            co_return;
        }
        ++failed;
        logger().d(QStringLiteral("[AppLinks] Waiting for app initialization... (attempt %1/10)").arg(failed));
        co_await Clock::instance().sleep(std::chrono::milliseconds(250));
    }
    if (self && !authRepository())
        warn(QStringLiteral("App initialization timeout after %1ms, proceeding anyway").arg(Clock::instance().monotonicMs() - start));
}

void AppLinksService::handleInitialLink(const QUrl &link) {
    lastInitialLink_ = link;
    handleAppLink(link, LinkSource::Initial);
}

void AppLinksService::handleStreamLink(const QUrl &link) {
    if (!firstStreamLinkSeen_) {
        firstStreamLinkSeen_ = true;
        const auto initial = std::exchange(lastInitialLink_, std::nullopt);
        if (initial && initial->toString(QUrl::FullyEncoded) == link.toString(QUrl::FullyEncoded)) {
            info(QStringLiteral("Dropping the launch link delivered again by the stream"));
            return;
        }
    }
    handleAppLink(link, LinkSource::Stream);
}

void AppLinksService::handleAppLink(const QUrl &link, LinkSource source) {
    using Kind = AppLinkAction::Kind;
    const QString failure = QStringLiteral("[AppLinks] Error handling app link");
    switch (classifyAppLink(link, hosts_)) {
    case Kind::OmiAuth: fireAndForget(handleOmiAuthLink(link), failure); return;
    case Kind::Auth: fireAndForget(handleAuthLink(link), failure); return;
    case Kind::Session: fireAndForget(handleSessionLink(link, source), failure); return;
    case Kind::SharedCustom: {
        const auto id = customSchemeShareId(link);
        if (!id) {
            warn(QStringLiteral("Cannot extract share link ID from URI: ") + link.scheme());
            return;
        }
        if (id->isEmpty()) {
            warn(QStringLiteral("Custom scheme link contains empty share link ID"));
            return;
        }
        fireAndForget(handleShareId(*id, source), failure);
        return;
    }
    case Kind::QuickStart:
        if (!Settings::instance().allowExternalSessionStart()) {
            info(QStringLiteral("Ignoring quickstart link because external session start is off"));
            return;
        }
        fireAndForget(sessions_->startSession(), failure);
        return;
    case Kind::Stop:
        fireAndForget(sessions_->stopSession(), failure);
        return;
    case Kind::Calendar: logger().d("[AppLinks] Detected calendar callback; app brought to foreground"); return;
    case Kind::OAuth:
        // The waiting sign-in flow takes it by its state; nothing else reads the link.
        info(QStringLiteral("Detected meeting import OAuth callback"));
        oauth_redirect::deliverDeepLink(link);
        return;
    case Kind::UnknownDavezuv: warn(QStringLiteral("Unknown davezuv link type")); return;
    case Kind::Unhandled: warn(QStringLiteral("Unhandled link scheme or host: ") + link.scheme()); return;
    }
}

QCoro::Task<void> AppLinksService::handleSessionLink(QUrl link, LinkSource source) {
    const SessionLinkIds ids = sessionLinkIds(link);
    if (ids.shareId) {
        const QString id = normalizeLinkId(*ids.shareId);
        if (id.isEmpty()) {
            warn(QStringLiteral("Share link ID is empty after normalization"));
            co_return;
        }
        co_await handleShareId(id, source);
        co_return;
    }
    if (ids.sessionId) {
        const QString id = normalizeLinkId(*ids.sessionId);
        if (id.isEmpty()) {
            warn(QStringLiteral("Session ID is empty after normalization"));
            co_return;
        }
        AuthenticationRepository *auth = authRepository();
        if (!auth) {
            warn(QStringLiteral("AuthenticationRepository not registered, dropping session link"));
            co_return;
        }
        if (!auth->hasFirebaseUser()) {
            co_await auth->setPendingSessionId(id);
            co_return;
        }
        auth->openSessionLinkOnceDecided(id);
        co_return;
    }
    warn(QStringLiteral("No valid session or share link found in URI: ") + link.scheme());
}

QCoro::Task<void> AppLinksService::handleShareId(QString id, LinkSource source) {
    AuthenticationRepository *auth = authRepository();
    if (source == LinkSource::Initial) {
        if (auth) auth->setPendingShareLink(id);
        else warn(QStringLiteral("AuthenticationRepository not registered, cannot store pending share link"));
        co_return;
    }
    // While the App runs, a signed-in account's link takes the launch link's way: it opens at once
    // over the account's screens, but waits out its first screen's choice and its first-run
    // screens (onboarding, first-run questions, cloud-sync choice), and opens only for it. Signed
    // out on the onboarding, it is kept for after the sign-up, as a launch link is: the share
    // screen would send a signed-out user back to the welcome screen, and the answers given so
    // far with it.
    if (auth && (auth->hasFirebaseUser() || auth->firstRunScreenShows())) {
        auth->setPendingShareLink(id);
        co_return;
    }
    QPointer<AppLinksService> self(this);
    if (!AppNavigator::instance().isReady()) {
        warn(QStringLiteral("No navigator context available, deferring navigation"));
        co_await Clock::instance().sleep(std::chrono::seconds(1));
        if (!self) co_return;
        if (!AppNavigator::instance().isReady()) {
            error(QStringLiteral("Still no navigator context after delay"));
            co_return;
        }
    }
    AppNavigator::instance().push(QString::fromLatin1(AppNavigator::kShareLink), {{QStringLiteral("linkId"), id}});
}

QCoro::Task<void> AppLinksService::navigateToSession(QString sessionId) {
    info(QStringLiteral("Opening session from link: %1").arg(sessionId));
    AppNavigator::instance().push(QStringLiteral("/SessionDetailsOverlay"),
                                  {{QStringLiteral("sessionId"), sessionId}, {QStringLiteral("title"), QStringLiteral("Session")}});
    co_return;
}

QCoro::Task<void> AppLinksService::handleOmiAuthLink(QUrl link) {
    const QString full = link.toString(QUrl::FullyEncoded);
    if (full == lastHandledOmiLink_) {
        info(QStringLiteral("OMI link already handled, skipping duplicate"));
        co_return;
    }
    const auto uid = omiUidOf(link);
    if (!uid) {
        warn(QStringLiteral("OMI auth link has no uid parameter"));
        co_return;
    }
    lastHandledOmiLink_ = full;
    AuthenticationRepository *auth = authRepository();
    if (!auth) co_return;
    if (!auth->hasFirebaseUser()) {
        const QString route = QStringLiteral("/omi/auth?uid=") + QString::fromUtf8(QUrl::toPercentEncoding(*uid));
        QCoro::Task<void> saving = auth->setPendingProtectedRoute(route);
        co_await std::move(saving);
        co_return;
    }
    QPointer<AuthenticationRepository> guard(auth);
    if (auth->initialNavigationInFlight()) {
        const qint64 start = Clock::instance().monotonicMs();
        while (guard && guard->initialNavigationInFlight()) {
            if (Clock::instance().monotonicMs() - start >= 15000) {
                info(QStringLiteral("Timed out waiting for startup navigation to settle"));
                break;
            }
            co_await Clock::instance().sleep(std::chrono::milliseconds(100));
        }
    }
    if (AppNavigator::instance().currentRoute() != QLatin1String(AppNavigator::kOmiAuth))
        AppNavigator::instance().push(QString::fromLatin1(AppNavigator::kOmiAuth), {{QStringLiteral("uid"), *uid}});
}

QCoro::Task<void> AppLinksService::handleAuthLink(QUrl link) {
    if (authInProgress_) {
        warn(QStringLiteral("Auth link already being handled, ignoring duplicate callback"));
        co_return;
    }
    authInProgress_ = true;
    QPointer<AppLinksService> self(this);
    try {
        if (link.scheme() != QLatin1String("davezuv") || link.host() != QLatin1String("auth")) {
            warn(QStringLiteral("Invalid auth URL format: ") + link.scheme());
        } else {
            const AuthCallback callback = authCallbackOf(link);
            if (!callback.hasProvider) {
                warn(QStringLiteral("Missing provider parameter in auth URL"));
            } else {
                info(QStringLiteral("Auth params - provider: %1, has token: %2, has error: %3")
                         .arg(callback.provider, callback.idToken.isEmpty() ? "false" : "true",
                              callback.error.isEmpty() ? "false" : "true"));
                co_await handleAuthCallback(callback);
            }
        }
    } catch (const std::exception &e) {
        error(QStringLiteral("Error handling auth link"), e);
        authErrorToast(QStringLiteral("Sign in failed: ") + exceptionText(e));
    }
    if (self) authInProgress_ = false;
}

QCoro::Task<void> AppLinksService::handleAuthCallback(AuthCallback callback) {
    QPointer<AppLinksService> self(this);
    if (callback.state.isEmpty()) {
        error(QStringLiteral("Missing state parameter in auth callback - rejecting for CSRF protection"));
        authErrorToast(kVerificationFailed);
        co_return;
    }
    const bool verified = co_await SecureAuthHandler::verifyState(callback.state);
    if (!self) co_return;
    if (!verified) {
        error(QStringLiteral("Invalid state parameter - possible CSRF attack"));
        authErrorToast(kVerificationFailed);
        co_return;
    }
    if (!callback.error.isEmpty()) {
        // The provider's own text; it carries no token.
        error(QStringLiteral("Authentication error: ") + callback.error);
        authErrorToast(callback.error);
        co_return;
    }
    if ((callback.provider != QLatin1String("apple") && callback.provider != QLatin1String("google")) ||
        callback.idToken.isEmpty()) {
        warn(QStringLiteral("Invalid auth parameters"));
        co_return;
    }
    const auto expired = idTokenExpired(callback.idToken, Clock::instance().now().toUTC());
    if (!expired) logger().d("[AppLinks] Could not inspect ID token expiry locally; deferring to backend check");
    if (expired.value_or(false)) {
        info(QStringLiteral("Skipping auth link because ID token is already expired"));
        co_return;
    }
    AuthenticationRepository *auth = authRepository();
    if (!auth) {
        authErrorToast(kCouldNotComplete);
        co_return;
    }
    QPointer<AuthenticationRepository> guard(auth);
    const auto progress = ToastService::showProgress(QStringLiteral("Signing in…"), ToastType::Info, {.persistent = true});
    auto closeProgress = [progress] {
        if (progress) ToastService::dismiss(*progress);
    };
    try {
        const std::optional<QString> customToken = co_await auth->exchangeIdTokenForCustomToken(callback.idToken);
        if (!self || !guard) {
            closeProgress();
            co_return;
        }
        if (!customToken) {
            warn(QStringLiteral("No custom token received from function"));
            closeProgress();
            authErrorToast(kCouldNotComplete);
            co_return;
        }
        // A first-run flow at its sign-up step keeps control of the screens: the sign-up it began
        // leads on through the flow (as the start-up then decides too), without the plain
        // sign-in's toast. A flow left earlier (Back to the welcome choice, the sign-in screen, a
        // sign-out) leaves a later sign-in plain.
        const OnboardingFlowController *flow = account_screen_services::onboardingFlow();
        const bool skipNavigation = flow && flow->isCompletingPersonalSignup(AppNavigator::instance().currentRoute());
        const bool signedIn = co_await guard->signInWithCustomToken(*customToken, callback.state, skipNavigation);
        closeProgress();
        if (signedIn) {
            info(QStringLiteral("Successfully signed in with custom token"));
        } else {
            warn(QStringLiteral("Failed to sign in with custom token"));
            authErrorToast(kCouldNotComplete);
        }
    } catch (const std::exception &e) {
        error(QStringLiteral("Error exchanging token"));
        closeProgress();
        QString text = QString::fromUtf8(e.what());
        text.remove(QStringLiteral("Exception: "));
        authErrorToast(text.isEmpty() ? kCouldNotComplete : text);
    }
}
