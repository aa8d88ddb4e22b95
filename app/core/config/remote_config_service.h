#pragma once

#include "runtime/logger.h"

#include "firebase/remote_config/remote_config.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <map>
#include <memory>

#include <qcoro/qcorotask.h>

class Settings;

// Keys of the remote configuration this App reads.
namespace RemoteConfigKeys {
inline constexpr const char *kLlmApi = "llmAPI_v2";
inline constexpr const char *kPortkeyIntentConfigs = "portkeyIntentConfigs_v12";
inline constexpr const char *kVertexModel = "vertexModel";
inline constexpr const char *kVertexLocation = "vertexLocation";
inline constexpr const char *kVertexLocationEU = "vertexLocationEU";
inline constexpr const char *kEnablePromptCacheKey = "enablePromptCacheKey";
inline constexpr const char *kLargeModelUrlDesktop = "largeModelUrlDesktop";
inline constexpr const char *kLargeModelUrlDesktopFallback = "largeModelUrlDesktopFallback";
inline constexpr const char *kWarningBannerText = "warning_banner_text";
inline constexpr const char *kYoutubeImportWarning = "youtube_import_warning";
inline constexpr const char *kSentryDsn = "sentryDSN";
inline constexpr const char *kMailerLiteGroupId = "mailerLiteGroupId";
inline constexpr const char *kSentryLogWhitelist = "sentry_log_whitelist";
inline constexpr const char *kFeedbackMaxTranscriptChars = "feedbackMaxTranscriptChars";
inline constexpr const char *kFeedbackMaxTokens = "feedbackMaxTokens";
inline constexpr const char *kFeedbackEvaluationMaxTokens = "feedbackEvaluationMaxTokens";
inline constexpr const char *kFeedbackIntervalSeconds = "feedbackIntervalSeconds";
inline constexpr const char *kVersionUpdates = "version_updates";
}  // namespace RemoteConfigKeys

// The one wrapper of the remote configuration client. The client is created on first use from
// the factory (by default: the base URL in settings, the deployment's project and key, and a
// cache file in the application data folder; with a development cloud named in the environment,
// that cloud's origin and project and a cache file of its own). When no usable client exists the service is not
// backed: reads answer "", 0 or false and fetches answer false.
class RemoteConfigService : public QObject {
    Q_OBJECT
public:
    using ClientFactory = std::function<std::unique_ptr<firebase::RemoteConfig>()>;

    explicit RemoteConfigService(ClientFactory factory = {}, QObject *parent = nullptr);
    ~RemoteConfigService() override;

    // The shared instance (created on first use) until start-up or a test installs another.
    static RemoteConfigService &instance();
    static void setInstance(RemoteConfigService *service);

    bool isBacked();
    QString getString(const QString &key);
    qint64 getInt(const QString &key);
    bool getBool(const QString &key);
    QCoro::Task<void> setDefaults(std::map<QString, firebase::RemoteConfig::DefaultValue> defaults);
    QCoro::Task<void> setConfigSettings(firebase::RemoteConfigSettings settings);
    // Fetch time-out 60 s, minimum fetch interval 300 s.
    static firebase::RemoteConfigSettings createRemoteConfigSettings();
    // True when new values were activated; false when not backed. Throws the client's errors.
    QCoro::Task<bool> fetchAndActivate();
    QCoro::Task<void> activate();
    // True when at least one active value came from the server; any error gives false.
    bool hasActivatedValues();
    // Starts the client's real-time notices, delivered through configUpdated (nothing when not backed).
    void listenForUpdates();

    // Live-suggestion limits with their fallbacks for values below 1.
    qint64 feedbackMaxTranscriptChars();
    qint64 feedbackMaxTokens();
    qint64 feedbackEvaluationMaxTokens();

    // The client (nullptr when not backed); for tests and diagnostics.
    firebase::RemoteConfig *client();

signals:
    // Real-time update notice of the client, with the changed keys.
    void configUpdated(const QSet<QString> &updatedKeys);
    // Remote values were applied again after start-up.
    void configActivated();

private:
    firebase::RemoteConfig *ensureClient();

    ClientFactory factory_;
    bool created_ = false;
    std::unique_ptr<firebase::RemoteConfig> client_;
};

// The shared remote configuration service (RemoteConfigService::instance()).
inline RemoteConfigService &remoteConfigService() { return RemoteConfigService::instance(); }

// The signed-in user stream of an authentication client that signals authStateChanged() and
// answers currentUser() (an optional record with `uid`), as initializeRemoteConfig takes it.
// The listener hears the current user at once and then every change.
template <typename Auth>
CustomLogger::SubscribeAuthStates authStatesOf(Auth *auth) {
    return [guard = QPointer<Auth>(auth)](CustomLogger::AuthStateListener listener) {
        if (!guard) return;
        auto current = [guard]() -> std::optional<QString> {
            if (!guard) return std::nullopt;
            const auto user = guard->currentUser();
            if (!user) return std::nullopt;
            return user->uid;
        };
        QObject::connect(guard.data(), &Auth::authStateChanged, guard.data(),
                         [listener, current] { listener(current()); });
        listener(current());
    };
}

// The registered defaults given to the client at start-up.
std::map<QString, firebase::RemoteConfig::DefaultValue> remoteConfigDefaults();

// Applies an intent → gateway configuration map from its remote text: "" and "{}" change nothing;
// an object whose keys and values are all non-empty strings goes to `receiver`; anything else is
// ignored with a warning. Answers whether the receiver was called.
bool applyPortkeyIntentConfigsRemoteValue(const QString &value,
                                          const std::function<void(const QMap<QString, QString> &)> &receiver);

// Start-up of remote configuration: registers settings and defaults, waits for a fetch only when
// the kept configuration is unusable (at most 10 s, then at most 15 s for a forced fresh fetch),
// applies the values to `settings`, wires the logger's allow-list (`authStates` delivers the
// signed-in user), and follows real-time updates and one background refresh. Never throws.
QCoro::Task<void> initializeRemoteConfig(RemoteConfigService &service, Settings &settings,
                                         CustomLogger::SubscribeAuthStates authStates);

// The steps of the start-up, exposed for tests.
namespace RemoteConfigStartup {
bool hasCriticalValuesEmpty(RemoteConfigService &service);
void applyActivatedRemoteConfig(RemoteConfigService &service, Settings &settings);
QCoro::Task<void> fetchInitialRemoteConfig(RemoteConfigService &service);
QCoro::Task<void> forceFreshRemoteConfigFetch(RemoteConfigService &service);
}  // namespace RemoteConfigStartup
