/*
 * Connects the calendar features to the App's services: connection state, Google and Outlook
 * sign-in, the AI's calendar context, device calendars, the connect card and the start sheet. Each
 * adapter implements an interface of its feature, and factory or install functions at the end of
 * each part hand it over. Services are held through guarded pointers, so one that has been
 * destroyed leads to an empty answer or a skipped step, except for backend calls, which throw. The
 * account is looked up from the regional Firebase app at each use and not kept.
 */
#include "shell/calendar_wiring.h"

#include "features/notifications/notification_permission_service.h"
#include "core/config/deployment_config.h"
#include "core/config/firebase_config.h"
#include "core/config/platform_init.h"
#include "core/config/settings.h"
#include "features/cloud/account_cloud.h"
#include "features/cloud/callable_service.h"
#include "features/cloud/firestore_service.h"
#include "features/cloud/regional_firestore_service.h"
#include "features/notifications/fcm_token_service.h"
#include "features/calendar/calendar_connect_card_model.h"
#include "shell/start_sheet_wiring.h"
#include "features/live_session/start_sheet_invites.h"
#include "features/meeting_prompts/calendar_meeting_prompter.h"
#include "features/periphery/product_analytics_service.h"
#include "features/settings/help_links.h"
#include "l10n/localization_manager.h"
#include "runtime/logger.h"
#include "runtime/event_channel.h"
#include "runtime/method_channel.h"
#include "runtime/preferences_store.h"
#include "runtime/service_registry.h"
#include "ui/theme/toast_service.h"

#include "crash_reports/crash_report_client.h"

#include <firebase/auth.h>
#include <firebase/errors.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QPointer>
#include <QUrl>

#include <memory>
#include <stdexcept>

namespace {

// This desktop build has no push messaging: the platform is never asked.
class DesktopNotificationPermission final : public NotificationPermissionService::Platform {
public:
    // The answer is fixed, and ask() agrees with it by reporting that permission does not apply.
    bool supported() override { return false; }
    QCoro::Task<NotificationPermissionStatus> ask() override { co_return NotificationPermissionStatus::notApplicable; }
};

// Returns a pointer into the regional app, which keeps ownership, or null while there is no app.
// The users below fetch it anew for each operation instead of storing it.
firebase::FirebaseAuth *cloudAuth() {
    firebase::FirebaseApp *app = RegionalFirestoreService::app();
    return app ? &app->auth() : nullptr;
}

// The desktop client's secret comes from the deployment's environment, never from a file. A
// development run whose Google sign-in goes to the development cloud's stand-in pages uses that
// cloud's per-run sign-in secret (also from the environment).
QString desktopClientSecret() {
    // A configured value wins over the development one. Without either, the result is an empty
    // string rather than an error.
    const QString configured = qEnvironmentVariable("ROZI_GOOGLE_DESKTOP_CLIENT_SECRET");
    if (!configured.isEmpty()) return configured;
    const std::optional<DevelopmentCloud> dev = DevelopmentCloud::fromEnvironment();
    if (!dev || dev->signInSecret.isEmpty()) return {};
    // The development cloud's value is given out only if the token endpoint has the same scheme,
    // host and port as that cloud, so it is not paired with a different token server. QUrl::port()
    // gives -1 for a port that is not written out, so a URL with an explicit 443 and one without
    // it compare as 443 and -1 and do not match.
    const QUrl cloud(dev->origin), token(DeploymentConfig::current().googleOAuthTokenUrl);
    const bool toTheCloud = token.scheme() == cloud.scheme() && token.host() == cloud.host() && token.port() == cloud.port();
    return toTheCloud ? dev->signInSecret : QString();
}

}  // namespace

namespace {

// The signed-in account and its user document in the regional database.
class FirestoreCalendarConnections final : public CalendarConnectionService::Cloud {
public:
    using SnapshotHandler = CalendarConnectionService::SnapshotHandler;
    using ErrorHandler = CalendarConnectionService::ErrorHandler;
    QString currentUid() const override {
        firebase::FirebaseApp *app = RegionalFirestoreService::app();
        return app ? app->auth().currentUid() : QString();
    }
    // Follows the app that exists at the time of the call. If there is none, the connection
    // returned is a default one that tests as false, and the callback will not run.
    QMetaObject::Connection watchAuth(QObject *context, std::function<void()> changed) override {
        firebase::FirebaseApp *app = RegionalFirestoreService::app();
        if (!app) return QMetaObject::Connection();
        return QObject::connect(&app->auth(), &firebase::FirebaseAuth::authStateChanged, context, std::move(changed));
    }
    // Being initialized is not enough: after a change of account the database may still be open
    // for the previous user. With the database opened for A, a question about B gives false.
    bool regionalReadyFor(QString uid) const override {
        return RegionalFirestoreService::isInitialized() && RegionalFirestoreService::initializedForUid() == uid;
    }
    // Starts following the user's document and returns the function that ends it. The registration
    // sits in a shared pointer because a std::function must be copyable, and each copy then
    // removes the same listener.
    std::function<void()> listen(QString uid, SnapshotHandler onSnapshot, ErrorHandler onError) override {
        // Metadata changes are included because the handler is told whether data came from the
        // cache. Without them, a cached snapshot that the server confirms unchanged would bring no
        // second call, and the receiver would go on seeing it as cached.
        auto registration = std::make_shared<firebase::ListenerRegistration>(
            FirestoreService::instance().doc(QStringLiteral("users/") + uid).addSnapshotListener(
                [onSnapshot](const firebase::DocumentSnapshot &snapshot) {
                    // A document that does not exist is passed as no value, which keeps it apart
                    // from an existing document without fields, passed as an empty map.
                    std::optional<firebase::Map> data;
                    if (snapshot.exists()) data = snapshot.data();
                    onSnapshot(std::move(data), snapshot.metadata().fromCache);
                },
                [onError](const firebase::FirestoreException &error) { onError(QString::fromUtf8(error.what())); },
                firebase::MetadataChanges::Include));
        return [registration] { registration->remove(); };
    }
};

}  // namespace

std::shared_ptr<CalendarConnectionService::Cloud> calendarConnectionCloud() { return std::make_shared<FirestoreCalendarConnections>(); }

namespace {

// The calendar authorisation over the callable client (a call without it fails), the signed-in
// account of the regional cloud, its region's token store and the desktop browser flow.
class AppCalendarAuthSources final : public GoogleCalendarAuth::Sources {
public:
    // The region is required here because regionalStoreTokensUrl() uses it without a check. The
    // callable client may be null; that shows only when a call is made.
    AppCalendarAuthSources(CallableService *callables, std::shared_ptr<AccountRegion> region)
        : callables_(callables), region_(std::move(region)) {
        if (!region_) throw std::invalid_argument("the calendar sign-in needs the account's region");
    }
    // Takes its own guarded pointer before calling, and throws when the client is gone, so the
    // sign-in flow sees a failed call and not an empty reply.
    QCoro::Task<firebase::Map> call(QString name, firebase::Map data) override {
        QPointer<CallableService> callable = callables_;
        if (!callable) throw std::runtime_error("CallableService is not registered");
        QCoro::Task<firebase::Map> calling = callable->call(name, std::move(data));
        co_return co_await std::move(calling);
    }
    QString currentUid() const override {
        firebase::FirebaseAuth *auth = cloudAuth();
        return auth ? auth->currentUid() : QString();
    }
    // Passing true asks Firebase for a newly issued token even if the one it holds has not
    // expired. Without an authentication object this throws, whereas currentUid() above answers
    // with an empty string.
    QCoro::Task<QString> freshIdToken() override {
        firebase::FirebaseAuth *auth = cloudAuth();
        if (!auth) throw std::runtime_error("no cloud authentication");
        QCoro::Task<QString> refreshing = auth->getIdToken(true);
        co_return co_await std::move(refreshing);
    }
    // The region is read at each call, so a later change of region is reflected in the next URL.
    std::optional<QString> regionalStoreTokensUrl() const override {
        return FirebaseConfig::getCloudRunUrl(QStringLiteral("storeCalendarTokensHttp"), region_->current());
    }
    QCoro::Task<std::optional<DesktopCalendarOAuthResult>> desktopAuthorize(QString clientId, QString clientSecret,
                                                                           DesktopCalendarOAuth::RegisterCancel registerCancel,
                                                                           QStringList scopes, bool selectAccount) override {
        return GoogleCalendarAuth::desktopBrowserFlow(std::move(clientId), std::move(clientSecret), std::move(registerCancel),
                                                      std::move(scopes), selectAccount);
    }

private:
    QPointer<CallableService> callables_;
    const std::shared_ptr<AccountRegion> region_;
};

}  // namespace

// Builds new sources at each call and fills in nothing else. The client configuration stays at its
// default, and makeGoogleAuth sets it before use.
GoogleCalendarAuth::Environment googleCalendarAuthEnvironment(CallableService *callables) {
    return GoogleCalendarAuth::Environment{
        .sources = std::make_shared<AppCalendarAuthSources>(callables, std::make_shared<AppAccountRegion>())};
}

namespace {

// The calendar context reaches the AI while the setting allows; its breadcrumbs go to the crash
// reports.
class AppCalendarContextSurroundings final : public CalendarContextAttacher::Surroundings {
public:
    // Asked anew each time, so switching the setting takes effect at the next question without
    // rebuilding anything.
    bool useCalendarContextInAi() const override { return Settings::instance().useCalendarContextInAi(); }
    void breadcrumb(CrashBreadcrumb breadcrumb) override { CrashReportClient::instance().addBreadcrumb(std::move(breadcrumb)); }
};

// An Outlook attempt over the callable client (a call without it fails), the default browser and
// the connection service (none: no state, nothing followed).
class AppOutlookSources final : public MicrosoftCalendarConnect::Sources {
public:
    // Shares ownership of the service bundle, so an attempt still under way keeps the bundle
    // alive. That does not extend the life of the services it points to, which is why call()
    // checks for the client.
    explicit AppOutlookSources(std::shared_ptr<const CalendarConnectServices> services) : services_(std::move(services)) {}
    QCoro::Task<firebase::Map> call(QString name, firebase::Map data) override {
        QPointer<CallableService> callable = services_->callables;
        if (!callable) throw std::runtime_error("CallableService is not registered");
        QCoro::Task<firebase::Map> calling = callable->call(name, std::move(data));
        co_return co_await std::move(calling);
    }
    // The result tells whether the desktop took the URL for opening. It says nothing about the
    // sign-in, whose outcome is seen through state() and watchState().
    bool launch(const QUrl &url) override { return QDesktopServices::openUrl(url); }
    // Without the connection service this is a default state, so callers can read it without a
    // null check.
    CalendarConnectionState state() const override {
        return services_->connections ? services_->connections->state() : CalendarConnectionState{};
    }
    // The connection lasts until the context or the service is destroyed, or the caller cuts it.
    QMetaObject::Connection watchState(QObject *context, std::function<void()> changed) override {
        CalendarConnectionService *service = services_->connections.data();
        if (!service) return QMetaObject::Connection();
        return QObject::connect(service, &CalendarConnectionService::stateChanged, context, std::move(changed));
    }

private:
    std::shared_ptr<const CalendarConnectServices> services_;
};

// The connect flows over the App's services: the deployment's client settings, the callable client
// (a call without it fails), the connection service, toasts, settings, notifications, push tokens
// and analytics (each absent one: nothing to read, log or register).
class AppCalendarConnect final : public CalendarConnectController::Cloud,
                                 public CalendarConnectController::Notices,
                                 public CalendarConnectController::FollowUps {
public:
    // One object plays all three roles the controller asks for, since they draw on the same
    // bundle. The bundle must not be null: the methods below use it unchecked, and
    // calendarConnectControllerEnvironment() makes sure of that before it gets here.
    explicit AppCalendarConnect(std::shared_ptr<const CalendarConnectServices> services) : services_(std::move(services)) {}

    CalendarConnectionState state() const override {
        return services_->connections ? services_->connections->state() : CalendarConnectionState{};
    }
    // The flag is left unnamed because both of its values give the same configuration. Everything
    // is read from the current deployment at each call.
    GoogleCalendarAuthConfig googleConfig(bool) const override {
        // This build has no native Google sign-in: both flows take the desktop client.
        const DeploymentConfig &config = DeploymentConfig::current();
        GoogleCalendarAuthConfig c;
        c.webClientId = config.googleWebClientId;
        // A deployment need not list this function. In that case the default URL stays empty here,
        // and the lookup must not add an entry, which is why find() is used in place of an index.
        const auto it = config.httpFunctionsDefault.find(QStringLiteral("storeCalendarTokensHttp"));
        if (it != config.httpFunctionsDefault.end()) c.storeTokensUrl = it->second;
        c.clientId = config.googleDesktopClientId;
        c.clientSecret = desktopClientSecret();
        return c;
    }
    // Each attempt gets an authorisation object of its own, owned by the caller. The configuration
    // is set on the environment before it is moved in, as googleCalendarAuthEnvironment() leaves
    // it at its default.
    std::unique_ptr<GoogleCalendarAuth> makeGoogleAuth(GoogleCalendarAuthConfig config) override {
        GoogleCalendarAuth::Environment env = googleCalendarAuthEnvironment(services_->callables);
        env.config = std::move(config);
        return std::make_unique<GoogleCalendarAuth>(std::move(env));
    }
    // The sources share this object's bundle rather than pointing back at this object, so an
    // Outlook attempt can outlive it.
    std::unique_ptr<MicrosoftCalendarConnect> makeMicrosoftConnect() override {
        return std::make_unique<MicrosoftCalendarConnect>(
            MicrosoftCalendarConnect::Environment{std::make_shared<AppOutlookSources>(services_), DeploymentConfig::current().microsoftSignInHost});
    }
    QCoro::Task<firebase::Map> call(QString name, firebase::Map data) override {
        QPointer<CallableService> callable = services_->callables;
        if (!callable) throw std::runtime_error("CallableService is not registered");
        QCoro::Task<firebase::Map> calling = callable->call(name, std::move(data));
        co_return co_await std::move(calling);
    }

    // Checks only that a localization manager exists, and does so at each call, so the answer
    // turns true as soon as one is current.
    bool canToast() const override { return LocalizationManager::current() != nullptr; }
    void toast(CalendarConnectController::ToastKind kind, QString title, QString description) override {
        using ToastKind = CalendarConnectController::ToastKind;
        // An empty description gives default options instead of a described toast with an empty
        // text. With a title alone, the toast carries only that title.
        const ToastService::Options options = description.isEmpty() ? ToastService::Options{} : ToastService::described(description);
        // Each kind is listed and there is no default branch, so a compiler that warns about
        // unhandled enum values can point here when a kind is added.
        switch (kind) {
        case ToastKind::success: ToastService::showSuccess(title, options); break;
        case ToastKind::error: ToastService::showError(title, options); break;
        case ToastKind::info: ToastService::showInfo(title, options); break;
        case ToastKind::warning: ToastService::showWarning(title, options); break;
        }
    }

    QCoro::Task<bool> setAutoDetectMeetings(bool enabled) override { return Settings::instance().updateAutoDetectMeetingsEnabled(enabled); }
    // A fresh permission service per request; its probe answers false on this desktop build.
    QCoro::Task<QString> requestNotificationPermission() override {
        // The service is a local of the coroutine and so stays alive until its awaited request has
        // finished. The status is returned as text, the form the controller's interface uses.
        NotificationPermissionService permission(std::make_shared<DesktopNotificationPermission>());
        QCoro::Task<NotificationPermissionStatus> asking = permission.request();
        const NotificationPermissionStatus status = co_await std::move(asking);
        co_return textOf(status);
    }
    // Needs both a signed-in account and the token service; lacking either, it finishes without
    // registering and without an error. The uid is the one signed in at the start, and it stays in
    // the frame with the version while the registration runs.
    QCoro::Task<void> registerPushToken() override {
        firebase::FirebaseApp *app = RegionalFirestoreService::app();
        const QString uid = app ? app->auth().currentUid() : QString();
        QPointer<FcmTokenService> tokens = services_->pushTokens;
        if (uid.isEmpty() || !tokens) co_return;
        const QString version = QCoreApplication::applicationVersion();
        QCoro::Task<void> registering = tokens->registerForUid(uid, version);
        co_await std::move(registering);
    }
    // Analytics is optional: without the service this finishes at once and the connect flow goes
    // on as usual. logRemindersEnabled() below follows the same rule.
    QCoro::Task<void> logConnected(QString provider, QString source) override {
        QPointer<ProductAnalyticsService> analytics = services_->analytics;
        if (!analytics) co_return;
        QCoro::Task<void> logging = analytics->logCalendarConnected(provider, source);
        co_await std::move(logging);
    }
    QCoro::Task<void> logRemindersEnabled(QString source) override {
        QPointer<ProductAnalyticsService> analytics = services_->analytics;
        if (!analytics) co_return;
        QCoro::Task<void> logging = analytics->logCalendarRemindersEnabled(source);
        co_await std::move(logging);
    }

private:
    std::shared_ptr<const CalendarConnectServices> services_;
};

}  // namespace

std::shared_ptr<CalendarContextAttacher::Surroundings> calendarContextSurroundings() {
    return std::make_shared<AppCalendarContextSurroundings>();
}

// Rejects a null bundle here, at set-up, because AppCalendarConnect uses it unchecked later.
// Services inside the bundle may still be null; those cases are handled one by one.
CalendarConnectController::Environment calendarConnectControllerEnvironment(std::shared_ptr<const CalendarConnectServices> services) {
    if (!services) throw std::invalid_argument("the calendar connect flows need the App's services");
    auto app = std::make_shared<AppCalendarConnect>(std::move(services));
    // The same object fills all three roles. Each entry shares its ownership, so it lives until
    // the last of them is dropped.
    return CalendarConnectController::Environment{app, app, app};
}

namespace {

// The host's device calendar channel; a missing or failing host side answers null.
class ChannelDeviceCalendars final : public DeviceCalendarService::Host {
public:
    // Asks the host and turns the two channel exceptions into a null reply, each with its own log
    // line: one for a host that has no handler, one for a handler that reported an error. A caller
    // cannot tell these from a host that itself answered null. Exceptions of other types pass
    // through.
    QCoro::Task<QVariant> invoke(QString method, QVariant arguments) override {
        // A local of the coroutine, so the channel lasts until the reply has arrived.
        const MethodChannel channel(QStringLiteral("com.rozi.device_calendar"));
        try {
            QCoro::Task<QVariant> calling = channel.invokeMethod(method, arguments);
            co_return co_await std::move(calling);
        } catch (const MissingPluginException &) {
            logger().w(QStringLiteral("DeviceCalendarService: ") + method + QStringLiteral(" unavailable"));
        } catch (const PlatformException &) {
            logger().w(QStringLiteral("DeviceCalendarService: ") + method + QStringLiteral(" failed"));
        }
        co_return QVariant();
    }
    // An event only signals that something changed: its content is dropped, and the callback has
    // to read the calendars again. The connection ends with the context object.
    void watch(QObject *context, std::function<void()> changed) override {
        EventSubscription *changes = EventChannel(QStringLiteral("com.rozi.device_calendar/changes")).listen({}, context);
        QObject::connect(changes, &EventSubscription::eventReceived, context, [changed = std::move(changed)](const QVariant &) { changed(); });
    }
};

// The device calendar choices in the App's preferences.
class StoredDeviceCalendarChoices final : public DeviceCalendarService::Preferences {
public:
    // The optional result leaves room for a choice that was never made, apart from a stored false.
    std::optional<bool> readEnabled() override { return PreferencesStore::instance().getBool(QStringLiteral("device_calendar_enabled")); }
    bool writeEnabled(bool value) override { return PreferencesStore::instance().setBool(QStringLiteral("device_calendar_enabled"), value); }
    // The two entries are removed independently: if the first removal fails, the second is still
    // tried. A failure is only logged, so the caller is not told. The keys must stay the same as
    // those used by the read and write methods here.
    void removePreferences() override {
        if (!PreferencesStore::instance().remove(QStringLiteral("device_calendar_enabled")))
            logger().w(QStringLiteral("DeviceCalendarService: could not remove preference"));
        if (!PreferencesStore::instance().remove(QStringLiteral("device_calendar_hidden")))
            logger().w(QStringLiteral("DeviceCalendarService: could not remove calendar selection"));
    }
    // With no stored list the answer is an empty one, so no calendar counts as hidden until the
    // user has hidden one.
    QStringList readHidden() override {
        return PreferencesStore::instance().getStringList(QStringLiteral("device_calendar_hidden")).value_or(QStringList());
    }
    bool writeHidden(QStringList entries) override {
        return PreferencesStore::instance().setStringList(QStringLiteral("device_calendar_hidden"), entries);
    }
};

}  // namespace

// Whether the platform supports device calendars is decided once, when the environment is built.
// The host channel and the stored choices are supplied in either case.
DeviceCalendarService::Environment deviceCalendarEnvironment() {
    return DeviceCalendarService::Environment{PlatformInit::isDeviceCalendarSupported(), std::make_shared<ChannelDeviceCalendars>(),
                                              std::make_shared<StoredDeviceCalendarChoices>()};
}

namespace {

// The card over the connection service, the connect controller and the analytics start-up made
// (each gone one: none), the help article and the signed-in account.
class AppCalendarCardSources final : public CalendarConnectCardModel::Sources {
public:
    // Takes plain pointers, any of which may be null, and keeps them guarded; connections() and
    // controller() then return null once the object is gone.
    AppCalendarCardSources(CalendarConnectionService *connections, CalendarConnectController *controller,
                           ProductAnalyticsService *analytics)
        : connections_(connections), controller_(controller), analytics_(analytics) {}

    CalendarConnectionService *connections() const override { return connections_.data(); }
    CalendarConnectController *controller() const override { return controller_.data(); }
    // Maps the card's event names to the analytics methods. The value is used for a dismissal and
    // a connect tap, and ignored for a card that was shown. A name outside these three logs
    // nothing and raises no error, so a new card event needs a branch here.
    QCoro::Task<void> logEvent(QString event, QString value) override {
        QPointer<ProductAnalyticsService> analytics = analytics_;
        if (!analytics) co_return;
        if (event == QLatin1String("calendar_card_shown")) {
            QCoro::Task<void> logging = analytics->logCalendarCardShown();
            co_await std::move(logging);
        } else if (event == QLatin1String("calendar_card_dismissed")) {
            QCoro::Task<void> logging = analytics->logCalendarCardDismissed(value);
            co_await std::move(logging);
        } else if (event == QLatin1String("calendar_card_connect_tapped")) {
            QCoro::Task<void> logging = analytics->logCalendarCardConnectTapped(value);
            co_await std::move(logging);
        }
    }
    // Opens the article without a context object. When no localization manager is current, the
    // English locale is used.
    void openAdminHelp() override {
        const LocalizationManager *manager = LocalizationManager::current();
        HelpLinks::openArticle(nullptr, manager ? manager->localeName() : QStringLiteral("en"), HelpArticle::microsoft365AdminApproval);
    }
    QString currentUid() const override {
        firebase::FirebaseAuth *auth = cloudAuth();
        return auth ? auth->currentUid() : QString();
    }

private:
    QPointer<CalendarConnectionService> connections_;
    QPointer<CalendarConnectController> controller_;
    QPointer<ProductAnalyticsService> analytics_;
};

}  // namespace

// The three services are captured as they are now, so this belongs after their creation; one
// passed as null stays absent for the card.
void installCalendarConnectCardEnvironment(CalendarConnectionService *connections, CalendarConnectController *controller,
                                           ProductAnalyticsService *productAnalytics) {
    CalendarConnectCardModel::setAppSources(std::make_shared<AppCalendarCardSources>(connections, controller, productAnalytics));
}

namespace {

// The start sheet's calendar: the meeting prompter's cached next event (and when it was fetched),
// the full form of an event, and the calendar sources (each followed while it lives; gone or not
// given: no provider named, nothing watched).
class PrompterStartSheetCalendar final : public start_sheet_wiring::AppCalendar {
public:
    // The prompter comes by reference, so it must exist at this point, but it is kept as a guarded
    // pointer and may be destroyed before the start sheet is.
    PrompterStartSheetCalendar(CalendarMeetingPrompter &prompter, CalendarConnectionService *connections,
                               DeviceCalendarService *devices)
        : prompter_(&prompter), connections_(connections), devices_(devices) {}
    // No value can mean that no event is cached or that the prompter is gone; the sheet treats
    // both alike. lastCacheRefresh() below does the same for the time of the last fetch.
    std::optional<CalendarEventPreview> cachedNextEvent() const override {
        return prompter_ ? prompter_->cachedNextEvent() : std::nullopt;
    }
    std::optional<QDateTime> lastCacheRefresh() const override { return prompter_ ? prompter_->lastCacheRefresh() : std::nullopt; }
    // Updates what cachedNextEvent() returns, so callers should await this before reading the
    // cache again. With the prompter gone it finishes at once and the cache reads as empty.
    QCoro::Task<void> refreshCachedNextEvent() override {
        QPointer<CalendarMeetingPrompter> prompter = prompter_;
        if (!prompter) co_return;
        QCoro::Task<void> refreshing = prompter->refreshCachedNextEvent();
        co_await std::move(refreshing);
    }
    // Falls back to the preview it was given when the prompter is gone, so the caller still has an
    // event to show, only without the fuller details.
    QCoro::Task<CalendarEventPreview> fullEventForTrigger(CalendarEventPreview preview) override {
        QPointer<CalendarMeetingPrompter> prompter = prompter_;
        if (!prompter) co_return preview;
        QCoro::Task<CalendarEventPreview> reading = prompter->fullEventForTrigger(std::move(preview));
        co_return co_await std::move(reading);
    }
    // Passes on the number of connected accounts and whether device calendars are active. Two
    // accounts with active device calendars give 2 and true; if the device service is gone, the
    // same accounts give 2 and false. Without the connection service the answer is false before
    // anything is counted.
    bool inviteShowsProvider() const override {
        if (!connections_) return false;
        return start_sheet::inviteShowsProvider(int(connections_->state().accounts().size()), devices_ && devices_->isActive());
    }
    // Returns a default connection when there is no connection service, so the caller can store
    // and drop the result in the same way in both cases.
    QMetaObject::Connection watchCalendarSources(QObject *context, std::function<void()> onChange) override {
        if (!connections_) return QMetaObject::Connection();
        return QObject::connect(connections_, &CalendarConnectionService::stateChanged, context, std::move(onChange));
    }

private:
    QPointer<CalendarMeetingPrompter> prompter_;
    QPointer<CalendarConnectionService> connections_;
    QPointer<DeviceCalendarService> devices_;
};

}  // namespace

// The two calendar services may be null, the prompter may not. The adapter is shared with the
// start sheet's wiring, which holds it from here on.
void installStartSheetCalendar(CalendarMeetingPrompter &prompter, CalendarConnectionService *connections,
                               DeviceCalendarService *devices) {
    start_sheet_wiring::installCalendar(std::make_shared<PrompterStartSheetCalendar>(prompter, connections, devices));
}
