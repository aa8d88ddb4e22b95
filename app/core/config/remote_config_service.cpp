#include "remote_config_service.h"

#include "deployment_config.h"
#include "settings.h"
#include "runtime/shared_task.h"
#include "runtime/json_variant.h"

#include <QPointer>
#include <QStandardPaths>

#include <array>
#include <exception>

#include <nlohmann/json.hpp>

using firebase::RemoteConfig;
using firebase::RemoteConfigSettings;
using firebase::RemoteConfigValueSource;

namespace {

constexpr auto kInitialFetchLimit = std::chrono::seconds(10);
constexpr auto kForcedFetchLimit = std::chrono::seconds(15);
constexpr std::array<const char *, 3> kCriticalKeys{RemoteConfigKeys::kLlmApi, RemoteConfigKeys::kLargeModelUrlDesktop,
                                                    RemoteConfigKeys::kMailerLiteGroupId};

RemoteConfigService *g_installed = nullptr;

std::unique_ptr<RemoteConfig> defaultClient() {
    const DeploymentConfig &deployment = DeploymentConfig::current();
    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    firebase::RemoteConfigOptions options;
    if (const auto dev = DevelopmentCloud::fromEnvironment()) {
        // The development cloud serves remote configuration as well; the deployment's project
        // and key mean nothing there, and its values are cached apart from the deployment's.
        options.baseUrl = dev->origin;
        options.projectId = dev->projectId;
        options.apiKey = QStringLiteral("local-dev-key");
        options.appId = deployment.firebase.appId;
        options.cacheFile = dataDir + "/remote_config_dev.json";
        logger().i("[RemoteConfig] Using the local development cloud");
        return std::make_unique<RemoteConfig>(options);
    }
    options.baseUrl = Settings::instance().remoteConfigBaseUrl();
    // The deployment's real-time host goes with its own service; a replaced address serves both.
    if (options.baseUrl == deployment.remoteConfigBaseUrl) options.realtimeBaseUrl = deployment.remoteConfigRealtimeBaseUrl;
    options.projectId = deployment.firebase.projectId;
    options.apiKey = deployment.firebase.apiKey;
    options.appId = deployment.firebase.appId;
    options.cacheFile = dataDir + "/remote_config.json";
    return std::make_unique<RemoteConfig>(options);
}

}  // namespace

// ------------------------------------------------------------------------------ service

RemoteConfigService::RemoteConfigService(ClientFactory factory, QObject *parent)
    : QObject(parent), factory_(factory ? std::move(factory) : ClientFactory(defaultClient)) {}

RemoteConfigService::~RemoteConfigService() {
    if (g_installed == this) g_installed = nullptr;
}

RemoteConfigService &RemoteConfigService::instance() {
    if (g_installed) return *g_installed;
    static RemoteConfigService *shared = new RemoteConfigService;  // lives for the whole process
    return *shared;
}

void RemoteConfigService::setInstance(RemoteConfigService *service) { g_installed = service; }

RemoteConfig *RemoteConfigService::ensureClient() {
    if (!created_) {
        created_ = true;
        try {
            client_ = factory_();
        } catch (const std::exception &e) {
            logger().w("[RemoteConfig] Could not create the remote configuration client", LogError(e));
        }
        if (client_) {
            connect(client_.get(), &RemoteConfig::configUpdated, this, &RemoteConfigService::configUpdated);
            logger().i("RemoteConfigService: Using Firebase implementation");
        }
    }
    return client_ && client_->isConfigured() ? client_.get() : nullptr;
}

RemoteConfig *RemoteConfigService::client() { return ensureClient(); }

bool RemoteConfigService::isBacked() { return ensureClient() != nullptr; }

QString RemoteConfigService::getString(const QString &key) {
    RemoteConfig *c = ensureClient();
    return c ? c->getString(key) : QString();
}

qint64 RemoteConfigService::getInt(const QString &key) {
    RemoteConfig *c = ensureClient();
    return c ? c->getInt(key) : 0;
}

bool RemoteConfigService::getBool(const QString &key) {
    RemoteConfig *c = ensureClient();
    return c ? c->getBool(key) : false;
}

QCoro::Task<void> RemoteConfigService::setDefaults(std::map<QString, RemoteConfig::DefaultValue> defaults) {
    if (RemoteConfig *c = ensureClient()) c->setDefaults(defaults);
    co_return;
}

QCoro::Task<void> RemoteConfigService::setConfigSettings(RemoteConfigSettings settings) {
    if (RemoteConfig *c = ensureClient()) c->setConfigSettings(settings);
    co_return;
}

RemoteConfigSettings RemoteConfigService::createRemoteConfigSettings() {
    return RemoteConfigSettings{std::chrono::seconds(60), std::chrono::seconds(300)};
}

QCoro::Task<bool> RemoteConfigService::fetchAndActivate() {
    RemoteConfig *c = ensureClient();
    if (!c) co_return false;
    QPointer<RemoteConfig> guard(c);
    co_await c->fetch();
    if (!guard) co_return false;
    co_return guard->activate();
}

QCoro::Task<void> RemoteConfigService::activate() {
    if (RemoteConfig *c = ensureClient()) c->activate();
    co_return;
}

bool RemoteConfigService::hasActivatedValues() {
    try {
        RemoteConfig *c = ensureClient();
        if (!c) return false;
        const auto all = c->getAll();
        for (const auto &value : all)
            if (value.source() == RemoteConfigValueSource::Remote) return true;
        return false;
    } catch (const std::exception &e) {
        logger().w("Could not load activated Remote Config values", LogError(e));
        return false;
    }
}

void RemoteConfigService::listenForUpdates() {
    if (RemoteConfig *c = ensureClient()) c->startRealtimeUpdates();
}

qint64 RemoteConfigService::feedbackMaxTranscriptChars() {
    const qint64 v = getInt(RemoteConfigKeys::kFeedbackMaxTranscriptChars);
    return v < 1 ? 50000 : v;
}

qint64 RemoteConfigService::feedbackMaxTokens() {
    const qint64 v = getInt(RemoteConfigKeys::kFeedbackMaxTokens);
    return v < 1 ? 1200 : v;
}

qint64 RemoteConfigService::feedbackEvaluationMaxTokens() {
    const qint64 v = getInt(RemoteConfigKeys::kFeedbackEvaluationMaxTokens);
    return v < 1 ? 300 : v;
}

std::map<QString, RemoteConfig::DefaultValue> remoteConfigDefaults() {
    return {
        {RemoteConfigKeys::kWarningBannerText, QString()},
        {RemoteConfigKeys::kYoutubeImportWarning, QString()},
        {RemoteConfigKeys::kFeedbackMaxTranscriptChars, qint64(50000)},
        {RemoteConfigKeys::kFeedbackMaxTokens, qint64(1200)},
        {RemoteConfigKeys::kFeedbackIntervalSeconds, qint64(60)},
        {RemoteConfigKeys::kSentryLogWhitelist, QString()},
    };
}

// ------------------------------------------------------------------------------ intent configs

bool applyPortkeyIntentConfigsRemoteValue(const QString &value,
                                          const std::function<void(const QMap<QString, QString> &)> &receiver) {
    if (value.isEmpty() || value == "{}") return false;
    QString errorType;
    const auto json = JsonVariant::parseText<nlohmann::json>(value.toStdString()).value_or(nlohmann::json(nlohmann::json::value_t::discarded));
    QMap<QString, QString> map;
    if (json.is_discarded()) {
        errorType = "FormatException";
    } else if (!json.is_object()) {
        errorType = "TypeError";
    } else {
        for (const auto &[k, v] : json.items()) {
            if (k.empty() || !v.is_string() || v.get<std::string>().empty()) {
                errorType = "TypeError";
                break;
            }
            map.insert(QString::fromStdString(k), QString::fromStdString(v.get<std::string>()));
        }
    }
    if (!errorType.isEmpty()) {
        logger().w("Ignoring malformed Portkey intent configs (reason=invalid_map, type=" + errorType + ")");
        return false;
    }
    receiver(map);
    return true;
}

// ------------------------------------------------------------------------------ start-up

namespace RemoteConfigStartup {

bool hasCriticalValuesEmpty(RemoteConfigService &service) {
    for (const char *key : kCriticalKeys) {
        if (service.getString(key).trimmed().isEmpty()) {
            logger().w(QStringLiteral("Critical Remote Config key \"%1\" is empty - indicating possible cache corruption")
                           .arg(key));
            return true;
        }
    }
    return false;
}

void applyActivatedRemoteConfig(RemoteConfigService &service, Settings &settings) {
    using namespace RemoteConfigKeys;
    settings.setSentryDsn(service.getString(kSentryDsn));
    settings.updateWarningBannerText(service.getString(kWarningBannerText));
    settings.updateOnlineVideoImportWarning(service.getString(kYoutubeImportWarning));
    settings.updateVertexLocation(service.getString(kVertexLocation));
    settings.updateVertexLocationEU(service.getString(kVertexLocationEU));
    settings.updateVertexModel(service.getString(kVertexModel));
    settings.updateLlmAPI(service.getString(kLlmApi));
    settings.setEnablePromptCacheKey(service.getBool(kEnablePromptCacheKey));
    settings.setLargeModelUrlDesktop(service.getString(kLargeModelUrlDesktop));
    settings.updateLargeModelUrlDesktopFallback(service.getString(kLargeModelUrlDesktopFallback));
    try {
        applyPortkeyIntentConfigsRemoteValue(service.getString(kPortkeyIntentConfigs),
                                             [&settings](const QMap<QString, QString> &map) {
                                                 settings.updatePortkeyIntentConfigs(map);
                                             });
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Failed to parse portkeyIntentConfigs from remote config: ") + e.what());
    }
}

QCoro::Task<void> forceFreshRemoteConfigFetch(RemoteConfigService &service) {
    logger().i("Forcing fresh Remote Config fetch to resolve cache corruption...");
    try {
        const RemoteConfigSettings fresh{std::chrono::seconds(60), std::chrono::seconds(0)};
        co_await service.setConfigSettings(fresh);
        bool activated = false;
        try {
            SharedTask<bool> fetch(service.fetchAndActivate());
            activated = co_await fetch.get(kForcedFetchLimit);
        } catch (const TimeoutError &) {
            logger().w("Fresh Remote Config fetch timed out");
            activated = false;
        }
        if (activated) logger().i("Fresh Remote Config fetch completed successfully");
        else logger().w("Fresh Remote Config fetch completed but no new values activated");
    } catch (...) {
        logger().e("Failed to force fresh Remote Config fetch", LogError::fromCurrentException());
    }
}

QCoro::Task<void> fetchInitialRemoteConfig(RemoteConfigService &service) {
    bool fetched = false;
    try {
        SharedTask<bool> fetch(service.fetchAndActivate());
        const bool activated = co_await fetch.get(kInitialFetchLimit);
        if (activated) logger().i("Remote config fetched and activated successfully.");
        else logger().w("Remote config fetched, but no new values were activated (config likely unchanged).");
        fetched = true;
    } catch (const TimeoutError &e) {
        logger().w("Failed to fetch/activate remote config: Timed out.", LogError(e));
    } catch (...) {
        logger().e("Failed to fetch and activate remote config.", LogError::fromCurrentException());
    }
    if (!fetched) co_return;
    if (hasCriticalValuesEmpty(service)) {
        logger().w("Remote Config cache appears corrupted - forcing fresh fetch");
        co_await forceFreshRemoteConfigFetch(service);
        if (hasCriticalValuesEmpty(service))
            logger().e("Remote Config still has empty critical values after forced refresh - possible network/server issue");
        else
            logger().i("Remote Config cache corruption resolved by forced fresh fetch");
    }
}

}  // namespace RemoteConfigStartup

namespace {

void applyUpdate(RemoteConfigService &service, Settings &settings) {
    RemoteConfigStartup::applyActivatedRemoteConfig(service, settings);
    emit service.configActivated();
}

QCoro::Task<void> handleConfigUpdate(QPointer<RemoteConfigService> service, QPointer<Settings> settings) {
    try {
        if (!service) co_return;
        co_await service->activate();
        if (!service || !settings) co_return;
        logger().i("Remote config updated and activated");
        applyUpdate(*service, *settings);
    } catch (...) {
        logger().w("Failed to apply a Remote Config update", LogError::fromCurrentException());
    }
}

QCoro::Task<void> backgroundRefresh(QPointer<RemoteConfigService> service, QPointer<Settings> settings) {
    try {
        if (!service) co_return;
        const bool activated = co_await service->fetchAndActivate();
        if (!activated || !service || !settings) co_return;
        logger().i("Remote config fetched and activated in the background");
        applyUpdate(*service, *settings);
    } catch (...) {
        logger().w("Background Remote Config refresh failed", LogError::fromCurrentException());
    }
}

}  // namespace

QCoro::Task<void> initializeRemoteConfig(RemoteConfigService &service, Settings &settings,
                                         CustomLogger::SubscribeAuthStates authStates) {
    QPointer<RemoteConfigService> servicePtr(&service);
    QPointer<Settings> settingsPtr(&settings);
    try {
        co_await service.setConfigSettings(RemoteConfigService::createRemoteConfigSettings());
        co_await service.setDefaults(remoteConfigDefaults());
    } catch (...) {
        logger().w("[RemoteConfig] Could not register settings and defaults", LogError::fromCurrentException());
    }

    bool cacheUsable = service.hasActivatedValues();
    if (cacheUsable) cacheUsable = !RemoteConfigStartup::hasCriticalValuesEmpty(service);
    if (!cacheUsable) co_await RemoteConfigStartup::fetchInitialRemoteConfig(service);
    if (!servicePtr || !settingsPtr) co_return;

    RemoteConfigStartup::applyActivatedRemoteConfig(service, settings);

    if (authStates) {
        logger().enableWhitelistChecking(
            std::move(authStates),
            [servicePtr](std::function<void()> listener) {
                if (servicePtr)
                    QObject::connect(servicePtr.data(), &RemoteConfigService::configActivated, servicePtr.data(),
                                     std::move(listener));
            },
            [servicePtr]() -> QString {
                return servicePtr ? servicePtr->getString(RemoteConfigKeys::kSentryLogWhitelist) : QString();
            });
    } else {
        logger().w("[RemoteConfig] No authentication state stream given; the structured-log allow-list stays off");
    }

    // A retried start-up replaces the earlier listener instead of adding a second one.
    QObject::disconnect(&service, &RemoteConfigService::configUpdated, &service, nullptr);
    QObject::connect(&service, &RemoteConfigService::configUpdated, &service, [servicePtr, settingsPtr] {
        handleConfigUpdate(servicePtr, settingsPtr);
    });
    service.listenForUpdates();

    if (cacheUsable) backgroundRefresh(servicePtr, settingsPtr);
}
