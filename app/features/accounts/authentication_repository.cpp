#include "features/accounts/authentication_repository.h"
#include "features/accounts/account_screen_services.h"

#include "crash_reports/crash_report_client.h"

#include "firebase/auth.h"
#include "firebase/errors.h"
#include "firebase/firebase_app.h"
#include "firebase/firestore.h"
#include "firebase/http_client.h"
#include "net/service_url.h"
#include "features/cloud/cloud_sync_controller.h"
#include "runtime/account_guard.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "runtime/signal_wait.h"
#include "runtime/task_helpers.h"
#include "runtime/user_data_resettable.h"
#include "features/cloud/data_protection.h"
#include "features/attachments/ports.h"
#include "features/cloud/data_region_cache.h"
#include "features/accounts/facebook_attribution_service.h"
#include "features/cloud/firestore_service.h"
#include "features/accounts/google_sign_in_service.h"
#include "features/cloud/personalization_sync.h"
#include "features/cloud/region_routing_service.h"
#include "features/cloud/regional_firestore_service.h"
#include "core/session/session_start_progress.h"
#include "l10n/localization_manager.h"
#include "features/accounts/app_navigator.h"
#include "features/accounts/auth_diagnostics.h"
#include "core/config/deployment_config.h"
#include "runtime/logger.h"
#include "features/accounts/onboarding_analytics.h"
#include "features/accounts/onboarding_flow_controller.h"
#include "features/accounts/org_auth_flow_marker.h"
#include "features/accounts/pending_onboarding_storage.h"
#include "features/accounts/secure_auth_handler.h"
#include "core/config/settings.h"
#include "ui/theme/toast_service.h"
#include "features/accounts/user_repository.h"
#include "runtime/json_variant.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace {

constexpr auto kExchangeLimit = std::chrono::seconds(30);
constexpr auto kCustomTokenLimit = std::chrono::seconds(30);
constexpr auto kGoogleCredentialLimit = std::chrono::seconds(30);
constexpr auto kSignUpLimit = std::chrono::seconds(30);
constexpr auto kLoginLimit = std::chrono::seconds(30);
constexpr auto kRoutingCheckLimit = std::chrono::seconds(2);
constexpr auto kUserDocumentLimit = std::chrono::seconds(2);
constexpr auto kOrgProfileLimit = std::chrono::seconds(15);
constexpr auto kStrandedResumeLimit = std::chrono::seconds(20);

void debug(const QString &message) { logger().d("[Auth] " + message); }
void info(const QString &message) { logger().i("[Auth] " + message); }
void warn(const QString &message, const LogError &error = {}) { logger().w("[Auth] " + message, error); }
void error(const QString &message, const LogError &error = {}) { logger().e("[Auth] " + message, error); }

using account_screen_services::registeredByName;

// A service the caller cannot go on without: `service`, or the lookup's failure naming `type`.
template <typename T>
T &required(T *service, const char *type) {
    if (!service) throw std::runtime_error(std::string("Service not registered: ") + type);
    return *service;
}

// Starts `start`'s task in the background; a failure to start it or of the task logs `warning`.
template <typename F>
void startGuarded(const QString &warning, F start) {
    try {
        fireAndForget(start(), QStringLiteral("[Auth] ") + warning, FailureLogLevel::Warning);
    } catch (const std::exception &e) {
        warn(warning, e);
    }
}

// The loads of an App without their keepers: each that needs one fails as a lookup of it would.
class NoAccountDataLoads final : public AccountDataLoads {
public:
    QCoro::Task<void> loadSessionContexts(QString) override { return missing("SessionContextController"); }
    QCoro::Task<void> loadCustomSessionTypes(QString) override { return missing("CustomSessionTypeController"); }
    QCoro::Task<void> loadCustomPrompts(QString) override { return missing("CustomPromptController"); }
    QCoro::Task<void> loadCustomVocabulary(QString) override { return missing("CustomVocabularyController"); }
    QCoro::Task<bool> loadPlannedSessions(QString) override { co_return false; }
    void todayCalendarAccountReady(const QString &) override {}
    QCoro::Task<void> loadTopics() override { return missing("TopicController"); }
    QCoro::Task<void> reloadTopics() override { co_return; }
    void loadHighlights() override { throw std::runtime_error("Service not registered: HighlightController"); }

private:
    static QCoro::Task<void> missing(const char *type) {
        throw std::runtime_error(std::string("Service not registered: ") + type);
        co_return;
    }
};

// An App without a push token or a support chat.
class NoAccountMessaging final : public AccountMessaging {
public:
    bool hasPushTokens() override { return false; }
    QCoro::Task<bool> registerPushToken(QString, QString) override { co_return false; }
    QCoro::Task<void> setPushChannelEnabled(QString, bool) override { co_return; }
    bool hasSupportChat() override { return false; }
    QCoro::Task<void> logOutOfSupportChat() override { co_return; }
};

// A text thrown for the user; the router shows it without a leading "Exception: ".
struct UserFacingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace

// ------------------------------------------------------------------------------ exchange answers

std::optional<QString> AuthenticationRepository::customTokenOf(const QByteArray &body) {
    const QJsonDocument doc = JsonVariant::parseText<QJsonDocument>(body).value_or(QJsonDocument());
    if (!doc.isObject()) return std::nullopt;
    const QJsonObject root = doc.object();
    const QJsonValue result = root.value(QStringLiteral("result"));
    const QJsonObject source = result.isObject() ? result.toObject() : root;
    const QJsonValue token = source.value(QStringLiteral("customToken"));
    if (!token.isString() || token.toString().isEmpty()) return std::nullopt;
    return token.toString();
}

QString AuthenticationRepository::exchangeFailureMessage(int status, const QByteArray &body) {
    const QJsonDocument doc = JsonVariant::parseText<QJsonDocument>(body).value_or(QJsonDocument());
    if (!doc.isObject()) return QStringLiteral("Request failed with status %1").arg(status);
    const QJsonValue errorValue = doc.object().value(QStringLiteral("error"));
    QString text = QStringLiteral("Unknown error");
    if (errorValue.isString()) text = errorValue.toString();
    else if (errorValue.isObject() && errorValue.toObject().value(QStringLiteral("message")).isString())
        text = errorValue.toObject().value(QStringLiteral("message")).toString();
    if (status == 401) return QStringLiteral("Invalid authentication token");
    if (status == 400) return QStringLiteral("Invalid request: ") + text;
    return QStringLiteral("Server error: ") + text;
}

// ------------------------------------------------------------------------------ sign-in endpoints

SignInEndpoints SignInEndpoints::current() {
    if (const auto dev = DevelopmentCloud::fromEnvironment())
        return {dev->origin, dev->origin + QStringLiteral("/exchangeTokenForCustomToken"), dev->signInSecret};
    const DeploymentConfig &config = DeploymentConfig::current();
    return {config.webAppOrigin, config.tokenExchangeUrl};
}

// ------------------------------------------------------------------------------ repository

AuthenticationRepository::AuthenticationRepository(Environment environment, std::unique_ptr<AccountSessionNeighbours> sessions,
                                                   StartupHealthTelemetry startupHealth, QObject *parent)
    : QObject(parent), env_(std::move(environment)), sessions_(std::move(sessions)), startupHealth_(std::move(startupHealth)),
      endpoints_(SignInEndpoints::current()) {
    if (!sessions_) throw std::invalid_argument("AuthenticationRepository needs its session neighbours");
    if (!env_.openUrl) env_.openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    if (!env_.loadCloudSyncPreference) env_.loadCloudSyncPreference = []() -> QCoro::Task<void> { co_return; };
    if (!env_.cloudSyncChoiceMade) env_.cloudSyncChoiceMade = [] { return false; };
    if (env_.regionalReadyListeners.empty()) env_.regionalReadyListeners = defaultRegionalReadyListeners();
    if (!env_.dataLoads) env_.dataLoads = std::make_shared<NoAccountDataLoads>();
    if (!env_.messaging) env_.messaging = std::make_shared<NoAccountMessaging>();
    // A share or session link kept while the first-run questions show opens once they lead on (on
    // the next turn, so that it is pushed after the navigation that led on has been taken in
    // everywhere).
    connect(
        &AppNavigator::instance(), &AppNavigator::routeChanged, this,
        [this] {
            openLateShareLink();
            openLateSessionLink();
        },
        Qt::QueuedConnection);
}

std::vector<std::pair<QString, std::function<void()>>> AuthenticationRepository::defaultRegionalReadyListeners() {
    std::vector<std::pair<QString, std::function<void()>>> listeners;
    // The neighbours live as long as the repository that holds these listeners.
    AccountSessionNeighbours *sessions = sessions_.get();
    // Each only when its service is registered; what they start runs on in the background.
    listeners.emplace_back(QStringLiteral("PersonalizationSync"), [] {
        if (auto *sync = account_screen_services::personalizationSync())
            fireAndForget(sync->startIfEnabled(), QStringLiteral("[Auth] Failed to notify PersonalizationSync of regional init"),
                          FailureLogLevel::Warning);
    });
    listeners.emplace_back(QStringLiteral("AttachmentService"), [] { attachments::accountReady(); });
    listeners.emplace_back(QStringLiteral("SessionNotesEmbeddingQueue"), [] { attachments::startSessionNotesEmbedding(); });
    listeners.emplace_back(QStringLiteral("CompanyContextService"), [] {
        fireAndForget(attachments::refreshCompanyContexts(), QStringLiteral("[Auth] Failed to notify CompanyContextService of regional init"),
                          FailureLogLevel::Warning);
    });
    // Services whose hook is an invokable of the same name; a service of this build that lacks it
    // is looked up and skipped.
    auto byName = [&listeners](const char *name) {
        const QString type = QString::fromLatin1(name);
        listeners.emplace_back(type, [type] {
            if (QObject *service = registeredByName(type))
                if (service->metaObject()->indexOfMethod("onRegionalServiceReady()") >= 0)
                    QMetaObject::invokeMethod(service, "onRegionalServiceReady");
        });
    };
    byName("SessionHistoryController");
    byName("SessionController");
    // The meeting reminder that waited for the regional database (the router keeps it itself).
    // The router is a static service, not a registered object: it is always there.
    listeners.emplace_back(QStringLiteral("SessionActionRouter"), [sessions] { sessions->meetingReminderRegionalReady(); });
    listeners.emplace_back(QStringLiteral("ActiveSessionController"), [sessions] { sessions->activeSessionRegionalReady(); });
    for (const char *name : {"DashboardController", "TopicController", "SharedTopicController", "HighlightController",
                             "AccountSettingsController", "ConversationHistoryController", "PromptUsageService",
                             "CalendarConnectionService", "OmiController"})
        byName(name);
    return listeners;
}

AuthenticationRepository::~AuthenticationRepository() = default;

firebase::FirebaseAuth *AuthenticationRepository::auth() const {
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    return app ? &app->auth() : nullptr;
}

QString AuthenticationRepository::signedInUid() const {
    firebase::FirebaseAuth *a = auth();
    return a ? a->currentUid() : QString();
}

void AuthenticationRepository::onInit() {
    firebaseUid_ = signedInUid();
    // The account found at start-up is the one work begun from here on is for.
    AccountGuard::instance().bump(firebaseUid_);
}

void AuthenticationRepository::onReady() {
    followAuth();
    regionBootstrap_ = SharedTask<void>(bootstrapRegionIfAuthenticated());
    QPointer<AuthenticationRepository> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self) return;
            fireAndForget(self->setInitialScreen(self->signedInUid()), QStringLiteral("[Auth] First-screen choice failed"));
        },
        Qt::QueuedConnection);
}

void AuthenticationRepository::onClose() { removed_ = true; }

void AuthenticationRepository::followAuth() {
    if (authFollowed_) return;
    firebase::FirebaseAuth *a = auth();
    if (!a) return;
    authFollowed_ = true;
    connect(a, &firebase::FirebaseAuth::authStateChanged, this, [this] { publishUser(signedInUid()); });
    // A change between the start-up's reading and now (the session ended, or another account
    // came) was heard by nobody: it is taken in now. The first screen is chosen by the caller.
    publishUser(signedInUid(), false);
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) onResumed();
        });
}

void AuthenticationRepository::publishUser(const QString &uid, bool chooseScreen) {
    if (uid == firebaseUid_) return;
    firebaseUid_ = uid;
    // A first screen decided for another account says nothing about this one's.
    if (navigatedUid_ != uid) navigatedUid_.reset();
    // Work begun for the previous user (its tickets) is stale from here on.
    AccountGuard::instance().bump(uid);
    emit firebaseUserChanged();
    if (!authFollowed_ || !chooseScreen) return;
    fireAndForget(setInitialScreen(uid), QStringLiteral("[Auth] First-screen choice failed"));
}

bool AuthenticationRepository::stillSignedIn(const QString &uid) const {
    return !uid.isEmpty() && signedInUid() == uid && firebaseUid_ == uid;
}

bool AuthenticationRepository::isCurrent(const QString &uid, quint64 generation) const {
    return !removed_ && generation == identityGeneration_ && signedInUid() == uid;
}

bool AuthenticationRepository::accountStateReady() const {
    return !accountStateUid_ || firebaseUid_ == *accountStateUid_;
}

std::optional<AccountIdentity> AuthenticationRepository::currentAccountIdentity() const {
    if (!accountStateReady() || !readyIdentity_ || readyIdentity_->accountId().uid != firebaseUid_) return std::nullopt;
    return readyIdentity_;
}

std::optional<AccountIdentity> AuthenticationRepository::startupAccountIdentity() const {
    if (!startupIdentity_ || startupIdentity_->accountId().uid != firebaseUid_) return std::nullopt;
    return startupIdentity_;
}

QString AuthenticationRepository::rememberedAccountKeyFor(const QString &uid) {
    return QStringLiteral("remembered_account.v1.") + uid;
}

QCoro::Task<std::optional<AccountIdentity>> AuthenticationRepository::resolveCurrentAccountIdentity(bool waitForPersistence) {
    firebase::FirebaseAuth *a = auth();
    const auto user = a ? a->currentUser() : std::nullopt;
    if (!user) co_return std::nullopt;
    const quint64 generation = identityGeneration_;
    const QString uid = user->uid;
    QPointer<AuthenticationRepository> self(this);
    firebase::IdTokenResult token = co_await a->getIdTokenResult(false);
    if (!self) co_return std::nullopt;
    firebase::Map claims = token.claims;
    if (!user->email.trimmed().isEmpty() && !claims.contains(QStringLiteral("email")))
        claims.set(QStringLiteral("email"), firebase::Value(user->email.trimmed()));
    if (!isCurrent(uid, generation)) co_return std::nullopt;
    AccountIdentity identity = AccountIdentity::fromClaims(claims, uid);
    if (waitForPersistence) co_await observeIdentity(identity);
    else fireAndForget(observeIdentity(identity), QStringLiteral("[Auth] Could not remember account classification"),
                       FailureLogLevel::Warning);
    co_return identity;
}

QCoro::Task<void> AuthenticationRepository::observeIdentity(AccountIdentity identity) {
    readyIdentity_ = identity;
    const quint64 generation = identityGeneration_;
    const QString uid = identity.accountId().uid;
    auto current = [this, generation, uid, identity] {
        return isCurrent(uid, generation) && readyIdentity_ && *readyIdentity_ == identity;
    };
    try {
        const QString value = identity.orgId().value_or(QString());
        auto &store = PreferencesStore::instance();
        const QString key = rememberedAccountKeyFor(uid);
        if (current() && store.getString(key) != value) {
            store.setString(key, value);
            if (!current()) store.remove(key);
        }
    } catch (const std::exception &e) {
        warn(QStringLiteral("Could not remember account classification"), e);
    }
    co_return;
}

// ------------------------------------------------------------------------------ regional database

QCoro::Task<void> AuthenticationRepository::bootstrapRegionIfAuthenticated() {
    const QString uid = signedInUid();
    if (uid.isEmpty()) co_return;
    if (RegionalFirestoreService::initializedForUid() == uid) co_return;
    QPointer<AuthenticationRepository> self(this);
    try {
        const auto cached = DataRegionCache::getForUser(uid);
        if (!cached) {
            info(QStringLiteral("No cached region for %1 — deferring to _setInitialScreen").arg(uid));
            co_return;
        }
        firebase::FirebaseApp *app = RegionalFirestoreService::app();
        if (app) {
            bool deleted = false;
            try {
                RegionRoutingService router(*app);
                QCoro::Task<std::optional<DataProtectionRegion>> read =
                    withTimeout(router.getUserRegion(uid), kRoutingCheckLimit);
                co_await std::move(read);
            } catch (const AccountDeletedException &) {
                deleted = true;
            } catch (const std::exception &) {
                warn(QStringLiteral("Could not check routing for %1; using cached region").arg(uid));
            }
            if (deleted) {
                if (self && signedInUid() == uid) co_await self->logOut();
                co_return;
            }
        }
        if (!self) co_return;
        if (signedInUid() != uid) {
            warn(QStringLiteral("Auth changed during bootstrap — aborting"));
            co_return;
        }
        if (RegionalFirestoreService::initializedForUid() == uid) co_return;
        info(QStringLiteral("Fast-path region bootstrap for %1: %2").arg(uid, dataProtectionRegionName(*cached)));
        co_await RegionalFirestoreService::initialize(*cached, uid);
        if (!self) co_return;
        if (signedInUid() != uid) {
            warn(QStringLiteral("Auth changed during regional init — not marking auth complete"));
            co_return;
        }
        FirestoreService::markAuthComplete();
    } catch (const std::exception &e) {
        warn(QStringLiteral("Fast-path region bootstrap failed, deferring"), e);
    }
}

QCoro::Task<void> AuthenticationRepository::initializeRegionalService(QString uid, std::optional<DataProtectionRegion> region,
                                                                      bool isNewAccount) {
    firebase::FirebaseApp *app = RegionalFirestoreService::app();
    try {
        if (!app) throw std::runtime_error("No cloud app");
        RegionRoutingService router(*app);
        DataProtectionRegion effective = DataProtectionRegion::Eu;
        if (isNewAccount) {
            if (!region)
                throw RegionSelectionRequiredException(
                    QStringLiteral("New-account routing requires an explicit region selection."));
            const RoutingDocumentResolution resolution = co_await router.createAndVerifyRoutingDocument(*region, uid);
            effective = resolution.effectiveRegion;
            if (effective != *region)
                warn(QStringLiteral("Requested routing region %1 differs from effective region %2 for %3; preserving the "
                                    "immutable existing route")
                         .arg(dataProtectionRegionName(*region), dataProtectionRegionName(effective), uid));
            info(QStringLiteral("Routing document resolved for user %1: %2").arg(uid, dataProtectionRegionName(effective)));
        } else if (const auto cached = DataRegionCache::getForUser(uid)) {
            effective = *cached;
            info(QStringLiteral("Using cached region for %1: %2").arg(uid, dataProtectionRegionName(effective)));
        } else {
            effective = co_await router.resolveRegionDefensively(uid);
            info(QStringLiteral("Region resolved defensively for %1: %2").arg(uid, dataProtectionRegionName(effective)));
        }
        DataRegionCache::setForUser(uid, effective);
        co_await RegionalFirestoreService::initialize(effective, uid);
        FirestoreService::markAuthComplete();
        info(QStringLiteral("Regional Firestore initialized for %1: %2").arg(uid, dataProtectionRegionName(effective)));
    } catch (const AccountDeletedException &) {
        throw;
    } catch (const RegionSelectionRequiredException &) {
        info(QStringLiteral("Explicit region selection required for %1").arg(uid));
        throw;
    } catch (const RequiresConnectivityException &) {
        error(QStringLiteral("Region resolution failed: connectivity required for %1").arg(uid));
        throw;
    } catch (const std::exception &e) {
        error(QStringLiteral("Failed to initialize regional service"), e);
        if (isNewAccount) throw;
        throw RequiresConnectivityException(
            QStringLiteral("Unable to verify your data location. Please check your connection and try again."));
    }
}

QCoro::Task<void> AuthenticationRepository::persistStandaloneDataProtectionRegion(QString uid, DataProtectionRegion region) {
    if (signedInUid() != uid) {
        warn(QStringLiteral("Auth changed before standalone data protection sync for %1 — skipping").arg(uid));
        co_return;
    }
    auto *users = account_screen_services::users();
    if (!users) throw std::runtime_error("UserRepository is not registered");
    QPointer<UserRepository> guard(users);
    const std::optional<UserDataProtection> stored = co_await users->readDataProtectionDocument(uid);
    if (!guard) co_return;
    if (!stored) {
        UserDataProtection protection;
        protection.region = region;
        protection.setAt = firebase::Timestamp::fromDateTime(Clock::instance().now());
        protection.lastModifiedAt = protection.setAt;
        protection.source = DataProtectionSource::OnboardingSelected;
        protection.modificationCount = 0;
        co_await guard->setDataProtectionRegion(uid, protection);
        info(QStringLiteral("Data protection region synced from standalone selection: %1").arg(dataProtectionRegionName(region)));
    } else {
        co_await guard->updateDataProtectionRegion(uid, region);
        info(QStringLiteral("Data protection region updated from standalone selection: %1").arg(dataProtectionRegionName(region)));
    }
}

void AuthenticationRepository::notifyDeferredListeners() {
    for (const auto &[name, notify] : env_.regionalReadyListeners) {
        try {
            notify();
        } catch (const std::exception &e) {
            warn(QStringLiteral("Failed to notify %1 of regional init").arg(name), e);
        }
    }
    try {
        const QString uid = signedInUid();
        if (!uid.isEmpty() && env_.messaging->hasPushTokens())
            fireAndForget(registerPushToken(uid), QStringLiteral("[Auth] Failed to register FCM token or reconcile channel"),
                          FailureLogLevel::Warning);
    } catch (const std::exception &e) {
        warn(QStringLiteral("Failed to register FCM token after regional init"), e);
    }
}

QCoro::Task<void> AuthenticationRepository::registerPushToken(QString uid) {
    QPointer<AuthenticationRepository> self(this);
    const std::shared_ptr<AccountMessaging> messaging = env_.messaging;
    QString version;
    try {
        if (env_.appVersion) {
            QCoro::Task<QString> reading = env_.appVersion();
            version = co_await std::move(reading);
        }
    } catch (const std::exception &e) {
        if (self) warn(QStringLiteral("Could not read package info for FCM token"), e);
        version.clear();
    }
    if (!self || !stillSignedIn(uid)) co_return;
    QCoro::Task<bool> registering = messaging->registerPushToken(uid, version);
    if (!co_await std::move(registering)) co_return;
    QCoro::Task<void> mirroring = messaging->setPushChannelEnabled(uid, Settings::instance().autoDetectMeetingsEnabled());
    co_await std::move(mirroring);
}

// ------------------------------------------------------------------------------ first screen

void AuthenticationRepository::resumeInitialNavigation() {
    ++resumeCount_;
    const QString uid = signedInUid();
    if (uid.isEmpty()) return;
    fireAndForget(setInitialScreen(uid, true), QStringLiteral("[Auth] First-screen choice failed"));
}

void AuthenticationRepository::endNavigationRun() {
    if (navigationCount_ > 0 && --navigationCount_ == 0) emit initialNavigationInFlightChanged();
}

QCoro::Task<bool> AuthenticationRepository::orgSignInOwnsTheStart(QString uid, bool orgHandoff) {
    if (orgHandoff) co_return false;
    QPointer<AuthenticationRepository> self(this);
    bool markerCleared = false;
    if (!uid.isEmpty()) {
        bool suppressed = false;
        try {
            if (const std::optional<QString> route = OrgAuthFlowMarker::resumeRouteFor(uid)) {
                bool checkRouting = true;
                if (QUrlQuery(QUrl(*route).query()).hasQueryItem(QStringLiteral("invite"))) {
                    firebase::FirebaseAuth *a = auth();
                    if (!a) co_return true;
                    QCoro::Task<firebase::IdTokenResult> reading = a->getIdTokenResult(false);
                    const firebase::IdTokenResult token = co_await std::move(reading);
                    if (!self || signedInUid() != uid) co_return true;
                    const firebase::Value orgId = token.claims.value(QStringLiteral("orgId"));
                    const bool member = orgId.isString() && !orgId.toString().isEmpty();
                    // An invited account not yet in the organisation stays with the surface it is on.
                    checkRouting = member || !isOrgRouteActive();
                }
                bool routed = false;
                if (checkRouting) {
                    firebase::FirebaseApp *app = RegionalFirestoreService::app();
                    if (!app) throw std::runtime_error("No cloud app");
                    RegionRoutingService router(*app);
                    QCoro::Task<bool> checking = router.hasRoutingDocument(uid);
                    routed = co_await std::move(checking);
                    if (!self) co_return true;
                }
                if (routed) {
                    OrgAuthFlowMarker::clearUidFor(uid);
                    markerCleared = true;
                } else {
                    info(QStringLiteral("Persistent org-auth marker active for %1 — suppressing normal post-sign-in bootstrap").arg(uid));
                    suppressed = true;
                }
            }
        } catch (const std::exception &e) {
            if (!self) co_return true;
            warn(QStringLiteral("Could not check org-auth routing; keeping bootstrap suppressed"), e);
            suppressed = true;
        }
        if (suppressed) co_return true;
        try {
            if (!markerCleared && OrgAuthFlowMarker::isSignInStarting()) co_return true;
        } catch (const std::exception &e) {
            warn(QStringLiteral("Could not read the org sign-in-starting flag"), e);
        }
        try {
            if (PreferencesStore::instance().contains(QString::fromLatin1(OrgAuthFlowMarker::kPendingSignupKey))) {
                // The account's creation time comes with a reload of its profile.
                firebase::FirebaseAuth *a = auth();
                std::optional<QDateTime> created = a && a->currentUser() ? a->currentUser()->creationTime : std::nullopt;
                if (!created && a) {
                    QCoro::Task<firebase::UserInfo> reloading = a->reload();
                    const firebase::UserInfo reloaded = co_await std::move(reloading);
                    if (!self) co_return true;
                    if (reloaded.uid == uid) created = reloaded.creationTime;
                }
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
    if (isOrgRouteActive()) {
        info(QStringLiteral("Org route active — auth listener defers to the org surface"));
        co_return true;
    }
    co_return false;
}

QCoro::Task<void> AuthenticationRepository::setInitialScreen(QString uid, bool isResume, bool orgHandoff, bool conversionHandoff) {
    QPointer<AuthenticationRepository> guard(this);
    if (env_.speechAccountChanged) {
        // A speech-default failure must not keep the account from its first screen.
        try {
            QCoro::Task<void> following = env_.speechAccountChanged(uid.isEmpty() ? std::nullopt : std::optional<QString>(uid));
            co_await std::move(following);
        } catch (const std::exception &e) {
            if (guard) warn(QStringLiteral("Speech defaults could not follow the account change"), e);
        }
        if (!guard) co_return;
    }
    QCoro::Task<bool> checking = orgSignInOwnsTheStart(uid, orgHandoff);
    const bool orgOwned = co_await std::move(checking);
    if (!guard || orgOwned) co_return;
    // Stale event: the signed-in user is no longer the one the event was for.
    if (firebaseUid_ != uid) co_return;
    if (uid.isEmpty() && signedInUid().isEmpty()) regionBootstrap_.reset();
    if (!uid.isEmpty() && initialScreenUid_ == uid) {
        logger().d(QStringLiteral("[Auth] _setInitialScreen already processed for uid=%1, skipping").arg(uid));
        co_return;
    }
    initialScreenUid_ = uid.isEmpty() ? std::nullopt : std::optional<QString>(uid);
    const quint64 generation = ++identityGeneration_;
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
    std::exception_ptr failure;
    try {
        QCoro::Task<void> running = runInitialScreen(run);
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard) co_return;
    endNavigationRun();
    // A provisional identity is confirmed from the token in the background.
    if (startupIdentity_ && isCurrent(startupIdentity_->accountId().uid, generation))
        fireAndForget(verifyRememberedAccount(*startupIdentity_, generation), QStringLiteral("[Auth] Remembered account verification failed"),
                      FailureLogLevel::Warning);
    if (isResume && !uid.isEmpty()) watchForStrandedResume(uid);
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> AuthenticationRepository::verifyRememberedAccount(AccountIdentity identity, quint64 generation) {
    QPointer<AuthenticationRepository> self(this);
    const QString uid = identity.accountId().uid;
    auto current = [self, uid, generation] { return self && self->isCurrent(uid, generation) && self->firebaseUid_ == uid; };
    try {
        QCoro::Task<std::optional<AccountIdentity>> resolving = resolveCurrentAccountIdentity(true);
        const std::optional<AccountIdentity> fresh = co_await std::move(resolving);
        if (current() && fresh && fresh->orgId() != identity.orgId()) {
            // Reclassified since the last start: the cloud-sync state starts over for what the
            // account is now, and the lists that depend on it load again.
            accountStateUid_ = uid;
            startupIdentity_ = fresh;
            QPointer<CloudSyncController> sync = account_screen_services::cloudSync();
            if (sync) {
                QCoro::Task<void> resetting = sync->resetUserData();
                co_await std::move(resetting);
                if (!current()) co_return;
            }
            QCoro::Task<void> loading = env_.loadCloudSyncPreference();
            co_await std::move(loading);
            if (!current()) co_return;
            if (sync && !fresh->isOrg() && sync->loadedCloudSyncPreference().value_or(false))
                attachments::accountReady();
            // What depends on the account's kind loads again, all at once.
            std::vector<QCoro::Task<void>> reloads;
            if (auto *personalization = account_screen_services::personalizationSync()) reloads.push_back(personalization->startIfEnabled());
            reloads.push_back(sessions_->reloadSessionList());
            reloads.push_back(env_.dataLoads->reloadTopics());
            reloads.push_back(attachments::refreshCompanyContexts());
            for (QCoro::Task<void> &reload : reloads) co_await std::move(reload);
        }
    } catch (const std::exception &e) {
        bool disabled = false;
        if (const auto *authError = dynamic_cast<const firebase::FirebaseAuthException *>(&e))
            disabled = authError->code() == QLatin1String("user-disabled");
        if (disabled && identity.isOrg() && current()) {
            fireAndForget(handleDisabledOrgMember(), QStringLiteral("[Auth] Error during silent org reset cleanup"));
        } else {
            warn(QStringLiteral("Remembered account verification failed"), e);
        }
    }
    if (current()) startupIdentity_.reset();
}

void AuthenticationRepository::recordStartupHealth(StartupHealthEvent event, const QString &uid, QVariantMap data) {
    const std::optional<QString> who = uid.isEmpty() ? std::nullopt : std::optional<QString>(uid);
    startupHealth_.record(event, who, std::move(data));
}

void AuthenticationRepository::watchForStrandedResume(const QString &uid) {
    const qint64 started = Clock::instance().monotonicMs();
    fireAndForget(
        [](QPointer<AuthenticationRepository> self, QString uid, qint64 started) -> QCoro::Task<void> {
            QCoro::Task<void> pause = sleepWhileAlive(self.data(), kStrandedResumeLimit);
            co_await std::move(pause);
            if (!self || self->signedInUid() != uid) co_return;
            // No first screen was shown: still on the empty root or the welcome choice.
            const QString route = AppNavigator::instance().currentRoute();
            if (!route.isEmpty() && route != QLatin1String(AppNavigator::kWelcome)) co_return;
            QVariantMap data;
            data.insert(QStringLiteral("route"), route.isEmpty() ? QStringLiteral("/") : route);
            data.insert(QStringLiteral("elapsedMs"), Clock::instance().monotonicMs() - started);
            self->recordStartupHealth(StartupHealthEvent::StrandedAfterResume, uid, std::move(data));
        }(QPointer<AuthenticationRepository>(this), uid, started),
        QStringLiteral("[Auth] Stranded-resume check failed"), FailureLogLevel::Warning);
}

QCoro::Task<void> AuthenticationRepository::runInitialScreen(InitialScreenRun run) {
    const QString uid = run.uid;
    QPointer<AuthenticationRepository> self(this);
    AppNavigator &navigator = AppNavigator::instance();
    const qint64 waitStarted = Clock::instance().monotonicMs();
    const bool ready = co_await navigator.waitForNavigatorReady();
    if (!self) co_return;
    if (!ready) {
        warn(QStringLiteral("_setInitialScreen: navigator never became ready for uid=%1; skipping initial navigation.").arg(uid));
        QVariantMap waited;
        waited.insert(QStringLiteral("waitedMs"), Clock::instance().monotonicMs() - waitStarted);
        recordStartupHealth(StartupHealthEvent::NavigatorWaitTimeout, uid, std::move(waited));
        if (initialScreenUid_ == uid) initialScreenUid_.reset();
        co_return;
    }
    if (firebaseUid_ != uid) co_return;

    // Links saved before sign-in, also across a restart.
    auto &store = PreferencesStore::instance();
    if (const auto fallback = store.getString(QString::fromLatin1(kPendingSessionKey))) {
        store.remove(QString::fromLatin1(kPendingSessionKey));
        if (!pendingSessionId_ && !fallback->isEmpty()) {
            pendingSessionId_ = *fallback;
            info(QStringLiteral("Recovered pending session from fallback storage: %1").arg(*fallback));
        }
    }
    if (!pendingProtectedRoute_)
        if (const auto route = store.getString(QString::fromLatin1(kPendingProtectedRouteKey)); route && !route->isEmpty())
            pendingProtectedRoute_ = *route;

    if (uid.isEmpty()) {
        lastKnownEmail_.reset();
        const QString current = navigator.currentRoute();
        if (current != QLatin1String(AppNavigator::kWelcome) && current != QLatin1String(AppNavigator::kOnboarding)) {
            info(QStringLiteral("User is null so sending them to WelcomeChoiceScreen"));
            navigator.replaceAll(QString::fromLatin1(AppNavigator::kWelcome));
        } else {
            info(QStringLiteral("User is null and already on WelcomeChoiceScreen. Doing nothing."));
        }
        startLoadsAfterChoice(uid, run.generation);
        co_return;
    }

    info(QStringLiteral("Starting navigation flow for authenticated user"));
    try {
        CrashReportClient::instance().setUser(uid);
    } catch (const std::exception &e) {
        warn(QStringLiteral("Could not set the crash-report user"), e);
    }
    // A session start that the previous launch left unfinished is reported once per launch.
    SessionStartProgress::instance().reportAbandonedFromPreviousLaunch();
    // A personal sign-up that is being completed: its onboarding flow opens the regional database.
    const OnboardingFlowController *flow = account_screen_services::onboardingFlow();
    run.completingSignup =
        !run.orgHandoff && !run.conversionHandoff && flow && flow->isCompletingPersonalSignup(navigator.currentRoute());
    if (regionBootstrap_) {
        SharedTask<void> bootstrap = *regionBootstrap_;
        co_await bootstrap.get();
        if (!self) co_return;
    }
    if (!stillSignedIn(uid)) co_return;

    if (RegionalFirestoreService::initializedForUid() != uid && !run.completingSignup) {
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
            initialScreenUid_.reset();
            showResidencySelection(uid);
            co_return;
        } catch (const RequiresConnectivityException &) {
            if (!self) co_return;
            error(QStringLiteral("Region resolution requires connectivity — cannot proceed offline"));
            initialScreenUid_.reset();
            showConnectivityError(uid);
            co_return;
        } catch (const std::exception &e) {
            if (!self) co_return;
            error(QStringLiteral("Error initializing regional service for returning user"), e);
            initialScreenUid_.reset();
            showConnectivityError(uid);
            co_return;
        }
        if (deleted) {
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
            document = co_await std::move(ensuring);
            if (!self) co_return;
            info(QStringLiteral("User document check completed"));
        } catch (const AccountDeletedException &) {
            co_return;
        } catch (const std::exception &e) {
            if (!self) co_return;
            error(QStringLiteral("Error in _ensureUserDocumentExists"), e);
        }
        if (!stillSignedIn(uid)) co_return;
        run.claimsRefreshed = *refreshed;
        run.conversion = run.conversionHandoff || (run.claimsRefreshed && convertedUid_ == uid);
        QCoro::Task<std::optional<bool>> loading = loadCloudSyncForRun(run, readRemembered, rememberedOrgId, document);
        const std::optional<bool> rememberedOrgReady = co_await std::move(loading);
        if (!self || !rememberedOrgReady) co_return;
        run.rememberedOrgReady = *rememberedOrgReady;
        if (!stillSignedIn(uid)) co_return;
        notifyDeferredListeners();
    }

    if (env_.pausedSessionCheck) {
        try {
            QCoro::Task<bool> paused = env_.pausedSessionCheck();
            if (co_await std::move(paused)) info(QStringLiteral("Paused session check completed"));
        } catch (const std::exception &e) {
            error(QStringLiteral("Error checking paused session"), e);
        }
        if (!self) co_return;
    }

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
        navigatedUid_ = uid;
        // A launch link read while the screen was being chosen, after the kept links were looked at.
        openLateShareLink();
        openLateSessionLink();
    } catch (const OrgProfileConnectivityRequired &e) {
        if (!self) co_return;
        if (initialScreenUid_ == uid) initialScreenUid_.reset();
        // The retry repeats the same kind of start.
        showConnectivityError(uid, {}, e.orgHandoff, e.conversionHandoff);
        co_return;
    } catch (const std::exception &e) {
        error(QStringLiteral("Error in _navigateBasedOnUserState"), e);
    }
    if (!self || !isCurrent(uid, run.generation) || !stillSignedIn(uid)) co_return;
    startLoadsAfterChoice(uid, run.generation);
}

QCoro::Task<std::optional<bool>> AuthenticationRepository::loadCloudSyncForRun(InitialScreenRun run, bool readRemembered,
                                                                                std::optional<QString> rememberedOrgId,
                                                                                std::optional<firebase::Map> document) {
    const QString uid = run.uid;
    QPointer<AuthenticationRepository> self(this);
    try {
        // A remembered classification serves until the token has been read again.
        if (!run.orgHandoff && !run.conversion && !run.claimsRefreshed && (!readyIdentity_ || readyIdentity_->accountId().uid != uid)) {
            if (const auto remembered = PreferencesStore::instance().getString(rememberedAccountKeyFor(uid))) {
                firebase::Map claims;
                claims.set(QStringLiteral("orgId"), firebase::Value(*remembered));
                startupIdentity_ = AccountIdentity::fromClaims(claims, uid);
                readyIdentity_ = startupIdentity_;
            }
        }
        std::optional<AccountIdentity> identity = currentAccountIdentity();
        if (!identity) identity = startupAccountIdentity();
        const firebase::Value documentOrg = document ? document->value(QStringLiteral("orgId")) : firebase::Value();
        const bool documentOrgUnset = !document || documentOrg.isNull() || (documentOrg.isString() && documentOrg.toString().isEmpty());
        bool rememberedOrgReady = false;
        const bool fastPath = readRemembered && !run.claimsRefreshed && !run.conversion && document && identity && identity->isOrg() &&
                              (!rememberedOrgId || *rememberedOrgId == identity->orgId()) &&
                              (documentOrgUnset || (documentOrg.isString() && documentOrg.toString() == identity->orgId()));
        if (fastPath) {
            // The member's organisation is already known from the last start: its remembered team
            // state serves now and is confirmed in the background.
            const bool settled = startupAccountIdentity() && documentOrg.isString() && !documentOrg.toString().isEmpty() &&
                                 rememberedOrgId && documentOrg.toString() == *rememberedOrgId;
            if (settled) accountStateUid_ = uid;
            bool used = false;
            if (env_.loadRememberedOrgCloudSyncPreference) {
                QCoro::Task<bool> applying = env_.loadRememberedOrgCloudSyncPreference(*identity);
                used = co_await std::move(applying);
            } else {
                QCoro::Task<void> loading = env_.loadCloudSyncPreference();
                co_await std::move(loading);
            }
            if (!self) co_return std::nullopt;
            if (used && stillSignedIn(uid)) accountStateUid_ = uid;
            rememberedOrgReady = settled || used;
        } else {
            QCoro::Task<void> loading = env_.loadCloudSyncPreference();
            co_await std::move(loading);
            if (!self) co_return std::nullopt;
        }
        if (!stillSignedIn(uid)) co_return std::nullopt;
        if (run.conversion) accountStateUid_ = uid;
        if (!stillSignedIn(uid)) co_return std::nullopt;
        info(QStringLiteral("Cloud sync preferences loaded"));
        co_return rememberedOrgReady;
    } catch (const std::exception &e) {
        if (!self) co_return std::nullopt;
        error(QStringLiteral("Error loading cloud sync preferences"), e);
    }
    if (!run.conversion) co_return false;
    // A converted account must not go on without knowing its organisation's access.
    if (stillSignedIn(uid)) {
        if (initialScreenUid_ == uid) initialScreenUid_.reset();
        showConnectivityError(uid, {{QStringLiteral("messageKey"), QStringLiteral("orgAccessCheckFailed")}}, true, true);
    }
    co_return std::nullopt;
}

// Loads that follow the first screen; each group runs on its own and a failure only logs.
void AuthenticationRepository::startLoadsAfterChoice(const QString &uid, quint64 generation) {
    QPointer<AuthenticationRepository> self(this);
    if (!uid.isEmpty()) {
        startGuarded(QStringLiteral("Error pre-loading user preferences"), [self] {
            return [](QPointer<AuthenticationRepository> self) -> QCoro::Task<void> {
                QCoro::Task<QString> reading = required(account_screen_services::users(), "UserRepository").getCurrentUserLanguage();
                co_await std::move(reading);
                if (!self || !self->env_.dashboardInit) co_return;
                startGuarded(QStringLiteral("Error refreshing dashboard controller"), [self] { return self->env_.dashboardInit(); });
            }(self);
        });
    }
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
                if (self->isCurrent(uid, generation)) {
                    QCoro::Task<bool> loadingPlanned = loads->loadPlannedSessions(uid);
                    const bool planned = co_await std::move(loadingPlanned);
                    if (!self) co_return;
                    if (planned) loads->todayCalendarAccountReady(uid);
                }
                QCoro::Task<void> loadingTypes = loads->loadCustomSessionTypes(uid);
                co_await std::move(loadingTypes);
                QCoro::Task<void> loadingPrompts = loads->loadCustomPrompts(uid);
                co_await std::move(loadingPrompts);
                QCoro::Task<void> loadingVocabulary = loads->loadCustomVocabulary(uid);
                co_await std::move(loadingVocabulary);
            }(self, loads, uid, generation);
        });
    }
    startGuarded(QStringLiteral("TopicController not ready yet"), [loads] { return loads->loadTopics(); });
    try {
        loads->loadHighlights();
    } catch (const std::exception &e) {
        warn(QStringLiteral("HighlightController not ready yet"), e);
    }
}

void AuthenticationRepository::showConnectivityError(const QString &uid, QVariantMap arguments, bool orgHandoff,
                                                     bool conversionHandoff) {
    QPointer<AuthenticationRepository> self(this);
    arguments.insert(QStringLiteral("icon"), QStringLiteral("cloudOff"));
    arguments.insert(QStringLiteral("helpArticle"), QStringLiteral("connectionIssuesVpnFirewall"));
    AppNavigator::instance().replaceAll(QString::fromLatin1(AppNavigator::kConnectivityError), std::move(arguments),
                                        [self, uid, orgHandoff, conversionHandoff] {
                                            if (self)
                                                fireAndForget(self->setInitialScreen(uid, false, orgHandoff, conversionHandoff),
                                                              QStringLiteral("[Auth] First-screen choice failed"));
                                        });
}

void AuthenticationRepository::showResidencySelection(const QString &uid) {
    QPointer<AuthenticationRepository> self(this);
    AppNavigator::instance().replaceAll(
        QString::fromLatin1(AppNavigator::kResidency), {}, {}, [self, uid](DataProtectionRegion region) -> QCoro::Task<void> {
            if (!self) co_return;
            co_await self->initializeRegionalService(uid, region, true);
            if (!self || self->signedInUid() != uid) co_return;
            co_await self->persistStandaloneDataProtectionRegion(uid, region);
            if (!self || self->signedInUid() != uid) co_return;
            co_await self->setInitialScreen(uid);
        });
}

void AuthenticationRepository::showSignupRegionSelection(const QString &uid) {
    QPointer<AuthenticationRepository> self(this);
    AppNavigator::instance().replaceAll(
        QString::fromLatin1(AppNavigator::kSignupRegion), {}, {}, [self, uid](DataProtectionRegion region) -> QCoro::Task<void> {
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

QCoro::Task<std::optional<firebase::Map>> AuthenticationRepository::ensureUserDocumentExists(QString uid, std::optional<QString> rememberedOrgId,
                                                                                             std::function<void()> onClaimsRefreshed) {
    if (RegionalFirestoreService::initializedForUid() != uid || !FirestoreService::isAuthComplete()) {
        warn(QStringLiteral("_ensureUserDocumentExists called before regional init for %1 — skipping").arg(uid));
        co_return std::nullopt;
    }
    firebase::FirebaseAuth *a = auth();
    const auto user = a ? a->currentUser() : std::nullopt;
    if (!user || user->uid != uid) co_return std::nullopt;
    auto *users = account_screen_services::users();
    if (!users) co_return std::nullopt;
    QPointer<AuthenticationRepository> self(this);
    QPointer<UserRepository> guard(users);
    const firebase::DocumentSnapshot snapshot = co_await users->getUserDocument(uid);
    if (!self || !guard || !stillSignedIn(uid)) co_return std::nullopt;
    if (!snapshot.exists()) {
        firebase::FirebaseApp *app = RegionalFirestoreService::app();
        if (app) {
            std::optional<AccountDeletedException> deleted;
            try {
                RegionRoutingService router(*app);
                co_await router.getUserRegion(uid);
            } catch (const AccountDeletedException &e) {
                deleted = e;
            } catch (const std::exception &) {
                warn(QStringLiteral("Could not check routing before creating profile for %1").arg(uid));
            }
            if (deleted) {
                if (self && signedInUid() == uid) co_await self->logOut();
                throw *deleted;
            }
        }
        if (!self || !guard || !stillSignedIn(uid)) co_return std::nullopt;
        firebase::Map data;
        data.set(QStringLiteral("name"), firebase::Value(user->displayName));
        data.set(QStringLiteral("email"), user->email.isEmpty() ? firebase::Value() : firebase::Value(user->email));
        data.set(QStringLiteral("uid"), firebase::Value(uid));
        data.set(QStringLiteral("createdAt"),
                 firebase::Value(firebase::Timestamp::fromDateTime(user->creationTime.value_or(Clock::instance().now()))));
        try {
            co_await guard->addUserDocument(uid, data);
        } catch (const std::exception &e) {
            error(QStringLiteral("Failed to add user document during ensureUserDocumentExists"), e);
            co_return std::nullopt;
        }
        if (!self) co_return std::nullopt;
        lastKnownEmail_ = user->email;
        PreferencesStore::instance().remove(QStringLiteral("pending_email_change_") + uid);
        co_return std::nullopt;
    }
    const firebase::Map data = snapshot.data();
    if (data.value(QStringLiteral("teamConversion")).type() == firebase::ValueType::Map) convertedUid_ = uid;
    else convertedUid_.reset();
    // An organisation the last start did not know of (a conversion or a membership made
    // elsewhere): the token may not carry it yet.
    const firebase::Value orgId = data.value(QStringLiteral("orgId"));
    if (orgId.isString() && !orgId.toString().isEmpty() && orgId.toString() != rememberedOrgId) {
        QCoro::Task<bool> checking = checkOrganisationClaims(uid, orgId.toString(), std::move(onClaimsRefreshed));
        const bool keepGoing = co_await std::move(checking);
        if (!self || !keepGoing || !stillSignedIn(uid)) co_return std::nullopt;
    }
    firebase::Map changes;
    const firebase::Value name = data.value(QStringLiteral("name"));
    if (!name.isString() || name.toString().isEmpty()) changes.set(QStringLiteral("name"), firebase::Value(user->displayName));
    const bool emailDiffers = !user->email.isEmpty() && data.value(QStringLiteral("email")).toString() != user->email;
    if (emailDiffers) {
        info(QStringLiteral("Reconciling Firestore email with Auth email for %1").arg(uid));
        changes.set(QStringLiteral("email"), firebase::Value(user->email));
    }
    bool written = false;
    if (!changes.isEmpty()) {
        try {
            co_await guard->updateUserDocument(uid, changes);
            written = true;
        } catch (const std::exception &e) {
            warn(QStringLiteral("Failed to update user document during ensureUserDocumentExists"), e);
        }
        if (!self) co_return std::nullopt;
    }
    if (!user->email.isEmpty()) lastKnownEmail_ = user->email;
    if (!emailDiffers || written) PreferencesStore::instance().remove(QStringLiteral("pending_email_change_") + uid);
    co_return data;
}

QCoro::Task<bool> AuthenticationRepository::checkOrganisationClaims(QString uid, QString orgId, std::function<void()> onClaimsRefreshed) {
    QPointer<AuthenticationRepository> self(this);
    QPointer<firebase::FirebaseAuth> a(auth());
    std::exception_ptr failure;
    try {
        if (!a) co_return false;
        QCoro::Task<firebase::IdTokenResult> reading = a->getIdTokenResult(false);
        const firebase::IdTokenResult current = co_await std::move(reading);
        if (!self || !a || !stillSignedIn(uid)) co_return false;
        if (current.claimString(QStringLiteral("orgId")) == orgId) {
            fireAndForget(observeIdentity(AccountIdentity::fromClaims(current.claims, uid)),
                          QStringLiteral("[Auth] Could not remember account classification"), FailureLogLevel::Warning);
            co_return true;
        }
        QCoro::Task<firebase::IdTokenResult> refreshing = a->getIdTokenResult(true);
        const firebase::IdTokenResult refreshed = co_await std::move(refreshing);
        if (!self || !stillSignedIn(uid)) co_return false;
        if (refreshed.claimString(QStringLiteral("orgId")) != orgId) co_return true;
        fireAndForget(observeIdentity(AccountIdentity::fromClaims(refreshed.claims, uid)),
                      QStringLiteral("[Auth] Could not remember account classification"), FailureLogLevel::Warning);
        if (convertedUid_ == uid) accountStateUid_ = uid;
        if (onClaimsRefreshed) onClaimsRefreshed();
        emit claimsRefreshed(uid);
        // The account now syncs as a team member: its cloud-sync state starts over.
        if (QPointer<CloudSyncController> sync = account_screen_services::cloudSync()) {
            QCoro::Task<void> resetting = sync->resetUserData();
            co_await std::move(resetting);
        }
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return false;
    warn(QStringLiteral("Converted account refresh failed; retaining main startup behavior"));
    bool disabled = false;
    try {
        std::rethrow_exception(failure);
    } catch (const firebase::FirebaseAuthException &e) {
        disabled = e.code() == QLatin1String("user-disabled");
    } catch (...) {
    }
    if (!stillSignedIn(uid)) co_return false;
    if (disabled) {
        QCoro::Task<void> handling = handleDisabledOrgMember();
        co_await std::move(handling);
        co_return false;
    }
    co_return true;
}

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

QCoro::Task<bool> AuthenticationRepository::isOrgOnboardingCandidate(QString uid, bool orgHandoff) {
    if (orgHandoff) co_return true;
    if (startupIdentity_ && startupIdentity_->accountId().uid == uid) co_return startupIdentity_->isOrg();
    QPointer<firebase::FirebaseAuth> a(auth());
    try {
        if (!a) throw std::runtime_error("No cloud app");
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
    auto filled = [&profile](const char *field) {
        const firebase::Value value = profile.value(QString::fromLatin1(field));
        return value.isString() && !value.toString().isEmpty();
    };
    return filled("preferredLanguage") && filled("preferredMeetingType");
}

// The server's failure that the local cache may stand in for: a time-out, or a cloud error other
// than the rules refusing the account.
bool cacheMayAnswer(const std::exception_ptr &failure) {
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
    std::exception_ptr serverFailure;
    try {
        QCoro::Task<firebase::DocumentSnapshot> reading = withTimeout(ref.get(firebase::Source::Server), kOrgProfileLimit);
        const firebase::DocumentSnapshot snapshot = co_await std::move(reading);
        co_return snapshot.exists() ? snapshot.data() : firebase::Map();
    } catch (...) {
        serverFailure = std::current_exception();
    }
    if (!cacheMayAnswer(serverFailure)) std::rethrow_exception(serverFailure);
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

QCoro::Task<bool> AuthenticationRepository::startOrgMemberOnboardingIfNeeded(QString uid, bool conversion, bool orgHandoff,
                                                                               bool rememberedOrgReady) {
    QPointer<AuthenticationRepository> self(this);
    if (!rememberedOrgReady) {
        QCoro::Task<bool> checking = isOrgOnboardingCandidate(uid, orgHandoff);
        const bool candidate = co_await std::move(checking);
        if (!self || !candidate) co_return false;
    }
    firebase::DocumentReference ref = FirestoreService::instance().doc(QStringLiteral("users/") + uid);
    if (rememberedOrgReady && RegionalFirestoreService::initializedForUid() == uid) {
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
        throw OrgProfileConnectivityRequired(orgHandoff, conversion);
    }
    if (orgOnboardingDone(profile) || !stillSignedIn(uid)) co_return false;

    // The member's onboarding, from the language step: a flow for a member with the account's name.
    firebase::FirebaseAuth *a = auth();
    const auto user = a ? a->currentUser() : std::nullopt;
    const QString name = user ? user->displayName : QString();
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

QCoro::Task<bool> AuthenticationRepository::handleOrgMemberUserDocPermissionDenied(QString uid) {
    warn(QStringLiteral("Org member onboarding: user doc permission denied for %1; refreshing token before continuing").arg(uid));
    QPointer<AuthenticationRepository> self(this);
    QPointer<firebase::FirebaseAuth> a(auth());
    bool disabled = false;
    try {
        if (!a) throw std::runtime_error("No cloud app");
        QCoro::Task<firebase::IdTokenResult> refreshing = a->getIdTokenResult(true);
        const firebase::IdTokenResult fresh = co_await std::move(refreshing);
        if (!self) co_return false;
        const AccountIdentity identity = AccountIdentity::fromClaims(fresh.claims, uid);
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

void AuthenticationRepository::onResumed() {
    fireAndForget(syncEmailIfNeeded(), QStringLiteral("[Auth] E-mail sync failed"), FailureLogLevel::Warning);
    fireAndForget(attachments::refreshCompanyContexts(), QStringLiteral("[Auth] Company contexts refresh failed"),
                  FailureLogLevel::Warning);
}

QCoro::Task<void> AuthenticationRepository::syncEmailIfNeeded() {
    const QString uid = signedInUid();
    if (uid.isEmpty() || RegionalFirestoreService::initializedForUid() != uid) co_return;
    const QString flag = QStringLiteral("pending_email_change_") + uid;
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
    if (!self || signedInUid() != uid) co_return;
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
    lastKnownEmail_ = reloaded->email;
    PreferencesStore::instance().remove(flag);
    info(QStringLiteral("Email synced to Firestore on app resume for %1").arg(uid));
}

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

QCoro::Task<void> AuthenticationRepository::chooseFirstScreen(QString uid, bool conversion, bool orgHandoff, bool rememberedOrgReady) {
    info(QStringLiteral("_navigateBasedOnUserState called for user: %1").arg(uid));
    QPointer<AuthenticationRepository> self(this);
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
        notifyDeferredListeners();
        if (flow) {
            QCoro::Task<void> created = flow->onAccountCreated(uid);
            co_await std::move(created);
        }
        co_return;
    }
    QCoro::Task<bool> memberOnboarding = startOrgMemberOnboardingIfNeeded(uid, conversion, orgHandoff, rememberedOrgReady);
    if (co_await std::move(memberOnboarding)) co_return;
    if (!self) co_return;
    if (co_await consumePendingDeepLink()) co_return;
    if (!self || !stillSignedIn(uid)) co_return;

    bool languageSet = false;
    bool documentUnavailable = false;
    firebase::Map data;
    auto applyLanguage = [&](const firebase::Map &fields) {
        QString language = fields.value(QStringLiteral("preferredLanguage")).toString();
        if (language.isEmpty()) return;
        if (language == QLatin1String("pt")) language = QStringLiteral("pt-BR");
        if (auto *users = account_screen_services::users()) users->cacheInterfaceLanguage(language);
        languageSet = true;
    };
    firebase::DocumentReference ref = FirestoreService::instance().doc(QStringLiteral("users/") + uid);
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
                documentUnavailable = true;
            }
        } catch (const std::exception &) {
            if (!self) co_return;
            warn(QStringLiteral("Cache fallback also failed"));
            documentUnavailable = true;
        }
    }
    if (!stillSignedIn(uid)) co_return;
    const bool hasMeetingType = data.contains(QStringLiteral("preferredMeetingType"));
    const bool cloudSyncChoiceMade = env_.cloudSyncChoiceMade();
    // A member whose remembered team state was applied may be offline: the record may come from the cache.
    QCoro::Task<bool> checkingUseCase = hasCompletedUseCase(uid, rememberedOrgReady, data);
    const bool completedUseCase = co_await std::move(checkingUseCase);
    if (!self || !stillSignedIn(uid)) co_return;
    const bool showUseCase = !documentUnavailable && !completedUseCase && !hasMeetingType;
    info(QStringLiteral("Navigation check - Language: %1, Use case completed: %2, Show use case: %3, Meeting type: %4, "
                        "Cloud sync choice: %5")
             .arg(languageSet)
             .arg(completedUseCase)
             .arg(showUseCase)
             .arg(hasMeetingType)
             .arg(cloudSyncChoiceMade));
    AppNavigator &navigator = AppNavigator::instance();
    auto choose = [&navigator, showUseCase, cloudSyncChoiceMade] {
        if (showUseCase)
            navigator.replaceAll(QString::fromLatin1(AppNavigator::kUseCase), {{QStringLiteral("mode"), QStringLiteral("returningUser")}});
        else if (cloudSyncChoiceMade)
            navigator.replaceAll(QString::fromLatin1(AppNavigator::kDashboard));
        else
            navigator.replaceAll(QString::fromLatin1(AppNavigator::kCloudSyncOptIn));
    };
    if (languageSet || documentUnavailable) choose();
    else navigator.replaceAll(QString::fromLatin1(AppNavigator::kLanguage), {{QStringLiteral("title"), QStringLiteral("Language")}},
                              choose);
}

QCoro::Task<bool> AuthenticationRepository::hasCompletedUseCase(QString uid, bool tolerateOffline, firebase::Map profile) {
    firebase::DocumentReference ref = FirestoreService::instance().doc(QStringLiteral("users/") + uid + QStringLiteral("/settings/onboarding"));
    try {
        firebase::Map fields;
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

// ------------------------------------------------------------------------------ pending links

QCoro::Task<void> AuthenticationRepository::setPendingSessionId(QString id) {
    pendingSessionId_ = id;
    pendingSessionUid_.clear();
    PreferencesStore::instance().setString(QString::fromLatin1(kPendingSessionKey), id);
    info(QStringLiteral("Saved pending session ID for after authentication: %1").arg(id));
    co_return;
}

void AuthenticationRepository::setPendingShareLink(QString linkId) {
    pendingShareLinkId_ = std::move(linkId);
    // Read while signed in, the link is that account's: it never opens for another one.
    pendingShareLinkUid_ = signedInUid();
    info(QStringLiteral("Saved pending share link for after authentication"));
    openLateShareLink();
}

void AuthenticationRepository::openLateShareLink() {
    // The signed-in account's first screen was decided before the link was read (a launch while
    // signed in): nothing would take it any more, so it opens now, over whatever shows, as a link
    // that arrives while the App runs does.
    // Not over the onboarding or the first-run questions (language, meeting questions, cloud-sync
    // choice, region): the link waits until they lead on to another screen.
    if (!pendingShareLinkId_ || !lateLinkMayOpen(pendingShareLinkUid_)) return;
    const std::optional<QString> id = getPendingShareLink();
    if (!id) return;
    info(QStringLiteral("Opening the share link read after the first screen"));
    AppNavigator::instance().push(QString::fromLatin1(AppNavigator::kShareLink), {{QStringLiteral("linkId"), *id}});
}

bool AuthenticationRepository::firstRunScreenShows() const {
    static const char *const kFirstRunRoutes[] = {AppNavigator::kOnboarding, AppNavigator::kLanguage, AppNavigator::kUseCase,
                                                  AppNavigator::kCloudSyncOptIn, AppNavigator::kResidency, AppNavigator::kSignupRegion};
    const QString current = AppNavigator::instance().currentRoute();
    return std::any_of(std::begin(kFirstRunRoutes), std::end(kFirstRunRoutes), [&](const char *route) { return current == QLatin1String(route); });
}

bool AuthenticationRepository::lateLinkMayOpen(QString &owner) {
    const QString uid = signedInUid();
    if (uid.isEmpty() || navigatedUid_ != uid || !AppNavigator::instance().isReady()) return false;
    if (!firstRunScreenShows()) return true;
    // Held for this account's first-run screens, the link is this account's from now on: should
    // its session end without the App's sign-out, the next account never gets it.
    if (owner.isEmpty()) owner = uid;
    return false;
}

QCoro::Task<void> AuthenticationRepository::setPendingProtectedRoute(QString route) {
    pendingProtectedRoute_ = route;
    PreferencesStore::instance().setString(QString::fromLatin1(kPendingProtectedRouteKey), route);
    info(QStringLiteral("Saved pending protected route for after authentication: %1").arg(QUrl(route).path()));
    co_return;
}

std::optional<QString> AuthenticationRepository::getPendingSessionId() {
    // Kept on disk too when it came before the start-up read the disk: opened once, not again
    // after a restart.
    if (pendingSessionId_) PreferencesStore::instance().remove(QString::fromLatin1(kPendingSessionKey));
    return takeKeptLink(pendingSessionId_, pendingSessionUid_, QStringLiteral("session"));
}

std::optional<QString> AuthenticationRepository::takeKeptLink(std::optional<QString> &kept, QString &owner, const QString &kind) {
    std::optional<QString> id = std::exchange(kept, std::nullopt);
    const QString readFor = std::exchange(owner, QString());
    // A link read while another account was signed in is dropped, not handed to this one.
    if (id && !readFor.isEmpty() && readFor != signedInUid()) {
        info(QStringLiteral("Dropped a pending %1 link kept for another account").arg(kind));
        return std::nullopt;
    }
    return id;
}

void AuthenticationRepository::openSessionLinkOnceDecided(QString id) {
    pendingSessionId_ = std::move(id);
    // Read while signed in, the link is that account's.
    pendingSessionUid_ = signedInUid();
    if (lateLinkMayOpen(pendingSessionUid_)) openLateSessionLink();
    else info(QStringLiteral("Kept the session link until the first screen is chosen"));
}

void AuthenticationRepository::openLateSessionLink() {
    if (!pendingSessionId_ || !lateLinkMayOpen(pendingSessionUid_)) return;
    const std::optional<QString> id = getPendingSessionId();
    std::function<QCoro::Task<void>(QString)> opener = sessionOpener_ ? sessionOpener_ : env_.sessionLinkOpener;
    if (!id || !opener) return;
    fireAndForget(opener(*id), QStringLiteral("[Auth] Opening the session link failed"));
}

std::optional<QString> AuthenticationRepository::getPendingShareLink() {
    return takeKeptLink(pendingShareLinkId_, pendingShareLinkUid_, QStringLiteral("share"));
}

std::optional<QString> AuthenticationRepository::takePendingProtectedRoute() {
    auto route = std::exchange(pendingProtectedRoute_, std::nullopt);
    auto &store = PreferencesStore::instance();
    const QString key = QString::fromLatin1(kPendingProtectedRouteKey);
    if (!route) route = store.getString(key);
    store.remove(key);
    if (route && route->isEmpty()) route.reset();
    return route;
}

void AuthenticationRepository::clearPendingProtectedRoute() {
    pendingProtectedRoute_.reset();
    PreferencesStore::instance().remove(QString::fromLatin1(kPendingProtectedRouteKey));
}

QCoro::Task<bool> AuthenticationRepository::consumePendingDeepLink() {
    AppNavigator &navigator = AppNavigator::instance();
    if (const auto route = takePendingProtectedRoute()) {
        const QUrl url(*route);
        info(QStringLiteral("Processing pending protected route after authentication: %1").arg(url.path()));
        QVariantMap arguments;
        for (const auto &[key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) arguments.insert(key, value);
        navigator.replaceAll(url.path(), arguments);
        co_return true;
    }
    if (const auto id = getPendingSessionId()) {
        info(QStringLiteral("Processing pending session ID after authentication: %1").arg(*id));
        navigator.replaceAll(QString::fromLatin1(AppNavigator::kDashboard));
        try {
            if (sessionOpener_) {
                QCoro::Task<void> open = sessionOpener_(*id);
                co_await std::move(open);
            } else if (env_.sessionLinkOpener) {
                QCoro::Task<void> open = env_.sessionLinkOpener(*id);
                co_await std::move(open);
            }
        } catch (const std::exception &e) {
            error(QStringLiteral("Error navigating to pending session"), e);
            (void)ToastService::showError(QStringLiteral("Error"), {.description = QStringLiteral("Could not load the requested session.")});
        }
        co_return true;
    }
    if (const auto share = getPendingShareLink()) {
        info(QStringLiteral("Processing pending share link after authentication"));
        navigator.replaceAll(QString::fromLatin1(AppNavigator::kShareLink), {{QStringLiteral("linkId"), *share}});
        co_return true;
    }
    co_return false;
}

// ------------------------------------------------------------------------------ sign-in

QCoro::Task<bool> AuthenticationRepository::loginWithEmailAndPassword(QString email, QString password) {
    firebase::FirebaseAuth *a = auth();
    const QString address = email.trimmed();
    QPointer<AuthenticationRepository> self(this);
    try {
        if (!a) throw firebase::FirebaseAuthException(QStringLiteral("internal-error"), QStringLiteral("No cloud app"));
        // The limit is the service's answer; keeping the session in the keychain may take longer.
        QCoro::Task<firebase::UserInfo> signing = a->signInWithEmailAndPassword(address, password, kLoginLimit);
        const firebase::UserInfo user = co_await std::move(signing);
        const QString remembered = address.isEmpty() ? user.email : address;
        if (!remembered.isEmpty()) PreferencesStore::instance().setString(QString::fromLatin1(kLastSignedInEmailKey), remembered);
        co_return true;
    } catch (const firebase::FirebaseAuthTimeout &) {
        error(QStringLiteral("Login timeout"));
        (void)ToastService::showError(QStringLiteral("Error logging in"), {.description = QStringLiteral("Request timed out. Please try again.")});
    } catch (const firebase::FirebaseAuthException &e) {
        const QString code = e.code();
        static const QStringList kCredentialCodes{QStringLiteral("wrong-password"), QStringLiteral("invalid-credential"),
                                                 QStringLiteral("user-not-found"), QStringLiteral("invalid-email")};
        if (kCredentialCodes.contains(code)) {
            // One text for all four: the toast never tells whether the address has an account.
            info(QStringLiteral("E-mail sign-in refused: ") + code);
            (void)ToastService::showError(QStringLiteral("Error logging in"),
                                          {.description = QStringLiteral("Please check your email and password.")});
        } else {
            AuthDiagnosticReporter::report(AuthDiagnostics::describe(std::current_exception(), AuthStage::EmailPassword),
                                           QStringLiteral("Please check your email and password: ") + e.message());
        }
    } catch (const std::exception &e) {
        AuthDiagnosticReporter::report(AuthDiagnostics::describe(std::current_exception(), AuthStage::EmailPassword),
                                       QStringLiteral("An unexpected error occurred: ") + exceptionText(e));
    }
    co_return false;
}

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
    const AppLocalizations texts = LocalizationManager::currentOrEnglish();
    if (sent)
        ToastService::showSuccess(texts.success(), {.description = texts.passwordResetLinkSent()});
    else
        (void)ToastService::showError(texts.error(), {.description = texts.passwordResetFailed()});
    co_return sent;
}

QCoro::Task<void> AuthenticationRepository::createUserWithEmailAndPassword(QString email, QString password, QString name) {
    QPointer<AuthenticationRepository> self(this);
    firebase::FirebaseAuth *a = auth();
    bool created = false;
    // The funnel's failure is the creation's own: a failure after the account exists sends none.
    auto creationFailed = [&created](const QString &failureClass) {
        if (!created) OnboardingAnalytics::failure(QStringLiteral("email_signup"), QStringLiteral("email"), failureClass);
    };
    try {
        if (!a) throw std::runtime_error("No cloud app");
        // The limit is the service's answer; keeping the session in the keychain may take longer
        // (a keyring prompt), and the naming below waits for it.
        QCoro::Task<firebase::UserInfo> creating = a->createUserWithEmailAndPassword(email, password, kSignUpLimit);
        const firebase::UserInfo user = co_await std::move(creating);
        if (!self) co_return;
        created = !user.uid.isEmpty();
        trackAuthSuccess(user, QStringLiteral("email"), true, true);
        if (created) {
            QCoro::Task<void> naming = a->updateDisplayName(name);
            co_await std::move(naming);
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

void AuthenticationRepository::trackAuthSuccess(const firebase::UserInfo &credential, const QString &method, bool onboardingSignup,
                                                bool emailCreation) {
    if (credential.uid.isEmpty()) return;
    if (emailCreation || credential.isNewUser) OnboardingAnalytics::signUp(method);
    if (emailCreation) OnboardingAnalytics::step(QStringLiteral("email_signup"), true);
    if (onboardingSignup) OnboardingAnalytics::step(QStringLiteral("signup"), true);
}

QCoro::Task<void> AuthenticationRepository::googleSignIn(bool onboardingSignup) {
    pendingDesktopSignup_ = onboardingSignup;
    // The browser sign-in reports its own failures; this only guards the call.
    try {
        co_await signInWithDesktopGoogle();
    } catch (const AuthDiagnosticException &e) {
        AuthDiagnosticReporter::report(e.diagnostic(), QStringLiteral("Google Sign In failed. Please try again."));
    } catch (const firebase::FirebaseAuthException &e) {
        AuthDiagnosticReporter::report(AuthDiagnostics::describe(std::current_exception(), AuthStage::GoogleCredential),
                                       QStringLiteral("Google Sign In failed: ") + e.message());
    } catch (const std::exception &e) {
        AuthDiagnosticReporter::report(AuthDiagnostics::describe(std::current_exception(), AuthStage::GoogleCredential),
                                       QStringLiteral("Google Sign In failed: ") + exceptionText(e));
    }
}

QCoro::Task<std::optional<firebase::UserInfo>> AuthenticationRepository::signInWithGoogle(bool onboardingSignup) {
    QPointer<AuthenticationRepository> self(this);
    const QString google = QStringLiteral("google");
    const QString signup = QStringLiteral("signup");
    try {
        QCoro::Task<std::optional<GoogleSignInService::Account>> choosing = GoogleSignInService::instance().signIn();
        const std::optional<GoogleSignInService::Account> account = co_await std::move(choosing);
        if (!self) co_return std::nullopt;
        if (!account) {
            if (onboardingSignup) OnboardingAnalytics::failure(signup, google, QStringLiteral("cancelled_or_failed"));
            debug(QStringLiteral("Google Sign In was canceled by user or failed"));
            co_return std::nullopt;
        }
        if (account->accessToken.isEmpty() || account->idToken.isEmpty())
            throw std::runtime_error("Google Sign In failed: Unable to obtain tokens");
        firebase::FirebaseAuth *a = auth();
        if (!a) throw std::runtime_error("No cloud app");
        QCoro::Task<firebase::UserInfo> signing =
            a->signInWithCredential(QStringLiteral("google.com"), account->idToken, account->accessToken, kGoogleCredentialLimit);
        const firebase::UserInfo user = co_await std::move(signing);
        if (!self) co_return std::nullopt;
        trackAuthSuccess(user, google, onboardingSignup);
        co_return user;
    } catch (const firebase::FirebaseAuthTimeout &) {
        if (onboardingSignup) OnboardingAnalytics::failure(signup, google, QStringLiteral("timeout"));
        error(QStringLiteral("Google Sign In timed out"));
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
    pendingDesktopSignup_ = onboardingSignup;
    co_await signInWithDesktopApple();
}

QCoro::Task<void> AuthenticationRepository::signInWithDesktopGoogle() { return signInWithDesktopProvider(false); }
QCoro::Task<void> AuthenticationRepository::signInWithDesktopApple() { return signInWithDesktopProvider(true); }

QCoro::Task<QString> AuthenticationRepository::generateOAuthState() { return SecureAuthHandler::generateState(); }

QCoro::Task<bool> AuthenticationRepository::launchExternalAuthUrl(QUrl url) { co_return env_.openUrl(url); }

void AuthenticationRepository::recordDesktopLaunch(const QString &state) {
    const bool fromSignup = std::exchange(pendingDesktopSignup_, false);
    auto &store = PreferencesStore::instance();
    const QString key = QString::fromLatin1(kDesktopSignupKey);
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

std::optional<QString> AuthenticationRepository::signupOnboardingName(bool signupStarted) const {
    auto *flow = account_screen_services::onboardingFlow();
    if (!flow) return std::nullopt;
    const bool personal = flow->isCompletingPersonalSignup(AppNavigator::instance().currentRoute());
    if (!personal && !(signupStarted && !flow->orgMember())) return std::nullopt;
    return flow->firstName();
}

QCoro::Task<void> AuthenticationRepository::signInWithDesktopProvider(bool apple) {
    const QString name = apple ? QStringLiteral("Apple") : QStringLiteral("Google");
    const QString page = apple ? QStringLiteral("/apple-auth") : QStringLiteral("/google-auth");
    info(QStringLiteral("Starting desktop %1 Sign In flow").arg(name));
    QPointer<AuthenticationRepository> self(this);
    try {
        const QString state = co_await generateOAuthState();
        if (!self) co_return;
        recordDesktopLaunch(state);
        QString address = endpoints_.webAppBaseUrl + page + QStringLiteral("?redirect=davezuv://auth&state=") + state;
        if (!endpoints_.devSignInSecret.isEmpty())
            address += QStringLiteral("&secret=") + QString::fromLatin1(QUrl::toPercentEncoding(endpoints_.devSignInSecret));
        const QUrl url(address);
        info(QStringLiteral("Launching dedicated %1 auth page with state verification").arg(name));
        const bool opened = co_await launchExternalAuthUrl(url);
        if (opened) {
            info(QStringLiteral("URL can be launched, opening browser..."));
        } else {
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

QCoro::Task<std::optional<QString>> AuthenticationRepository::exchangeIdTokenForCustomToken(QString idToken) {
    info(QStringLiteral("Calling exchangeTokenForCustomToken via HTTP"));
    const QUrl url(endpoints_.exchangeUrl);
    if (!net::isAllowedServiceUrl(url)) {
        error(QStringLiteral("Error calling exchange token function via HTTP"));
        throw UserFacingError("The sign-in service address is not a secure address.");
    }
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    if (!app) throw UserFacingError("Network error. Please check your internet connection.");
    QJsonObject data{{QStringLiteral("idToken"), idToken}};
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("data"), data}}).toJson(QJsonDocument::Compact);
    QNetworkRequest request = firebase::http::jsonRequest(url);
    if (!endpoints_.devSignInSecret.isEmpty()) request.setRawHeader("X-Rozi-Dev-Secret", endpoints_.devSignInSecret.toUtf8());
    QCoro::Task<firebase::http::Response> sending = firebase::http::send(app->network(), request, firebase::http::kPost, body,
                                                                         kExchangeLimit);
    const firebase::http::Response response = co_await std::move(sending);
    if (response.timedOut) {
        error(QStringLiteral("Request timed out after 30 seconds"));
        throw UserFacingError("Request timed out. Please check your connection and try again.");
    }
    if (response.transportFailed()) {
        error(QStringLiteral("Network error occurred"));
        throw UserFacingError("Network error. Please check your internet connection.");
    }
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

QCoro::Task<bool> AuthenticationRepository::signInWithCustomToken(QString customToken, QString state, bool skipNavigation) {
    info(QStringLiteral("Signing in with custom token (skipNavigation: %1)").arg(skipNavigation ? "true" : "false"));
    QPointer<AuthenticationRepository> self(this);
    const std::optional<QString> marker = desktopSignupState();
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
        if (user.uid.isEmpty()) {
            warn(QStringLiteral("Failed to get user from credential"));
            co_return false;
        }
        info(QStringLiteral("Successfully signed in with custom token: %1").arg(user.uid));
        if (!skipNavigation) publishUser(user.uid);
        if (const std::optional<QString> name = signupOnboardingName(signupStarted); name && !name->isEmpty()) {
            try {
                QCoro::Task<void> naming = a->updateDisplayName(*name);
                co_await std::move(naming);
            } catch (const std::exception &e) {
                warn(QStringLiteral("Failed to update displayName on custom token sign-in: ") + exceptionText(e));
            }
            if (!self) co_return false;
        }
        if (signupStarted) clearDesktopSignupState();
        if (!skipNavigation) {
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

// ------------------------------------------------------------------------------ sign-out

const QStringList &AuthenticationRepository::resetOrder() {
    static const QStringList order{
        "ReferenceAnswerService", "ImportRunCoordinator", "RealtimeSyncService", "RealtimeChatService",
        "ActiveSessionController", "SessionController", "SpeakerIdentificationService", "PersonalizationSync",
        "SessionNotesCloudFill", "SessionNotesEmbeddingQueue", "ContextRetrievalService", "SearchModelAutoDownload",
        "EmbeddingService", "CompanyContextService", "AttachmentService", "TodayCalendarController",
        "SessionHistoryController", "TranscriptScreen", "TopicController", "SharedTopicController", "HighlightController",
        "ConversationHistoryController", "SessionContextController", "PlannedSessionsController",
        "CustomSessionTypeController", "CustomVocabularyController", "ShareController", "CustomPromptController",
        "MeetingPromptCoordinator", "ApplicationMeetingPrompter", "CalendarMeetingPrompter", "CalendarConnectionService",
        "DeviceCalendarService", "CalendarConnectController", "FcmTokenService", "OmiController", "UserRepository",
        "CloudSyncController", "AiProcessingController", "AccountSettingsController", "DashboardController",
        "ReferralPromptService"};
    return order;
}

QCoro::Task<void> AuthenticationRepository::resetAllUserState(std::optional<QString> uid) {
    ++identityGeneration_;
    startupIdentity_.reset();
    if (!uid && readyIdentity_) uid = readyIdentity_->accountId().uid;
    if (!uid && !signedInUid().isEmpty()) uid = signedInUid();
    QPointer<AuthenticationRepository> self(this);
    if (env_.speechDefaultSignedOut) {
        try {
            QCoro::Task<void> ending = env_.speechDefaultSignedOut();
            co_await std::move(ending);
        } catch (const std::exception &e) {
            warn(QStringLiteral("Failed to reset DesktopSpeechDefaultService"), e);
        }
        if (!self) co_return;
    }
    accountStateUid_.reset();
    convertedUid_.reset();
    readyIdentity_.reset();
    for (const QString &type : resetOrder()) {
        QObject *service = registeredByName(type);
        auto *resettable = dynamic_cast<UserDataResettable *>(service);
        if (!resettable) continue;
        QPointer<QObject> guard(service);
        try {
            QCoro::Task<void> reset = resettable->resetUserData();
            co_await std::move(reset);
        } catch (const std::exception &e) {
            warn(QStringLiteral("Failed to reset ") + type, e);
        } catch (...) {
            warn(QStringLiteral("Failed to reset ") + type);
        }
        if (!self) co_return;
    }
    for (const char *name : {"SessionTracker", "WebhookEventService"}) {
        auto *resettable = dynamic_cast<UserDataResettable *>(registeredByName(QString::fromLatin1(name)));
        if (!resettable) continue;
        try {
            QCoro::Task<void> reset = resettable->resetUserData();
            co_await std::move(reset);
        } catch (const std::exception &e) {
            warn(QStringLiteral("Failed to reset ") + QString::fromLatin1(name), e);
        } catch (...) {
            warn(QStringLiteral("Failed to reset ") + QString::fromLatin1(name));
        }
        if (!self) co_return;
    }
    try {
        clearPendingProtectedRoute();
        if (uid) {
            auto &store = PreferencesStore::instance();
            const bool remembered = store.remove(rememberedAccountKeyFor(*uid));
            const bool teamState = store.remove(OrgCloudSyncPolicyService::cacheKeyFor(*uid));
            if (!remembered || !teamState) throw std::runtime_error("the preference store refused the removal");
        }
    } catch (const std::exception &e) {
        warn(QStringLiteral("Failed to clear local auth preferences"), e);
    }
    // The same wearable link is handled again after the next sign-in, and a meeting reminder kept
    // for the old account's regional database is dropped.
    if (env_.wearableLinkReset) env_.wearableLinkReset();
    sessions_->forgetWaitingMeetingReminder();
    // The meeting tools' stored credentials go in the background; the sign-out does not wait.
    fireAndForget(sessions_->deleteMeetingToolCredentials(), QStringLiteral("[Auth] Meeting import credentials were not deleted"),
                  FailureLogLevel::Warning);
}

QCoro::Task<void> AuthenticationRepository::logOut() {
    QCoro::Task<EndedAccount> ending = endAccount(false);
    co_await std::move(ending);
}

QCoro::Task<void> AuthenticationRepository::silentOrgReset() {
    QCoro::Task<EndedAccount> ending = endAccount(true);
    const EndedAccount ended = co_await std::move(ending);
    if (ended.signOutFailure) std::rethrow_exception(ended.signOutFailure);
}

QCoro::Task<AuthenticationRepository::EndedAccount> AuthenticationRepository::endAccount(bool silent) {
    const QString during = silent ? QStringLiteral(" during silent org reset") : QStringLiteral(" during logout");
    const QString uid = signedInUid();
    pendingSessionId_.reset();
    pendingSessionUid_.clear();
    pendingShareLinkId_.reset();
    pendingShareLinkUid_.clear();
    navigatedUid_.reset();
    QPointer<AuthenticationRepository> self(this);
    std::exception_ptr signOutFailure;
    // The kept session could not be forgotten: a later start may sign the account back in.
    bool signOutIncomplete = false;
    auto isIncomplete = [](const std::exception &e) {
        const auto *authError = dynamic_cast<const firebase::FirebaseAuthException *>(&e);
        return authError && authError->code() == QLatin1String("sign-out-incomplete");
    };
    if (silent) {
        try {
            OrgAuthFlowMarker::clearSignInStarting();
        } catch (const std::exception &e) {
            warn(QStringLiteral("Could not clear org sign-in-starting flag during account switch"), e);
        }
    }
    try {
        if (env_.sessionHistoryLogoutCleanup) {
            try {
                QCoro::Task<void> cleaning = env_.sessionHistoryLogoutCleanup();
                co_await std::move(cleaning);
            } catch (const std::exception &e) {
                error(QStringLiteral("Error cleaning up session history") + during, e);
            }
            if (!self) co_return EndedAccount{signOutFailure};
        }
        if (const std::shared_ptr<AccountMessaging> messaging = env_.messaging; messaging->hasSupportChat()) {
            try {
                QCoro::Task<void> leaving = messaging->logOutOfSupportChat();
                co_await std::move(leaving);
            } catch (const std::exception &e) {
                error(QStringLiteral("Error logging out of Intercom") + during, e);
            }
            if (!self) co_return EndedAccount{signOutFailure};
        }
        try {
            // Later crash reports carry no account.
            CrashReportClient::instance().clearUser();
        } catch (const std::exception &e) {
            error(QStringLiteral("Error clearing Sentry user") + during, e);
        }
        // The push-token document is deleted while the account can still write it.
        if (auto *fcm = dynamic_cast<UserDataResettable *>(registeredByName(QStringLiteral("FcmTokenService")))) {
            try {
                QCoro::Task<void> reset = fcm->resetUserData();
                co_await std::move(reset);
            } catch (const std::exception &e) {
                warn(QStringLiteral("Failed to reset FcmTokenService"), e);
            }
            if (!self) co_return EndedAccount{signOutFailure};
        }
        try {
            GoogleSignInService &google = GoogleSignInService::instance();
            co_await google.signOut();
            co_await google.disconnect();
            info(silent ? QStringLiteral("Google signOut() and disconnect() successful during silent org reset")
                        : QStringLiteral("Google signOut() and disconnect() successful - will prompt for account selection next time"));
        } catch (const std::exception &e) {
            error(QStringLiteral("Error signing out of Google") + during, e);
        }
        if (!self) co_return EndedAccount{signOutFailure};
        // The wearable binding is the signed-in account's own document: ended before the sign-out.
        try {
            QCoro::Task<void> ending = sessions_->endWearableBinding();
            co_await std::move(ending);
        } catch (const std::exception &e) {
            warn(QStringLiteral("Failed to end OMI binding") + during, e);
        }
        if (!self) co_return EndedAccount{signOutFailure};
        if (silent) {
            // The reset goes on; the caller learns of the failed sign-out afterwards.
            try {
                if (firebase::FirebaseAuth *a = auth()) co_await a->signOut();
            } catch (const std::exception &e) {
                signOutFailure = std::current_exception();
                signOutIncomplete = isIncomplete(e);
                error(QStringLiteral("Error signing out of Firebase Auth during silent org reset"), e);
            }
        } else {
            try {
                if (firebase::FirebaseAuth *a = auth()) co_await a->signOut();
            } catch (const std::exception &e) {
                // Signed out of this run all the same: the sequence goes on, and the user is told.
                if (!isIncomplete(e)) throw;
                signOutIncomplete = true;
                error(QStringLiteral("Sign-out incomplete: the saved sign-in is still in the keyring"), e);
            }
        }
        if (!self) co_return EndedAccount{signOutFailure};
        if (!silent) {
            try {
                OrgAuthFlowMarker::clear();
            } catch (const std::exception &e) {
                warn(QStringLiteral("Could not clear org-auth marker during logout"), e);
            }
        }
    } catch (const std::exception &e) {
        error(QStringLiteral("Error") + during, e);
    }
    if (!self) co_return EndedAccount{signOutFailure};
    RegionalFirestoreService::reset();
    FirestoreService::resetInstance();
    try {
        if (!uid.isEmpty()) {
            DataRegionCache::clearForUser(uid);
            if (!PreferencesStore::instance().remove(QStringLiteral("pending_email_change_") + uid))
                warn(QStringLiteral("Failed to clear pending email change flag"));
        }
        lastKnownEmail_.reset();
        const std::optional<QString> resetUid = uid.isEmpty() ? std::nullopt : std::optional<QString>(uid);
        QCoro::Task<void> reset = resetAllUserState(resetUid);
        co_await std::move(reset);
        if (!self) co_return EndedAccount{signOutFailure};
        Settings::clearUserDataPreferences();
        PendingOnboardingStorage::clear();
        initialScreenUid_.reset();
        // A silent reset leaves the next screen to the first-screen choice of the signed-out user.
        if (!silent) AppNavigator::instance().replaceAll(QString::fromLatin1(AppNavigator::kWelcome));
    } catch (const std::exception &e) {
        error(silent ? QStringLiteral("Error during silent org reset cleanup") : QStringLiteral("Error during logout cleanup"), e);
        if (!silent) AppNavigator::instance().replaceAll(QString::fromLatin1(AppNavigator::kWelcome));
    }
    if (!self) co_return EndedAccount{signOutFailure};
    publishUser(signedInUid());
    if (signOutIncomplete) {
        const AppLocalizations texts = LocalizationManager::currentOrEnglish();
        (void)ToastService::showError(texts.signOutIncompleteTitle(),
                                      {.description = texts.signOutIncompleteDescription(), .persistent = true});
    }
    co_return EndedAccount{signOutFailure};
}
