#include "settings.h"

#include "account_preference_keys.h"
#include "deployment_config.h"
#include "runtime/logger.h"
#include "platform_init.h"
#include "runtime/preferences_store.h"
#include "runtime/secure_storage.h"
#include "runtime/shared_task.h"
#include "runtime/task_helpers.h"
#include "runtime/json_variant.h"

#include <QSysInfo>

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

namespace {

constexpr const char *kPortkey = "portkey";
constexpr const char *kVertex = "vertex";
constexpr auto kSelectedProviderLimit = std::chrono::seconds(5);

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// The enum's log form: its type name, a dot and the value name.
template <typename E, std::size_t N>
QString logForm(const char *typeName, const std::array<EnumTextTable<E>, N> &table, E value) {
    QString text = enumText(table, value);
    const qsizetype dot = text.lastIndexOf('.');
    if (dot >= 0) text = text.mid(dot + 1);
    return QString::fromLatin1(typeName) + "." + text;
}

void warnWrongType(const QString &key) {
    logger().w("[Settings] Preference " + key + " holds a value of an unexpected type; using the default");
}

bool readBool(const PreferencesStore &store, const QString &key, bool fallback) {
    if (auto v = store.getBool(key)) return *v;
    if (store.contains(key)) warnWrongType(key);
    return fallback;
}

std::optional<QString> storedString(const PreferencesStore &store, const QString &key) {
    if (auto v = store.getString(key)) return v;
    if (store.contains(key)) warnWrongType(key);
    return std::nullopt;
}

QStringList storedStringList(const PreferencesStore &store, const QString &key) {
    if (auto v = store.getStringList(key)) return *v;
    if (store.contains(key)) warnWrongType(key);
    return {};
}

double clampFraction(double value) {
    return std::clamp(value, Settings::kMinChatFraction, Settings::kMaxChatFraction);
}

std::set<DesktopSpeechTarget> declinedFrom(const QStringList &words) {
    std::set<DesktopSpeechTarget> out;
    for (const auto &[target, word] : kDesktopSpeechTargetText) {
        if (target == DesktopSpeechTarget::None) continue;
        if (words.contains(QLatin1String(word.data(), qsizetype(word.size())))) out.insert(target);
    }
    return out;
}

}  // namespace

Settings::Settings(QObject *parent) : QObject(parent) {
    const DeploymentConfig &deployment = DeploymentConfig::current();
    remoteConfigBaseUrl_ = deployment.remoteConfigBaseUrl;
    largeModelUrlDesktopFallback_ = deployment.modelsHost + "/models/ggml-large-v3-turbo-q8_0.bin";
}

Settings::~Settings() = default;

Settings &Settings::instance() {
    static Settings *settings = new Settings;  // lives for the whole process
    return *settings;
}

QString Settings::builtInSentryDsn() { return DeploymentConfig::current().sentryDsn; }

// ---------------------------------------------------------------- field helpers

void Settings::assign(BoolField field, Signal signal, bool value) {
    if (this->*field == value) return;
    this->*field = value;
    emit(this->*signal)();
}

void Settings::assignList(QStringList Settings::*field, Signal signal, QStringList value) {
    if (this->*field == value) return;
    this->*field = std::move(value);
    emit(this->*signal)();
}

PreferencesStore *Settings::storeOrLog(const char *operation) const {
    if (!prefs_) logger().e(QStringLiteral("[Settings] %1 before init; nothing stored").arg(operation));
    return prefs_;
}

bool Settings::writeBool(const QString &key, bool value) {
    PreferencesStore *store = storeOrLog("write");
    return store && store->setBool(key, value);
}

bool Settings::writeString(const QString &key, const QString &value) {
    PreferencesStore *store = storeOrLog("write");
    return store && store->setString(key, value);
}

bool Settings::writeStringList(const QString &key, const QStringList &value) {
    PreferencesStore *store = storeOrLog("write");
    return store && store->setStringList(key, value);
}

bool Settings::removeKey(const QString &key) {
    PreferencesStore *store = storeOrLog("remove");
    return store && store->remove(key);
}

bool Settings::updateBool(BoolField field, Signal signal, const QString &key, bool value) {
    assign(field, signal, value);
    return writeBool(key, value);
}

void Settings::setCurrentUserIdProvider(std::function<std::optional<QString>()> provider) {
    currentUserIdProvider_ = std::move(provider);
}
void Settings::setPushChannelMirror(std::function<QCoro::Task<void>(QString, bool)> mirror) {
    pushChannelMirror_ = std::move(mirror);
}
void Settings::setSuggestionPreferenceTargetProvider(std::function<SuggestionPreferenceTarget *()> provider) {
    suggestionTargetProvider_ = std::move(provider);
}
void Settings::setAiProcessingProbe(std::function<std::optional<AiProcessingState>()> probe) {
    aiProcessingProbe_ = std::move(probe);
}

// ---------------------------------------------------------------- init

void Settings::init(PreferencesStore *store) {
    prefs_ = store ? store : &PreferencesStore::instance();
    PreferencesStore &p = *prefs_;

    assign(&Settings::useLargeModel_, &Settings::useLargeModelChanged, readBool(p, "use_large_model", false));
    assign(&Settings::useRealtimeTranscript_, &Settings::useRealtimeTranscriptChanged,
           readBool(p, "use_realtime_transcript", false));
    assign(&Settings::showSystemTrayIcon_, &Settings::showSystemTrayIconChanged,
           readBool(p, "showSystemTrayIcon", true));
    assign(&Settings::allowExternalSessionStart_, &Settings::allowExternalSessionStartChanged,
           readBool(p, "allowExternalSessionStart", false));
    assign(&Settings::startOnBoot_, &Settings::startOnBootChanged, readBool(p, "startOnBoot", true));

    if (p.contains("force_legacy_renderer") && !p.remove("force_legacy_renderer"))
        throw SettingsStoreError("Could not remove force_legacy_renderer");

    assign(&Settings::enableGpuRenderer_, &Settings::enableGpuRendererChanged,
           readBool(p, "enable_gpu_renderer", false));
    assign(&Settings::autoExportTodos_, &Settings::autoExportTodosChanged, readBool(p, "auto_export_todos", false));
    assign(&Settings::autoDetectMeetingsEnabled_, &Settings::autoDetectMeetingsEnabledChanged,
           readBool(p, "auto_detect_meetings_enabled", false));
    assign(&Settings::detectMeetingAppActivityEnabled_, &Settings::detectMeetingAppActivityEnabledChanged,
           readBool(p, "detect_meeting_app_activity_enabled", true));
    assignList(&Settings::ignoredMeetingActivityApps_, &Settings::ignoredMeetingActivityAppsChanged,
               storedStringList(p, "ignored_meeting_activity_apps"));
    assign(&Settings::useCalendarContextInAi_, &Settings::useCalendarContextInAiChanged,
           readBool(p, "use_calendar_context_in_ai", true));
    assign(&Settings::showTipsOnLockScreen_, &Settings::showTipsOnLockScreenChanged,
           readBool(p, "show_tips_on_lock_screen", false));
    assign(&Settings::liveActivitiesEnabled_, &Settings::liveActivitiesEnabledChanged,
           readBool(p, "live_activities_enabled", true));
    assign(&Settings::keepAudioCacheForStt_, &Settings::keepAudioCacheForSttChanged,
           readBool(p, "keep_audio_cache_for_stt", true));
    assign(&Settings::audioRecordingEnabled_, &Settings::audioRecordingEnabledChanged,
           readBool(p, "audio_recording_enabled", false));
    assign(&Settings::showTranscriptTimestamps_, &Settings::showTranscriptTimestampsChanged,
           readBool(p, "show_transcript_timestamps", false));

    // Transcript speed; the realtime flag follows it.
    TranscriptSpeed speed;
    if (auto stored = storedString(p, "transcript_speed"))
        speed = enumFromText(kTranscriptSpeedText, *stored).value_or(TranscriptSpeed::Normal);
    else
        speed = useRealtimeTranscript_ ? TranscriptSpeed::Faster : TranscriptSpeed::Normal;
    if (transcriptSpeed_ != speed) {
        transcriptSpeed_ = speed;
        emit transcriptSpeedChanged();
    }
    const bool realtime = speed == TranscriptSpeed::Faster;
    if (realtime != useRealtimeTranscript_) {
        assign(&Settings::useRealtimeTranscript_, &Settings::useRealtimeTranscriptChanged, realtime);
        if (!p.setBool("use_realtime_transcript", realtime))
            throw SettingsStoreError("Could not write use_realtime_transcript");
    }

    const MacOsModelType macModel =
        enumFromText(kMacOsModelTypeText, storedString(p, "macos_model_type").value_or(QString()))
            .value_or(MacOsModelType::Regular);
    if (macModel != macOsSelectedModel_) {
        macOsSelectedModel_ = macModel;
        emit macOsSelectedModelChanged();
    }
    const WindowsModelType winModel =
        enumFromText(kWindowsModelTypeText, storedString(p, "windows_model_type").value_or(QString()))
            .value_or(WindowsModelType::Regular);
    if (winModel != windowsSelectedModel_) {
        windowsSelectedModel_ = winModel;
        emit windowsSelectedModelChanged();
    }
    if (auto stored = storedString(p, "speech_engine_type")) {
        const SpeechEngineType engine = enumFromText(kSpeechEngineTypeText, *stored).value_or(SpeechEngineType::Whisper);
        if (engine != speechEngineType_) {
            speechEngineType_ = engine;
            emit speechEngineTypeChanged();
        }
    }

    std::optional<double> fraction = p.getDouble("desktop_chat_fraction");
    if (!fraction) {
        if (auto asInt = p.getInt("desktop_chat_fraction")) fraction = double(*asInt);
        else if (p.contains("desktop_chat_fraction")) warnWrongType("desktop_chat_fraction");
    }
    if (fraction) {
        const double clamped = clampFraction(*fraction);
        if (clamped != desktopChatFraction_) {
            desktopChatFraction_ = clamped;
            emit desktopChatFractionChanged();
        }
    }
    if (auto stored = storedString(p, "desktop_layout_mode")) {
        const DesktopLayoutMode mode = enumFromText(kDesktopLayoutModeText, *stored).value_or(DesktopLayoutMode::Balanced);
        if (mode != desktopLayoutMode_) {
            desktopLayoutMode_ = mode;
            emit desktopLayoutModeChanged();
        }
    }

    assign(&Settings::hasSeenNemotronPrompt_, &Settings::hasSeenNemotronPromptChanged,
           readBool(p, "has_seen_nemotron_prompt", false));
    assign(&Settings::nemotronPromptDismissed_, &Settings::nemotronPromptDismissedChanged,
           readBool(p, "nemotron_prompt_dismissed", false));
    assign(&Settings::hasSeenFileContextPrompt_, &Settings::hasSeenFileContextPromptChanged,
           readBool(p, "has_seen_file_context_prompt", false));
    assign(&Settings::fileContextPromptDismissed_, &Settings::fileContextPromptDismissedChanged,
           readBool(p, "file_context_prompt_dismissed", false));
    assign(&Settings::calendarConnectCardDismissed_, &Settings::calendarConnectCardDismissedChanged,
           readBool(p, "calendar_connect_card_dismissed", false));
    assign(&Settings::calendarConnectCardShownLogged_, &Settings::calendarConnectCardShownLoggedChanged,
           readBool(p, "calendar_connect_card_shown_logged", false));
    assignList(&Settings::calendarConnectCardDismissedUids_, &Settings::calendarConnectCardDismissedUidsChanged,
               storedStringList(p, "calendar_connect_card_dismissed_uids"));

    // The cloud route chosen at this start becomes the stored default.
    if (remoteLlmApiOverride_) {
        if (!p.setString("remote_llm_api_default", *remoteLlmApiOverride_))
            logger().w("[Settings] Could not store the cloud LLM route " + *remoteLlmApiOverride_);
        remoteLlmApiOverride_.reset();
    }
    // One-time copy of the local model switch, read by the AI processing migration.
    if (!p.contains("local_llm_enabled_legacy_snapshot_v1")) {
        if (!p.setBool("local_llm_enabled_legacy_snapshot_v1", localLlmEnabled()))
            throw SettingsStateError("Could not preserve AI processing migration");
    }
}

// ---------------------------------------------------------------- updates

bool Settings::updateUseLargeModel(bool value) {
    return updateBool(&Settings::useLargeModel_, &Settings::useLargeModelChanged, "use_large_model", value);
}

bool Settings::updateTranscriptSpeed(TranscriptSpeed speed) {
    if (transcriptSpeed_ != speed) {
        transcriptSpeed_ = speed;
        emit transcriptSpeedChanged();
    }
    const bool realtime = speed == TranscriptSpeed::Faster;
    assign(&Settings::useRealtimeTranscript_, &Settings::useRealtimeTranscriptChanged, realtime);
    const bool speedWritten = writeString("transcript_speed", enumText(kTranscriptSpeedText, speed));
    if (!speedWritten) return false;
    return writeBool("use_realtime_transcript", realtime);
}

bool Settings::updateTranscriptSpeedIndex(int speed) {
    if (speed < 0 || speed >= int(kTranscriptSpeedText.size())) return false;
    return updateTranscriptSpeed(TranscriptSpeed(speed));
}

bool Settings::updateShowSystemTrayIcon(bool value) {
    return updateBool(&Settings::showSystemTrayIcon_, &Settings::showSystemTrayIconChanged, "showSystemTrayIcon",
                      value);
}

bool Settings::updateStartOnBoot(bool value) {
    return updateBool(&Settings::startOnBoot_, &Settings::startOnBootChanged, "startOnBoot", value);
}

bool Settings::updateAllowExternalSessionStart(bool value) {
    return updateBool(&Settings::allowExternalSessionStart_, &Settings::allowExternalSessionStartChanged,
                      "allowExternalSessionStart", value);
}

bool Settings::updateEnableGpuRenderer(bool value) {
    return updateBool(&Settings::enableGpuRenderer_, &Settings::enableGpuRendererChanged, "enable_gpu_renderer",
                      value);
}

bool Settings::updateAutoExportTodos(bool value) {
    // The key is written before the field changes.
    const bool written = writeBool("auto_export_todos", value);
    assign(&Settings::autoExportTodos_, &Settings::autoExportTodosChanged, value);
    logger().i("Auto Export Todos setting updated: " + boolText(value));
    return written;
}

QCoro::Task<bool> Settings::updateAutoDetectMeetingsEnabled(bool value) {
    const bool written = updateBool(&Settings::autoDetectMeetingsEnabled_, &Settings::autoDetectMeetingsEnabledChanged,
                                    "auto_detect_meetings_enabled", value);
    logger().i("Auto-detect meetings setting updated: " + boolText(value));
    try {
        const std::optional<QString> uid = currentUserIdProvider_ ? currentUserIdProvider_() : std::nullopt;
        if (uid && pushChannelMirror_) co_await pushChannelMirror_(*uid, value);
    } catch (...) {
        logger().w("Failed to mirror meeting_reminders channel preference", exceptionText(std::current_exception()));
    }
    co_return written;
}

void Settings::setAutoDetectMeetingsEnabled(bool value) { updateAutoDetectMeetingsEnabled(value); }

bool Settings::updateDetectMeetingAppActivityEnabled(bool value) {
    const bool written = updateBool(&Settings::detectMeetingAppActivityEnabled_,
                                    &Settings::detectMeetingAppActivityEnabledChanged,
                                    "detect_meeting_app_activity_enabled", value);
    logger().i("Meeting-app activity detection setting updated: " + boolText(value));
    return written;
}

bool Settings::updateMeetingActivityAppIgnored(const QString &app, bool ignored) {
    QStringList apps = ignoredMeetingActivityApps_;
    apps.removeAll(app);
    if (ignored) apps.append(app);
    apps.removeDuplicates();
    apps.sort(Qt::CaseSensitive);
    assignList(&Settings::ignoredMeetingActivityApps_, &Settings::ignoredMeetingActivityAppsChanged, apps);
    const bool written = writeStringList("ignored_meeting_activity_apps", apps);
    logger().i("Meeting-app activity ignore setting updated: " + app + " ignored=" + boolText(ignored));
    return written;
}

bool Settings::updateUseCalendarContextInAi(bool value) {
    const bool written = updateBool(&Settings::useCalendarContextInAi_, &Settings::useCalendarContextInAiChanged,
                                    "use_calendar_context_in_ai", value);
    logger().i("Calendar context AI setting updated: " + boolText(value));
    return written;
}

bool Settings::updateKeepAudioCacheForStt(bool value) {
    const bool written = updateBool(&Settings::keepAudioCacheForStt_, &Settings::keepAudioCacheForSttChanged,
                                    "keep_audio_cache_for_stt", value);
    logger().i("Keep audio cache for STT updated: " + boolText(value));
    return written;
}

bool Settings::updateAudioRecordingEnabled(bool value) {
    const bool written = updateBool(&Settings::audioRecordingEnabled_, &Settings::audioRecordingEnabledChanged,
                                    "audio_recording_enabled", value);
    logger().i("Audio recording enabled updated: " + boolText(value));
    return written;
}

bool Settings::updateShowTranscriptTimestamps(bool value) {
    return updateBool(&Settings::showTranscriptTimestamps_, &Settings::showTranscriptTimestampsChanged,
                      "show_transcript_timestamps", value);
}

bool Settings::updateMacOsSelectedModel(MacOsModelType model) {
    if (macOsSelectedModel_ != model) {
        macOsSelectedModel_ = model;
        emit macOsSelectedModelChanged();
    }
    const bool written = writeString("macos_model_type", enumText(kMacOsModelTypeText, model));
    logger().i("macOS selected model updated: " + logForm("MacOsModelType", kMacOsModelTypeText, model));
    return written;
}

bool Settings::updateMacOsSelectedModelIndex(int model) {
    if (model < 0 || model >= int(kMacOsModelTypeText.size())) return false;
    return updateMacOsSelectedModel(MacOsModelType(model));
}

bool Settings::updateWindowsSelectedModel(WindowsModelType model) {
    if (windowsSelectedModel_ != model) {
        windowsSelectedModel_ = model;
        emit windowsSelectedModelChanged();
    }
    const bool written = writeString("windows_model_type", enumText(kWindowsModelTypeText, model));
    logger().i("Windows selected model updated: " + logForm("WindowsModelType", kWindowsModelTypeText, model));
    return written;
}

bool Settings::updateSpeechEngineType(SpeechEngineType type) {
    if (speechEngineType_ != type) {
        speechEngineType_ = type;
        emit speechEngineTypeChanged();
    }
    const bool written = writeString("speech_engine_type", enumText(kSpeechEngineTypeText, type));
    logger().i("Speech engine type updated: " + logForm("SpeechEngineType", kSpeechEngineTypeText, type));
    return written;
}

bool Settings::updateSpeechEngineTypeIndex(int type) {
    if (type < 0 || type >= int(kSpeechEngineTypeText.size())) return false;
    return updateSpeechEngineType(SpeechEngineType(type));
}

bool Settings::updateDesktopLayoutMode(DesktopLayoutMode mode) {
    if (desktopLayoutMode_ != mode) {
        desktopLayoutMode_ = mode;
        emit desktopLayoutModeChanged();
    }
    const bool written = writeString("desktop_layout_mode", enumText(kDesktopLayoutModeText, mode));
    logger().i("Desktop layout mode updated: " + logForm("DesktopLayoutMode", kDesktopLayoutModeText, mode));
    return written;
}

bool Settings::updateDesktopLayoutModeName(const QString &name) {
    const auto mode = enumFromText(kDesktopLayoutModeText, name);
    if (!mode) return false;
    return updateDesktopLayoutMode(*mode);
}

bool Settings::updateDesktopChatFraction(double fraction) {
    if (std::isnan(fraction)) return false;
    const double clamped = clampFraction(fraction);
    if (clamped != desktopChatFraction_) {
        desktopChatFraction_ = clamped;
        emit desktopChatFractionChanged();
    }
    PreferencesStore *store = storeOrLog("write");
    return store && store->setDouble("desktop_chat_fraction", clamped);
}

bool Settings::markNemotronPromptSeen() {
    return updateBool(&Settings::hasSeenNemotronPrompt_, &Settings::hasSeenNemotronPromptChanged,
                      "has_seen_nemotron_prompt", true);
}

bool Settings::markNemotronPromptDismissed() {
    const bool written = updateBool(&Settings::nemotronPromptDismissed_, &Settings::nemotronPromptDismissedChanged,
                                    "nemotron_prompt_dismissed", true);
    logger().i("Nemotron prompt permanently dismissed by user");
    return written;
}

bool Settings::markFileContextPromptSeen() {
    return updateBool(&Settings::hasSeenFileContextPrompt_, &Settings::hasSeenFileContextPromptChanged,
                      "has_seen_file_context_prompt", true);
}

bool Settings::markFileContextPromptDismissed() {
    return updateBool(&Settings::fileContextPromptDismissed_, &Settings::fileContextPromptDismissedChanged,
                      "file_context_prompt_dismissed", true);
}

bool Settings::markCalendarConnectCardShownLogged() {
    return updateBool(&Settings::calendarConnectCardShownLogged_, &Settings::calendarConnectCardShownLoggedChanged,
                      "calendar_connect_card_shown_logged", true);
}

bool Settings::markCalendarConnectCardDismissed(std::optional<QString> uid) {
    bool written = updateBool(&Settings::calendarConnectCardDismissed_, &Settings::calendarConnectCardDismissedChanged,
                              "calendar_connect_card_dismissed", true);
    if (uid && !calendarConnectCardDismissedUids_.contains(*uid)) {
        QStringList uids = calendarConnectCardDismissedUids_;
        uids.append(*uid);
        assignList(&Settings::calendarConnectCardDismissedUids_, &Settings::calendarConnectCardDismissedUidsChanged,
                   uids);
        written = writeStringList("calendar_connect_card_dismissed_uids", uids) && written;
    }
    return written;
}

bool Settings::forgetCalendarConnectCardDismissal(const QString &uid) {
    QStringList uids = calendarConnectCardDismissedUids_;
    if (uids.removeAll(uid) == 0) return true;
    assignList(&Settings::calendarConnectCardDismissedUids_, &Settings::calendarConnectCardDismissedUidsChanged, uids);
    return writeStringList("calendar_connect_card_dismissed_uids", uids);
}

bool Settings::isCalendarConnectCardDismissedFor(const std::optional<QString> &uid) const {
    if (calendarConnectCardDismissed_) return true;
    if (!uid) return false;
    return calendarConnectCardDismissedUids_.contains(*uid);
}

void Settings::updateAudioWarningKind(std::optional<AudioWarningKind> kind) {
    if (audioWarningKind_ == kind) return;
    audioWarningKind_ = kind;
    emit audioWarningKindChanged();
}

void Settings::updateWarningBannerText(const QString &text) {
    if (warningBannerText_ == text) return;
    warningBannerText_ = text;
    emit warningBannerTextChanged();
}

void Settings::updateOnlineVideoImportWarning(const QString &text) {
    if (onlineVideoImportWarning_ == text) return;
    onlineVideoImportWarning_ = text;
    emit onlineVideoImportWarningChanged();
}

void Settings::updateVertexLocation(const QString &value) {
    if (value.isEmpty()) {
        logger().w("Ignoring empty vertexLocation from remote config, keeping current: " + vertexLocation_);
        return;
    }
    vertexLocation_ = value;
}

void Settings::updateVertexLocationEU(const QString &value) {
    if (value.isEmpty()) {
        logger().w("Ignoring empty vertexLocationEU from remote config, keeping current: " + vertexLocationEU_);
        return;
    }
    vertexLocationEU_ = value;
}

void Settings::updateVertexModel(const QString &value) {
    if (value.isEmpty()) {
        logger().w("Ignoring empty vertexModel from remote config, keeping current: " + vertexModel_);
        return;
    }
    vertexModel_ = value;
}

void Settings::updateLargeModelUrlDesktopFallback(const QString &value) {
    if (!value.isEmpty()) largeModelUrlDesktopFallback_ = value;
}

void Settings::updatePortkeyIntentConfigs(const QMap<QString, QString> &configs) {
    const bool changed = portkeyIntentConfigs_ != configs;
    portkeyIntentConfigs_ = configs;
    logger().i(QStringLiteral("Portkey intent configs updated: %1 mappings loaded").arg(configs.size()));
    if (changed) emit portkeyIntentConfigsChanged();
}

QCoro::Task<void> Settings::handleSuggestionPreferenceChange(SuggestionPreferenceChange change) {
    SuggestionPreferenceTarget *target = suggestionTargetProvider_ ? suggestionTargetProvider_() : nullptr;
    if (!target) {
        logger().w("Ignoring suggestion preference change before FeedbackController registration");
        co_return;
    }
    if (auto *c = std::get_if<SuggestionNotificationsEnabledChange>(&change)) {
        co_await target->setNotificationsEnabled(c->enabled);
    } else if (auto *m = std::get_if<SuggestionDisplayModeChange>(&change)) {
        co_await target->setSuggestionDisplayMode(m->mode);
    } else if (auto *f = std::get_if<SuggestionFeedbackFrequencyChange>(&change)) {
        target->setFeedbackFrequency(f->threshold);
    }
}

// ---------------------------------------------------------------- sign-out clearing

void Settings::clearUserDataPreferences() { clearUserDataPreferences(PreferencesStore::instance(), instance()); }

void Settings::clearUserDataPreferences(PreferencesStore &store, Settings &settings) {
    if (const std::optional<QString> refused = account_preference_keys::removeFrom(store))
        throw SettingsStoreError("Could not remove " + refused->toStdString());
    settings.assign(&Settings::autoDetectMeetingsEnabled_, &Settings::autoDetectMeetingsEnabledChanged, false);
    settings.assign(&Settings::calendarConnectCardDismissed_, &Settings::calendarConnectCardDismissedChanged, false);
    settings.assign(&Settings::calendarConnectCardShownLogged_, &Settings::calendarConnectCardShownLoggedChanged,
                    false);
    settings.detectMeetingAppActivityEnabled_ = true;
    emit settings.detectMeetingAppActivityEnabledChanged();  // forced, even when it already was true
    settings.assignList(&Settings::ignoredMeetingActivityApps_, &Settings::ignoredMeetingActivityAppsChanged, {});
    settings.assign(&Settings::useCalendarContextInAi_, &Settings::useCalendarContextInAiChanged, true);
}

// ---------------------------------------------------------------- AI route

QString Settings::llmAPI() const {
    if (!aiProcessingProbe_) return QStringLiteral("off");
    const std::optional<AiProcessingState> state = aiProcessingProbe_();
    if (!state || !state->isAuthorized || !state->mode) return QStringLiteral("off");
    switch (*state->mode) {
    case AiProcessingMode::Local: return QStringLiteral("local");
    case AiProcessingMode::Pcc: return QStringLiteral("pcc");
    case AiProcessingMode::Cloud: return remoteLlmApiDefault();
    case AiProcessingMode::Off: break;
    }
    return QStringLiteral("off");
}

QString Settings::remoteLlmApiDefault() const {
    if (remoteLlmApiOverride_) return *remoteLlmApiOverride_;
    if (prefs_) {
        if (auto stored = prefs_->getString("remote_llm_api_default")) return *stored;
    }
    return QString::fromLatin1(kPortkey);
}

void Settings::updateLlmAPI(const QString &value) {
    if (value == QLatin1String(kPortkey) || value == QLatin1String(kVertex)) remoteLlmApiOverride_ = value;
}

// ---------------------------------------------------------------- local model preferences

bool Settings::localLlmEnabled() const {
    return prefs_ ? readBool(*prefs_, "local_llm_enabled", false) : false;
}

bool Settings::setLocalLlmEnabled(bool enabled) { return writeBool("local_llm_enabled", enabled); }

std::optional<QString> Settings::localLlmModelPath() const {
    return prefs_ ? storedString(*prefs_, "local_llm_model_path") : std::nullopt;
}

void Settings::setLocalLlmModelPath(const std::optional<QString> &path) {
    if (path) writeString("local_llm_model_path", *path);
    else removeKey("local_llm_model_path");
}

QString Settings::localLlmSelectedModel() const {
    return prefs_ ? storedString(*prefs_, "local_llm_selected_model").value_or(QString()) : QString();
}

bool Settings::setLocalLlmSelectedModel(const QString &id) { return writeString("local_llm_selected_model", id); }

QList<CustomModelEntry> Settings::localLlmCustomModels() const {
    if (!prefs_) return {};
    if (prefs_->contains("local_llm_custom_models") && !prefs_->getString("local_llm_custom_models")) {
        logger().w("[Settings] Failed to parse localLlmCustomModels: ", "stored value is not text");
        return {};
    }
    const QString text = prefs_->getString("local_llm_custom_models").value_or(QString());
    if (text.isEmpty()) return {};
    try {
        const auto json = JsonVariant::parseTextOrThrow(text.toStdString());
        if (!json.is_array()) throw CustomModelEntryError("expected a JSON array, got " + std::string(json.type_name()));
        QList<CustomModelEntry> entries;
        for (const auto &item : json) entries.append(CustomModelEntry::fromJson(item));
        return entries;
    } catch (const std::exception &e) {
        logger().w("[Settings] Failed to parse localLlmCustomModels: ", QString::fromUtf8(e.what()));
        return {};
    }
}

void Settings::setLocalLlmCustomModels(const QList<CustomModelEntry> &entries) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const CustomModelEntry &e : entries) array.push_back(e.toJson());
    writeString("local_llm_custom_models", QString::fromStdString(array.dump()));
}

// ---------------------------------------------------------------- desktop speech default state

std::optional<DesktopSpeechFailure> Settings::desktopSpeechDefaultFailure() const {
    if (!prefs_) return std::nullopt;
    const std::optional<QString> text = storedString(*prefs_, "desktop_speech_default_failure");
    if (!text) return std::nullopt;
    const auto json = JsonVariant::parseText(text->toStdString()).value_or(nlohmann::ordered_json());
    if (!json.is_object()) return std::nullopt;
    const auto retry = json.find("launchRetryUsed");
    const auto target = json.find("target");
    const auto reason = json.find("reason");
    if (retry == json.end() || !retry->is_boolean()) return std::nullopt;
    if (target == json.end() || !target->is_string() || reason == json.end() || !reason->is_string())
        return std::nullopt;
    const auto t = enumFromText(kDesktopSpeechTargetText, QString::fromStdString(target->get<std::string>()));
    const auto r = enumFromText(kDesktopSpeechDownloadReasonText, QString::fromStdString(reason->get<std::string>()));
    if (!t || *t == DesktopSpeechTarget::None || !r) return std::nullopt;
    return DesktopSpeechFailure{*t, *r, retry->get<bool>()};
}

void Settings::setDesktopSpeechDefaultFailure(const std::optional<DesktopSpeechFailure> &failure) {
    if (!failure) {
        if (!removeKey("desktop_speech_default_failure"))
            throw SettingsStateError("Could not persist desktop speech failure");
        return;
    }
    if (failure->target == DesktopSpeechTarget::None)
        throw std::invalid_argument("target: a desktop speech failure needs a target other than none");
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["target"] = enumText(kDesktopSpeechTargetText, failure->target).toStdString();
    json["reason"] = enumText(kDesktopSpeechDownloadReasonText, failure->reason).toStdString();
    json["launchRetryUsed"] = failure->launchRetryUsed;
    if (!writeString("desktop_speech_default_failure", QString::fromStdString(json.dump())))
        throw SettingsStateError("Could not persist desktop speech failure");
}

void Settings::setDesktopSpeechDefaultManaged(bool managed) {
    if (!writeBool("desktop_speech_default_managed", managed))
        throw SettingsStateError("Could not persist desktop speech managed state");
}

void Settings::clearDesktopSpeechEngineType() {
    if (!removeKey("speech_engine_type")) throw SettingsStateError("Could not clear desktop speech engine type");
    if (speechEngineType_ != SpeechEngineType::Whisper) {
        speechEngineType_ = SpeechEngineType::Whisper;
        emit speechEngineTypeChanged();
    }
}

bool Settings::desktopSpeechDefaultManaged() const {
    return prefs_ && readBool(*prefs_, "desktop_speech_default_managed", false);
}

std::set<DesktopSpeechTarget> Settings::desktopSpeechDefaultDeclined() const {
    if (!prefs_) return {};
    return declinedFrom(storedStringList(*prefs_, "desktop_speech_default_declined_targets"));
}

void Settings::addDesktopSpeechDefaultDeclined(DesktopSpeechTarget target) {
    if (target == DesktopSpeechTarget::None) return;
    std::set<DesktopSpeechTarget> declined = desktopSpeechDefaultDeclined();
    declined.insert(target);
    QStringList words;
    for (DesktopSpeechTarget t : declined) words.append(enumText(kDesktopSpeechTargetText, t));
    if (!writeStringList("desktop_speech_default_declined_targets", words))
        throw SettingsStateError("Could not persist desktop speech decline");
}

void Settings::clearDesktopSpeechDefaultDeclined() {
    if (!removeKey("desktop_speech_default_declined_targets"))
        throw SettingsStateError("Could not clear desktop speech declines");
}

QCoro::Task<SpeechDefaultSelectionSnapshot> Settings::readDesktopSpeechSelection(SecureStorage &secureStorage) {
    SpeechDefaultSelectionSnapshot snapshot;
    if (prefs_) {
        snapshot.speechEngineText = storedString(*prefs_, "speech_engine_type");
        snapshot.macOsModelText = storedString(*prefs_, "macos_model_type");
        snapshot.windowsModelText = storedString(*prefs_, "windows_model_type");
        snapshot.managed = readBool(*prefs_, "desktop_speech_default_managed", false);
        snapshot.declinedTargets = desktopSpeechDefaultDeclined();
        snapshot.gpuSeen = readBool(*prefs_, "desktop_speech_default_gpu_seen", false);
    }
    try {
        SharedTask<std::optional<QString>> read(secureStorage.read(QStringLiteral("selected_stt_provider")));
        snapshot.selectedProvider = co_await read.get(kSelectedProviderLimit);
        snapshot.providerReadFailed = false;
    } catch (...) {
        snapshot.selectedProvider.reset();
        snapshot.providerReadFailed = true;
    }
    co_return snapshot;
}

bool Settings::isIntelMac() const {
    if (!PlatformInit::isMacOS()) return false;
    try {
        return PlatformInit::readsX86AsWeakMachine() && QSysInfo::currentCpuArchitecture() == "x86_64";
    } catch (...) {
        logger().e("Error checking macOS architecture", exceptionText(std::current_exception()));
        return false;
    }
}

bool Settings::isIntelMacFirstLoadCheckDone() const {
    return prefs_ ? readBool(*prefs_, "intel_mac_first_load_check_done", false) : false;
}

void Settings::setIntelMacFirstLoadCheckDone() { writeBool("intel_mac_first_load_check_done", true); }
