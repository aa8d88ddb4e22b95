/*
 * Follows the signed-in user and prepares the account behind it: its identity, its regional
 * database and the choice of its first screen. onInit records the user found at start-up; onReady
 * attaches to the auth object, starts the region bootstrap and queues the first screen;
 * publishUser takes in later changes and marks older work stale. Several coroutines note the uid
 * before they wait and compare it afterwards, since the account or the repository may be gone by
 * then. Services that need the regional database are told through the hooks that
 * notifyDeferredListeners runs.
 */
#include "features/accounts/authentication_repository.h"

#include "features/accounts/account_screen_services.h"
#include "firebase/auth.h"
#include "firebase/errors.h"
#include "firebase/firebase_app.h"
#include "firebase/firestore.h"
#include "runtime/account_guard.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "runtime/signal_wait.h"
#include "runtime/task_helpers.h"
#include "features/attachments/ports.h"
#include "features/accounts/app_navigator.h"
#include "runtime/logger.h"
#include "core/config/settings.h"
#include "features/accounts/user_repository.h"
#include "features/accounts/authentication_repository_log.h"
#include "features/cloud/ports.h"
#include "system/browser_launch.h"

#include <QGuiApplication>
#include <stdexcept>

namespace {

using auth_log::info;
using auth_log::warn;
using auth_log::error;
using account_screen_services::serviceOfType;

// Bounds the routing check in bootstrapRegionIfAuthenticated; when it runs out, the cached region
// is used.
constexpr auto kRoutingCheckLimit = std::chrono::seconds(2);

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
    // Not a coroutine, so this one throws at the call itself, while the failures made by missing()
    // surface when the task is awaited.
    void loadHighlights() override { throw std::runtime_error("Service not registered: HighlightController"); }
    QCoro::Task<void> screenShown() override { co_return; }

private:
    static QCoro::Task<void> missing(const char *type) {
        throw std::runtime_error(std::string("Service not registered: ") + type);
        // Never reached, but it makes the function a coroutine, so the exception is stored in the
        // task instead of leaving the call directly.
        co_return;
    }
};

// An App without a push token or a support chat.
class NoAccountMessaging final : public AccountMessaging {
public:
    // With false here, notifyDeferredListeners does not start registerPushToken at all.
    bool hasPushTokens() override { return false; }
    QCoro::Task<bool> registerPushToken(QString, QString) override { co_return false; }
    QCoro::Task<void> setPushChannelEnabled(QString, bool) override { co_return; }
    bool hasSupportChat() override { return false; }
    QCoro::Task<void> logOutOfSupportChat() override { co_return; }
};

}  // namespace

// ------------------------------------------------------------------------------ repository

AuthenticationRepository::AuthenticationRepository(Environment environment, std::unique_ptr<AccountSessionNeighbours> sessions,
                                                   Cloud cloud, StartupHealthTelemetry startupHealth, QObject *parent)
    : QObject(parent), env_(std::move(environment)), sessions_(std::move(sessions)), cloud_(std::move(cloud)),
      startupHealth_(std::move(startupHealth)), endpoints_(SignInEndpoints::current()) {
    if (!sessions_) throw std::invalid_argument("AuthenticationRepository needs its session neighbours");
    if (!cloud_.database || !cloud_.sync || !cloud_.personalization)
        throw std::invalid_argument("AuthenticationRepository needs the account's database, cloud sync and personalization");
    if (!env_.openUrl) env_.openUrl = [](QUrl url) { return BrowserLaunch::open(std::move(url)); };
    if (!env_.loadCloudSyncPreference) env_.loadCloudSyncPreference = []() -> QCoro::Task<void> { co_return; };
    if (!env_.cloudSyncChoiceMade) env_.cloudSyncChoiceMade = [] { return false; };
    // An empty list counts as not given and gets the defaults. Building them reads sessions_ and
    // cloud_, so it has to come after the checks above.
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
    const std::shared_ptr<PersonalizationRecords> personalization = cloud_.personalization;
    // Captures the shared pointer by value, so the records stay alive as long as this listener
    // does.
    listeners.emplace_back(QStringLiteral("PersonalizationSync"), [personalization] {
        fireAndForget(personalization->startSyncIfEnabled(), QStringLiteral("[Auth] Failed to notify PersonalizationSync of regional init"),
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
        // The name is copied into a string the lambda owns, because the lambda runs long after
        // this function has returned. The service is looked up at each notification, so one
        // registered after the list was built is still found.
        const QString type = QString::fromLatin1(name);
        listeners.emplace_back(type, [type] {
            if (QObject *service = serviceOfType(type))
                if (service->metaObject()->indexOfMethod("onRegionalServiceReady()") >= 0)
                    QMetaObject::invokeMethod(service, "onRegionalServiceReady");
        });
    };
    // Hooks run in the order they are appended, so these two are told before the meeting reminder
    // and the active session.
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

// Gives null while there is no Firebase app, so callers check the result before use.
firebase::FirebaseAuth *AuthenticationRepository::auth() const {
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    return app ? &app->auth() : nullptr;
}

// Empty both when nobody is signed in and when there is no Firebase app; callers cannot tell the
// two apart.
QString AuthenticationRepository::signedInUid() const {
    firebase::FirebaseAuth *a = auth();
    return a ? a->currentUid() : QString();
}

void AuthenticationRepository::onInit() {
    // Recorded before onReady, so that publishUser can later tell a real change from the same user
    // reported again.
    firebaseUid_ = signedInUid();
    // The account found at start-up is the one work begun from here on is for.
    AccountGuard::instance().bump(firebaseUid_);
}

void AuthenticationRepository::onReady() {
    // Comes first so that firebaseUid_ is up to date before the bootstrap and the screen choice
    // begin.
    followAuth();
    regionBootstrap_ = SharedTask<void>(bootstrapRegionIfAuthenticated());
    QPointer<AuthenticationRepository> self(this);
    // Queued, so the choice starts after onReady has returned and uses the uid signed in at that
    // moment, not the one seen here.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self) return;
            fireAndForget(self->setInitialScreen(self->signedInUid()), QStringLiteral("[Auth] First-screen choice failed"));
        },
        Qt::QueuedConnection);
}

// From here on isCurrent is false for any uid, so identity work still waiting drops its result.
void AuthenticationRepository::onClose() { removed_ = true; }

void AuthenticationRepository::followAuth() {
    // The flag keeps a second call from connecting twice. It is set only once an auth object
    // exists, so a call made too early can be repeated.
    if (authFollowed_) return;
    firebase::FirebaseAuth *a = auth();
    if (!a) return;
    authFollowed_ = true;
    connect(a, &firebase::FirebaseAuth::authStateChanged, this, [this] { publishUser(signedInUid()); });
    // A change between the start-up's reading and now (the session ended, or another account
    // came) was heard by nobody: it is taken in now. The first screen is chosen by the caller.
    publishUser(signedInUid(), false);
    // Under a plain QCoreApplication the cast gives null and no resume handling is connected.
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) onResumed();
        });
}

void AuthenticationRepository::publishUser(const QString &uid, bool chooseScreen) {
    // Repeated reports of the same user end here, without a new guard ticket, signal or screen
    // choice. Signing out is a change like any other, with an empty uid.
    if (uid == firebaseUid_) return;
    firebaseUid_ = uid;
    // A first screen decided for another account says nothing about this one's.
    if (navigatedUid_ != uid) navigatedUid_.reset();
    // Work begun for the previous user (its tickets) is stale from here on.
    AccountGuard::instance().bump(uid);
    // Emitted after the uid and the guard have changed, so slots see the new user and work they
    // begin is not taken for the previous one's.
    emit firebaseUserChanged();
    if (!authFollowed_ || !chooseScreen) return;
    fireAndForget(setInitialScreen(uid), QStringLiteral("[Auth] First-screen choice failed"));
}

bool AuthenticationRepository::stillSignedIn(const QString &uid) const {
    // Both sources must agree: the auth object may already hold another user before publishUser
    // has recorded it. An empty uid is never signed in.
    return !uid.isEmpty() && signedInUid() == uid && firebaseUid_ == uid;
}

bool AuthenticationRepository::isCurrent(const QString &uid, quint64 generation) const {
    // The generation is compared as well as the uid, so work started before identityGeneration_
    // moved on is stale even when the same account is signed in.
    return !removed_ && generation == identityGeneration_ && signedInUid() == uid;
}

bool AuthenticationRepository::accountStateReady() const {
    // With no account state recorded, nothing is pending and the answer is true; otherwise the
    // state must belong to the published user.
    return !accountStateUid_ || firebaseUid_ == *accountStateUid_;
}

std::optional<AccountIdentity> AuthenticationRepository::currentAccountIdentity() const {
    // readyIdentity_ may still describe an earlier account, so it is handed out only when its uid
    // matches the published user.
    if (!accountStateReady() || !readyIdentity_ || readyIdentity_->accountId().uid != firebaseUid_) return std::nullopt;
    return readyIdentity_;
}

std::optional<AccountIdentity> AuthenticationRepository::startupAccountIdentity() const {
    if (!startupIdentity_ || startupIdentity_->accountId().uid != firebaseUid_) return std::nullopt;
    return startupIdentity_;
}

QString AuthenticationRepository::rememberedAccountKeyFor(const QString &uid) {
    // The uid is part of the key, so each account on this device has its own entry.
    return QStringLiteral("remembered_account.v1.") + uid;
}

QCoro::Task<std::optional<AccountIdentity>> AuthenticationRepository::resolveCurrentAccountIdentity(bool waitForPersistence) {
    firebase::FirebaseAuth *a = auth();
    const auto user = a ? a->currentUser() : std::nullopt;
    if (!user) co_return std::nullopt;
    // Read before the token request, so that a change during the wait can be noticed afterwards.
    const quint64 generation = identityGeneration_;
    const QString uid = user->uid;
    QPointer<AuthenticationRepository> self(this);
    firebase::IdTokenResult token = co_await a->getIdTokenResult(false);
    if (!self) co_return std::nullopt;
    firebase::Map claims = token.claims;
    // A token without an email claim gets the address from the user record; an email claim already
    // in the token is left as it is.
    if (!user->email.trimmed().isEmpty() && !claims.contains(QStringLiteral("email")))
        claims.set(QStringLiteral("email"), firebase::Value(user->email.trimmed()));
    // Checked before the identity is built and remembered, so a late token cannot set the identity
    // of a user who has gone.
    if (!isCurrent(uid, generation)) co_return std::nullopt;
    AccountIdentity identity = AccountIdentity::fromClaims(claims, uid);
    // A caller that waits continues only after the classification is stored; otherwise the work
    // runs on its own and a failure is only logged.
    if (waitForPersistence) co_await observeIdentity(identity);
    else fireAndForget(observeIdentity(identity), QStringLiteral("[Auth] Could not remember account classification"),
                       FailureLogLevel::Warning);
    co_return identity;
}

QCoro::Task<void> AuthenticationRepository::observeIdentity(AccountIdentity identity) {
    // Set before anything is stored, so the identity counts as ready even when remembering it
    // fails.
    readyIdentity_ = identity;
    const quint64 generation = identityGeneration_;
    const QString uid = identity.accountId().uid;
    auto current = [this, generation, uid, identity] {
        return isCurrent(uid, generation) && readyIdentity_ && *readyIdentity_ == identity;
    };
    try {
        // An account without an organization is remembered as an empty string.
        const QString value = identity.orgId().value_or(QString());
        auto &store = PreferencesStore::instance();
        const QString key = rememberedAccountKeyFor(uid);
        if (current() && store.getString(key) != value) {
            store.setString(key, value);
            // If the identity changed while the value was being written, the entry is taken out
            // again.
            if (!current()) store.remove(key);
        }
    } catch (const std::exception &e) {
        warn(QStringLiteral("Could not remember account classification"), e);
    }
    // The body awaits nothing, so this statement is what makes the function a coroutine.
    co_return;
}

// ------------------------------------------------------------------------------ regional database

QCoro::Task<void> AuthenticationRepository::bootstrapRegionIfAuthenticated() {
    // A local shared pointer keeps the database alive across the waits below, even if the
    // repository is destroyed meanwhile.
    const std::shared_ptr<AccountDatabase> database = cloud_.database;
    const QString uid = signedInUid();
    if (uid.isEmpty()) co_return;
    if (database->regionalUid() == uid) co_return;
    QPointer<AuthenticationRepository> self(this);
    try {
        const auto cached = database->cachedRegion(uid);
        // Only a cached region allows this fast path; finding the region of an unknown account is
        // left to the first-screen choice.
        if (!cached) {
            info(QStringLiteral("No cached region for %1 — deferring to _setInitialScreen").arg(uid));
            co_return;
        }
        if (const std::unique_ptr<AccountRegionRouting> router = database->routing()) {
            // co_await is not allowed inside a catch handler, so the handler only sets this flag
            // and the log-out follows after it.
            bool deleted = false;
            try {
                // The region read here is not used. The call only shows whether the account has
                // been deleted.
                QCoro::Task<std::optional<DataProtectionRegion>> read =
                    withTimeout(router->userRegion(uid), kRoutingCheckLimit);
                co_await std::move(read);
            } catch (const AccountDeletedException &) {
                deleted = true;
            } catch (const std::exception &) {
                // Any other failure, a time-out included, leaves the cached region in force, so a
                // start without a connection can still open the database.
                warn(QStringLiteral("Could not check routing for %1; using cached region").arg(uid));
            }
            if (deleted) {
                // Logs out only while the deleted account is still the one signed in; another user
                // who came meanwhile is left alone.
                if (self && signedInUid() == uid) co_await self->logOut();
                co_return;
            }
        }
        if (!self) co_return;
        if (signedInUid() != uid) {
            warn(QStringLiteral("Auth changed during bootstrap — aborting"));
            co_return;
        }
        // Asked again because another path may have opened the same database during the routing
        // check.
        if (database->regionalUid() == uid) co_return;
        info(QStringLiteral("Fast-path region bootstrap for %1: %2").arg(uid, dataProtectionRegionName(*cached)));
        co_await database->openRegional(*cached, uid);
        if (!self) co_return;
        // The database is open by now, but a different user must not be marked as complete on the
        // strength of it.
        if (signedInUid() != uid) {
            warn(QStringLiteral("Auth changed during regional init — not marking auth complete"));
            co_return;
        }
        database->markAuthComplete();
    } catch (const std::exception &e) {
        warn(QStringLiteral("Fast-path region bootstrap failed, deferring"), e);
    }
}

QCoro::Task<void> AuthenticationRepository::initializeRegionalService(QString uid, std::optional<DataProtectionRegion> region,
                                                                      bool isNewAccount) {
    const std::shared_ptr<AccountDatabase> database = cloud_.database;
    const std::unique_ptr<AccountRegionRouting> router = database->routing();
    try {
        // Thrown inside the try block, so it is translated by the handlers below like any other
        // failure.
        if (!router) throw std::runtime_error("No cloud app");
        // Only a starting value: each branch below either assigns the region or throws.
        DataProtectionRegion effective = DataProtectionRegion::Eu;
        if (isNewAccount) {
            if (!region)
                throw RegionSelectionRequiredException(
                    QStringLiteral("New-account routing requires an explicit region selection."));
            // An existing routing document wins over the request. If it says Eu and another region
            // was asked for, Eu is what gets cached and opened.
            const RoutingDocumentResolution resolution = co_await router->createAndVerifyRoutingDocument(*region, uid);
            effective = resolution.effectiveRegion;
            if (effective != *region)
                warn(QStringLiteral("Requested routing region %1 differs from effective region %2 for %3; preserving the "
                                    "immutable existing route")
                         .arg(dataProtectionRegionName(*region), dataProtectionRegionName(effective), uid));
            info(QStringLiteral("Routing document resolved for user %1: %2").arg(uid, dataProtectionRegionName(effective)));
        } else if (const auto cached = database->cachedRegion(uid)) {
            effective = *cached;
            info(QStringLiteral("Using cached region for %1: %2").arg(uid, dataProtectionRegionName(effective)));
        } else {
            // Used for an existing account with no cached region; the region argument plays no
            // part for existing accounts.
            effective = co_await router->resolveRegionDefensively(uid);
            info(QStringLiteral("Region resolved defensively for %1: %2").arg(uid, dataProtectionRegionName(effective)));
        }
        // Cached before the database is opened, so if opening fails, a later attempt for this
        // account can take the cached branch.
        database->cacheRegion(uid, effective);
        co_await database->openRegional(effective, uid);
        database->markAuthComplete();
        info(QStringLiteral("Regional Firestore initialized for %1: %2").arg(uid, dataProtectionRegionName(effective)));
    } catch (const AccountDeletedException &) {
        // The three specific types pass through unchanged so that callers can tell them apart;
        // their handlers must stay ahead of the general one.
        throw;
    } catch (const RegionSelectionRequiredException &) {
        info(QStringLiteral("Explicit region selection required for %1").arg(uid));
        throw;
    } catch (const RequiresConnectivityException &) {
        error(QStringLiteral("Region resolution failed: connectivity required for %1").arg(uid));
        throw;
    } catch (const std::exception &e) {
        error(QStringLiteral("Failed to initialize regional service"), e);
        // A new account's caller gets the original error. For an existing account any other
        // failure, whatever its cause, becomes a connectivity error.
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
    // The user repository may be destroyed while its document is being read; the guarded pointer
    // shows that before the write.
    QPointer<UserRepository> guard(users);
    const std::optional<UserDataProtection> stored = co_await users->readDataProtectionDocument(uid);
    if (!guard) co_return;
    // A first choice writes a full record, with both times equal and a modification count of 0; a
    // later one goes through the update call.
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
        // Each hook has its own try block, so one that throws does not keep the rest from being
        // told. Background tasks report their failures through fireAndForget instead.
        try {
            notify();
        } catch (const std::exception &e) {
            warn(QStringLiteral("Failed to notify %1 of regional init").arg(name), e);
        }
    }
    try {
        const QString uid = signedInUid();
        // Runs after all the hooks, and only for a signed-in user on a build that has push tokens.
        if (!uid.isEmpty() && env_.messaging->hasPushTokens())
            fireAndForget(registerPushToken(uid), QStringLiteral("[Auth] Failed to register FCM token or reconcile channel"),
                          FailureLogLevel::Warning);
    } catch (const std::exception &e) {
        warn(QStringLiteral("Failed to register FCM token after regional init"), e);
    }
}

QCoro::Task<void> AuthenticationRepository::registerPushToken(QString uid) {
    QPointer<AuthenticationRepository> self(this);
    // Held locally so that messaging outlives the repository if that goes during a wait.
    const std::shared_ptr<AccountMessaging> messaging = env_.messaging;
    QString version;
    try {
        if (env_.appVersion) {
            QCoro::Task<QString> reading = env_.appVersion();
            version = co_await std::move(reading);
        }
    } catch (const std::exception &e) {
        if (self) warn(QStringLiteral("Could not read package info for FCM token"), e);
        // A version that cannot be read is sent as an empty string; it does not stop the
        // registration.
        version.clear();
    }
    // The user may have changed while the version was being read, and the token must not be
    // registered for the previous one.
    if (!self || !stillSignedIn(uid)) co_return;
    QCoro::Task<bool> registering = messaging->registerPushToken(uid, version);
    // When registration reports false, the channel setting is left untouched.
    if (!co_await std::move(registering)) co_return;
    // The channel follows the user's setting for detecting meetings, read only now, so a change
    // made during the registration is taken in.
    QCoro::Task<void> mirroring = messaging->setPushChannelEnabled(uid, Settings::instance().autoDetectMeetingsEnabled());
    co_await std::move(mirroring);
}
