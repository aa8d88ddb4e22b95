/*
 * Feeds the transcription page from several services reached through one table of functions,
 * Environment, which defaults() binds to the running app. load() reads the stored provider, the
 * large model's presence and the Whisper configuration into members, and options() builds the rows
 * for QML from those members plus live snapshots. Saving and choosing run as coroutines started
 * with fireAndForget, so their results reach the page through signals and toasts. A coroutine can
 * resume after the page has closed, which is why it holds a QPointer to the model.
 */
#include "screens/settings/transcription_settings_model.h"

#include "main/service_registry.h"
#include "services/secure_storage_service.h"
#include "services/stt/stt_provider_manager.h"
#include "runtime/task_helpers.h"
#include "services/desktop_speech_default_service.h"
#include "services/desktop_speech_downloads.h"
#include "utils/logger.h"
#include "utils/platform_init.h"
#include "utils/settings.h"
#include "utils/toast_service.h"
#include "utils/user_repository.h"
#include "utils/whisper_engine.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

using namespace std::chrono_literals;

namespace {

const QString kWhisper = QStringLiteral("whisper");
const QString kTag = QStringLiteral("[TranscriptionSettings] ");

}  // namespace

// The functions that need a service look it up at each call, so one registered or removed later is
// noticed. The gates are the exception: they are worked out once here from the current language,
// and a later language change does not alter them.
TranscriptionSettingsModel::Environment TranscriptionSettingsModel::Environment::defaults() {
    Environment e;
    e.settings = [] { return &Settings::instance(); };
    // The provider choice and the Whisper configuration belong to the provider manager.
    e.providerManager = [] { return registry().find<STTProviderManager>(); };
    e.selectedProvider = []() -> QCoro::Task<std::optional<QString>> {
        // The manager may go away while its loading is awaited, so the pointer is tested before
        // and after. No manager gives nullopt, which load() treats as Whisper.
        QPointer<STTProviderManager> manager(registry().find<STTProviderManager>());
        if (!manager) co_return std::nullopt;
        auto loading = manager->waitUntilLoaded();
        co_await std::move(loading);
        if (!manager) co_return std::nullopt;
        co_return std::optional<QString>(manager->selectedProviderId());
    };
    e.commitProvider = [](QString id) -> QCoro::Task<void> {
        QPointer<STTProviderManager> manager(registry().find<STTProviderManager>());
        QPointer<SecureStorageService> storage(registry().find<SecureStorageService>());
        if (!manager || !storage) throw std::runtime_error("Speech-to-text settings are not available");
        // Storage comes first: if the save throws, the manager's choice is left as it was and the
        // caller sees the exception. The manager may be gone by the time the save ends, hence the
        // second test.
        auto saving = storage->saveSelectedProvider(id);
        co_await std::move(saving);
        if (manager) manager->setSelectedProviderId(id);
    };
    e.readWhisperConfig = []() -> QCoro::Task<std::optional<QString>> {
        QPointer<STTProviderManager> manager(registry().find<STTProviderManager>());
        if (!manager) co_return std::nullopt;
        auto loading = manager->waitUntilLoaded();
        co_await std::move(loading);
        if (!manager) co_return std::nullopt;
        co_return std::optional<QString>(QString::fromStdString(manager->getProviderConfig(kWhisper).dump()));
    };
    e.writeWhisperConfig = [](QString json) -> QCoro::Task<void> {
        QPointer<STTProviderManager> manager(registry().find<STTProviderManager>());
        if (!manager) throw std::runtime_error("Speech-to-text settings are not available");
        // Parsing runs with exceptions switched off, so malformed text gives a value that is not
        // an object. The next check therefore turns away both broken JSON and valid JSON of
        // another shape, such as [1, 2].
        const ProviderConfig config = ProviderConfig::parse(json.toStdString(), nullptr, false);
        if (!config.is_object()) throw std::runtime_error("Invalid configuration for whisper");
        // Stored and applied to the Whisper engine by the manager.
        auto updating = manager->updateProviderConfig(kWhisper, config);
        co_await std::move(updating);
    };
    e.applyVad = [](bool, double) -> QCoro::Task<void> { co_return; };  // the manager applied it with the write
    e.isLargeModelInstalled = []() -> QCoro::Task<bool> {
        QPointer<WhisperEngine> engine(registry().find<WhisperEngine>());
        if (!engine) co_return false;
        auto asking = engine->isLargeModelDownloaded();
        co_return co_await std::move(asking);
    };
    e.defaultService = [] { return registry().find<DesktopSpeechDefaultService>(); };
    e.downloads = [] { return registry().find<DesktopSpeechDownloads>(); };
    e.meetingLanguage = []() -> std::optional<QString> {
        auto *service = registry().find<DesktopSpeechDefaultService>();
        return service ? service->cachedMeetingLanguage() : std::nullopt;
    };
    e.successToast = [](const QString &title, const QString &description) {
        ToastOptions options;
        options.description = description;
        ToastService::showSuccess(title, options);
    };
    e.errorToast = [](const QString &title, const QString &description) {
        ToastOptions options;
        options.description = description;
        ToastService::showError(title, options);
    };
    auto *users = registry().find<UserRepository>();
    e.gates = SpeechPlatformGates::fromPlatform(users ? users->currentLanguage() : QStringLiteral("en"));
    return e;
}

TranscriptionSettingsModel::TranscriptionSettingsModel(QObject *parent)
    : TranscriptionSettingsModel(Environment::defaults(), parent) {}

TranscriptionSettingsModel::TranscriptionSettingsModel(Environment environment, QObject *parent)
    : QObject(parent), env_(std::move(environment)) {
    // A first list for Whisper, the initial provider, so the page has rows to show while load() is
    // still waiting for the stored choice.
    options_ = speech_options::buildSpeechOptions(env_.gates, speech_options::availableProviders(), providerId_);
    if (Settings *settings = env_.settings()) {
        connect(settings, &Settings::transcriptSpeedChanged, this, &TranscriptionSettingsModel::speedChanged);
        connect(settings, &Settings::macOsSelectedModelChanged, this, &TranscriptionSettingsModel::optionsChanged);
    }
    watchServices();
    fireAndForget(load(), kTag + QStringLiteral("Failed to load settings"), FailureLogLevel::Warning);
}

void TranscriptionSettingsModel::watchServices() {
    // These three functions may be left empty in an environment built by hand. The page then goes
    // without that service: no card, no transfer state, or no following of the provider manager.
    defaults_ = env_.defaultService ? env_.defaultService() : nullptr;
    downloads_ = env_.downloads ? env_.downloads() : nullptr;
    providers_ = env_.providerManager ? env_.providerManager() : nullptr;
    if (providers_) {
        // A choice made elsewhere (the managed default's switch) shows here at once.
        connect(providers_, &STTProviderManager::selectedProviderIdChanged, this, [this] {
            // Skips a signal that brings nothing new. Otherwise options_ must be rebuilt along
            // with providerId_, since the list is built for one selected provider and selectedId()
            // searches it.
            if (!providers_ || providers_->selectedProviderId() == providerId_) return;
            providerId_ = providers_->selectedProviderId();
            options_ = speech_options::buildSpeechOptions(env_.gates, speech_options::availableProviders(), providerId_);
            emit optionsChanged();
        });
    }
    if (defaults_)
        connect(defaults_, &DesktopSpeechDefaultService::snapshotChanged, this, &TranscriptionSettingsModel::defaultChanged);
    if (downloads_) {
        connect(downloads_, &DesktopSpeechDownloads::snapshotChanged, this, [this] {
            // A finished transfer can change which models are on disk, so the stored state is read
            // again. The signal below goes out at once for every snapshot, to move the progress;
            // load() sends its own when the new install state is known.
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
    // A limit belongs to the band above it: a normalised 0.4 gives High sensitivity, while 0.55 is
    // not below 0.55 and gives Moderate filtering. vadSensitivityDescription() uses the same
    // limits, so both must change together or label and text disagree.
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

int TranscriptionSettingsModel::transcriptSpeed() const { return int(env_.settings()->transcriptSpeed()); }

QString TranscriptionSettingsModel::transcriptSpeedDescription() const {
    return transcriptSpeedText(env_.settings()->transcriptSpeed());
}

void TranscriptionSettingsModel::setTranscriptSpeed(int speed) {
    // Numbers outside 0 to 2 are dropped before the cast. Nothing is emitted here: Settings
    // reports the change and the constructor's connection passes it on as speedChanged.
    if (speed < 0 || speed > 2) return;
    env_.settings()->updateTranscriptSpeed(TranscriptSpeed(speed));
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
    // Both values are copied before the first wait, so one save writes a matching pair even if the
    // user moves the switch or slider meanwhile.
    const double threshold = normalizeVadThreshold(vadThreshold_);
    const bool enabled = vadEnabled_;
    try {
        // The stored configuration keeps its other entries; defaults fill what is missing.
        QJsonObject config{{"model", "base"}, {"vadEnabled", true}, {"vadThreshold", 0.4}};
        auto reading = env_.readWhisperConfig();
        const std::optional<QString> stored = co_await std::move(reading);
        if (stored) {
            // Text that is not a JSON object gives an empty object here, so the defaults above
            // stay in place instead of the save failing.
            const QJsonDocument doc = QJsonDocument::fromJson(stored->toUtf8());
            const QJsonObject previous = doc.object();
            for (auto it = previous.begin(); it != previous.end(); ++it) config[it.key()] = it.value();
        }
        // This entry is dropped on each save, and the two voice detection entries are set last so
        // they win over stored ones. With the switch off and a threshold of 0.5, a stored
        // {"model":"small","vadThreshold":0.6,"offlineDiarization":true} becomes
        // {"model":"small","vadEnabled":false,"vadThreshold":0.5}.
        config.remove(QStringLiteral("offlineDiarization"));
        config[QStringLiteral("vadEnabled")] = enabled;
        config[QStringLiteral("vadThreshold")] = threshold;
        auto writing = env_.writeWhisperConfig(QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact)));
        co_await std::move(writing);
        auto applying = env_.applyVad(enabled, threshold);
        co_await std::move(applying);
        if (self && showToast)
            env_.successToast(QStringLiteral("Settings Updated"), QStringLiteral("Voice activity detection preferences saved"));
    } catch (const std::exception &e) {
        if (self)
            env_.errorToast(QStringLiteral("Error"), QStringLiteral("Failed to update VAD settings: ") + QString::fromUtf8(e.what()));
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
        // A failed or empty reading falls back to Whisper instead of ending the load, so the page
        // still fills.
        auto reading = env_.selectedProvider();
        provider = co_await std::move(reading);
    } catch (...) {
    }
    if (!self) co_return;
    providerId_ = provider && !provider->isEmpty() ? *provider : QStringLiteral("whisper");
    options_ = speech_options::buildSpeechOptions(env_.gates, speech_options::availableProviders(), providerId_);
    bool installed = false;
    try {
        auto asking = env_.isLargeModelInstalled();
        installed = co_await std::move(asking);
    } catch (...) {
    }
    if (!self) co_return;
    largeInstalled_ = installed;
    // Voice detection: the stored Whisper configuration over its defaults.
    bool enabled = true;
    double threshold = 0.4;
    try {
        auto reading = env_.readWhisperConfig();
        const std::optional<QString> stored = co_await std::move(reading);
        if (stored) {
            const speech_options::WhisperVadSetting parsed = speech_options::parseWhisperVadConfig(stored->toUtf8());
            // A parse error is thrown into the handler below before enabled or threshold is
            // assigned, so a bad configuration leaves the pair at true and 0.4 rather than half
            // read.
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
    // Set before the signals, because loaded has no signal of its own and is announced through
    // optionsChanged.
    loaded_ = true;
    emit vadChanged();
    emit optionsChanged();
}

QString TranscriptionSettingsModel::selectedId() const {
    // A cloud provider is matched by its provider id; one missing from the list gives an empty id,
    // so no row is marked. For Whisper the provider id is not enough: the stored size decides
    // among the rows, for example Large gives whisperLarge.
    if (providerId_ != QLatin1String("whisper")) {
        for (const SpeechOption &o : options_)
            if (o.providerId == providerId_) return o.id();
        return {};
    }
    switch (env_.settings()->macOsSelectedModel()) {
    case MacOsModelType::Small: return QStringLiteral("whisperSmall");
    case MacOsModelType::Regular: return QStringLiteral("whisperRegular");
    case MacOsModelType::Large: return QStringLiteral("whisperLarge");
    }
    return {};
}

QVariantList TranscriptionSettingsModel::options() const {
    const QString selected = selectedId();
    const std::optional<SpeechOptionId> recommended = speech_options::recommendedSpeechOption(
        env_.gates, env_.meetingLanguage ? env_.meetingLanguage() : std::nullopt, std::nullopt);
    const DesktopSpeechDefaultSnapshot transfer = downloads_ ? downloads_->snapshot() : DesktopSpeechDefaultSnapshot{};
    const bool transferActive = downloads_ && downloads_->busy();
    QVariantList out;
    for (const SpeechOption &o : options_) {
        QVariantMap m;
        const QString id = o.id();
        const bool local = o.optionId.has_value();
        // A cloud service needs nothing on disk, and a local option with no download size counts
        // as present. Among local options that do have a size, only Whisper Large can count as
        // installed, through the flag load() set.
        const bool installed = !local || !o.downloadSizeMB || (o.optionId == SpeechOptionId::WhisperLarge && largeInstalled_);
        m["id"] = id;
        m["local"] = local;
        m["title"] = o.title();
        m["languageChip"] = o.languageChip();
        m["description"] = o.description();
        m["accuracy"] = o.accuracy().value_or(0);
        m["speed"] = o.speed().value_or(0);
        m["sizeChip"] = o.downloadSizeMB && !installed ? QStringLiteral("~%1 MB download").arg(*o.downloadSizeMB) : QString();
        m["selected"] = id == selected;
        m["installed"] = installed;
        // The test of local matters: with no recommendation, recommended and a cloud row's
        // optionId are both empty and would compare equal, marking the cloud row as recommended.
        m["recommended"] = local && recommended == o.optionId;
        QString availability;
        // The text builds up from the install state. An installed option with a download size
        // reads "Downloaded · In use" when selected; an installed local one without a size reads
        // "In use" when selected and nothing otherwise.
        if (local) availability = installed && o.downloadSizeMB ? QStringLiteral("Downloaded") : QString();
        if (id == selected) availability = availability.isEmpty() ? QStringLiteral("In use") : availability + QStringLiteral(" · In use");
        m["availability"] = availability;
        // The transfer of this option, when one runs.
        const auto target = o.optionId ? speech_options::desktopTarget(*o.optionId) : std::nullopt;
        QString status;
        // -1 means there is no figure to show. It stays so for paused and verifying transfers and
        // for rows the transfer does not concern.
        double progress = -1;
        if (target && transferActive && transfer.target == *target) {
            switch (transfer.state) {
            case DesktopSpeechDefaultState::PausedForSession: status = QStringLiteral("Paused during your session"); break;
            case DesktopSpeechDefaultState::Verifying: status = QStringLiteral("Finishing up"); break;
            default:
                // The row's progress keeps the fraction while the text rounds it: 0.426 is passed
                // on as 0.426 and shown as "Downloading 43%".
                if (transfer.progress) {
                    progress = *transfer.progress;
                    status = QStringLiteral("Downloading %1%").arg(qRound(*transfer.progress * 100));
                } else {
                    status = QStringLiteral("Downloading Model");
                }
            }
        } else if (!local && id != selected) {
            status = QString();
        }
        m["status"] = status;
        m["progress"] = progress;
        // Offered only when there is something to fetch and this row has no status, so a running
        // transfer replaces its own button. busy, by contrast, is the same on every row.
        m["action"] = local && !installed && status.isEmpty() ? QStringLiteral("Download") : QString();
        m["busy"] = transferActive;
        out << m;
    }
    return out;
}

void TranscriptionSettingsModel::chooseOption(const QString &id) {
    fireAndForget(choose(id), kTag + QStringLiteral("Could not change the speech model"), FailureLogLevel::Warning);
}

// Takes a Whisper size through four steps: the managed default is told, Whisper becomes the
// provider if it was not, the size is stored, and Large is downloaded if missing. Picking
// whisperLarge, not yet installed, while a cloud service is selected runs all four; picking
// whisperSmall with Whisper already selected skips the second and the last.
QCoro::Task<void> TranscriptionSettingsModel::choose(QString id) {
    QPointer<TranscriptionSettingsModel> self(this);
    MacOsModelType size;
    if (id == QLatin1String("whisperSmall")) size = MacOsModelType::Small;
    else if (id == QLatin1String("whisperRegular")) size = MacOsModelType::Regular;
    else if (id == QLatin1String("whisperLarge")) size = MacOsModelType::Large;
    else co_return;  // cloud services are set up through their provider form
    // The user's own choice: the managed default steps back first.
    QPointer<DesktopSpeechDefaultService> defaults(defaults_);
    if (defaults) {
        auto starting = defaults->explicitSelectionStarted();
        co_await std::move(starting);
    }
    if (!self) co_return;
    // The engine type and size are stored after the commit, so if it throws they stay unchanged
    // and the error ends in the log of chooseOption().
    if (providerId_ != kWhisper) {
        // A Whisper size is a choice of Whisper itself: the cloud service steps down first.
        auto committing = env_.commitProvider(kWhisper);
        co_await std::move(committing);
        if (!self) co_return;
        providerId_ = kWhisper;
        options_ = speech_options::buildSpeechOptions(env_.gates, speech_options::availableProviders(), providerId_);
        env_.settings()->updateSpeechEngineType(SpeechEngineType::Whisper);
    }
    env_.settings()->updateMacOsSelectedModel(size);
    if (defaults) defaults->explicitProviderPublished();
    emit optionsChanged();
    // The size is already stored here, so a cancelled or failed download does not undo the choice.
    if (size != MacOsModelType::Large || largeInstalled_ || !downloads_) co_return;
    QPointer<DesktopSpeechDownloads> downloads(downloads_);
    try {
        auto downloading = downloads->download(DesktopSpeechTarget::WhisperLarge, DesktopSpeechTrigger::SettingsRestart);
        co_await std::move(downloading);
    } catch (const SpeechModelDownloadCancelled &) {
    } catch (const SpeechModelDownloadFailure &failure) {
        // A busy manager gets a message; the other reasons and a cancelled transfer go on without
        // one to the load below, which asks again whether the model is there. Exceptions of other
        // types leave the coroutine and skip that load.
        if (failure.reason == DesktopSpeechDownloadReason::ManagerBusy)
            ToastService::showInfo(QStringLiteral("Another download is still running. Try again when it finishes."));
    }
    if (!self) co_return;
    auto loading = load();
    co_await std::move(loading);
}

// ---- the managed default's card ------------------------------------------------------------------

bool TranscriptionSettingsModel::defaultCardVisible() const {
    if (!defaults_ || !env_.gates.isDesktop()) return false;
    const DesktopSpeechDefaultSnapshot &s = defaults_->snapshot();
    using S = DesktopSpeechDefaultState;
    // The card is for a managed transfer that is waiting or under way. Other states, Done
    // included, hide it, as does a target of None.
    return s.target != DesktopSpeechTarget::None && s.eligibility == DesktopSpeechEligibility::Managed &&
           (s.state == S::Queued || s.state == S::Downloading || s.state == S::PausedForSession || s.state == S::Verifying);
}

QString TranscriptionSettingsModel::defaultCardText() const {
    if (!defaults_) return {};
    const DesktopSpeechDefaultSnapshot &s = defaults_->snapshot();
    if (s.target == DesktopSpeechTarget::None) return {};
    const int mb = s.target == DesktopSpeechTarget::WhisperLarge
                       ? 900
                       : StorageChecker::requiredSpaceMBForTesting(enumText(kDesktopSpeechTargetText, s.target), false) -
                             StorageChecker::kSafetyMarginMB - 100;
    const QString size = QStringLiteral("%1 MB").arg(mb);
    // The state outranks the numbers: half of Whisper Large reads "50% of 900 MB" while
    // downloading, but only the status text once it is paused or verifying. Without progress the
    // size stands alone.
    if (s.state == DesktopSpeechDefaultState::Verifying) return QStringLiteral("Finishing up");
    if (s.state == DesktopSpeechDefaultState::PausedForSession) return QStringLiteral("Paused during your session");
    if (s.progress) return QStringLiteral("%1% of %2").arg(qRound(*s.progress * 100)).arg(size);
    return size;
}

double TranscriptionSettingsModel::defaultCardProgress() const {
    if (!defaults_) return -1;
    const DesktopSpeechDefaultSnapshot &s = defaults_->snapshot();
    // Verifying gives no fraction even when the snapshot still has one, while a paused transfer
    // keeps showing how far it got.
    if (s.state == DesktopSpeechDefaultState::Verifying || !s.progress) return -1;
    return *s.progress;
}

void TranscriptionSettingsModel::cancelDefaultDownload() {
    if (!defaults_) return;
    fireAndForget(defaults_->cancel(), QStringLiteral("[DesktopSpeechDefaultCard] Action failed"), FailureLogLevel::Warning);
}
