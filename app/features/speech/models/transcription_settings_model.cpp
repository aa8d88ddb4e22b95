#include "features/speech/models/transcription_settings_model.h"

#include "features/settings/ports.h"

#include "features/speech/engines/speech_model_assets.h"

#include "features/speech/cloud/secure_storage_service.h"
#include "features/speech/cloud/providers/deepgram_response_parser.h"
#include "features/speech/cloud/stt_provider_catalog.h"
#include "features/speech/cloud/stt_provider_manager.h"
#include "features/speech/cloud/stt_provider_registry.h"
#include "runtime/clock.h"
#include "runtime/task_helpers.h"
#include "features/speech/models/desktop_speech_default_service.h"
#include "features/speech/models/desktop_speech_download_presenter.h"
#include "features/speech/models/desktop_speech_downloads.h"
#include "features/speech/models/model_upgrade_prompt_service.h"
#include "runtime/logger.h"
#include "core/config/platform_init.h"
#include "core/config/settings.h"
#include "ui/theme/toast_service.h"
#include "features/speech/engines/whisper_engine.h"
#include "runtime/json_variant.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

const QString kWhisper = QStringLiteral("whisper");
const QString kTag = QStringLiteral("[TranscriptionSettings] ");
const QString kCloudPrefix = QStringLiteral("cloud:");
constexpr int kDefaultMaxDuration = 120;
constexpr int kMaxDurationLimit = 1440;

QVariant toVariant(const nlohmann::ordered_json &value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number_integer()) return QVariant::fromValue(value.get<qint64>());
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    return {};
}

nlohmann::ordered_json toJson(const QVariant &value) {
    switch (value.typeId()) {
    case QMetaType::Bool: return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: return value.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float: return value.toDouble();
    case QMetaType::QString: return value.toString().toStdString();
    default: return nullptr;
    }
}

QString textOfValue(const nlohmann::ordered_json &value) {
    if (value.is_null()) return {};
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    if (value.is_number()) return QString::number(value.get<double>());
    return QString::fromStdString(value.dump());
}

bool isFormKey(const QString &key) { return key != QLatin1String("apiKey") && key != QLatin1String("maxDuration"); }

// The App's speech services, installed by start-up.
TranscriptionSettingsModel::AppServices &appServices() {
    static TranscriptionSettingsModel::AppServices services;
    return services;
}

}  // namespace

void TranscriptionSettingsModel::setAppServices(AppServices services) { appServices() = std::move(services); }

namespace {

// The pointers are parameters, so they live in the coroutine's frame rather than in the caller's.
QCoro::Task<std::optional<QString>> selectedProviderOf(QPointer<STTProviderManager> manager) {
    if (!manager) co_return std::nullopt;
    auto loading = manager->waitUntilLoaded();
    co_await std::move(loading);
    if (!manager) co_return std::nullopt;
    co_return std::optional<QString>(manager->selectedProviderId());
}

QCoro::Task<void> commitProviderTo(QPointer<STTProviderManager> manager, QPointer<SecureStorageService> storage, QString id) {
    if (!manager || !storage) throw std::runtime_error("Speech-to-text settings are not available");
    auto saving = storage->saveSelectedProvider(id);
    co_await std::move(saving);
    if (manager) manager->setSelectedProviderId(id);
}

QCoro::Task<std::optional<QString>> whisperConfigOf(QPointer<STTProviderManager> manager) {
    if (!manager) co_return std::nullopt;
    auto loading = manager->waitUntilLoaded();
    co_await std::move(loading);
    if (!manager) co_return std::nullopt;
    co_return std::optional<QString>(QString::fromStdString(manager->getProviderConfig(kWhisper).dump()));
}

QCoro::Task<void> writeWhisperConfigTo(QPointer<STTProviderManager> manager, QString json) {
    if (!manager) throw std::runtime_error("Speech-to-text settings are not available");
    const ProviderConfig config = JsonVariant::parseText<ProviderConfig>(json.toStdString()).value_or(ProviderConfig(ProviderConfig::value_t::discarded));
    if (!config.is_object()) throw std::runtime_error("Invalid configuration for whisper");
    // Stored and applied to the Whisper engine by the manager.
    auto updating = manager->updateProviderConfig(kWhisper, config);
    co_await std::move(updating);
}

QCoro::Task<bool> largeModelInstalledOn(QPointer<WhisperEngine> engine) {
    if (!engine) co_return false;
    auto asking = engine->isLargeModelDownloaded();
    co_return co_await std::move(asking);
}

}  // namespace

TranscriptionSettingsModel::AppSources::AppSources() {
    settings_ports::UserProfile *users = appServices().users;
    gates_ = SpeechPlatformGates::fromPlatform(users ? users->currentLanguage() : QStringLiteral("en"));
}

TranscriptionSettingsModel::AppSources::~AppSources() = default;

Settings *TranscriptionSettingsModel::AppSources::settings() const { return &Settings::instance(); }

// The provider choice and the Whisper configuration belong to the provider manager.
STTProviderManager *TranscriptionSettingsModel::AppSources::providerManager() const { return appServices().providers; }

QCoro::Task<std::optional<QString>> TranscriptionSettingsModel::AppSources::selectedProvider() {
    return selectedProviderOf(appServices().providers);
}

QCoro::Task<void> TranscriptionSettingsModel::AppSources::commitProvider(QString id) {
    return commitProviderTo(appServices().providers, appServices().storage, std::move(id));
}

QCoro::Task<std::optional<QString>> TranscriptionSettingsModel::AppSources::readWhisperConfig() {
    return whisperConfigOf(appServices().providers);
}

QCoro::Task<void> TranscriptionSettingsModel::AppSources::writeWhisperConfig(QString json) {
    return writeWhisperConfigTo(appServices().providers, std::move(json));
}

QCoro::Task<bool> TranscriptionSettingsModel::AppSources::isLargeModelInstalled() {
    return largeModelInstalledOn(appServices().whisper);
}

SpeechModelAssets *TranscriptionSettingsModel::AppSources::speechModels() const { return appServices().speechModels; }
DesktopSpeechDefaultService *TranscriptionSettingsModel::AppSources::defaultService() const {
    return appServices().defaultService;
}
DesktopSpeechDownloads *TranscriptionSettingsModel::AppSources::downloads() const { return appServices().downloads; }

std::optional<QString> TranscriptionSettingsModel::AppSources::meetingLanguage() const {
    DesktopSpeechDefaultService *service = appServices().defaultService;
    return service ? service->cachedMeetingLanguage() : std::nullopt;
}

void TranscriptionSettingsModel::AppSources::successToast(const QString &title, const QString &description) {
    ToastService::showSuccess(title, ToastService::described(description));
}
void TranscriptionSettingsModel::AppSources::errorToast(const QString &title, const QString &description) {
    ToastService::showError(title, ToastService::described(description));
}
void TranscriptionSettingsModel::AppSources::warningToast(const QString &title, const QString &description) {
    ToastService::showWarning(title, ToastService::described(description));
}
void TranscriptionSettingsModel::AppSources::infoToast(const QString &title, const QString &description) {
    ToastService::showInfo(title, ToastService::described(description));
}

SecureStorageService *TranscriptionSettingsModel::AppSources::storage() {
    if (SecureStorageService *installed = appServices().storage) return installed;
    if (!own_) own_ = std::make_unique<SecureStorageService>();
    return own_.get();
}

void TranscriptionSettingsModel::AppSources::openUrl(const QUrl &url) { QDesktopServices::openUrl(url); }

TranscriptionSettingsModel::TranscriptionSettingsModel(QObject *parent)
    : TranscriptionSettingsModel(std::make_shared<AppSources>(), parent) {}

TranscriptionSettingsModel::TranscriptionSettingsModel(std::shared_ptr<Sources> sources, QObject *parent)
    : QObject(parent), env_(std::move(sources)) {
    if (!env_) throw std::invalid_argument("TranscriptionSettingsModel needs its sources");
    gates_ = env_->gates();
    options_ = speech_options::buildSpeechOptions(gates_, speech_options::availableProviders(), providerId_);
    if (Settings *settings = env_->settings()) {
        connect(settings, &Settings::transcriptSpeedChanged, this, &TranscriptionSettingsModel::speedChanged);
        connect(settings, &Settings::macOsSelectedModelChanged, this, &TranscriptionSettingsModel::optionsChanged);
    }
    watchServices();
    fireAndForget(load(), kTag + QStringLiteral("Failed to load settings"), FailureLogLevel::Warning);
}

void TranscriptionSettingsModel::watchServices() {
    defaults_ = env_->defaultService();
    downloads_ = env_->downloads();
    providers_ = env_->providerManager();
    if (providers_) {
        // A choice made elsewhere (the managed default's switch) shows here at once.
        connect(providers_, &STTProviderManager::selectedProviderIdChanged, this, [this] {
            if (!providers_ || !mounted() || providers_->selectedProviderId() == providerId_) return;
            providerId_ = providers_->selectedProviderId();
            rebuildOptions();
            // The form follows unless a cloud service is being set up: it shows the new provider's
            // own key, never the previous one's.
            if (pendingCloudProvider_.isEmpty()) {
                resetConfigSave();
                fireAndForget(restoreActiveProviderForm(), kTag + QStringLiteral("Failed to load the provider form"),
                              FailureLogLevel::Warning);
            }
            emit optionsChanged();
        });
    }
    if (defaults_)
        connect(defaults_, &DesktopSpeechDefaultService::snapshotChanged, this, &TranscriptionSettingsModel::defaultChanged);
    speechModels_ = env_->speechModels();
    if (speechModels_) {
        connect(speechModels_, &SpeechModelAssets::stateChanged, this, &TranscriptionSettingsModel::optionsChanged);
        connect(speechModels_, &SpeechModelAssets::presenceChanged, this, [this] {
            fireAndForget(refreshProvidedModels(), kTag + QStringLiteral("Model status lookup failed"), FailureLogLevel::Warning);
        });
    }
    if (downloads_) {
        connect(downloads_, &DesktopSpeechDownloads::snapshotChanged, this, [this] {
            if (downloads_ && downloads_->snapshot().state == DesktopSpeechDefaultState::Done) reload();
            emit optionsChanged();
        });
    }
}

// ---- voice detection and speed -------------------------------------------------------------------

double TranscriptionSettingsModel::normalizeVadThreshold(double value) {
    return speech_options::normalizeVadThreshold(value);
}

QString TranscriptionSettingsModel::vadSensitivityLabel(double value) {
    const double v = normalizeVadThreshold(value);
    if (v < 0.45) return QStringLiteral("High sensitivity");
    if (v < 0.55) return QStringLiteral("Balanced");
    if (v < 0.65) return QStringLiteral("Moderate filtering");
    if (v < 0.75) return QStringLiteral("High filtering");
    return QStringLiteral("Maximum filtering");
}

QString TranscriptionSettingsModel::vadSensitivityDescription(double value) {
    const double v = normalizeVadThreshold(value);
    if (v < 0.45) return QStringLiteral("Captures quiet speakers but may include more ambient sound.");
    if (v < 0.55) return QStringLiteral("Balanced capture that works for most rooms.");
    if (v < 0.65) return QStringLiteral("Filters moderate background noise while keeping voices clear.");
    if (v < 0.75) return QStringLiteral("Strong filtering for noisier spaces; softer voices may be clipped.");
    return QStringLiteral("Maximum filtering for very noisy environments.");
}

QString TranscriptionSettingsModel::transcriptSpeedText(TranscriptSpeed speed) {
    switch (speed) {
    case TranscriptSpeed::Slower:
        return QStringLiteral("Transcripts will update less frequently (twice a minute). This uses less battery and "
                              "reduces processing load. Recommended if realtime features are not required.");
    case TranscriptSpeed::Normal:
        return QStringLiteral("Transcripts will update every 5 seconds. This is the recommended setting for most users.");
    case TranscriptSpeed::Faster:
        return QStringLiteral("Transcripts will update every 1 second. This uses more power.");
    }
    return {};
}

int TranscriptionSettingsModel::transcriptSpeed() const { return int(env_->settings()->transcriptSpeed()); }

QString TranscriptionSettingsModel::transcriptSpeedDescription() const {
    return transcriptSpeedText(env_->settings()->transcriptSpeed());
}

void TranscriptionSettingsModel::setTranscriptSpeed(int speed) {
    if (speed < 0 || speed > 2) return;
    env_->settings()->updateTranscriptSpeed(TranscriptSpeed(speed));
}

void TranscriptionSettingsModel::setVadEnabled(bool enabled) {
    vadEnabled_ = enabled;
    emit vadChanged();
    fireAndForget(saveWhisperVadConfig(true), kTag + QStringLiteral("Failed to save voice detection"),
                  FailureLogLevel::Warning);
}

void TranscriptionSettingsModel::setVadThreshold(double value, bool final) {
    vadThreshold_ = normalizeVadThreshold(value);
    emit vadChanged();
    if (final)
        fireAndForget(saveWhisperVadConfig(false), kTag + QStringLiteral("Failed to save voice detection"),
                      FailureLogLevel::Warning);
}

QCoro::Task<void> TranscriptionSettingsModel::saveWhisperVadConfig(bool showToast) {
    QPointer<TranscriptionSettingsModel> self(this);
    const double threshold = normalizeVadThreshold(vadThreshold_);
    const bool enabled = vadEnabled_;
    // The user's choice is saved even when the page closes meanwhile, so the save holds its own
    // copies of what it calls; only the toasts need the page.
    const std::shared_ptr<Sources> sources = env_;
    try {
        // The stored configuration keeps its other entries; defaults fill what is missing.
        QJsonObject config{{"model", "base"}, {"vadEnabled", true}, {"vadThreshold", 0.4}};
        auto reading = sources->readWhisperConfig();
        const std::optional<QString> stored = co_await std::move(reading);
        if (stored) {
            const QJsonDocument doc = JsonVariant::parseText<QJsonDocument>(stored->toUtf8()).value_or(QJsonDocument());
            const QJsonObject previous = doc.object();
            for (auto it = previous.begin(); it != previous.end(); ++it) config[it.key()] = it.value();
        }
        config.remove(QStringLiteral("offlineDiarization"));
        config[QStringLiteral("vadEnabled")] = enabled;
        config[QStringLiteral("vadThreshold")] = threshold;
        auto writing = sources->writeWhisperConfig(QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact)));
        co_await std::move(writing);
        if (self && showToast)
            self->env_->successToast(QStringLiteral("Settings Updated"), QStringLiteral("Voice activity detection preferences saved"));
    } catch (const std::exception &e) {
        if (self)
            self->env_->errorToast(QStringLiteral("Error"),
                                  QStringLiteral("Failed to update VAD settings: ") + QString::fromUtf8(e.what()));
    }
}

// ---- loading and choosing ------------------------------------------------------------------------

void TranscriptionSettingsModel::reload() {
    fireAndForget(load(), kTag + QStringLiteral("Failed to load settings"), FailureLogLevel::Warning);
}

QCoro::Task<void> TranscriptionSettingsModel::load() {
    QPointer<TranscriptionSettingsModel> self(this);
    std::optional<QString> provider;
    try {
        auto reading = env_->selectedProvider();
        provider = co_await std::move(reading);
    } catch (...) {
    }
    if (!self) co_return;
    const QString previous = providerId_;
    providerId_ = provider && !provider->isEmpty() ? *provider : QStringLiteral("whisper");
    try {
        if (!STTProviderRegistry::isValidProvider(providerId_)) {
            // A choice this machine cannot run (an engine that needs other hardware): back to Whisper.
            providerId_ = kWhisper;
            if (QPointer<SecureStorageService> store = storage()) {
                auto saving = store->saveSelectedProvider(kWhisper);
                co_await std::move(saving);
                if (!self) co_return;
            }
            if (providers_) providers_->setSelectedProviderId(kWhisper);
        }
        if (providerId_ != previous && pendingCloudProvider_.isEmpty()) resetConfigSave();
        rebuildOptions();
        QPointer<SecureStorageService> store(storage());
        if (store && !formTouched_) {
            auto readingLimit = store->getMaxSessionDuration();
            const std::optional<int> limit = co_await std::move(readingLimit);
            if (!self) co_return;
            if (!formTouched_) {
                maxDurationText_ = QString::number(limit.value_or(kDefaultMaxDuration));
                emit maxDurationChanged();
            }
        }
        // The form of the selected provider, unless the user is editing one.
        const QString formProvider = providerId_;
        if (store && !formTouched_ && pendingCloudProvider_.isEmpty() && formProvider != kWhisper) {
            auto readingKey = store->getProviderApiKey(formProvider);
            const std::optional<QString> key = co_await std::move(readingKey);
            if (!self) co_return;
            if (!formTouched_ && formProviderId() == formProvider) {
                if (key && !key->isEmpty() && !stt_catalog::isLocalId(formProvider)) {
                    apiKeyText_ = *key;
                    revealAllowed_ = false;
                    emit apiKeyChanged();
                }
                auto loadingForm = loadProviderForm(formProvider);
                co_await std::move(loadingForm);
                if (!self) co_return;
            }
        }
        // Whether each cloud service has a key: the cards offer Set up until it does.
        for (const SpeechOption &o : std::vector<SpeechOption>(options_)) {
            if (o.optionId || !store) continue;
            const QString id = o.providerId;
            auto asking = store->hasProviderApiKey(id);
            const bool has = co_await std::move(asking);
            if (!self) co_return;
            cloudKeys_.insert(id, has);
            if (!store) break;
        }
    } catch (const std::exception &e) {
        logger().e(kTag + QStringLiteral("Error loading STT settings: ") + QString::fromUtf8(e.what()));
    }
    if (!self) co_return;
    bool installed = false;
    try {
        auto asking = env_->isLargeModelInstalled();
        installed = co_await std::move(asking);
    } catch (...) {
    }
    if (!self) co_return;
    largeInstalled_ = installed;
    {
        auto checking = refreshProvidedModels();
        co_await std::move(checking);
        if (!self) co_return;
    }
    // Voice detection: the stored Whisper configuration over its defaults.
    bool enabled = true;
    double threshold = 0.4;
    try {
        auto reading = env_->readWhisperConfig();
        const std::optional<QString> stored = co_await std::move(reading);
        if (stored) {
            const speech_options::WhisperVadSetting parsed = speech_options::parseWhisperVadConfig(stored->toUtf8());
            if (parsed.error) throw std::runtime_error(parsed.error->toStdString());
            enabled = parsed.enabled;
            threshold = parsed.threshold;
        }
    } catch (const std::exception &e) {
        logger().w(kTag + QStringLiteral("Failed to load Whisper VAD configuration: ") + QString::fromUtf8(e.what()));
    }
    if (!self) co_return;
    vadEnabled_ = enabled;
    vadThreshold_ = normalizeVadThreshold(threshold);
    loaded_ = true;
    emit vadChanged();
    emit optionsChanged();
}

QString TranscriptionSettingsModel::selectedId() const {
    if (providerId_ != QLatin1String("whisper")) {
        for (const SpeechOption &o : options_)
            if (o.providerId == providerId_) return o.id();
        return {};
    }
    switch (env_->settings()->macOsSelectedModel()) {
    case MacOsModelType::Small: return QStringLiteral("whisperSmall");
    case MacOsModelType::Regular: return QStringLiteral("whisperRegular");
    case MacOsModelType::Large: return QStringLiteral("whisperLarge");
    }
    return {};
}

TranscriptionSettingsModel::OptionState TranscriptionSettingsModel::stateFor(const SpeechOption &o) const {
    using S = DesktopSpeechDefaultState;
    OptionState st;
    const QString id = o.id();
    const bool local = o.optionId.has_value();
    const bool downloadable = o.optionId == SpeechOptionId::WhisperLarge;
    st.busy = busyOptions_.contains(id);
    st.installed = !local || !downloadable || (largeInstalled_ && *largeInstalled_);
    if (const std::optional<QString> file = providedFile(o)) {
        // Installed only when the file is in place and passes its checks.
        st.installed = providedInstalled_.value(*file, false);
        if (speechModels_->downloadingFile() == *file) {
            st.status = OptionStatus::Downloading;
            st.progress = std::clamp(speechModels_->downloadProgress(), 0.0, 1.0);
            st.busy = false;
        } else if (!st.installed && !speechModels_->lastError(*file).isEmpty()) {
            st.status = OptionStatus::Failed;
        } else {
            st.status = providedInstalled_.contains(*file) ? OptionStatus::Idle : OptionStatus::Checking;
        }
        return st;
    }
    if (!local) {
        if (cloudKeys_.contains(o.providerId)) st.hasApiKey = cloudKeys_.value(o.providerId);
        return st;
    }
    const auto target = o.optionId ? speech_options::desktopTarget(*o.optionId) : std::nullopt;
    std::optional<DesktopSpeechDefaultSnapshot> managed;
    if (defaults_ && target && defaults_->snapshot().target == *target &&
        defaults_->snapshot().eligibility == DesktopSpeechEligibility::Managed)
        managed = defaults_->snapshot();
    const bool managedInFlight = managed && defaults_->downloadInFlight();
    std::optional<DesktopSpeechDefaultSnapshot> transfer;
    if (downloads_ && target && downloads_->snapshot().target == *target) transfer = downloads_->snapshot();
    const std::optional<DesktopSpeechDefaultSnapshot> active = managedInFlight ? managed : transfer;
    const std::optional<S> activeState = active ? std::optional<S>(active->state) : std::nullopt;
    // Held while a session runs.
    if ((managedInFlight && activeState == S::PausedForSession) ||
        (target && downloads_ && downloads_->heldForSession(*target))) {
        st.status = OptionStatus::Paused;
        st.managedDownload = managedInFlight;
        st.busy = false;
        return st;
    }
    const bool finishing = activeState == S::Verifying;
    const bool managerDownloading = activeState == S::Downloading || activeState == S::Queued;
    if (finishing || managerDownloading) {
        st.status = finishing ? OptionStatus::FinishingUp : OptionStatus::Downloading;
        st.managedDownload = managedInFlight;
        st.busy = false;
        if (active->progress) st.progress = std::clamp(*active->progress, 0.0, 1.0);
        st.cancellable = managerDownloading && !managedInFlight;
        return st;
    }
    const bool managedFailed = managed && managed->state == S::Failed;
    const bool skippedForDisk = managed && managed->state == S::Skipped && managed->reason == DesktopSpeechDownloadReason::Disk;
    const bool failed = managedFailed || (transfer && transfer->state == S::Failed) || failedOptions_.contains(id);
    if (managedFailed) st.retry = OptionRetry::ServiceRetry;
    else if (!st.installed && (skippedForDisk || (managed && managed->state == S::Cancelled)))
        st.retry = OptionRetry::ServiceRestart;
    st.status = failed ? OptionStatus::Failed
                : (!downloadable || largeInstalled_) ? OptionStatus::Idle
                                                     : OptionStatus::Checking;
    if (skippedForDisk && target)
        st.requiredSpaceMB = speech_options::desktopSpeechRequiredSpaceMB(*target, gates_.platform == SpeechPlatform::MacOS);
    return st;
}

QVariantList TranscriptionSettingsModel::options() const {
    const QString selected = selectedId();
    const std::optional<SpeechOptionId> recommended = speech_options::recommendedSpeechOption(
        gates_, env_->meetingLanguage(), std::nullopt);
    QVariantList out;
    for (const SpeechOption &o : options_) {
        QVariantMap m;
        const QString id = o.id();
        const bool local = o.optionId.has_value();
        const OptionState st = stateFor(o);
        const bool isSelected = id == selected;
        m["id"] = id;
        m["local"] = local;
        m["title"] = o.title();
        m["languageChip"] = o.languageChip();
        m["description"] = o.description();
        m["accuracy"] = o.accuracy().value_or(0);
        m["speed"] = o.speed().value_or(0);
        const std::optional<QString> file = providedFile(o);
        std::optional<qint64> sizeMB = o.downloadSizeMB;
        if (file) sizeMB = (SpeechModelAssets::expectedBytes(*file) + 500'000) / 1'000'000;
        m["sizeChip"] = sizeMB && !st.installed ? QStringLiteral("~%1 MB download").arg(*sizeMB) : QString();
        m["selected"] = isSelected;
        m["installed"] = st.installed;
        m["recommended"] = local && recommended == o.optionId;
        m["hasApiKey"] = st.hasApiKey ? QVariant(*st.hasApiKey) : QVariant();
        m["busy"] = st.busy;
        m["managedDownload"] = st.managedDownload;
        QString availability;
        if (local) {
            availability = st.installed && o.downloadSizeMB ? QStringLiteral("Downloaded") : QString();
            // "In use" only for a model whose file is there to use.
            if (isSelected && st.installed)
                availability = availability.isEmpty() ? QStringLiteral("In use") : availability + QStringLiteral(" · In use");
        } else {
            availability = isSelected ? QStringLiteral("In use") : st.hasApiKey == true ? QStringLiteral("Ready") : QString();
        }
        m["availability"] = availability;

        // The status line, and the one action that fits.
        QString status;
        QString statusKind = QStringLiteral("message");
        bool showProgress = false;
        QString action;
        QString actionKind = QStringLiteral("choose");
        const bool quietCloud = !local && !isSelected && st.hasApiKey != true;
        switch (st.status) {
        case OptionStatus::Checking:
            statusKind = QStringLiteral("checking");
            break;
        case OptionStatus::Failed:
            status = QStringLiteral("Failed to download model. Please check your network connection and try again.");
            if (file && speechModels_ && !speechModels_->lastError(*file).isEmpty())
                status += QStringLiteral(" (") + speechModels_->lastError(*file) + QLatin1Char(')');
            statusKind = QStringLiteral("error");
            action = QStringLiteral("Retry");
            break;
        case OptionStatus::Paused:
            status = QStringLiteral("Paused during your session");
            break;
        case OptionStatus::Downloading:
        case OptionStatus::FinishingUp:
            if (st.status == OptionStatus::FinishingUp) status = QStringLiteral("Finishing up");
            else if (st.managedDownload || !st.progress) status = QStringLiteral("Downloading Model");
            else status = QStringLiteral("Downloading %1%").arg(qRound(*st.progress * 100));
            showProgress = !st.managedDownload;
            if (st.cancellable) {
                action = QStringLiteral("Cancel");
                actionKind = QStringLiteral("cancel");
            }
            break;
        case OptionStatus::Idle:
            if (st.requiredSpaceMB)
                status = QStringLiteral("Needs %1 MB of free space. Free up some space, then download.").arg(*st.requiredSpaceMB);
            else if (!o.archivedNote.isEmpty())
                status = o.archivedNote;
            else if (!local && isSelected && st.hasApiKey == false)
                status = QStringLiteral("Enter your API key");
            if (local && !st.installed) action = QStringLiteral("Download");
            else if (quietCloud) action = QStringLiteral("Set up");
            break;
        }
        if (quietCloud) {
            status.clear();
            statusKind = QStringLiteral("message");
        }
        if (st.managedDownload) action.clear();
        m["status"] = status;
        m["statusKind"] = statusKind;
        m["showProgress"] = showProgress;
        m["progress"] = st.progress && showProgress && st.status == OptionStatus::Downloading ? *st.progress : -1.0;
        m["action"] = action;
        m["actionKind"] = actionKind;
        // A tap chooses only an idle, usable option; everything else goes through the button.
        m["tappable"] = !isSelected && !st.busy && st.status == OptionStatus::Idle &&
                        (local ? st.installed : st.hasApiKey == true);
        out << m;
    }
    return out;
}

void TranscriptionSettingsModel::chooseOption(const QString &id) {
    fireAndForget(runOptionAction(id), QStringLiteral("[SpeechModelPicker] Model action failed"), FailureLogLevel::Warning);
}

void TranscriptionSettingsModel::cancelOption(const QString &id) {
    Q_UNUSED(id);
    QPointer<DesktopSpeechDownloads> downloads(downloads_);
    if (!downloads) return;
    fireAndForget(
        [downloads]() -> QCoro::Task<void> {
            if (!downloads) co_return;
            auto stopping = downloads->cancel();
            co_await std::move(stopping);
        },
        kTag + QStringLiteral("Download stop failed"), FailureLogLevel::Warning);
}

QCoro::Task<void> TranscriptionSettingsModel::runOptionAction(QString id) {
    if (busyOptions_.contains(id)) co_return;
    QPointer<TranscriptionSettingsModel> self(this);
    OptionRetry retry = OptionRetry::None;
    for (const SpeechOption &o : options_)
        if (o.id() == id) retry = stateFor(o).retry;
    busyOptions_.insert(id);
    failedOptions_.remove(id);
    emit optionsChanged();
    std::exception_ptr error;
    try {
        QPointer<DesktopSpeechDefaultService> defaults(defaults_);
        if (retry != OptionRetry::None && defaults) {
            // The default engine service retries or restarts its own download.
            auto running = retry == OptionRetry::ServiceRetry ? defaults->retry() : defaults->restartFromSettings();
            co_await std::move(running);
        } else {
            auto choosing = choose(id);
            co_await std::move(choosing);
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) co_return;
    if (error) {
        logger().w(QStringLiteral("[SpeechModelPicker] Model action failed: ") + exceptionText(error));
        bool cancelled = false;
        try {
            std::rethrow_exception(error);
        } catch (const SpeechModelDownloadCancelled &) {
            cancelled = true;
        } catch (...) {
        }
        if (mounted() && !cancelled && !showSpeechDownloadBusyToast(error))
            env_->errorToast(QStringLiteral("Download Error"),
                      QStringLiteral("Failed to download model. Please check your network connection and try again."));
    }
    busyOptions_.remove(id);
    emit optionsChanged();
    if (id == QLatin1String("whisperLarge") && mounted()) {
        auto refreshing = refreshLargeInstalled();
        co_await std::move(refreshing);
    }
}

QCoro::Task<void> TranscriptionSettingsModel::refreshLargeInstalled() {
    QPointer<TranscriptionSettingsModel> self(this);
    bool installed = false;
    try {
        auto asking = env_->isLargeModelInstalled();
        installed = co_await std::move(asking);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[SpeechModelPicker] Model status lookup failed: ") + QString::fromUtf8(e.what()));
    }
    if (!self) co_return;
    largeInstalled_ = installed;
    if (installed) failedOptions_.remove(QStringLiteral("whisperLarge"));
    emit optionsChanged();
}

std::optional<QString> TranscriptionSettingsModel::providedFile(const SpeechOption &option) const {
    if (!speechModels_) return std::nullopt;
    QString file;
    if (option.optionId == SpeechOptionId::WhisperSmall) file = QString::fromLatin1(WhisperEngine::kBaseModel);
    else if (option.optionId == SpeechOptionId::WhisperRegular) file = QString::fromLatin1(WhisperEngine::kSmallModel);
    if (file.isEmpty() || !SpeechModelAssets::provides(file)) return std::nullopt;
    return file;
}

QCoro::Task<void> TranscriptionSettingsModel::refreshProvidedModels() {
    QPointer<TranscriptionSettingsModel> self(this);
    QPointer<SpeechModelAssets> assets(speechModels_);
    for (const SpeechOption &o : std::vector<SpeechOption>(options_)) {
        const std::optional<QString> file = providedFile(o);
        if (!file || !assets) continue;
        auto checking = assets->isPresent(*file);
        const bool present = co_await std::move(checking);
        if (!self) co_return;
        providedInstalled_.insert(*file, present);
    }
    emit optionsChanged();
}

QCoro::Task<void> TranscriptionSettingsModel::choose(QString id) {
    QPointer<TranscriptionSettingsModel> self(this);
    if (id.startsWith(kCloudPrefix)) {
        const QString providerId = id.mid(kCloudPrefix.size());
        auto selecting = selectProvider(providerId);
        co_await std::move(selecting);
        if (self && self->mounted() && !self->cloudKeys_.value(providerId)) emit self->cloudKeyNeeded(providerId);
        co_return;
    }
    MacOsModelType size;
    if (id == QLatin1String("whisperSmall")) size = MacOsModelType::Small;
    else if (id == QLatin1String("whisperRegular")) size = MacOsModelType::Regular;
    else if (id == QLatin1String("whisperLarge")) size = MacOsModelType::Large;
    else co_return;
    const bool large = size == MacOsModelType::Large;
    // A Whisper size is a new choice: a cloud service waiting for its key is given up.
    const int generation = ++selectionGeneration_;
    const QString start = providerId_;
    auto owned = [self, generation, start] {
        return self && self->mounted() && self->selectionGeneration_ == generation && self->providerId_ == start;
    };
    if (!pendingCloudProvider_.isEmpty()) {
        pendingCloudProvider_.clear();
        emit formChanged();
        emit optionsChanged();
        if (providerId_ != kWhisper) {
            QPointer<SecureStorageService> store(storage());
            std::optional<QString> key;
            if (store && !stt_catalog::isLocalId(providerId_)) {
                auto reading = store->getProviderApiKey(providerId_);
                key = co_await std::move(reading);
                if (!owned()) co_return;
            }
            auto restoring = loadFormFor(providerId_, key);
            co_await std::move(restoring);
            if (!owned()) co_return;
        }
    }
    // Base and small fetched by the platform are in place before they are chosen, as Large is.
    for (const SpeechOption &o : std::vector<SpeechOption>(options_)) {
        const std::optional<QString> file = o.id() == id ? providedFile(o) : std::nullopt;
        if (!file || providedInstalled_.value(*file)) continue;
        QPointer<SpeechModelAssets> assets(speechModels_);
        std::optional<QString> failure;
        try {
            if (!assets) throw SpeechModelUnavailable(QStringLiteral("The speech model service is closed"));
            auto ensuring = assets->ensure(*file);
            co_await std::move(ensuring);
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        if (!owned()) co_return;
        if (failure) {
            env_->errorToast(QStringLiteral("Download Error"), QStringLiteral("The speech model could not be downloaded: ") + *failure);
            co_return;
        }
        providedInstalled_.insert(*file, true);
    }
    // Whisper Large is on disk before it is chosen; a failed download chooses nothing.
    bool downloadedNow = false;
    if (large) {
        auto asking = env_->isLargeModelInstalled();
        const bool present = co_await std::move(asking);
        if (!owned()) co_return;
        if (!present) {
            logger().i(QStringLiteral("macOS: Downloading Whisper Large before selecting it."));
            QPointer<DesktopSpeechDownloads> downloads(downloads_);
            std::exception_ptr error;
            try {
                if (!downloads) throw std::runtime_error("No model download manager");
                auto downloading = downloads->download(DesktopSpeechTarget::WhisperLarge, DesktopSpeechTrigger::SettingsRestart);
                co_await std::move(downloading);
            } catch (...) {
                error = std::current_exception();
            }
            if (error) {
                bool cancelled = false;
                try {
                    std::rethrow_exception(error);
                } catch (const SpeechModelDownloadCancelled &) {
                    cancelled = true;
                } catch (...) {
                }
                if (!cancelled && owned()) {
                    logger().e(QStringLiteral("macOS: Failed to download large model: ") + exceptionText(error));
                    if (!showSpeechDownloadBusyToast(error))
                        env_->errorToast(QStringLiteral("Error"),
                                  QStringLiteral("Failed to download model. Please check your network connection and try again."));
                }
                co_return;
            }
            if (!owned()) co_return;
            downloadedNow = true;
            largeInstalled_ = true;
        }
    }
    // The user's own choice: the managed default steps back first.
    QPointer<DesktopSpeechDefaultService> defaults(defaults_);
    if (defaults) {
        auto starting = defaults->explicitSelectionStarted();
        co_await std::move(starting);
    }
    if (!self || (large && !owned())) co_return;
    if (providerId_ != kWhisper) {
        // A Whisper size is a choice of Whisper itself: the cloud service steps down first.
        auto committing = commitProvider(kWhisper);
        co_await std::move(committing);
        if (!self) co_return;
        env_->settings()->updateSpeechEngineType(SpeechEngineType::Whisper);
        auto clearing = loadFormFor(kWhisper, std::nullopt);
        co_await std::move(clearing);
        if (!self) co_return;
    }
    env_->settings()->updateMacOsSelectedModel(size);
    if (defaults) defaults->explicitProviderPublished();
    emit optionsChanged();
    if (self->mounted() && self->selectionGeneration_ == generation)
        env_->successToast(QStringLiteral("Success"),
                  downloadedNow ? QStringLiteral("Large model downloaded. It will be used in the next session.")
                  : large       ? QStringLiteral("Large model selected. It will be used in the next session.")
                                : QStringLiteral("Model selection updated. It will be used in the next session."));
}

// ---- the managed default's card ------------------------------------------------------------------

bool TranscriptionSettingsModel::defaultCardVisible() const {
    if (!defaults_ || !gates_.isDesktop()) return false;
    const DesktopSpeechDefaultSnapshot &s = defaults_->snapshot();
    using S = DesktopSpeechDefaultState;
    return s.target != DesktopSpeechTarget::None && s.eligibility == DesktopSpeechEligibility::Managed &&
           (s.state == S::Queued || s.state == S::Downloading || s.state == S::PausedForSession || s.state == S::Verifying);
}

QString TranscriptionSettingsModel::defaultCardText() const {
    if (!defaults_) return {};
    const DesktopSpeechDefaultSnapshot &s = defaults_->snapshot();
    if (s.target == DesktopSpeechTarget::None) return {};
    if (s.state == DesktopSpeechDefaultState::Verifying) return QStringLiteral("Finishing up");
    if (s.state == DesktopSpeechDefaultState::PausedForSession) return QStringLiteral("Paused during your session");
    return desktopSpeechDownloadProgressText(s.target, s.progress, gates_.platform == SpeechPlatform::MacOS);
}

double TranscriptionSettingsModel::defaultCardProgress() const {
    if (!defaults_) return -1;
    const DesktopSpeechDefaultSnapshot &s = defaults_->snapshot();
    if (s.state == DesktopSpeechDefaultState::Verifying || !s.progress) return -1;
    return *s.progress;
}

void TranscriptionSettingsModel::cancelDefaultDownload() {
    if (!defaults_) return;
    fireAndForget(defaults_->cancel(), QStringLiteral("[DesktopSpeechDefaultCard] Action failed"), FailureLogLevel::Warning);
}

// ---- provider form, API key and connection test --------------------------------------------------

std::optional<QUrl> TranscriptionSettingsModel::providerKeyPage(const QString &providerId) {
    if (providerId == stt_catalog::kDeepgram) return QUrl(QStringLiteral("https://console.deepgram.com/signup"));
    if (providerId == stt_catalog::kOpenAi) return QUrl(QStringLiteral("https://platform.openai.com/api-keys"));
    if (providerId == stt_catalog::kXai) return QUrl(QStringLiteral("https://console.x.ai/team/default/api-keys"));
    return std::nullopt;
}

QString TranscriptionSettingsModel::fieldError(const ConfigField &field, const QString &text) {
    if (field.required && text.isEmpty()) return QStringLiteral("This field is required");
    if (field.type == ConfigFieldType::number && !text.isEmpty()) {
        bool ok = false;
        text.toLongLong(&ok);
        if (!ok) return QStringLiteral("Please enter a valid number");
    }
    return {};
}

SecureStorageService *TranscriptionSettingsModel::storage() const { return env_->storage(); }

QString TranscriptionSettingsModel::formProviderId() const {
    return pendingCloudProvider_.isEmpty() ? providerId_ : pendingCloudProvider_;
}

bool TranscriptionSettingsModel::formIsCloud() const { return !stt_catalog::isLocalId(formProviderId()); }

QString TranscriptionSettingsModel::formProviderName() const {
    return STTProviderRegistry::getProviderDisplayName(formProviderId()).value_or(QStringLiteral("this provider"));
}

bool TranscriptionSettingsModel::ownsProviderForm(const QString &providerId, int token) const {
    return mounted() && formProviderId() == providerId && token == formToken_;
}

void TranscriptionSettingsModel::setSaveState(bool saving, bool saved) {
    if (savingConfig_ == saving && configSaved_ == saved) return;
    savingConfig_ = saving;
    configSaved_ = saved;
    emit saveStateChanged();
}

void TranscriptionSettingsModel::resetConfigSave() {
    if (saveTimer_) saveTimer_->stop();
    formTouched_ = false;
    ++formToken_;
    setSaveState(false, false);
    emit formChanged();
}

void TranscriptionSettingsModel::clearProviderForm() {
    fields_.clear();
    values_ = ProviderConfig::object();
    fieldTexts_.clear();
    fieldErrors_.clear();
    formLoadedFor_.clear();
    emit formChanged();
    emit valuesChanged();
}

void TranscriptionSettingsModel::setApiKeyLoaded(const std::optional<QString> &key) {
    resetConfigSave();
    apiKeyText_ = key.value_or(QString());
    // A stored key is never shown in clear; only text typed into an empty field may be revealed.
    revealAllowed_ = apiKeyText_.isEmpty();
    emit apiKeyChanged();
}

void TranscriptionSettingsModel::dispose() {
    if (disposed_) return;
    disposed_ = true;
    if (saveTimer_) saveTimer_->stop();
    if (noticeTimer_) noticeTimer_->stop();
}

QCoro::Task<void> TranscriptionSettingsModel::loadProviderForm(QString providerId) {
    clearProviderForm();
    STTProviderManager *manager = providers_.data();
    if (!manager) co_return;
    std::optional<std::vector<ConfigField>> fields = manager->getProviderConfigFields(providerId);
    if (!fields) {
        if (providerId != kWhisper)
            logger().w(kTag + QStringLiteral("No config fields found for cloud provider: ") + providerId);
        co_return;
    }
    const ProviderConfig config = manager->getProviderConfig(providerId);
    for (const ConfigField &field : *fields) {
        if (!isFormKey(field.key)) continue;
        const std::string key = field.key.toStdString();
        nlohmann::ordered_json value = config.contains(key) ? config.at(key) : field.defaultValue;
        if (field.type == ConfigFieldType::dropdown && field.options && !value.is_null() &&
            !field.options->contains(textOfValue(value))) {
            // A stored choice that is no longer offered: the default, else the first option.
            if (!field.defaultValue.is_null()) value = field.defaultValue;
            else if (!field.options->isEmpty()) value = field.options->first().toStdString();
            else value = nullptr;
        }
        values_[key] = value;
        if (field.type == ConfigFieldType::text || field.type == ConfigFieldType::password ||
            field.type == ConfigFieldType::number)
            fieldTexts_.insert(field.key, textOfValue(value));
    }
    fields_ = std::move(*fields);
    formLoadedFor_ = providerId;
    if (mounted()) {
        emit formChanged();
        emit valuesChanged();
    }
}

bool TranscriptionSettingsModel::hasProviderSpecificSettings() const {
    const QString id = formProviderId();
    if (id == kWhisper || formLoadedFor_ != id) return false;
    return std::any_of(fields_.begin(), fields_.end(), [](const ConfigField &f) { return isFormKey(f.key); });
}

QVariantList TranscriptionSettingsModel::configFields() const {
    QVariantList out;
    if (formProviderId() == kWhisper || formLoadedFor_ != formProviderId()) return out;
    const bool openAi = formLoadedFor_ == stt_catalog::kOpenAi;
    for (const ConfigField &field : fields_) {
        if (!isFormKey(field.key)) continue;
        QVariantMap m;
        m["key"] = field.key;
        m["label"] = field.label + (field.required && field.type != ConfigFieldType::toggle &&
                                            field.type != ConfigFieldType::slider
                                        ? QStringLiteral(" *")
                                        : QString());
        m["title"] = field.label;
        m["description"] = field.description;
        m["type"] = configFieldTypeName(field.type);
        // OpenAI's voice detection switch and sensitivity sit in a card of their own.
        m["group"] = openAi && (field.key == QLatin1String("vadEnabled") || field.key == QLatin1String("vadThreshold"))
                         ? QStringLiteral("vad")
                         : QString();
        QVariantList options;
        for (const QString &option : field.options.value_or(QStringList())) {
            QString label = option;
            if (field.key == QLatin1String("languageMode"))
                label = option == QLatin1String("auto") ? QStringLiteral("Auto-detect language")
                                                        : QStringLiteral("Use meeting language");
            else if (field.key == QLatin1String("language"))
                label = deepgramLanguageLabel(option);
            options << QVariantMap{{"value", option}, {"label", label}};
        }
        m["options"] = options;
        m["defaultValue"] = toVariant(field.defaultValue);
        out << m;
    }
    return out;
}

QVariant TranscriptionSettingsModel::fieldValue(const QString &key) const {
    const std::string k = key.toStdString();
    if (values_.contains(k) && !values_.at(k).is_null()) return toVariant(values_.at(k));
    for (const ConfigField &field : fields_)
        if (field.key == key) return toVariant(field.defaultValue);
    return {};
}

QString TranscriptionSettingsModel::fieldText(const QString &key) const { return fieldTexts_.value(key); }

QString TranscriptionSettingsModel::fieldErrorText(const QString &key) const { return fieldErrors_.value(key); }

void TranscriptionSettingsModel::setFieldValue(const QString &key, const QVariant &value, bool save) {
    if (!isFormKey(key) || formLoadedFor_ != formProviderId()) return;
    values_[key.toStdString()] = toJson(value);
    emit valuesChanged();
    if (save) {
        formTouched_ = true;
        scheduleConfigSave();
    }
}

void TranscriptionSettingsModel::setFieldText(const QString &key, const QString &text) {
    if (!isFormKey(key) || formLoadedFor_ != formProviderId()) return;
    auto field = std::find_if(fields_.begin(), fields_.end(), [&](const ConfigField &f) { return f.key == key; });
    if (field == fields_.end()) return;
    fieldTexts_.insert(key, text);
    fieldErrors_.insert(key, fieldError(*field, text));
    formTouched_ = true;
    emit valuesChanged();
    // Invalid input is not saved; the whole form has to validate.
    for (const QString &error : std::as_const(fieldErrors_))
        if (!error.isEmpty()) return;
    if (field->type == ConfigFieldType::number) {
        if (text.isEmpty()) return;
        values_[key.toStdString()] = text.toLongLong();
    } else {
        values_[key.toStdString()] = text.toStdString();
    }
    scheduleConfigSave();
}

void TranscriptionSettingsModel::setApiKeyText(const QString &text) {
    if (text == apiKeyText_) return;
    apiKeyText_ = text;
    if (text.isEmpty()) revealAllowed_ = true;
    formTouched_ = true;
    emit apiKeyChanged();
    scheduleConfigSave();
}

void TranscriptionSettingsModel::setShowApiKey(bool show) {
    if (showApiKey_ == show) return;
    showApiKey_ = show;
    emit apiKeyChanged();
}

void TranscriptionSettingsModel::setMaxDurationText(const QString &text) {
    if (text == maxDurationText_) return;
    maxDurationText_ = text;
    formTouched_ = true;
    emit maxDurationChanged();
    bool ok = false;
    const qint64 minutes = text.toLongLong(&ok);
    if (ok && minutes > kMaxDurationLimit) {
        QPointer<TranscriptionSettingsModel> self(this);
        Clock::instance().singleShot(std::chrono::milliseconds(kDurationClampDelayMs), this, [self, text] {
            if (!self || !self->mounted() || self->maxDurationText_ != text) return;
            self->maxDurationText_ = QString::number(kMaxDurationLimit);
            emit self->maxDurationChanged();
            self->env_->warningToast(QStringLiteral("Duration Adjusted"),
                                    QStringLiteral("Maximum session duration is 24 hours (1440 minutes)"));
        });
    }
    scheduleConfigSave();
}

void TranscriptionSettingsModel::scheduleConfigSave() {
    const QString providerId = formProviderId();
    if (providerId == kWhisper || !mounted()) return;
    if (saveTimer_) {
        saveTimer_->stop();
        saveTimer_->deleteLater();
    }
    setSaveState(true, false);
    const int token = formToken_;
    saveTimer_ = Clock::instance().createTimer(this);
    saveTimer_->setSingleShot(true);
    connect(saveTimer_, &ClockTimer::timeout, this, [this, providerId, token] {
        if (!ownsProviderForm(providerId, token)) return;
        fireAndForget(saveFullConfiguration(providerId), kTag + QStringLiteral("Failed to save full provider config"),
                      FailureLogLevel::Warning);
    });
    saveTimer_->start(std::chrono::milliseconds(kSaveDebounceMs));
}

QCoro::Task<bool> TranscriptionSettingsModel::saveFullConfiguration(QString providerId) {
    QPointer<TranscriptionSettingsModel> self(this);
    const int token = formToken_;
    auto owns = [self, providerId, token] { return self && self->ownsProviderForm(providerId, token); };
    bool failed = false;
    QString failure;
    try {
        ProviderConfig config = values_;
        const QString apiKey = apiKeyText_.trimmed();
        config["apiKey"] = apiKey.toStdString();
        bool ok = false;
        const qint64 typed = maxDurationText_.trimmed().toLongLong(&ok);
        int limit = int(std::min<qint64>(typed, kMaxDurationLimit));
        if (!ok || typed <= 0) {
            limit = kDefaultMaxDuration;
            maxDurationText_ = QString::number(kDefaultMaxDuration);
            emit maxDurationChanged();
        } else if (typed > kMaxDurationLimit) {
            maxDurationText_ = QString::number(kMaxDurationLimit);
            emit maxDurationChanged();
            env_->warningToast(QStringLiteral("Duration Adjusted"),
                              QStringLiteral("Maximum session duration has been set to 24 hours (1440 minutes)"));
        }
        config["maxDuration"] = limit;
        QPointer<STTProviderManager> manager(providers_);
        QPointer<SecureStorageService> store(storage());
        if (!manager || !store) throw std::runtime_error("Speech-to-text settings are not available");

        // The manager validates the map, keeps the key in its own keychain entry and the rest without it.
        auto updating = manager->updateProviderConfig(providerId, config);
        co_await std::move(updating);
        if (!owns()) co_return false;
        if (!store) throw std::runtime_error("Speech-to-text settings are not available");
        auto savingKey = store->saveProviderApiKey(providerId, apiKey);
        co_await std::move(savingKey);
        if (!owns()) co_return false;

        if (!apiKey.isEmpty() && providerId == pendingCloudProvider_) {
            auto committing = commitPendingCloudProvider();
            co_await std::move(committing);
            if (!owns()) co_return false;
        }
        ++apiKeyRevision_;
        if (!stt_catalog::isLocalId(providerId)) cloudKeys_.insert(providerId, !apiKey.isEmpty());
        emit optionsChanged();

        if (!store || !manager) throw std::runtime_error("Speech-to-text settings are not available");
        auto savingLimit = store->saveMaxSessionDuration(limit);
        co_await std::move(savingLimit);
        if (!manager) throw std::runtime_error("Speech-to-text settings are not available");
        auto updatingLimit = manager->updateMaxSessionDuration(limit);
        co_await std::move(updatingLimit);

        if (owns()) {
            setSaveState(false, true);
            // What was saved is masked from now on.
            if (!apiKeyText_.isEmpty() && (revealAllowed_ || showApiKey_)) {
                revealAllowed_ = false;
                showApiKey_ = false;
                emit apiKeyChanged();
            }
            Clock::instance().singleShot(std::chrono::milliseconds(kSavedShownMs), this, [self, providerId, token] {
                if (self && self->ownsProviderForm(providerId, token)) self->setSaveState(self->savingConfig_, false);
            });
        }
        co_return owns();
    } catch (...) {
        failed = true;
        failure = exceptionText(std::current_exception());
    }
    if (failed) {
        // Error texts of the manager and the keychain never carry the key.
        logger().e(QStringLiteral("Failed to save full provider config: ") + failure);
        if (owns()) {
            setSaveState(false, false);
            env_->errorToast(QStringLiteral("Error"), QStringLiteral("Failed to save settings. Please try again."));
        }
    }
    co_return false;
}

void TranscriptionSettingsModel::testConnection() {
    fireAndForget(runConnectionTest(), kTag + QStringLiteral("Connection test failed"), FailureLogLevel::Warning);
}

QCoro::Task<void> TranscriptionSettingsModel::runConnectionTest() {
    QPointer<TranscriptionSettingsModel> self(this);
    const QString providerId = formProviderId();
    if (stt_catalog::isLocalId(providerId)) co_return;
    if (apiKeyText_.trimmed().isEmpty()) {
        env_->warningToast(QStringLiteral("API Key Required"), QStringLiteral("Please enter an API key first"));
        co_return;
    }
    if (testingConnection_) co_return;
    if (savingConfig_ && !(saveTimer_ && saveTimer_->isActive())) {
        env_->infoToast(QStringLiteral("Please Wait"), QStringLiteral("Settings are being saved. Please try again in a moment."));
        co_return;
    }
    testingConnection_ = true;
    emit saveStateChanged();
    // The result is shown even when the page closes while the provider is being tried.
    const std::shared_ptr<Sources> sources = env_;
    bool failed = false;
    QString failure;
    QPointer<STTProviderManager> manager(providers_);
    try {
        if (saveTimer_) saveTimer_->stop();
        setSaveState(true, false);
        auto saving = saveFullConfiguration(providerId);
        const bool saved = co_await std::move(saving);
        if (saved && self && self->mounted() && manager && manager->selectedProviderId() == providerId) {
            auto connecting = manager->connectProvider();
            co_await std::move(connecting);
            if (manager) {
                auto disconnecting = manager->disconnectProvider();
                co_await std::move(disconnecting);
            }
            sources->successToast(QStringLiteral("Success"), QStringLiteral("Connection successful!"));
        }
    } catch (...) {
        failed = true;
        failure = exceptionText(std::current_exception());
    }
    if (failed) sources->errorToast(QStringLiteral("Connection Failed"), failure);
    if (self && self->mounted()) {
        self->testingConnection_ = false;
        emit self->saveStateChanged();
    }
}

void TranscriptionSettingsModel::openProviderWebsite() {
    if (const std::optional<QUrl> page = providerKeyPage(formProviderId()); page) env_->openUrl(*page);
}

// ---- choosing a provider -------------------------------------------------------------------------

void TranscriptionSettingsModel::rebuildOptions() {
    options_ = speech_options::buildSpeechOptions(gates_, speech_options::availableProviders(), providerId_);
}

void TranscriptionSettingsModel::announceProvider(const QString &providerId) {
    if (noticeTimer_) noticeTimer_->stop();
    if (providerId != formProviderId()) resetConfigSave();
    providerId_ = providerId;
    rebuildOptions();
    providerChangeNotice_ = true;
    emit formChanged();
    emit optionsChanged();
}

void TranscriptionSettingsModel::publishProvider(const QString &) {
    if (defaults_) defaults_->explicitProviderPublished();
    if (!mounted()) return;
    if (!noticeTimer_) {
        noticeTimer_ = Clock::instance().createTimer(this);
        noticeTimer_->setSingleShot(true);
        connect(noticeTimer_, &ClockTimer::timeout, this, [this] {
            providerChangeNotice_ = false;
            emit formChanged();
        });
    }
    noticeTimer_->start(std::chrono::milliseconds(kNoticeShownMs));
}

QCoro::Task<void> TranscriptionSettingsModel::commitProvider(QString providerId) {
    QPointer<TranscriptionSettingsModel> self(this);
    // Announce, store, publish: the page shows the change before the manager takes it.
    announceProvider(providerId);
    auto committing = env_->commitProvider(providerId);
    co_await std::move(committing);
    if (self) self->publishProvider(providerId);
}

QCoro::Task<void> TranscriptionSettingsModel::loadFormFor(QString providerId, std::optional<QString> apiKey) {
    if (providerId == kWhisper) {
        setApiKeyLoaded(std::nullopt);
        clearProviderForm();
        co_return;
    }
    setApiKeyLoaded(stt_catalog::isLocalId(providerId) ? std::nullopt : std::optional<QString>(apiKey.value_or(QString())));
    auto loading = loadProviderForm(providerId);
    co_await std::move(loading);
}

QCoro::Task<void> TranscriptionSettingsModel::restoreActiveProviderForm() {
    QPointer<TranscriptionSettingsModel> self(this);
    const QString providerId = providerId_;
    const int token = formToken_;
    std::optional<QString> key;
    QPointer<SecureStorageService> store(storage());
    if (store && !stt_catalog::isLocalId(providerId)) {
        auto reading = store->getProviderApiKey(providerId);
        key = co_await std::move(reading);
    }
    if (!self || !self->ownsProviderForm(providerId, token)) co_return;
    auto loading = loadFormFor(providerId, key);
    co_await std::move(loading);
}

QCoro::Task<void> TranscriptionSettingsModel::selectProvider(QString providerId) {
    QPointer<TranscriptionSettingsModel> self(this);
    const int generation = ++selectionGeneration_;
    auto current = [self, generation] { return self && self->mounted() && self->selectionGeneration_ == generation; };
    pendingCloudProvider_.clear();
    const bool local = stt_catalog::isLocalId(providerId);
    std::optional<QString> key;
    if (!local) {
        QPointer<SecureStorageService> store(storage());
        if (!store) throw std::runtime_error("Speech-to-text settings are not available");
        auto reading = store->getProviderApiKey(providerId);
        key = co_await std::move(reading);
    }
    if (!current()) co_return;
    if (!local) cloudKeys_.insert(providerId, key && !key->isEmpty());
    if (!local && (!key || key->isEmpty())) {
        // Set up first: the service becomes the selected one once its key is stored.
        pendingCloudProvider_ = providerId;
        emit formChanged();
        emit optionsChanged();
        auto loading = loadFormFor(providerId, key);
        co_await std::move(loading);
        co_return;
    }
    if (QPointer<DesktopSpeechDefaultService> defaults = defaults_) {
        auto starting = defaults->explicitSelectionStarted();
        co_await std::move(starting);
    }
    if (!current()) co_return;
    auto committing = commitProvider(providerId);
    co_await std::move(committing);
    if (!self) co_return;
    if (local) {
        env_->settings()->updateSpeechEngineType(providerId == QLatin1String("parakeet") ? SpeechEngineType::Parakeet
                                                : providerId.startsWith(QLatin1String("nemotron"))
                                                    ? SpeechEngineType::Nemotron
                                                    : SpeechEngineType::Whisper);
    }
    if (!current()) co_return;
    auto loading = loadFormFor(providerId, key);
    co_await std::move(loading);
}

QCoro::Task<void> TranscriptionSettingsModel::commitPendingCloudProvider() {
    if (pendingCloudProvider_.isEmpty() || !mounted()) co_return;
    QPointer<TranscriptionSettingsModel> self(this);
    const int generation = selectionGeneration_;
    auto current = [self, generation] { return self && self->mounted() && self->selectionGeneration_ == generation; };
    const QString provider = pendingCloudProvider_;
    QPointer<SecureStorageService> store(storage());
    if (!store) co_return;
    auto reading = store->getProviderApiKey(provider);
    const std::optional<QString> key = co_await std::move(reading);
    if (!current() || !key || key->isEmpty()) co_return;
    if (QPointer<DesktopSpeechDefaultService> defaults = defaults_) {
        auto starting = defaults->explicitSelectionStarted();
        co_await std::move(starting);
    }
    if (!current() || pendingCloudProvider_ != provider) co_return;
    auto committing = commitProvider(provider);
    co_await std::move(committing);
    if (current()) {
        pendingCloudProvider_.clear();
        emit formChanged();
    }
}
