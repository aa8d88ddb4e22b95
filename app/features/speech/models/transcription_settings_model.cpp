/*
 * Runs the transcription settings page: it loads the stored choice, offers the option cards,
 * carries out a choice with any download it needs, and edits the form of a cloud provider.
 * providerId_ is the provider in use, while pendingCloudProvider_ is a cloud service still waiting
 * for its key, whose form is shown meanwhile. Much of the work is done in coroutines, during whose
 * waits the user can act or the object can go away. selectionGeneration_ therefore marks choices
 * that were overtaken, and formToken_ marks saves and loads that belong to a form no longer shown.
 */
#include "features/speech/models/transcription_settings_model.h"

#include "features/speech/engines/speech_model_assets.h"

#include "features/speech/cloud/secure_storage_service.h"
#include "features/speech/cloud/stt_provider_catalog.h"
#include "features/speech/cloud/stt_provider_manager.h"
#include "features/speech/cloud/stt_provider_registry.h"
#include "runtime/clock.h"
#include "runtime/task_helpers.h"
#include "features/speech/models/desktop_speech_default_service.h"
#include "features/speech/models/desktop_speech_download_presenter.h"
#include "features/speech/models/desktop_speech_downloads.h"
#include "features/speech/models/model_upgrade_prompt_service.h"
#include "features/speech/models/provider_config_form.h"
#include "features/speech/models/provider_form_save.h"
#include "features/speech/models/speech_option_availability.h"
#include "features/speech/models/voice_detection_setting.h"
#include "runtime/logger.h"
#include "core/config/platform_init.h"
#include "core/config/settings.h"


#include <cmath>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

const QString kWhisper = QStringLiteral("whisper");
const QString kTag = QStringLiteral("[TranscriptionSettings] ");
// Must equal the prefix that SpeechOption::id() writes, because choose() cuts it off to get the
// provider id.
const QString kCloudPrefix = QStringLiteral("cloud:");

}  // namespace

// Used by the application itself; the other constructor takes any Sources, so the model can run
// without the installed services.
TranscriptionSettingsModel::TranscriptionSettingsModel(QObject *parent)
    : TranscriptionSettingsModel(std::make_shared<AppSources>(), parent) {}

// The order of the steps matters. The gates come before the options built from them,
// watchServices() before the availability object that receives the service pointers, and load()
// last, because it runs at once up to its first wait and uses all of these.
TranscriptionSettingsModel::TranscriptionSettingsModel(std::shared_ptr<Sources> sources, QObject *parent)
    : QObject(parent), env_(std::move(sources)) {
    if (!env_) throw std::invalid_argument("TranscriptionSettingsModel needs its sources");
    gates_ = env_->gates();
    options_ = speech_options::buildSpeechOptions(gates_, speech_options::availableProviders(), providerId_);
    if (Settings *settings = env_->settings()) {
        connect(settings, &Settings::transcriptSpeedChanged, this, &TranscriptionSettingsModel::speedChanged);
        connect(settings, &Settings::macOsSelectedModelChanged, this, &TranscriptionSettingsModel::optionsChanged);
    }
    vad_ = new VoiceDetectionSetting(env_, env_, this);
    connect(vad_, &VoiceDetectionSetting::changed, this, &TranscriptionSettingsModel::vadChanged);
    save_ = new ProviderFormSave(env_, this);
    connect(save_, &ProviderFormSave::apiKeyChanged, this, &TranscriptionSettingsModel::apiKeyChanged);
    connect(save_, &ProviderFormSave::maxDurationChanged, this, &TranscriptionSettingsModel::maxDurationChanged);
    connect(save_, &ProviderFormSave::stateChanged, this, &TranscriptionSettingsModel::saveStateChanged);
    connect(save_, &ProviderFormSave::saveDue, this, [this](const QString &providerId, int token) {
        // A save that falls due after the form was reset or moved to another provider is dropped,
        // so old values are not written on behalf of the new form.
        if (!ownsProviderForm(providerId, token)) return;
        fireAndForget(saveFullConfiguration(providerId), kTag + QStringLiteral("Failed to save full provider config"),
                      FailureLogLevel::Warning);
    });
    connect(save_, &ProviderFormSave::keyStored, this, [this](const QString &providerId, bool hasKey) {
        // Local engines have no key, so only a cloud card can change between Set up and ready.
        if (!stt_catalog::isLocalId(providerId)) availability_->setCloudKey(providerId, hasKey);
        emit optionsChanged();
    });
    watchServices();
    availability_ = std::make_unique<SpeechOptionAvailability>(gates_, speechModels_, defaults_, downloads_);
    fireAndForget(load(), kTag + QStringLiteral("Failed to load settings"), FailureLogLevel::Warning);
}

// Takes the service pointers once, at construction. Services installed in the sources later are
// not watched by this model, so they need to be in place before it is created.
void TranscriptionSettingsModel::watchServices() {
    defaults_ = env_->defaultService();
    downloads_ = env_->downloads();
    providers_ = env_->providerManager();
    if (providers_) {
        // A choice made elsewhere (the managed default's switch) shows here at once.
        connect(providers_, &STTProviderManager::selectedProviderIdChanged, this, [this] {
            // The model's own commits end here as well: announceProvider() has already set
            // providerId_, so the manager's signal brings the same id and nothing is loaded twice.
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
            // A finished download can change both the installed files and the selected provider,
            // so everything is read again and not just the cards.
            if (downloads_ && downloads_->snapshot().state == DesktopSpeechDefaultState::Done) reload();
            emit optionsChanged();
        });
    }
}

// ---- voice detection and speed -------------------------------------------------------------------

double TranscriptionSettingsModel::normalizeVadThreshold(double value) {
    return VoiceDetectionSetting::normalizeThreshold(value);
}

QString TranscriptionSettingsModel::vadSensitivityLabel(double value) { return VoiceDetectionSetting::sensitivityLabel(value); }

QString TranscriptionSettingsModel::vadSensitivityDescription(double value) {
    return VoiceDetectionSetting::sensitivityDescription(value);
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
    // Guards the cast below: a number outside 0 to 2 is ignored and the stored speed stays as it
    // is.
    if (speed < 0 || speed > 2) return;
    env_->settings()->updateTranscriptSpeed(TranscriptSpeed(speed));
}

void TranscriptionSettingsModel::setVadEnabled(bool enabled) { vad_->setEnabled(enabled); }

void TranscriptionSettingsModel::setVadThreshold(double value, bool final) { vad_->setThreshold(value, final); }

QCoro::Task<void> TranscriptionSettingsModel::saveWhisperVadConfig(bool showToast) { return vad_->save(showToast); }

// ---- loading and choosing ------------------------------------------------------------------------

void TranscriptionSettingsModel::reload() {
    // Repeated loads are harmless to a form being edited, because load() leaves it alone once
    // formTouched_ is set.
    fireAndForget(load(), kTag + QStringLiteral("Failed to load settings"), FailureLogLevel::Warning);
}

// Reads the stored state in steps: provider, form, cloud keys, installed models, voice detection.
// A failure in one of the first three is logged and the remaining groups still run. After each
// wait self is tested, since the model may have been destroyed in the meantime.
QCoro::Task<void> TranscriptionSettingsModel::load() {
    QPointer<TranscriptionSettingsModel> self(this);
    std::optional<QString> provider;
    try {
        auto reading = env_->selectedProvider();
        // A failed read counts as no stored choice; the fallback below then selects Whisper.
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
            // The correction is stored before the manager is told. As providerId_ already says
            // Whisper, the manager's signal finds nothing to do.
            if (QPointer<SecureStorageService> store = storage()) {
                auto saving = store->saveSelectedProvider(kWhisper);
                co_await std::move(saving);
                if (!self) co_return;
            }
            if (providers_) providers_->setSelectedProviderId(kWhisper);
        }
        // The form belongs to the provider, so it is reset only when that changed, and not while a
        // cloud service is being set up.
        if (providerId_ != previous && pendingCloudProvider_.isEmpty()) resetConfigSave();
        // The list depends on the current provider: an archived provider or Parakeet is listed
        // only while it is the one in use.
        rebuildOptions();
        QPointer<SecureStorageService> store(storage());
        if (store && !formTouched_) {
            auto readingLimit = store->getMaxSessionDuration();
            const std::optional<int> limit = co_await std::move(readingLimit);
            if (!self) co_return;
            // Tested again because the user may have begun typing during the wait; the stored
            // limit must not overwrite that.
            if (!formTouched_) {
                save_->restoreMaxDuration(limit.value_or(ProviderFormSave::kDefaultMaxDuration));
            }
        }
        // The form of the selected provider, unless the user is editing one.
        const QString formProvider = providerId_;
        if (store && !formTouched_ && pendingCloudProvider_.isEmpty() && formProvider != kWhisper) {
            auto readingKey = store->getProviderApiKey(formProvider);
            const std::optional<QString> key = co_await std::move(readingKey);
            if (!self) co_return;
            // Both conditions can have changed while the key was read: the user may have started
            // editing, or the form may now belong to another provider.
            if (!formTouched_ && formProviderId() == formProvider) {
                if (key && !key->isEmpty() && !stt_catalog::isLocalId(formProvider)) {
                    save_->loadApiKey(*key);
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
            availability_->setCloudKey(id, has);
            if (!store) break;
        }
    } catch (const std::exception &e) {
        logger().e(kTag + QStringLiteral("Error loading STT settings: ") + QString::fromUtf8(e.what()));
    }
    if (!self) co_return;
    bool installed = false;
    try {
        auto asking = env_->isLargeModelInstalled();
        // When the lookup throws, installed stays false and the model counts as missing. The
        // choice itself asks again before it decides to download.
        installed = co_await std::move(asking);
    } catch (...) {
    }
    if (!self) co_return;
    availability_->setLargeInstalled(installed);
    {
        auto checking = refreshProvidedModels();
        co_await std::move(checking);
        if (!self) co_return;
    }
    // Voice detection: the stored Whisper configuration over its defaults.
    {
        auto restoring = vad_->restore();
        co_await std::move(restoring);
        if (!self) co_return;
    }
    loaded_ = true;
    emit vadChanged();
    emit optionsChanged();
}

// Whisper is one provider with three cards, so its id comes from the size in the settings: Regular
// gives "whisperRegular". For another provider the matching option supplies the id, "deepgram"
// giving "cloud:deepgram"; without a match the id is empty and no card is marked.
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

QVariantList TranscriptionSettingsModel::options() const {
    // The GPU state is passed as unknown. recommendedSpeechOption() takes that as no dedicated GPU
    // on a Mac and recommends nothing on Windows.
    return availability_->cards(options_, selectedId(),
                                speech_options::recommendedSpeechOption(gates_, env_->meetingLanguage(), std::nullopt));
}

void TranscriptionSettingsModel::chooseOption(const QString &id) {
    fireAndForget(runOptionAction(id), QStringLiteral("[SpeechModelPicker] Model action failed"), FailureLogLevel::Warning);
}

// The id plays no part: the stop goes to the download service as a whole and not to a single card.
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

// Wraps one press on a card. It marks the card busy, either resumes a failed download or makes the
// choice, reports a failure, and clears the mark again on both outcomes.
QCoro::Task<void> TranscriptionSettingsModel::runOptionAction(QString id) {
    // A second press while the first is still at work is dropped, so the same download is not
    // started twice from one card.
    if (availability_->busy(id)) co_return;
    QPointer<TranscriptionSettingsModel> self(this);
    SpeechOptionAvailability::Retry retry = SpeechOptionAvailability::Retry::None;
    // The retry kind has to be read before the card is marked busy and its failure cleared, since
    // both change the state it is taken from.
    for (const SpeechOption &o : options_)
        if (o.id() == id) retry = availability_->stateFor(o).retry;
    availability_->setBusy(id, true);
    availability_->clearFailure(id);
    emit optionsChanged();
    std::exception_ptr error;
    try {
        QPointer<DesktopSpeechDefaultService> defaults(defaults_);
        if (retry != SpeechOptionAvailability::Retry::None && defaults) {
            // The default engine service retries or restarts its own download.
            auto running = retry == SpeechOptionAvailability::Retry::ServiceRetry ? defaults->retry() : defaults->restartFromSettings();
            co_await std::move(running);
        } else {
            auto choosing = choose(id);
            co_await std::move(choosing);
        }
    } catch (...) {
        // The exception is kept and not handled on the spot, so that the busy mark below is
        // removed after a failure too. A card left busy would refuse further presses.
        error = std::current_exception();
    }
    if (!self) co_return;
    if (error) {
        logger().w(QStringLiteral("[SpeechModelPicker] Model action failed: ") + exceptionText(error));
        bool cancelled = false;
        try {
            std::rethrow_exception(error);
        } catch (const SpeechModelDownloadCancelled &) {
            // A stopped download is what the user asked for, so it is logged but raises no toast.
            cancelled = true;
        } catch (...) {
        }
        // showSpeechDownloadBusyToast() has the first say on the error; the general message
        // appears only when it returns false.
        if (mounted() && !cancelled && !showSpeechDownloadBusyToast(error))
            env_->errorToast(QStringLiteral("Download Error"),
                      QStringLiteral("Failed to download model. Please check your network connection and try again."));
    }
    availability_->setBusy(id, false);
    emit optionsChanged();
    // Whatever the outcome, the engine is asked whether Large is there now, as a stopped or failed
    // attempt may leave the card's earlier state out of date.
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
        // A lookup that fails is logged and leaves installed false, so the card then shows the
        // model as not installed.
        logger().w(QStringLiteral("[SpeechModelPicker] Model status lookup failed: ") + QString::fromUtf8(e.what()));
    }
    if (!self) co_return;
    availability_->setLargeInstalled(installed);
    // With the model in place, an earlier failure on the card no longer applies.
    if (installed) availability_->clearFailure(QStringLiteral("whisperLarge"));
    emit optionsChanged();
}

QCoro::Task<void> TranscriptionSettingsModel::refreshProvidedModels() {
    QPointer<TranscriptionSettingsModel> self(this);
    QPointer<SpeechModelAssets> assets(speechModels_);
    for (const SpeechOption &o : std::vector<SpeechOption>(options_)) {
        const std::optional<QString> file = availability_->providedFile(o);
        // Options without a provided file have nothing to check. The service is tested in each
        // round because it can disappear during the wait of the round before.
        if (!file || !assets) continue;
        auto checking = assets->isPresent(*file);
        const bool present = co_await std::move(checking);
        if (!self) co_return;
        availability_->setProvidedInstalled(*file, present);
    }
    emit optionsChanged();
}

// Carries out a choice by its id. A cloud id goes to selectProvider(); a Whisper size first gets
// its files in place and only then changes the provider and the setting, so a failed download
// leaves the former choice in force. An id that is neither returns without changing anything.
QCoro::Task<void> TranscriptionSettingsModel::choose(QString id) {
    QPointer<TranscriptionSettingsModel> self(this);
    if (id.startsWith(kCloudPrefix)) {
        // The prefix has six characters, so "cloud:deepgram" leaves "deepgram".
        const QString providerId = id.mid(kCloudPrefix.size());
        auto selecting = selectProvider(providerId);
        co_await std::move(selecting);
        // selectProvider() has just recorded whether a key exists. Without one the service is not
        // selected yet, and the page is asked to collect the key.
        if (self && self->mounted() && !self->availability_->hasCloudKey(providerId)) emit self->cloudKeyNeeded(providerId);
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
    // True while this choice is still the latest one, the page is up and the provider is the one
    // it started from. The provider is compared as well because a change made elsewhere does not
    // raise the generation.
    auto owned = [self, generation, start] {
        return self && self->mounted() && self->selectionGeneration_ == generation && self->providerId_ == start;
    };
    if (!pendingCloudProvider_.isEmpty()) {
        pendingCloudProvider_.clear();
        emit formChanged();
        emit optionsChanged();
        // The form goes back to the provider still in use, with its own key. When that is Whisper
        // there is no form to load.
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
        // Only the chosen option is looked at; the other options get no file and are skipped by
        // the next line.
        const std::optional<QString> file = o.id() == id ? availability_->providedFile(o) : std::nullopt;
        if (!file || availability_->providedInstalled(*file)) continue;
        QPointer<SpeechModelAssets> assets(speechModels_);
        std::optional<QString> failure;
        try {
            // Thrown inside the try so that a closed service ends in the same message as a failed
            // download.
            if (!assets) throw SpeechModelUnavailable(QStringLiteral("The speech model service is closed"));
            auto ensuring = assets->ensure(*file);
            co_await std::move(ensuring);
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        // Tested before the failure is reported, so a choice that was overtaken ends silently.
        if (!owned()) co_return;
        if (failure) {
            env_->errorToast(QStringLiteral("Download Error"), QStringLiteral("The speech model could not be downloaded: ") + *failure);
            co_return;
        }
        availability_->setProvidedInstalled(*file, true);
    }
    // Whisper Large is on disk before it is chosen; a failed download chooses nothing.
    bool downloadedNow = false;
    if (large) {
        // The engine is asked afresh instead of relying on the state shown on the card, which may
        // be older than the files on disk.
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
                // The error is dealt with here and not passed on, so runOptionAction() does not
                // add a second toast. A stopped download and an overtaken choice show nothing.
                if (!cancelled && owned()) {
                    logger().e(QStringLiteral("macOS: Failed to download large model: ") + exceptionText(error));
                    if (!showSpeechDownloadBusyToast(error))
                        env_->errorToast(QStringLiteral("Error"),
                                  QStringLiteral("Failed to download model. Please check your network connection and try again."));
                }
                co_return;
            }
            if (!owned()) co_return;
            // Remembered only for the wording of the closing toast.
            downloadedNow = true;
            availability_->setLargeInstalled(true);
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
        // owned() can no longer be used from here on: the commit has set providerId_ to Whisper,
        // so it differs from the provider the choice started with.
        if (!self) co_return;
        env_->settings()->updateSpeechEngineType(SpeechEngineType::Whisper);
        auto clearing = loadFormFor(kWhisper, std::nullopt);
        co_await std::move(clearing);
        if (!self) co_return;
    }
    env_->settings()->updateMacOsSelectedModel(size);
    // When Whisper was already the provider, commitProvider() did not run, so the default service
    // learns of the explicit choice here.
    if (defaults) defaults->explicitProviderPublished();
    emit optionsChanged();
    // A newer choice will report its own result, so this one stays quiet.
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
    // Verifying and paused have fixed texts that take precedence over the progress, which would no
    // longer be moving.
    if (s.state == DesktopSpeechDefaultState::Verifying) return QStringLiteral("Finishing up");
    if (s.state == DesktopSpeechDefaultState::PausedForSession) return QStringLiteral("Paused during your session");
    return desktopSpeechDownloadProgressText(s.target, s.progress, gates_.platform == SpeechPlatform::MacOS);
}

// Returns -1 when there is no figure to show: no service, no progress reported yet, or verifying,
// where the last download figure would mislead.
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
    return ProviderConfigForm::fieldError(field, text);
}

SecureStorageService *TranscriptionSettingsModel::storage() const { return env_->storage(); }

// A service being set up takes precedence over the one in use. With Whisper selected and Deepgram
// waiting for its key, the form shows Deepgram while providerId_ is still "whisper".
QString TranscriptionSettingsModel::formProviderId() const {
    return pendingCloudProvider_.isEmpty() ? providerId_ : pendingCloudProvider_;
}

bool TranscriptionSettingsModel::formIsCloud() const { return !stt_catalog::isLocalId(formProviderId()); }

QString TranscriptionSettingsModel::formProviderName() const {
    return STTProviderRegistry::getProviderDisplayName(formProviderId()).value_or(QStringLiteral("this provider"));
}

// The provider id alone is not enough: after going from one provider to another and back it is the
// same again, but the token has moved on. A save scheduled under token 3 is refused once a reset
// has made it 4.
bool TranscriptionSettingsModel::ownsProviderForm(const QString &providerId, int token) const {
    return mounted() && formProviderId() == providerId && token == formToken_;
}

// Detaches the form from earlier edits. The waiting save is stopped first, and the new token makes
// work already under way fail ownsProviderForm(). Clearing formTouched_ lets load() fill the form
// again.
void TranscriptionSettingsModel::resetConfigSave() {
    save_->stop();
    formTouched_ = false;
    ++formToken_;
    save_->reset();
    emit formChanged();
}

void TranscriptionSettingsModel::clearProviderForm() {
    form_.clear();
    emit formChanged();
    emit valuesChanged();
}

void TranscriptionSettingsModel::setApiKeyLoaded(const std::optional<QString> &key) {
    // The reset has to come first; after loading, it would act on the key just put in.
    resetConfigSave();
    save_->loadApiKey(key.value_or(QString()));
}

void TranscriptionSettingsModel::dispose() {
    // Makes a repeated call harmless, so save_ is disposed once only.
    if (disposed_) return;
    disposed_ = true;
    save_->dispose();
    if (noticeTimer_) noticeTimer_->stop();
}

QCoro::Task<void> TranscriptionSettingsModel::loadProviderForm(QString providerId) {
    // Cleared before anything else, so that without a manager or known fields the form is empty
    // and does not keep the previous provider's values.
    clearProviderForm();
    STTProviderManager *manager = providers_.data();
    if (!manager) co_return;
    std::optional<std::vector<ConfigField>> fields = manager->getProviderConfigFields(providerId);
    if (!fields) {
        // Having no fields is normal for Whisper and is worth a warning for other providers.
        if (providerId != kWhisper)
            logger().w(kTag + QStringLiteral("No config fields found for cloud provider: ") + providerId);
        co_return;
    }
    form_.fill(providerId, std::move(*fields), manager->getProviderConfig(providerId));
    if (mounted()) {
        emit formChanged();
        emit valuesChanged();
    }
}

bool TranscriptionSettingsModel::hasProviderSpecificSettings() const {
    const QString id = formProviderId();
    // During a switch the form may still hold another provider's fields; it counts as empty until
    // loadedFor() matches the provider shown.
    if (id == kWhisper || form_.loadedFor() != id) return false;
    return form_.hasProviderSpecificSettings();
}

QVariantList TranscriptionSettingsModel::configFields() const {
    if (formProviderId() == kWhisper || form_.loadedFor() != formProviderId()) return {};
    return form_.configFields();
}

QVariant TranscriptionSettingsModel::fieldValue(const QString &key) const { return form_.value(key); }

QString TranscriptionSettingsModel::fieldText(const QString &key) const { return form_.text(key); }

QString TranscriptionSettingsModel::fieldErrorText(const QString &key) const { return form_.errorText(key); }

// Ignores keys that are not form keys and edits that arrive while the form still belongs to
// another provider. With save false the value changes on the page only: nothing is scheduled and
// the form does not count as edited.
void TranscriptionSettingsModel::setFieldValue(const QString &key, const QVariant &value, bool save) {
    if (!ProviderConfigForm::isFormKey(key) || form_.loadedFor() != formProviderId()) return;
    form_.setValue(key, value);
    emit valuesChanged();
    if (save) {
        formTouched_ = true;
        scheduleConfigSave();
    }
}

void TranscriptionSettingsModel::setFieldText(const QString &key, const QString &text) {
    if (!ProviderConfigForm::isFormKey(key) || form_.loadedFor() != formProviderId()) return;
    if (!form_.typeText(key, text)) return;
    // Set even when the text is not taken over as a value, so that a load finishing now does not
    // wipe what the user is typing.
    formTouched_ = true;
    emit valuesChanged();
    // typeText() keeps the text as typed; a save is scheduled only if takeText() then accepts it
    // as the field's value.
    if (form_.takeText(key, text)) scheduleConfigSave();
}

void TranscriptionSettingsModel::setApiKeyText(const QString &text) {
    // When the text is not taken, the form does not count as edited and no save is scheduled.
    if (!save_->setApiKeyText(text)) return;
    formTouched_ = true;
    scheduleConfigSave();
}

void TranscriptionSettingsModel::setShowApiKey(bool show) { save_->setShowApiKey(show); }

void TranscriptionSettingsModel::setMaxDurationText(const QString &text) {
    if (!save_->setMaxDurationText(text)) return;
    formTouched_ = true;
    scheduleConfigSave();
}

// The provider and the token are fixed at this moment. They come back with saveDue, where
// ownsProviderForm() compares them with the form then shown.
void TranscriptionSettingsModel::scheduleConfigSave() { save_->schedule(formProviderId(), formToken_); }

// Bundles what a save or a connection test needs. The two callbacks hold a guarded pointer, so
// they can be called after the model is gone: owns then answers false and keyEntered does nothing.
ProviderFormSave::SaveRequest TranscriptionSettingsModel::saveRequest(const QString &providerId) {
    QPointer<TranscriptionSettingsModel> self(this);
    const int token = formToken_;
    return {.providerId = providerId,
            .values = form_.values(),
            .manager = providers_,
            .storage = storage(),
            .owns = [self, providerId, token] { return self && self->ownsProviderForm(providerId, token); },
            .keyEntered = [self, providerId] { return commitAwaitingKey(self, providerId); }};
}

// Finishes a selection that was waiting for its key. The arguments are passed by value and so live
// in the coroutine's frame, independent of the callback that started it. A key entered for a
// provider that is not waiting changes no selection.
QCoro::Task<void> TranscriptionSettingsModel::commitAwaitingKey(QPointer<TranscriptionSettingsModel> self, QString providerId) {
    if (!self || providerId != self->pendingCloudProvider_) co_return;
    auto committing = self->commitPendingCloudProvider();
    co_await std::move(committing);
}

QCoro::Task<bool> TranscriptionSettingsModel::saveFullConfiguration(QString providerId) { return save_->save(saveRequest(providerId)); }

void TranscriptionSettingsModel::testConnection() {
    fireAndForget(runConnectionTest(), kTag + QStringLiteral("Connection test failed"), FailureLogLevel::Warning);
}

// Uses the same request as a save, so the test works with the values now in the form and respects
// the same ownership check.
QCoro::Task<void> TranscriptionSettingsModel::runConnectionTest() { return save_->testConnection(saveRequest(formProviderId())); }

void TranscriptionSettingsModel::openProviderWebsite() {
    if (const std::optional<QUrl> page = providerKeyPage(formProviderId()); page) env_->openUrl(*page);
}

// ---- choosing a provider -------------------------------------------------------------------------

void TranscriptionSettingsModel::rebuildOptions() {
    options_ = speech_options::buildSpeechOptions(gates_, speech_options::availableProviders(), providerId_);
}

void TranscriptionSettingsModel::announceProvider(const QString &providerId) {
    // Stops the timer of an earlier notice, which would otherwise hide the new one too soon.
    if (noticeTimer_) noticeTimer_->stop();
    // Must be compared before providerId_ changes, because formProviderId() may return that very
    // member. When a waiting cloud service is committed the ids are equal, so the form being
    // filled in survives.
    if (providerId != formProviderId()) resetConfigSave();
    providerId_ = providerId;
    rebuildOptions();
    providerChangeNotice_ = true;
    emit formChanged();
    emit optionsChanged();
}

void TranscriptionSettingsModel::publishProvider(const QString &) {
    // The default service is told even when the page has closed; only the notice needs the page.
    if (defaults_) defaults_->explicitProviderPublished();
    if (!mounted()) return;
    // One timer is created on first use and then restarted, so the notice stays up for the full
    // time after the latest change.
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

// Publishing happens only after the commit succeeded; an exception from it goes to the caller
// instead. A caller must test its own guarded pointer afterwards, as the model may be destroyed
// during the wait.
QCoro::Task<void> TranscriptionSettingsModel::commitProvider(QString providerId) {
    QPointer<TranscriptionSettingsModel> self(this);
    // Announce, store, publish: the page shows the change before the manager takes it.
    announceProvider(providerId);
    auto committing = env_->commitProvider(providerId);
    co_await std::move(committing);
    if (self) self->publishProvider(providerId);
}

// Swaps the whole form: first the key, then the provider's fields. Both steps reset or clear, so
// the token changes and callers must do their ownership check before calling. Whisper ends with an
// empty form.
QCoro::Task<void> TranscriptionSettingsModel::loadFormFor(QString providerId, std::optional<QString> apiKey) {
    if (providerId == kWhisper) {
        setApiKeyLoaded(std::nullopt);
        clearProviderForm();
        co_return;
    }
    // A local engine gets no key. A cloud service without a stored one gets an empty text, so the
    // key of the previous provider does not stay visible.
    setApiKeyLoaded(stt_catalog::isLocalId(providerId) ? std::nullopt : std::optional<QString>(apiKey.value_or(QString())));
    auto loading = loadProviderForm(providerId);
    co_await std::move(loading);
}

QCoro::Task<void> TranscriptionSettingsModel::restoreActiveProviderForm() {
    QPointer<TranscriptionSettingsModel> self(this);
    // Provider and token are noted before the key is read; if the form has moved on by then, the
    // key is dropped and not shown under another provider.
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

// Selects a provider, or only opens its form when it is a cloud service without a key. Each call
// raises the generation, so a slower earlier choice stops at its next check.
QCoro::Task<void> TranscriptionSettingsModel::selectProvider(QString providerId) {
    QPointer<TranscriptionSettingsModel> self(this);
    const int generation = ++selectionGeneration_;
    auto current = [self, generation] { return self && self->mounted() && self->selectionGeneration_ == generation; };
    pendingCloudProvider_.clear();
    const bool local = stt_catalog::isLocalId(providerId);
    std::optional<QString> key;
    if (!local) {
        QPointer<SecureStorageService> store(storage());
        // Without storage it is unknown whether a key exists, so the choice fails with a message
        // and does not guess.
        if (!store) throw std::runtime_error("Speech-to-text settings are not available");
        auto reading = store->getProviderApiKey(providerId);
        key = co_await std::move(reading);
    }
    if (!current()) co_return;
    if (!local) availability_->setCloudKey(providerId, key && !key->isEmpty());
    // providerId_ is left alone here, so speech keeps running on the former provider.
    // commitPendingCloudProvider() completes the change later, once the key has been stored.
    if (!local && (!key || key->isEmpty())) {
        // Set up first: the service becomes the selected one once its key is stored.
        pendingCloudProvider_ = providerId;
        emit formChanged();
        emit optionsChanged();
        auto loading = loadFormFor(providerId, key);
        co_await std::move(loading);
        co_return;
    }
    // Reached only when the provider can be used right away, so merely opening the setup of a
    // cloud service does not push the managed default aside.
    if (QPointer<DesktopSpeechDefaultService> defaults = defaults_) {
        auto starting = defaults->explicitSelectionStarted();
        co_await std::move(starting);
    }
    if (!current()) co_return;
    auto committing = commitProvider(providerId);
    co_await std::move(committing);
    if (!self) co_return;
    // The provider is committed by now, so the engine type has to follow even if a newer choice
    // has begun; that is why only self was tested. "nemotron_multilingual" matches the prefix and
    // gives Nemotron, and a local id that matches neither test gives Whisper.
    if (local) {
        env_->settings()->updateSpeechEngineType(providerId == QLatin1String("parakeet") ? SpeechEngineType::Parakeet
                                                : providerId.startsWith(QLatin1String("nemotron"))
                                                    ? SpeechEngineType::Nemotron
                                                    : SpeechEngineType::Whisper);
    }
    // The form is filled only for the latest choice, otherwise it would replace the one the user
    // has opened since.
    if (!current()) co_return;
    auto loading = loadFormFor(providerId, key);
    co_await std::move(loading);
}

QCoro::Task<void> TranscriptionSettingsModel::commitPendingCloudProvider() {
    if (pendingCloudProvider_.isEmpty() || !mounted()) co_return;
    QPointer<TranscriptionSettingsModel> self(this);
    // The generation is read and not raised, because this continues the choice that
    // selectProvider() began. A newer choice in the meantime makes current() false.
    const int generation = selectionGeneration_;
    auto current = [self, generation] { return self && self->mounted() && self->selectionGeneration_ == generation; };
    const QString provider = pendingCloudProvider_;
    QPointer<SecureStorageService> store(storage());
    if (!store) co_return;
    auto reading = store->getProviderApiKey(provider);
    const std::optional<QString> key = co_await std::move(reading);
    // The key is read back from storage, so the service is selected only when a key has actually
    // been stored.
    if (!current() || !key || key->isEmpty()) co_return;
    if (QPointer<DesktopSpeechDefaultService> defaults = defaults_) {
        auto starting = defaults->explicitSelectionStarted();
        co_await std::move(starting);
    }
    // The generation does not cover each way the waiting service can change, so the name is
    // compared too before anything is committed.
    if (!current() || pendingCloudProvider_ != provider) co_return;
    auto committing = commitProvider(provider);
    co_await std::move(committing);
    if (current()) {
        // Cleared only after the commit. Until then formProviderId() keeps naming this provider,
        // so announceProvider() sees no change and leaves the form and its token as they are.
        pendingCloudProvider_.clear();
        emit formChanged();
    }
}
