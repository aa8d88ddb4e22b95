// The authentication repository's sign-in: e-mail and password, the browser sign-in with its token
// exchange, and the custom-token sign-in that ends it.
#include "features/accounts/authentication_repository.h"

#include "features/accounts/account_screen_services.h"
#include "firebase/auth.h"
#include "firebase/errors.h"
#include "firebase/firebase_app.h"
#include "firebase/firestore.h"
#include "firebase/http_client.h"
#include "net/service_url.h"
#include "runtime/preferences_store.h"
#include "runtime/task_helpers.h"
#include "features/accounts/facebook_attribution_service.h"
#include "features/accounts/google_sign_in_service.h"
#include "l10n/localization_manager.h"
#include "features/accounts/app_navigator.h"
#include "features/accounts/onboarding_flow_controller.h"
#include "features/accounts/auth_diagnostics.h"
#include "core/config/deployment_config.h"
#include "runtime/logger.h"
#include "features/accounts/onboarding_analytics.h"
#include "features/accounts/secure_auth_handler.h"
#include "ui/theme/toast_service.h"
#include "runtime/json_variant.h"
#include "features/accounts/authentication_repository_log.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <stdexcept>

namespace {

using auth_log::debug;
using auth_log::info;
using auth_log::warn;
using auth_log::error;

// The exchange request alone uses this limit. The log text in exchangeIdTokenForCustomToken spells
// out "30 seconds", so a new value here needs a new text there.
constexpr auto kExchangeLimit = std::chrono::seconds(30);

// This limit and the three below are handed to the auth calls themselves; an expiry arrives as
// FirebaseAuthTimeout, which each sign-in method answers with its own toast.
constexpr auto kCustomTokenLimit = std::chrono::seconds(30);

constexpr auto kGoogleCredentialLimit = std::chrono::seconds(30);

constexpr auto kSignUpLimit = std::chrono::seconds(30);

constexpr auto kLoginLimit = std::chrono::seconds(30);

// A text thrown for the user; the router shows it without a leading "Exception: ".
struct UserFacingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace

// ------------------------------------------------------------------------------ exchange answers

std::optional<QString> AuthenticationRepository::customTokenOf(const QByteArray &body) {
    // Text that does not parse becomes an empty document, which is no object, so a broken body
    // ends as nullopt instead of an exception.
    const QJsonDocument doc = JsonVariant::parseText<QJsonDocument>(body).value_or(QJsonDocument());
    if (!doc.isObject()) return std::nullopt;
    const QJsonObject root = doc.object();
    const QJsonValue result = root.value(QStringLiteral("result"));
    // Callable functions wrap their answer in "result", while a plain HTTP endpoint may answer
    // flat; both are accepted. {"result":{"customToken":"abc"}} and {"customToken":"abc"} both
    // give "abc". Once "result" is an object the root is no longer consulted, so a token beside it
    // is ignored.
    const QJsonObject source = result.isObject() ? result.toObject() : root;
    const QJsonValue token = source.value(QStringLiteral("customToken"));
    // A missing, non-string or empty token all count as no token, so a caller that gets a value
    // may use it without testing for emptiness.
    if (!token.isString() || token.toString().isEmpty()) return std::nullopt;
    return token.toString();
}

// Turns a refused exchange into the text the user reads. Status 400 with {"error":{"message":"bad
// token"}} gives "Invalid request: bad token", status 500 with {"error":"busy"} gives "Server
// error: busy", and status 502 with an HTML page gives "Request failed with status 502".
QString AuthenticationRepository::exchangeFailureMessage(int status, const QByteArray &body) {
    const QJsonDocument doc = JsonVariant::parseText<QJsonDocument>(body).value_or(QJsonDocument());
    if (!doc.isObject()) return QStringLiteral("Request failed with status %1").arg(status);
    const QJsonValue errorValue = doc.object().value(QStringLiteral("error"));
    // Stays in place when "error" is absent or has neither of the two shapes read below, so the
    // message never ends in a bare colon because the field was missing.
    QString text = QStringLiteral("Unknown error");
    if (errorValue.isString()) text = errorValue.toString();
    else if (errorValue.isObject() && errorValue.toObject().value(QStringLiteral("message")).isString())
        text = errorValue.toObject().value(QStringLiteral("message")).toString();
    // For 401 the server's own text is dropped in favour of a fixed one; the other two branches
    // append it.
    if (status == 401) return QStringLiteral("Invalid authentication token");
    if (status == 400) return QStringLiteral("Invalid request: ") + text;
    return QStringLiteral("Server error: ") + text;
}

// ------------------------------------------------------------------------------ sign-in endpoints

SignInEndpoints SignInEndpoints::current() {
    // A development cloud set in the environment wins over the deployment's configuration and
    // serves both the pages and the exchange from one origin. The second return gives no third
    // value, so the secret keeps its default; later code adds the secret to a request just when it
    // is not empty.
    if (const auto dev = DevelopmentCloud::fromEnvironment())
        return {dev->origin, dev->origin + QStringLiteral("/exchangeTokenForCustomToken"), dev->signInSecret};
    const DeploymentConfig &config = DeploymentConfig::current();
    return {config.webAppOrigin, config.tokenExchangeUrl};
}

// ------------------------------------------------------------------------------ sign-in

QCoro::Task<bool> AuthenticationRepository::loginWithEmailAndPassword(QString email, QString password) {
    // The pointer may be null when there is no cloud app. That is tested inside the try, so it
    // takes the same path to the user as a refused sign-in.
    firebase::FirebaseAuth *a = auth();
    const QString address = email.trimmed();
    QPointer<AuthenticationRepository> self(this);
    try {
        // The code "internal-error" is not among the credential codes below, so this case goes to
        // the diagnostic reporter and not to the "check your email and password" toast.
        if (!a) throw firebase::FirebaseAuthException(QStringLiteral("internal-error"), QStringLiteral("No cloud app"));
        // The limit is the service's answer; keeping the session in the keychain may take longer.
        QCoro::Task<firebase::UserInfo> signing = a->signInWithEmailAndPassword(address, password, kLoginLimit);
        const firebase::UserInfo user = co_await std::move(signing);
        // The typed address is preferred over the account's, and is stored trimmed. The account's
        // own address fills in when the typed one was blank, and when both are empty the earlier
        // stored value stays untouched.
        const QString remembered = address.isEmpty() ? user.email : address;
        if (!remembered.isEmpty()) PreferencesStore::instance().setString(QString::fromLatin1(kLastSignedInEmailKey), remembered);
        co_return true;
    } catch (const firebase::FirebaseAuthTimeout &) {
        error(QStringLiteral("Login timeout"));
        (void)ToastService::showError(QStringLiteral("Error logging in"), {.description = QStringLiteral("Request timed out. Please try again.")});
    } catch (const firebase::FirebaseAuthException &e) {
        // FirebaseAuthException is also a std::exception, so this handler must stay above the
        // general one; below it, the code would never be looked at.
        const QString code = e.code();
        static const QStringList kCredentialCodes{QStringLiteral("wrong-password"), QStringLiteral("invalid-credential"),
                                                 QStringLiteral("user-not-found"), QStringLiteral("invalid-email")};
        if (kCredentialCodes.contains(code)) {
            // One text for all four: the toast never tells whether the address has an account.
            info(QStringLiteral("E-mail sign-in refused: ") + code);
            (void)ToastService::showError(QStringLiteral("Error logging in"),
                                          {.description = QStringLiteral("Please check your email and password.")});
        } else {
            // std::current_exception() yields the exception just while a handler is running, so
            // the description has to be made here and cannot be moved behind the try block.
            AuthDiagnosticReporter::report(AuthDiagnostics::describe(std::current_exception(), AuthStage::EmailPassword),
                                           QStringLiteral("Please check your email and password: ") + e.message());
        }
    } catch (const std::exception &e) {
        AuthDiagnosticReporter::report(AuthDiagnostics::describe(std::current_exception(), AuthStage::EmailPassword),
                                       QStringLiteral("An unexpected error occurred: ") + exceptionText(e));
    }
    co_return false;
}

// Returns whether the user may be told that a link was sent, which is not quite the same as the
// service having accepted the request: "user-not-found" also ends as true. Every other failure
// gives false and a log line with the code or the exception, never the address.
QCoro::Task<bool> AuthenticationRepository::sendPasswordResetEmail(QString email) {
    firebase::FirebaseAuth *a = auth();
    bool sent = false;
    try {
        if (!a) throw std::runtime_error("No cloud app");
        QCoro::Task<void> sending = a->sendPasswordResetEmail(email.trimmed());
        co_await std::move(sending);
        sent = true;
    } catch (const firebase::FirebaseAuthException &e) {
        // An unknown address is answered like a known one, so the screen tells nobody which exist.
        sent = e.code() == QLatin1String("user-not-found");
        if (!sent) warn(QStringLiteral("Password reset failed: ") + e.code());
    } catch (const std::exception &e) {
        warn(QStringLiteral("Password reset failed"), e);
    }
    // Success and failure meet here, after the handlers, so one place picks the toast from the
    // flag and the returned value always agrees with what the user saw.
    const AppLocalizations texts = LocalizationManager::currentOrEnglish();
    if (sent)
        ToastService::showSuccess(texts.success(), {.description = texts.passwordResetLinkSent()});
    else
        (void)ToastService::showError(texts.error(), {.description = texts.passwordResetFailed()});
    co_return sent;
}

// Creates the account, then names it, reloads it and logs the registration, each step awaited
// before the next. The strings are taken by value because a coroutine's reference parameters could
// dangle after its first suspension, and the name is needed well after that.
QCoro::Task<void> AuthenticationRepository::createUserWithEmailAndPassword(QString email, QString password, QString name) {
    QPointer<AuthenticationRepository> self(this);
    firebase::FirebaseAuth *a = auth();
    bool created = false;
    // The funnel's failure is the creation's own: a failure after the account exists sends none.
    auto creationFailed = [&created](const QString &failureClass) {
        // The flag is captured by reference, so the lambda sees its value at the time of the
        // failure. A timeout of the creation finds it false and is counted; an exception from the
        // naming finds it true and is not.
        if (!created) OnboardingAnalytics::failure(QStringLiteral("email_signup"), QStringLiteral("email"), failureClass);
    };
    try {
        if (!a) throw std::runtime_error("No cloud app");
        // The limit is the service's answer; keeping the session in the keychain may take longer
        // (a keyring prompt), and the naming below waits for it.
        QCoro::Task<firebase::UserInfo> creating = a->createUserWithEmailAndPassword(email, password, kSignUpLimit);
        const firebase::UserInfo user = co_await std::move(creating);
        // The repository may be destroyed while the coroutine is suspended. The guard has to be
        // tested before any member is used, and here it also ends the flow without a toast.
        if (!self) co_return;
        created = !user.uid.isEmpty();
        // Counted before the naming, so a failing name update cannot lose the sign-up event. The
        // call itself does nothing for an empty uid, which matches the flag set above.
        trackAuthSuccess(user, QStringLiteral("email"), true, true);
        if (created) {
            QCoro::Task<void> naming = a->updateDisplayName(name);
            co_await std::move(naming);
            // The reload follows the name update so that it fetches the account with the new name.
            // Its returned user is not needed, but a failure still lands in the handlers below.
            QCoro::Task<firebase::UserInfo> reloading = a->reload();
            co_await std::move(reloading);
            QCoro::Task<void> registration = FacebookAttributionService::logRegistration(QStringLiteral("email"));
            co_await std::move(registration);
        }
    } catch (const firebase::FirebaseAuthTimeout &) {
        creationFailed(QStringLiteral("timeout"));
        error(QStringLiteral("Sign up timeout"));
        (void)ToastService::showError(QStringLiteral("Error signing up"), {.description = QStringLiteral("Request timed out. Please try again.")});
    } catch (const firebase::FirebaseAuthException &e) {
        creationFailed(QStringLiteral("error"));
        if (e.code() == QLatin1String("email-already-in-use")) {
            (void)ToastService::showError(
                QStringLiteral("Couldn't create your account"),
                {.description = QStringLiteral("An account already exists for this email. Sign in with that account or reset the password."),
                 .persistent = true,
                 .actionLabel = LocalizationManager::currentOrEnglish().signIn(),
                 .onAction = [] {
                     // Runs when the user presses the action, perhaps long after this coroutine
                     // has ended. It captures nothing and reaches the navigator through its
                     // singleton, so it does not depend on the repository still being there.
                     AppNavigator::instance().push(QString::fromLatin1(AppNavigator::kSignIn));
                 }});
        } else {
            error(QStringLiteral("Firebase Auth Error during sign up"), e);
            (void)ToastService::showError(QStringLiteral("Error creating user"), {.description = e.code()});
        }
    } catch (const std::exception &e) {
        creationFailed(QStringLiteral("error"));
        error(QStringLiteral("Unexpected error during sign up"), e);
        (void)ToastService::showError(QStringLiteral("Error creating user"),
                                      {.description = QStringLiteral("An unexpected error occurred. Please try again.")});
    }
}

// Sends up to three funnel events. An e-mail creation from onboarding sends the sign-up,
// "email_signup" and "signup"; a returning Google user who came through onboarding sends just the
// "signup" step; a returning user outside onboarding sends nothing.
void AuthenticationRepository::trackAuthSuccess(const firebase::UserInfo &credential, const QString &method, bool onboardingSignup,
                                                bool emailCreation) {
    if (credential.uid.isEmpty()) return;
    // An e-mail creation counts as a sign-up by itself, without relying on isNewUser; the other
    // providers count when the service marks the user as new.
    if (emailCreation || credential.isNewUser) OnboardingAnalytics::signUp(method);
    if (emailCreation) OnboardingAnalytics::step(QStringLiteral("email_signup"), true);
    if (onboardingSignup) OnboardingAnalytics::step(QStringLiteral("signup"), true);
}

QCoro::Task<void> AuthenticationRepository::googleSignIn(bool onboardingSignup) {
    // Set on every start, also to false, so a flag left by an attempt that ended before its launch
    // cannot mark this one. recordDesktopLaunch consumes it.
    pendingDesktopSignup_ = onboardingSignup;
    // The browser sign-in reports its own failures; this only guards the call.
    try {
        co_await signInWithDesktopGoogle();
    } catch (const AuthDiagnosticException &e) {
        // This exception brings a finished diagnostic, so it is reported as it is; the two
        // handlers below have to build one from the current exception.
        AuthDiagnosticReporter::report(e.diagnostic(), QStringLiteral("Google Sign In failed. Please try again."));
    } catch (const firebase::FirebaseAuthException &e) {
        AuthDiagnosticReporter::report(AuthDiagnostics::describe(std::current_exception(), AuthStage::GoogleCredential),
                                       QStringLiteral("Google Sign In failed: ") + e.message());
    } catch (const std::exception &e) {
        AuthDiagnosticReporter::report(AuthDiagnostics::describe(std::current_exception(), AuthStage::GoogleCredential),
                                       QStringLiteral("Google Sign In failed: ") + exceptionText(e));
    }
}

// Signs in with an account chosen through GoogleSignInService and passes its tokens to the auth
// service directly, without the browser page and the custom token. Gives the user on success and
// nullopt otherwise; its exceptions are turned into toasts and log lines here. Funnel failures are
// sent just for attempts that came from onboarding.
QCoro::Task<std::optional<firebase::UserInfo>> AuthenticationRepository::signInWithGoogle(bool onboardingSignup) {
    QPointer<AuthenticationRepository> self(this);
    const QString google = QStringLiteral("google");
    const QString signup = QStringLiteral("signup");
    try {
        QCoro::Task<std::optional<GoogleSignInService::Account>> choosing = GoogleSignInService::instance().signIn();
        const std::optional<GoogleSignInService::Account> account = co_await std::move(choosing);
        if (!self) co_return std::nullopt;
        // No account means cancelled or failed, which cannot be told apart here. It is logged at
        // debug level and shows no toast, since a user who cancelled needs no error.
        if (!account) {
            if (onboardingSignup) OnboardingAnalytics::failure(signup, google, QStringLiteral("cancelled_or_failed"));
            debug(QStringLiteral("Google Sign In was canceled by user or failed"));
            co_return std::nullopt;
        }
        // Both tokens go into the credential, so one alone is treated as a failure. The throw
        // lands in the general handler below, which shows the toast and sends the funnel event.
        if (account->accessToken.isEmpty() || account->idToken.isEmpty())
            throw std::runtime_error("Google Sign In failed: Unable to obtain tokens");
        firebase::FirebaseAuth *a = auth();
        if (!a) throw std::runtime_error("No cloud app");
        QCoro::Task<firebase::UserInfo> signing =
            a->signInWithCredential(QStringLiteral("google.com"), account->idToken, account->accessToken, kGoogleCredentialLimit);
        const firebase::UserInfo user = co_await std::move(signing);
        // The sign-in has already succeeded at this point; when the repository is gone the caller
        // gets nullopt and no event is counted.
        if (!self) co_return std::nullopt;
        trackAuthSuccess(user, google, onboardingSignup);
        co_return user;
    } catch (const firebase::FirebaseAuthTimeout &) {
        if (onboardingSignup) OnboardingAnalytics::failure(signup, google, QStringLiteral("timeout"));
        error(QStringLiteral("Google Sign In timed out"));
        // The timeout can come up to half a minute after the user started, so the toast is tried
        // just when an overlay exists to show it.
        if (ToastOverlay::current())
            (void)ToastService::showError(QStringLiteral("Sign in took too long"),
                                          {.description = QStringLiteral("Please check your internet connection and try again.")});
    } catch (const std::exception &e) {
        (void)ToastService::showError(QStringLiteral("Error logging in"),
                                      {.description = QStringLiteral("Google Sign In failed. You might already have an account with this email.")});
        if (onboardingSignup) OnboardingAnalytics::failure(signup, google);
        error(QStringLiteral("Error during Google Sign In"), e);
    }
    co_return std::nullopt;
}

QCoro::Task<void> AuthenticationRepository::appleSignIn(bool onboardingSignup) {
    // Same hand-over as in googleSignIn: the flag waits here until the launch is recorded. No try
    // is needed around the call for standard exceptions, because signInWithDesktopProvider catches
    // them itself.
    pendingDesktopSignup_ = onboardingSignup;
    co_await signInWithDesktopApple();
}

// Plain functions and not coroutines: both return the shared flow's task, and the flag picks the
// page and the texts.
QCoro::Task<void> AuthenticationRepository::signInWithDesktopGoogle() { return signInWithDesktopProvider(false); }
QCoro::Task<void> AuthenticationRepository::signInWithDesktopApple() { return signInWithDesktopProvider(true); }

QCoro::Task<QString> AuthenticationRepository::generateOAuthState() { return SecureAuthHandler::generateState(); }

QCoro::Task<bool> AuthenticationRepository::launchExternalAuthUrl(QUrl url) {
    // Opening goes through the environment's hook, so what "open" means is decided by whoever
    // supplied env_. The result says whether the page could be opened, not whether the user signed
    // in.
    QCoro::Task<bool> opening = env_.openUrl(std::move(url));
    co_return co_await std::move(opening);
}

// Remembers which browser launch began as a sign-up, so that the returning state can be matched
// later. A sign-up with state "s1" stores "s1", and signInWithCustomToken called with "s1" then
// knows it ends a sign-up.
void AuthenticationRepository::recordDesktopLaunch(const QString &state) {
    // Reads and clears the flag in one step, so it counts for one launch.
    const bool fromSignup = std::exchange(pendingDesktopSignup_, false);
    auto &store = PreferencesStore::instance();
    const QString key = QString::fromLatin1(kDesktopSignupKey);
    // A launch that is not a sign-up removes the key, otherwise the marker of an abandoned sign-up
    // would stay behind. The conditional runs just one of the two store calls, and is true when
    // that call was refused; a refusal is logged and the launch goes on.
    if (fromSignup ? !store.setString(key, state) : !store.remove(key))
        warn(QStringLiteral("Failed to record desktop signup launch: the preference store refused the write"));
}

std::optional<QString> AuthenticationRepository::desktopSignupState() {
    return PreferencesStore::instance().getString(QString::fromLatin1(kDesktopSignupKey));
}

void AuthenticationRepository::clearDesktopSignupState() {
    if (!PreferencesStore::instance().remove(QString::fromLatin1(kDesktopSignupKey)))
        warn(QStringLiteral("Failed to clear desktop signup launch: the preference store refused the write"));
}

// Gives the first name typed during onboarding when it should become the account's display name.
// Two cases qualify: the current route is completing a personal sign-up, or the browser launch was
// a sign-up and the user is not an organisation member. Without an onboarding flow, or in any
// other case, the account's name is left alone.
std::optional<QString> AuthenticationRepository::signupOnboardingName(bool signupStarted) const {
    auto *flow = account_screen_services::onboardingFlow();
    if (!flow) return std::nullopt;
    const bool personal = flow->isCompletingPersonalSignup(AppNavigator::instance().currentRoute());
    if (!personal && !(signupStarted && !flow->orgMember())) return std::nullopt;
    return flow->firstName();
}

// Starts the browser half of the sign-in and ends once the page was handed over; it does not wait
// for the user. The second half comes later, when the ID token is exchanged and
// signInWithCustomToken receives the result with the state.
QCoro::Task<void> AuthenticationRepository::signInWithDesktopProvider(bool apple) {
    const QString name = apple ? QStringLiteral("Apple") : QStringLiteral("Google");
    const QString page = apple ? QStringLiteral("/apple-auth") : QStringLiteral("/google-auth");
    info(QStringLiteral("Starting desktop %1 Sign In flow").arg(name));
    QPointer<AuthenticationRepository> self(this);
    // Dropped before the new attempt, so the screen cannot offer the page of an earlier attempt,
    // whose state is no longer the current one.
    unopenedSignInLink_.clear();
    try {
        const QString state = co_await generateOAuthState();
        if (!self) co_return;
        // Written before the browser opens: the answer may come back as soon as the page is open,
        // and it is compared with this record.
        recordDesktopLaunch(state);
        QString address = endpoints_.webAppBaseUrl + page + QStringLiteral("?redirect=davezuv://auth&state=") + state;
        // The secret is percent-encoded because it becomes a query value: a secret "a&b" must
        // travel as "a%26b", or the query would end the value at "a" and start a new parameter.
        if (!endpoints_.devSignInSecret.isEmpty())
            address += QStringLiteral("&secret=") + QString::fromLatin1(QUrl::toPercentEncoding(endpoints_.devSignInSecret));
        const QUrl url(address);
        info(QStringLiteral("Launching dedicated %1 auth page with state verification").arg(name));
        QCoro::Task<bool> launching = launchExternalAuthUrl(url);
        const bool opened = co_await std::move(launching);
        if (!self) co_return;
        if (opened) {
            info(QStringLiteral("URL can be launched, opening browser..."));
        } else {
            // The page is kept for the sign-in screen to offer; the log names only where it is.
            unopenedSignInLink_ = url.toString(QUrl::FullyEncoded);
            error(QStringLiteral("Could not launch URL: ") + url.host() + url.path());
            (void)ToastService::showError(QStringLiteral("Authentication Error"),
                                    {.description = QStringLiteral("Could not open authentication page. Please try again.")});
        }
    } catch (const std::exception &e) {
        error(QStringLiteral("Error initiating desktop %1 Sign In").arg(name), e);
        (void)ToastService::showError(QStringLiteral("Authentication Error"),
                                {.description = QStringLiteral("Could not start %1 Sign In flow: ").arg(name) + exceptionText(e)});
    }
}

// Trades the provider's ID token for a custom token that signInWithCustomToken accepts. There are
// three outcomes: a token that is not empty, nullopt when the server answered 200 without one, or
// a UserFacingError whose text is meant for the screen. Callers have to handle both the empty
// result and the exception.
QCoro::Task<std::optional<QString>> AuthenticationRepository::exchangeIdTokenForCustomToken(QString idToken) {
    info(QStringLiteral("Calling exchangeTokenForCustomToken via HTTP"));
    const QUrl url(endpoints_.exchangeUrl);
    // Tested before the request is built, so the ID token is not sent to an address that
    // net::isAllowedServiceUrl refuses.
    if (!net::isAllowedServiceUrl(url)) {
        error(QStringLiteral("Error calling exchange token function via HTTP"));
        throw UserFacingError("The sign-in service address is not a secure address.");
    }
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    if (!app) throw UserFacingError("Network error. Please check your internet connection.");
    QJsonObject data{{QStringLiteral("idToken"), idToken}};
    // Callable functions expect their arguments under "data", so the body reads
    // {"data":{"idToken":"..."}}; customTokenOf undoes the matching "result" wrapper of the
    // answer.
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("data"), data}}).toJson(QJsonDocument::Compact);
    QNetworkRequest request = firebase::http::jsonRequest(url);
    if (!endpoints_.devSignInSecret.isEmpty()) request.setRawHeader("X-Rozi-Dev-Secret", endpoints_.devSignInSecret.toUtf8());
    QCoro::Task<firebase::http::Response> sending = firebase::http::send(app->network(), request, firebase::http::kPost, body,
                                                                         kExchangeLimit);
    const firebase::http::Response response = co_await std::move(sending);
    // Asked before the transport failure and the status, so a request that ran out of time gets
    // its own advice and not the general network text.
    if (response.timedOut) {
        error(QStringLiteral("Request timed out after 30 seconds"));
        throw UserFacingError("Request timed out. Please check your connection and try again.");
    }
    if (response.transportFailed()) {
        error(QStringLiteral("Network error occurred"));
        throw UserFacingError("Network error. Please check your internet connection.");
    }
    // Just 200 counts as success; another 2xx status such as 204 is treated as a refusal as well.
    if (response.status != 200) {
        // The body may echo the token back: only its length goes to the log.
        error(QStringLiteral("HTTP request failed with status: %1, body: <%2 bytes>").arg(response.status).arg(response.body.size()));
        throw UserFacingError(exchangeFailureMessage(response.status, response.body).toStdString());
    }
    const std::optional<QString> token = customTokenOf(response.body);
    if (!token) {
        error(QStringLiteral("Received empty custom token from function"));
        co_return std::nullopt;
    }
    info(QStringLiteral("Successfully received custom token from function"));
    co_return token;
}

// Ends the browser sign-in: signs in with the exchanged token, publishes the user, applies the
// onboarding name and clears the sign-up marker. Returns true when the account is signed in, even
// if the name could not be set. With skipNavigation neither the user is published nor the success
// toast shown, which leaves both to the caller.
QCoro::Task<bool> AuthenticationRepository::signInWithCustomToken(QString customToken, QString state, bool skipNavigation) {
    info(QStringLiteral("Signing in with custom token (skipNavigation: %1)").arg(skipNavigation ? "true" : "false"));
    QPointer<AuthenticationRepository> self(this);
    const std::optional<QString> marker = desktopSignupState();
    // Without a marker this is false. With marker "s1", state "s1" makes it true, while state "s2"
    // makes it false and has the marker removed below.
    const bool signupStarted = marker && *marker == state;
    // A marker of another launch is stale.
    if (marker && !signupStarted) clearDesktopSignupState();
    firebase::FirebaseAuth *a = auth();
    try {
        if (!a) throw std::runtime_error("No cloud app");
        // The limit is the service's answer; keeping the session in the keychain may take longer.
        QCoro::Task<firebase::UserInfo> signing = a->signInWithCustomToken(customToken, kCustomTokenLimit);
        const firebase::UserInfo user = co_await std::move(signing);
        if (!self) co_return false;
        // A sign-in without a uid is a failure although nothing was thrown. It returns before the
        // marker is cleared, so a further attempt with the same state still counts as a sign-up.
        if (user.uid.isEmpty()) {
            warn(QStringLiteral("Failed to get user from credential"));
            co_return false;
        }
        info(QStringLiteral("Successfully signed in with custom token: %1").arg(user.uid));
        // Published before the naming, so whoever follows the user does not wait for that extra
        // request.
        if (!skipNavigation) publishUser(user.uid);
        if (const std::optional<QString> name = signupOnboardingName(signupStarted); name && !name->isEmpty()) {
            // The naming has its own try: the sign-in already succeeded, and a failed name update
            // must not reach the outer handlers, which would report the whole sign-in as failed.
            try {
                QCoro::Task<void> naming = a->updateDisplayName(*name);
                co_await std::move(naming);
            } catch (const std::exception &e) {
                warn(QStringLiteral("Failed to update displayName on custom token sign-in: ") + exceptionText(e));
            }
            if (!self) co_return false;
        }
        // Cleared after success and not when it is read, so a timeout or a refused token leaves
        // the marker for a retry with the same state.
        if (signupStarted) clearDesktopSignupState();
        if (!skipNavigation) {
            // Queued, so the toast appears from the event loop after the current call has
            // returned. The repository is the context object: if it is destroyed first, Qt drops
            // the call.
            QMetaObject::invokeMethod(
                this,
                [] {
                    ToastService::showSuccess(QStringLiteral("Success"), {.description = QStringLiteral("Signed in successfully")});
                },
                Qt::QueuedConnection);
        }
        co_return true;
    } catch (const firebase::FirebaseAuthTimeout &) {
        error(QStringLiteral("Custom token sign-in timed out"));
        (void)ToastService::showError(QStringLiteral("Sign-in took too long"),
                                {.description = QStringLiteral("Please check your internet connection and try signing in again.")});
    } catch (const std::exception &e) {
        error(QStringLiteral("Error signing in with custom token"), e);
        (void)ToastService::showError(QStringLiteral("Authentication Error"),
                                {.description = QStringLiteral("Failed to sign in: ") + exceptionText(e)});
    }
    co_return false;
}
