#pragma once

#include "custom_model_entry.h"
#include "settings_enums.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <variant>

#include <qcoro/qcorotask.h>

class PreferencesStore;
class SecureStorage;

// A refused store write or removal inside init() or an operation that must persist.
struct SettingsStoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A refused write of the speech-engine and AI-route state; the message is fixed per operation.
struct SettingsStateError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The last failed download of the default desktop speech engine.
struct DesktopSpeechFailure {
    DesktopSpeechTarget target = DesktopSpeechTarget::None;
    DesktopSpeechDownloadReason reason = DesktopSpeechDownloadReason::Unknown;
    bool launchRetryUsed = false;
    bool operator==(const DesktopSpeechFailure &) const = default;
};

// What the desktop speech default service reads in one go.
struct SpeechDefaultSelectionSnapshot {
    std::optional<QString> selectedProvider;
    bool providerReadFailed = false;
    std::optional<QString> speechEngineText;
    std::optional<QString> macOsModelText;
    std::optional<QString> windowsModelText;
    bool managed = false;
    std::set<DesktopSpeechTarget> declinedTargets;
    bool gpuSeen = false;
};

// The AI processing controller's state as the route decision needs it.
struct AiProcessingState {
    bool isAuthorized = false;
    std::optional<AiProcessingMode> mode;
};

// A live-suggestion preference changed outside the settings screens.
struct SuggestionNotificationsEnabledChange {
    bool enabled = false;
};
struct SuggestionDisplayModeChange {
    SuggestionDisplayMode mode = SuggestionDisplayMode::Auto;
};
struct SuggestionFeedbackFrequencyChange {
    int threshold = 0;
};
using SuggestionPreferenceChange =
    std::variant<SuggestionNotificationsEnabledChange, SuggestionDisplayModeChange, SuggestionFeedbackFrequencyChange>;

// The live-suggestion controller's operations that apply such a change.
class SuggestionPreferenceTarget {
public:
    virtual ~SuggestionPreferenceTarget() = default;
    virtual QCoro::Task<void> setNotificationsEnabled(bool enabled) = 0;
    virtual QCoro::Task<void> setSuggestionDisplayMode(SuggestionDisplayMode mode) = 0;
    virtual void setFeedbackFrequency(int threshold) = 0;
};

// The one process-wide store of device-level preferences and of the values remote configuration
// pushes into the App. Observable fields mirror the preferences; update operations set a field
// and then write its key. Store writes are synchronous: an update returns true once its key is
// written and false when the write was refused (the field keeps the new value for this run).
class Settings : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool useLargeModel READ useLargeModel NOTIFY useLargeModelChanged)
    Q_PROPERTY(bool useRealtimeTranscript READ useRealtimeTranscript NOTIFY useRealtimeTranscriptChanged)
    Q_PROPERTY(int transcriptSpeed READ transcriptSpeedIndex NOTIFY transcriptSpeedChanged)
    Q_PROPERTY(bool showSystemTrayIcon READ showSystemTrayIcon NOTIFY showSystemTrayIconChanged)
    Q_PROPERTY(bool allowExternalSessionStart READ allowExternalSessionStart NOTIFY allowExternalSessionStartChanged)
    Q_PROPERTY(bool startOnBoot READ startOnBoot NOTIFY startOnBootChanged)
    Q_PROPERTY(bool enableGpuRenderer READ enableGpuRenderer NOTIFY enableGpuRendererChanged)
    Q_PROPERTY(bool autoExportTodos READ autoExportTodos NOTIFY autoExportTodosChanged)
    Q_PROPERTY(bool autoDetectMeetingsEnabled READ autoDetectMeetingsEnabled NOTIFY autoDetectMeetingsEnabledChanged)
    Q_PROPERTY(bool detectMeetingAppActivityEnabled READ detectMeetingAppActivityEnabled NOTIFY
                   detectMeetingAppActivityEnabledChanged)
    Q_PROPERTY(QStringList ignoredMeetingActivityApps READ ignoredMeetingActivityApps NOTIFY
                   ignoredMeetingActivityAppsChanged)
    Q_PROPERTY(bool useCalendarContextInAi READ useCalendarContextInAi NOTIFY useCalendarContextInAiChanged)
    Q_PROPERTY(bool showTipsOnLockScreen READ showTipsOnLockScreen NOTIFY showTipsOnLockScreenChanged)
    Q_PROPERTY(bool liveActivitiesEnabled READ liveActivitiesEnabled NOTIFY liveActivitiesEnabledChanged)
    Q_PROPERTY(bool keepAudioCacheForStt READ keepAudioCacheForStt NOTIFY keepAudioCacheForSttChanged)
    Q_PROPERTY(bool audioRecordingEnabled READ audioRecordingEnabled NOTIFY audioRecordingEnabledChanged)
    Q_PROPERTY(bool showTranscriptTimestamps READ showTranscriptTimestamps NOTIFY showTranscriptTimestampsChanged)
    Q_PROPERTY(int macOsSelectedModel READ macOsSelectedModelIndex NOTIFY macOsSelectedModelChanged)
    Q_PROPERTY(int windowsSelectedModel READ windowsSelectedModelIndex NOTIFY windowsSelectedModelChanged)
    Q_PROPERTY(int speechEngineType READ speechEngineTypeIndex NOTIFY speechEngineTypeChanged)
    Q_PROPERTY(QString desktopLayoutMode READ desktopLayoutModeName NOTIFY desktopLayoutModeChanged)
    Q_PROPERTY(double desktopChatFraction READ desktopChatFraction NOTIFY desktopChatFractionChanged)
    Q_PROPERTY(bool hasSeenNemotronPrompt READ hasSeenNemotronPrompt NOTIFY hasSeenNemotronPromptChanged)
    Q_PROPERTY(bool nemotronPromptDismissed READ nemotronPromptDismissed NOTIFY nemotronPromptDismissedChanged)
    Q_PROPERTY(bool hasSeenFileContextPrompt READ hasSeenFileContextPrompt NOTIFY hasSeenFileContextPromptChanged)
    Q_PROPERTY(bool fileContextPromptDismissed READ fileContextPromptDismissed NOTIFY fileContextPromptDismissedChanged)
    Q_PROPERTY(bool calendarConnectCardDismissed READ calendarConnectCardDismissed NOTIFY
                   calendarConnectCardDismissedChanged)
    Q_PROPERTY(QStringList calendarConnectCardDismissedUids READ calendarConnectCardDismissedUids NOTIFY
                   calendarConnectCardDismissedUidsChanged)
    Q_PROPERTY(bool calendarConnectCardShownLogged READ calendarConnectCardShownLogged NOTIFY
                   calendarConnectCardShownLoggedChanged)
    Q_PROPERTY(QString warningBannerText READ warningBannerText NOTIFY warningBannerTextChanged)
    Q_PROPERTY(QString onlineVideoImportWarning READ onlineVideoImportWarning NOTIFY onlineVideoImportWarningChanged)
    Q_PROPERTY(QString audioWarningKind READ audioWarningKindName NOTIFY audioWarningKindChanged)

public:
    static constexpr double kMinChatFraction = 0.15;
    static constexpr double kMaxChatFraction = 0.95;

    explicit Settings(QObject *parent = nullptr);
    ~Settings() override;

    // The global settings object, created on first use and never replaced.
    static Settings &instance();

    // Loads the store and the fields. `store` defaults to the process-wide preferences store.
    // Throws SettingsStoreError when a start-up write is refused and SettingsStateError
    // ("Could not preserve AI processing migration") when the AI-processing snapshot cannot be written.
    void init(PreferencesStore *store = nullptr);
    bool isInitialized() const { return prefs_ != nullptr; }
    PreferencesStore *store() const { return prefs_; }

    // --- observable fields
    bool useLargeModel() const { return useLargeModel_; }
    bool useRealtimeTranscript() const { return useRealtimeTranscript_; }
    TranscriptSpeed transcriptSpeed() const { return transcriptSpeed_; }
    int transcriptSpeedIndex() const { return int(transcriptSpeed_); }
    bool showSystemTrayIcon() const { return showSystemTrayIcon_; }
    bool allowExternalSessionStart() const { return allowExternalSessionStart_; }
    bool startOnBoot() const { return startOnBoot_; }
    bool enableGpuRenderer() const { return enableGpuRenderer_; }
    bool autoExportTodos() const { return autoExportTodos_; }
    bool autoDetectMeetingsEnabled() const { return autoDetectMeetingsEnabled_; }
    bool detectMeetingAppActivityEnabled() const { return detectMeetingAppActivityEnabled_; }
    QStringList ignoredMeetingActivityApps() const { return ignoredMeetingActivityApps_; }
    bool useCalendarContextInAi() const { return useCalendarContextInAi_; }
    bool showTipsOnLockScreen() const { return showTipsOnLockScreen_; }
    bool liveActivitiesEnabled() const { return liveActivitiesEnabled_; }
    bool keepAudioCacheForStt() const { return keepAudioCacheForStt_; }
    bool audioRecordingEnabled() const { return audioRecordingEnabled_; }
    bool showTranscriptTimestamps() const { return showTranscriptTimestamps_; }
    MacOsModelType macOsSelectedModel() const { return macOsSelectedModel_; }
    int macOsSelectedModelIndex() const { return int(macOsSelectedModel_); }
    WindowsModelType windowsSelectedModel() const { return windowsSelectedModel_; }
    int windowsSelectedModelIndex() const { return int(windowsSelectedModel_); }
    SpeechEngineType speechEngineType() const { return speechEngineType_; }
    int speechEngineTypeIndex() const { return int(speechEngineType_); }
    DesktopLayoutMode desktopLayoutMode() const { return desktopLayoutMode_; }
    QString desktopLayoutModeName() const { return enumText(kDesktopLayoutModeText, desktopLayoutMode_); }
    double desktopChatFraction() const { return desktopChatFraction_; }
    bool hasSeenNemotronPrompt() const { return hasSeenNemotronPrompt_; }
    bool nemotronPromptDismissed() const { return nemotronPromptDismissed_; }
    bool hasSeenFileContextPrompt() const { return hasSeenFileContextPrompt_; }
    bool fileContextPromptDismissed() const { return fileContextPromptDismissed_; }
    bool calendarConnectCardDismissed() const { return calendarConnectCardDismissed_; }
    QStringList calendarConnectCardDismissedUids() const { return calendarConnectCardDismissedUids_; }
    bool calendarConnectCardShownLogged() const { return calendarConnectCardShownLogged_; }
    QString warningBannerText() const { return warningBannerText_; }
    QString onlineVideoImportWarning() const { return onlineVideoImportWarning_; }
    std::optional<AudioWarningKind> audioWarningKind() const { return audioWarningKind_; }
    QString audioWarningKindName() const {
        return audioWarningKind_ ? enumText(kAudioWarningKindText, *audioWarningKind_) : QString();
    }
    QMap<QString, QString> portkeyIntentConfigs() const { return portkeyIntentConfigs_; }

    // --- plain fields (remote configuration and the entry point write them)
    QString vertexLocation() const { return vertexLocation_; }
    QString vertexLocationEU() const { return vertexLocationEU_; }
    QString vertexModel() const { return vertexModel_; }
    QString largeModelUrlDesktop() const { return largeModelUrlDesktop_; }
    void setLargeModelUrlDesktop(const QString &url) { largeModelUrlDesktop_ = url; }
    QString largeModelUrlDesktopFallback() const { return largeModelUrlDesktopFallback_; }
    bool enablePromptCacheKey() const { return enablePromptCacheKey_; }
    void setEnablePromptCacheKey(bool on) { enablePromptCacheKey_ = on; }
    QString sentryDsn() const { return sentryDsn_; }
    void setSentryDsn(const QString &dsn) { sentryDsn_ = dsn; }
    // The crash-report DSN built into this deployment (the entry point writes it first).
    static QString builtInSentryDsn();
    // Base URL of the remote configuration service (deployment value unless replaced).
    QString remoteConfigBaseUrl() const { return remoteConfigBaseUrl_; }
    void setRemoteConfigBaseUrl(const QString &url) { remoteConfigBaseUrl_ = url; }
    std::optional<QString> remoteLlmApiOverride() const { return remoteLlmApiOverride_; }

    // The signed-in user's uid, or nullopt; start-up wires it to the authentication client.
    void setCurrentUserIdProvider(std::function<std::optional<QString>()> provider);
    // Mirrors the meeting-reminders push channel; unset while no push-token service is registered.
    void setPushChannelMirror(std::function<QCoro::Task<void>(QString uid, bool enabled)> mirror);
    // The registered live-suggestion controller, or nullptr while none is registered.
    void setSuggestionPreferenceTargetProvider(std::function<SuggestionPreferenceTarget *()> provider);
    // The registered AI processing controller's state, or nullopt while none is registered.
    void setAiProcessingProbe(std::function<std::optional<AiProcessingState>()> probe);

    // --- update operations
    Q_INVOKABLE bool updateUseLargeModel(bool value);
    bool updateTranscriptSpeed(TranscriptSpeed speed);
    Q_INVOKABLE bool updateTranscriptSpeedIndex(int speed);
    Q_INVOKABLE bool updateShowSystemTrayIcon(bool value);
    Q_INVOKABLE bool updateStartOnBoot(bool value);
    Q_INVOKABLE bool updateAllowExternalSessionStart(bool value);
    Q_INVOKABLE bool updateEnableGpuRenderer(bool value);
    Q_INVOKABLE bool updateAutoExportTodos(bool value);
    // Completes after the push channel mirror (a failure there is logged, not raised).
    QCoro::Task<bool> updateAutoDetectMeetingsEnabled(bool value);
    Q_INVOKABLE void setAutoDetectMeetingsEnabled(bool value);  // QML: starts the update above
    Q_INVOKABLE bool updateDetectMeetingAppActivityEnabled(bool value);
    Q_INVOKABLE bool updateMeetingActivityAppIgnored(const QString &app, bool ignored);
    Q_INVOKABLE bool updateUseCalendarContextInAi(bool value);
    Q_INVOKABLE bool updateKeepAudioCacheForStt(bool value);
    Q_INVOKABLE bool updateAudioRecordingEnabled(bool value);
    Q_INVOKABLE bool updateShowTranscriptTimestamps(bool value);
    bool updateMacOsSelectedModel(MacOsModelType model);
    Q_INVOKABLE bool updateMacOsSelectedModelIndex(int model);
    bool updateWindowsSelectedModel(WindowsModelType model);
    bool updateSpeechEngineType(SpeechEngineType type);
    Q_INVOKABLE bool updateSpeechEngineTypeIndex(int type);
    bool updateDesktopLayoutMode(DesktopLayoutMode mode);
    Q_INVOKABLE bool updateDesktopLayoutModeName(const QString &name);
    Q_INVOKABLE bool updateDesktopChatFraction(double fraction);
    Q_INVOKABLE bool markNemotronPromptSeen();
    Q_INVOKABLE bool markNemotronPromptDismissed();
    Q_INVOKABLE bool markFileContextPromptSeen();
    Q_INVOKABLE bool markFileContextPromptDismissed();
    Q_INVOKABLE bool markCalendarConnectCardShownLogged();
    bool markCalendarConnectCardDismissed(std::optional<QString> uid);
    bool forgetCalendarConnectCardDismissal(const QString &uid);
    bool isCalendarConnectCardDismissedFor(const std::optional<QString> &uid) const;
    void updateAudioWarningKind(std::optional<AudioWarningKind> kind);
    void updateWarningBannerText(const QString &text);
    void updateOnlineVideoImportWarning(const QString &text);
    void updateVertexLocation(const QString &value);
    void updateVertexLocationEU(const QString &value);
    void updateVertexModel(const QString &value);
    void updateLargeModelUrlDesktopFallback(const QString &value);
    void updatePortkeyIntentConfigs(const QMap<QString, QString> &configs);

    // Applies a live-suggestion preference change made outside the settings screens.
    QCoro::Task<void> handleSuggestionPreferenceChange(SuggestionPreferenceChange change);

    // Sign-out clearing of per-account keys, on the process-wide store and the global settings.
    // Throws SettingsStoreError when a removal is refused.
    static void clearUserDataPreferences();
    // The same on a given store and settings object.
    static void clearUserDataPreferences(PreferencesStore &store, Settings &settings);

    // --- speech-engine and AI-route preferences
    // The route of the next language-model request: "off", "local", "pcc", "portkey" or "vertex".
    QString llmAPI() const;
    QString remoteLlmApiDefault() const;
    // "portkey" or "vertex" becomes the pending cloud route; anything else is ignored.
    void updateLlmAPI(const QString &value);
    bool localLlmEnabled() const;
    bool setLocalLlmEnabled(bool enabled);
    std::optional<QString> localLlmModelPath() const;
    void setLocalLlmModelPath(const std::optional<QString> &path);
    QString localLlmSelectedModel() const;
    bool setLocalLlmSelectedModel(const QString &id);
    QList<CustomModelEntry> localLlmCustomModels() const;
    void setLocalLlmCustomModels(const QList<CustomModelEntry> &entries);
    std::optional<DesktopSpeechFailure> desktopSpeechDefaultFailure() const;
    // Throws std::invalid_argument for a target of None and SettingsStateError on a refused write.
    void setDesktopSpeechDefaultFailure(const std::optional<DesktopSpeechFailure> &failure);
    void setDesktopSpeechDefaultManaged(bool managed);
    // The stored managed flag of the default speech engine; false when absent.
    bool desktopSpeechDefaultManaged() const;
    void clearDesktopSpeechEngineType();
    void addDesktopSpeechDefaultDeclined(DesktopSpeechTarget target);
    void clearDesktopSpeechDefaultDeclined();
    std::set<DesktopSpeechTarget> desktopSpeechDefaultDeclined() const;
    // Reads the stored selection, then the selected provider from `secureStorage` with a limit of 5 s.
    QCoro::Task<SpeechDefaultSelectionSnapshot> readDesktopSpeechSelection(SecureStorage &secureStorage);
    // Whether the machine is an Intel Mac (an x86_64 processor read as a weak machine).
    bool isIntelMac() const;
    bool isIntelMacFirstLoadCheckDone() const;
    void setIntelMacFirstLoadCheckDone();

signals:
    void useLargeModelChanged();
    void useRealtimeTranscriptChanged();
    void transcriptSpeedChanged();
    void showSystemTrayIconChanged();
    void allowExternalSessionStartChanged();
    void startOnBootChanged();
    void enableGpuRendererChanged();
    void autoExportTodosChanged();
    void autoDetectMeetingsEnabledChanged();
    void detectMeetingAppActivityEnabledChanged();
    void ignoredMeetingActivityAppsChanged();
    void useCalendarContextInAiChanged();
    void showTipsOnLockScreenChanged();
    void liveActivitiesEnabledChanged();
    void keepAudioCacheForSttChanged();
    void audioRecordingEnabledChanged();
    void showTranscriptTimestampsChanged();
    void macOsSelectedModelChanged();
    void windowsSelectedModelChanged();
    void speechEngineTypeChanged();
    void desktopLayoutModeChanged();
    void desktopChatFractionChanged();
    void hasSeenNemotronPromptChanged();
    void nemotronPromptDismissedChanged();
    void hasSeenFileContextPromptChanged();
    void fileContextPromptDismissedChanged();
    void calendarConnectCardDismissedChanged();
    void calendarConnectCardDismissedUidsChanged();
    void calendarConnectCardShownLoggedChanged();
    void warningBannerTextChanged();
    void onlineVideoImportWarningChanged();
    void audioWarningKindChanged();
    void portkeyIntentConfigsChanged();

private:
    using BoolField = bool Settings::*;
    using Signal = void (Settings::*)();

    void assign(BoolField field, Signal signal, bool value);
    void assignList(QStringList Settings::*field, Signal signal, QStringList value);
    bool writeBool(const QString &key, bool value);
    bool writeString(const QString &key, const QString &value);
    bool writeStringList(const QString &key, const QStringList &value);
    bool removeKey(const QString &key);
    bool updateBool(BoolField field, Signal signal, const QString &key, bool value);
    PreferencesStore *storeOrLog(const char *operation) const;

    PreferencesStore *prefs_ = nullptr;

    bool useLargeModel_ = false;
    bool useRealtimeTranscript_ = false;
    TranscriptSpeed transcriptSpeed_ = TranscriptSpeed::Normal;
    bool showSystemTrayIcon_ = true;
    bool allowExternalSessionStart_ = false;
    bool startOnBoot_ = true;
    bool enableGpuRenderer_ = false;
    bool autoExportTodos_ = false;
    bool autoDetectMeetingsEnabled_ = false;
    bool detectMeetingAppActivityEnabled_ = true;
    QStringList ignoredMeetingActivityApps_;
    bool useCalendarContextInAi_ = true;
    bool showTipsOnLockScreen_ = false;
    bool liveActivitiesEnabled_ = true;
    bool keepAudioCacheForStt_ = true;
    bool audioRecordingEnabled_ = false;
    bool showTranscriptTimestamps_ = false;
    MacOsModelType macOsSelectedModel_ = MacOsModelType::Regular;
    WindowsModelType windowsSelectedModel_ = WindowsModelType::Regular;
    SpeechEngineType speechEngineType_ = SpeechEngineType::Whisper;
    DesktopLayoutMode desktopLayoutMode_ = DesktopLayoutMode::Balanced;
    double desktopChatFraction_ = 0.5;
    bool hasSeenNemotronPrompt_ = false;
    bool nemotronPromptDismissed_ = false;
    bool hasSeenFileContextPrompt_ = false;
    bool fileContextPromptDismissed_ = false;
    bool calendarConnectCardDismissed_ = false;
    QStringList calendarConnectCardDismissedUids_;
    bool calendarConnectCardShownLogged_ = false;
    QString warningBannerText_;
    QString onlineVideoImportWarning_;
    std::optional<AudioWarningKind> audioWarningKind_;
    QMap<QString, QString> portkeyIntentConfigs_;

    QString vertexLocation_ = QStringLiteral("us-east5");
    QString vertexLocationEU_ = QStringLiteral("europe-west4");
    QString vertexModel_ = QStringLiteral("gemini-2.5-flash-lite");
    QString largeModelUrlDesktop_;
    QString largeModelUrlDesktopFallback_;
    bool enablePromptCacheKey_ = false;
    QString sentryDsn_;
    QString remoteConfigBaseUrl_;
    std::optional<QString> remoteLlmApiOverride_ = QStringLiteral("portkey");

    std::function<std::optional<QString>()> currentUserIdProvider_;
    std::function<QCoro::Task<void>(QString, bool)> pushChannelMirror_;
    std::function<SuggestionPreferenceTarget *()> suggestionTargetProvider_;
    std::function<std::optional<AiProcessingState>()> aiProcessingProbe_;
};

// The global settings object (Settings::instance()).
inline Settings &settings() { return Settings::instance(); }
