/*
 * Keeps the chosen speech-to-text provider, the saved settings and at most one live provider
 * instance, and announces state changes through signals. onInit starts a load from secure storage,
 * which ends by setting the event that waitUntilLoaded waits for. connectProvider creates the
 * instance under a serial queue and connects it; transcribeAudioStream then passes its events to a
 * stream the caller owns. Whisper has no instance here: its settings go to the engine through
 * WhisperEngineLink. Much of the work is in coroutines that test a QPointer to the manager after a
 * wait, because it may be destroyed meanwhile.
 */
#include "features/speech/cloud/stt_provider_manager.h"

#include "runtime/async_event.h"
#include "runtime/serial_queue.h"
#include "runtime/task_helpers.h"
#include "features/speech/cloud/secure_storage_service.h"
#include "features/speech/cloud/providers/local_providers.h"
#include "features/speech/cloud/stt_provider_catalog.h"
#include "features/speech/cloud/stt_provider_registry.h"
#include "features/speech/cloud/whisper_engine_link.h"
#include "runtime/logger.h"
#include "ui/theme/toast_service.h"
#include "runtime/json_variant.h"

#include <chrono>

using namespace std::chrono_literals;

namespace {

const QString kTag = QStringLiteral("[STTProviderManager] ");


// The adapter or cloud client for `id`, made only to read its description or validate.
std::unique_ptr<STTProvider> temporaryProvider(const QString &id, SecureStorageService *storedKeys) {
    if (id == stt_catalog::kWhisper) return std::make_unique<WhisperProvider>();
    // The adapter lookup gives nothing for an id it does not serve, so the registry is asked last.
    // Callers must test the result for null.
    if (auto adapter = makeConfigOnlyAdapter(id)) return adapter;
    return STTProviderRegistry::createProvider(id, storedKeys);
}

// Works on its own copy, so the map the caller holds keeps its key. Erasing a missing key does
// nothing.
ProviderConfig withoutApiKey(ProviderConfig config) {
    if (config.is_object()) config.erase("apiKey");
    return config;
}

// Each provider expresses automatic detection differently. Deepgram needs the language "multi" and
// OpenAI the mode "auto", and both count a missing value as automatic. The multilingual Nemotron
// needs a boolean true, so a missing value means off there. Other ids, Whisper included, give
// false.
bool autoDetects(const QString &id, const ProviderConfig &config) {
    auto text = [&](const char *key, const char *absent) {
        return stt_catalog::textOf(config, key).value_or(QString::fromUtf8(absent));
    };
    if (id == stt_catalog::kDeepgram) return text("language", "multi") == QStringLiteral("multi");
    if (id == stt_catalog::kOpenAi) return text("languageMode", "auto") == QStringLiteral("auto");
    if (id == stt_catalog::kNemotronMultilingual)
        return config.is_object() && config.contains("autoDetectLanguage") &&
               config.at("autoDetectLanguage").is_boolean() && config.at("autoDetectLanguage").get<bool>();
    return false;
}

}  // namespace

// The event is shared because load() and waitUntilLoaded() keep their own reference to it across
// waits in which the manager may be destroyed. The queue is a child of the manager and goes with
// it.
STTProviderManager::STTProviderManager(SecureStorageService *secureStorage, QObject *parent)
    : QObject(parent),
      storage_(secureStorage),
      loaded_(std::make_shared<AsyncEvent>()),
      instanceLock_(new SerialQueue(this)) {}

STTProviderManager::~STTProviderManager() {
    cancelMaxDurationTimer();
    QObject::disconnect(statusSubscription_);
    // These connections have the relay as their context object, and the relay belongs to the
    // caller. Qt would therefore keep them after the manager is gone, and the handler for the end
    // of the stream would use a dead this.
    for (const auto &c : relayConnections_) QObject::disconnect(c);
    if (relay_) relay_->setOnCancel(nullptr);
}

// Throws instead of returning null, so callers can chain the storage call directly.
SecureStorageService &STTProviderManager::storage() const {
    if (storage_) return *storage_;
    throw STTStateError(QStringLiteral("Secure storage not available"));
}

void STTProviderManager::onInit() {
    // A second call must not start a second load, which would overwrite the selection and the time
    // limit again.
    if (started_) return;
    started_ = true;
    QPointer<STTProviderManager> self(this);
    fireAndForget([self]() -> QCoro::Task<void> {
        if (self) co_await self->load();
    }, kTag + QStringLiteral("Initialization failed"));
}

void STTProviderManager::onClose() {
    cancelMaxDurationTimer();
    QObject::disconnect(statusSubscription_);
    if (whisperSyncTimer_) {
        whisperSyncTimer_->deleteLater();
        whisperSyncTimer_ = nullptr;
    }
    // Ownership moves into the disposing task, so the shutdown of the provider can finish without
    // the manager holding it.
    if (auto provider = takeProvider()) {
        fireAndForget(disposeQuietly(std::move(provider), QStringLiteral("Error disposing provider: ")),
                      kTag + QStringLiteral("dispose failed"));
    }
}

// This setter and the three after it store the value before they emit, so a handler reads the new
// state. They return early on an equal value, so a handler that sets the same value again causes
// no loop.
void STTProviderManager::setSelectedProviderId(const QString &id) {
    if (selectedProviderId_ == id) return;
    selectedProviderId_ = id;
    emit selectedProviderIdChanged();
}

void STTProviderManager::setConnected(bool value) {
    if (isConnected_ == value) return;
    isConnected_ = value;
    emit isConnectedChanged();
}

void STTProviderManager::setTranscribing(bool value) {
    if (isTranscribing_ == value) return;
    isTranscribing_ = value;
    emit isTranscribingChanged();
}

void STTProviderManager::setMaxSessionDurationValue(int minutes) {
    if (maxSessionDuration_ == minutes) return;
    maxSessionDuration_ = minutes;
    emit maxSessionDurationChanged();
}

// Waits at most five seconds for load(). A timeout is logged and not thrown, so the caller goes on
// with whatever provider is selected at that moment.
QCoro::Task<void> STTProviderManager::waitUntilLoaded() {
    auto loaded = loaded_;
    if (loaded->isSet()) co_return;
    // The event is a parameter and not a capture: a parameter is copied into the coroutine's
    // frame, while a capture lives in the lambda object, which is gone once the outer coroutine
    // returns after a timeout.
    auto wait = [](std::shared_ptr<AsyncEvent> event) -> QCoro::Task<void> { co_await *event; };
    try {
        QCoro::Task<void> task = withTimeout(wait(loaded), 5s);
        co_await std::move(task);
    } catch (const TimeoutError &) {
        logger().w(kTag + QStringLiteral("Timed out loading saved settings; continuing with current provider: ") +
                   selectedProviderId_);
    }
}

// Runs the steps in sequence, and an error in one skips the rest. What was loaded before the error
// stays in effect.
QCoro::Task<void> STTProviderManager::load() {
    QPointer<STTProviderManager> self(this);
    auto loaded = loaded_;
    try {
        // 1. The selected provider.
        logger().i(kTag + QStringLiteral("Loading provider preference from storage..."));
        auto read = storage().getSelectedProvider();
        const std::optional<QString> stored = co_await std::move(read);
        if (!self) co_return;
        // An unknown stored id is replaced by Whisper and written back, so the next start finds a
        // valid one. With nothing stored, Whisper is chosen without a write.
        if (stored && !STTProviderRegistry::isValidProvider(*stored)) {
            logger().w(kTag + QStringLiteral("Invalid saved provider \"%1\", resetting to whisper").arg(*stored));
            setSelectedProviderId(stt_catalog::kWhisper);
            auto save = storage().saveSelectedProvider(stt_catalog::kWhisper);
            co_await std::move(save);
            if (!self) co_return;
        } else {
            setSelectedProviderId(stored.value_or(stt_catalog::kWhisper));
            logger().i(kTag + QStringLiteral("Provider preference loaded: ") + selectedProviderId_);
        }
        // 2. Saved configurations, then the Whisper settings.
        co_await loadConfigs();
        if (!self) co_return;
        co_await applyWhisperSettings();
        if (!self) co_return;
        // 3. The time limit.
        auto readLimit = storage().getMaxSessionDuration();
        const std::optional<int> minutes = co_await std::move(readLimit);
        if (!self) co_return;
        // With no stored limit the current value stays as it is.
        if (minutes) setMaxSessionDurationValue(*minutes);
        logger().i(kTag + QStringLiteral("Initialization complete, selected provider: ") + selectedProviderId_);
    } catch (...) {
        logger().e(kTag + QStringLiteral("Initialization failed"), LogError::fromCurrentException());
    }
    // Reached after success and after a caught error alike, so a failed load does not make waiters
    // sit out their full timeout.
    loaded->set();
    if (self) self->scheduleWhisperSync();
}

// A stored text that does not parse, or is not a map, is logged and skipped without stopping the
// other providers. An error from storage itself is not caught here and ends the whole load.
QCoro::Task<void> STTProviderManager::loadConfigs() {
    QPointer<STTProviderManager> self(this);
    const auto providers = STTProviderRegistry::getAvailableProviders();
    for (const auto &info : providers) {
        const QString id = info.id;
        auto read = storage().getProviderConfig(id);
        const std::optional<QString> text = co_await std::move(read);
        if (!self) co_return;
        if (!text) continue;
        ProviderConfig decoded;
        try {
            decoded = JsonVariant::parseTextOrThrow<ProviderConfig>(text->toStdString());
        } catch (const std::exception &e) {
            logger().e(QStringLiteral("Failed to parse config for %1: %2").arg(id, QString::fromUtf8(e.what())));
            continue;
        }
        if (!decoded.is_object()) {
            logger().w(kTag + QStringLiteral("Ignoring non-map config for ") + id);
            continue;
        }
        if (decoded.contains("apiKey")) {
            // A key kept inside the configuration moves to its own entry (only when that entry was
            // never written), and the stored configuration is rewritten without it.
            const auto key = stt_catalog::textOf(decoded, "apiKey");
            auto readKey = storage().getProviderApiKey(id);
            const std::optional<QString> keyEntry = co_await std::move(readKey);
            if (!self) co_return;
            // The key is written to its own entry before the configuration is rewritten without
            // it. If the run stops between the two writes, the key is in both places and not lost;
            // the next load finds the entry filled and only does the rewrite.
            if (!keyEntry && key && !key->isEmpty()) {
                auto saveKey = storage().saveProviderApiKey(id, *key);
                co_await std::move(saveKey);
                if (!self) co_return;
            }
            decoded.erase("apiKey");
            auto rewrite = storage().saveProviderConfig(id, QString::fromStdString(decoded.dump()));
            co_await std::move(rewrite);
            if (!self) co_return;
            logger().i(kTag + QStringLiteral("Moved the API key of %1 out of its stored configuration").arg(id));
        }
        // The waits above leave room for updateProviderConfig to store newer values for this id,
        // and the text read earlier must not replace them.
        if (!providerConfigs_.contains(id)) providerConfigs_.insert(id, decoded);
    }
}

// Lays the held values over the defaults so that each default key is present: a held
// {"model":"small"} becomes small, detection on, threshold 0.4. The completed map replaces the
// held one, then the two detection settings go to the engine.
QCoro::Task<void> STTProviderManager::applyWhisperSettings() {
    const ProviderConfig held = providerConfigs_.value(stt_catalog::kWhisper, stt_catalog::whisperDefaults());
    const ProviderConfig config = stt_catalog::overlay(stt_catalog::whisperDefaults(), held);
    providerConfigs_.insert(stt_catalog::kWhisper, config);
    const bool enabled = stt_catalog::configuredVadEnabled(config);
    const double threshold = stt_catalog::configuredVadThreshold(config);
    // One signal covers both values, so both are stored before it is emitted.
    if (whisperVadEnabled_ != enabled || whisperVadThreshold_ != threshold) {
        whisperVadEnabled_ = enabled;
        whisperVadThreshold_ = threshold;
        emit whisperVadChanged();
    }
    const auto &link = WhisperEngineLink::current();
    SpeechEngine *engine = link.find ? link.find() : nullptr;
    // A missing engine is no error: the settings are already held, and scheduleWhisperSync tries
    // again later.
    if (!engine || !link.applyVadSettings) {
        logger().d(kTag + QStringLiteral("WhisperEngine not registered yet; skipping VAD config application"));
        co_return;
    }
    try {
        auto update = link.applyVadSettings(engine, enabled, threshold);
        co_await std::move(update);
    } catch (...) {
        // A failure in the engine is only logged, so saving the settings or loading at start still
        // completes.
        logger().w(QStringLiteral("Failed to apply Whisper configuration"), LogError::fromCurrentException());
    }
}

QCoro::Task<void> STTProviderManager::syncWhisperEngineConfig() { co_await applyWhisperSettings(); }

// Applies the settings at once when the engine can be found, and otherwise polls for it. A poll
// still running from an earlier call is dropped first, so no two run together.
void STTProviderManager::scheduleWhisperSync() {
    if (whisperSyncTimer_) {
        whisperSyncTimer_->deleteLater();
        whisperSyncTimer_ = nullptr;
    }
    const auto &link = WhisperEngineLink::current();
    QPointer<STTProviderManager> self(this);
    auto apply = [self] {
        fireAndForget([self]() -> QCoro::Task<void> {
            if (self) co_await self->applyWhisperSettings();
        }, kTag + QStringLiteral("Whisper settings sync failed"));
    };
    if (link.find && link.find()) {
        apply();
        return;
    }
    // 40 ticks of 250 ms give the engine 10 seconds to appear; after that the polling ends without
    // an error.
    whisperSyncBudget_ = 40;
    whisperSyncTimer_ = Clock::instance().createTimer(this);
    whisperSyncTimer_->setSingleShot(false);
    QObject::connect(whisperSyncTimer_, &ClockTimer::timeout, this, [this, apply] {
        --whisperSyncBudget_;
        const auto &current = WhisperEngineLink::current();
        const bool found = current.find && current.find();
        // The count drops before this test, so the 40th tick brings it to 0 and is the last one.
        // An engine found on that tick still gets its settings.
        if (found || whisperSyncBudget_ < 1) {
            whisperSyncTimer_->stop();
            // Deletion is deferred because this handler runs inside the timer's own signal and
            // still needs its copy of apply below.
            whisperSyncTimer_->deleteLater();
            whisperSyncTimer_ = nullptr;
            if (found) apply();
        }
    });
    whisperSyncTimer_->start(250ms);
}

// Hands the instance to the caller, who must dispose of it. The status subscription goes first, so
// a late status from the outgoing provider cannot change the flags. The signal comes after the
// move, so its handlers already find no current provider.
std::unique_ptr<STTProvider> STTProviderManager::takeProvider() {
    QObject::disconnect(statusSubscription_);
    auto provider = std::move(currentProvider_);
    if (provider) emit currentProviderChanged();
    return provider;
}

// Takes ownership of the provider and logs an error from dispose() instead of passing it on, so a
// provider that fails to shut down does not block the switch to another.
QCoro::Task<void> STTProviderManager::disposeQuietly(std::unique_ptr<STTProvider> provider, QString failureText) {
    QPointer<STTProvider> guard(provider.get());
    try {
        co_await provider->dispose();
    } catch (...) {
        logger().w(failureText + exceptionText(std::current_exception()));
    }
    // Deleted on a later turn: a signal of the provider may still be on the stack.
    if (guard) provider.release()->deleteLater();
}

// Creating an instance includes several waits, so two overlapping calls could each make one. The
// queue runs them one after the other, and the second finds the instance the first one left.
QCoro::Task<void> STTProviderManager::ensureProviderInstance() {
    QPointer<STTProviderManager> self(this);
    auto job = instanceLock_->run([self]() -> QCoro::Task<void> {
        if (self) co_await self->ensureProviderInstanceLocked();
    });
    co_await std::move(job);
}

QCoro::Task<void> STTProviderManager::ensureProviderInstanceLocked() {
    QPointer<STTProviderManager> self(this);
    // Read once, inside the queue, so the whole run works on one id even if the selection changes
    // during a wait.
    const QString id = selectedProviderId_;
    // On-device ids need no instance here: a cloud provider left from before is disposed of and
    // both flags are cleared.
    if (stt_catalog::isLocalId(id)) {
        if (auto provider = takeProvider()) {
            co_await disposeQuietly(std::move(provider),
                                    QStringLiteral("Error disposing provider when switching to local STT: "));
            if (!self) co_return;
        }
        setConnected(false);
        setTranscribing(false);
        co_return;
    }
    // Only the id is compared, not the configuration. That is why updateProviderConfig drops the
    // instance after a change: otherwise this line would keep the old settings in use.
    if (currentProvider_ && currentProvider_->id() == id) {
        logger().d(kTag + QStringLiteral("Provider instance already exists for: ") + id);
        co_return;
    }
    logger().i(kTag + QStringLiteral("Creating instance for provider: ") + id);
    // The old provider is fully disposed of before the new one is created, so the two do not run
    // side by side.
    if (auto old = takeProvider()) {
        co_await disposeQuietly(std::move(old), QStringLiteral("Error disposing old provider: "));
        if (!self) co_return;
    }
    try {
        auto provider = STTProviderRegistry::createProvider(id, storage_.data());
        if (!provider) throw STTConfigurationError(QStringLiteral("Provider not found: ") + id);
        ProviderConfig config = providerConfigs_.contains(id) ? withoutApiKey(providerConfigs_.value(id))
                                                                : provider->defaultConfig();
        // The key comes from its own keychain entry only.
        auto readKey = storage().getProviderApiKey(id);
        const std::optional<QString> key = co_await std::move(readKey);
        if (!self) co_return;
        // An empty key entry counts as none, so the provider itself decides what a configuration
        // without a key means.
        if (key && !key->isEmpty()) config["apiKey"] = key->toStdString();
        // The manager's limit only fills a gap: a configured 30 stays 30 when the manager holds
        // 120, while a missing or null value becomes 120.
        if (!config.contains("maxDuration") || config.at("maxDuration").is_null())
            config["maxDuration"] = maxSessionDuration_;
        QPointer<STTProvider> guard(provider.get());
        auto init = provider->initialize(config);
        co_await std::move(init);
        if (!self) co_return;
        // Installed only after initialize() succeeded, so nobody sees a half-prepared provider. If
        // it throws, the local pointer frees the instance and the manager still has none.
        currentProvider_ = std::move(provider);
        // From here on the flags follow the provider's own reports, so a connection lost later
        // clears isConnected without a call to the manager.
        statusSubscription_ = QObject::connect(currentProvider_.get(), &STTProvider::statusChanged, this,
                                               [this](const STTProviderStatus &status) {
                                                   setConnected(status.isConnected);
                                                   setTranscribing(status.isTranscribing);
                                               });
        emit currentProviderChanged();
        logger().i(kTag + QStringLiteral("Provider instance created successfully for: ") + id);
    } catch (...) {
        const auto error = std::current_exception();
        logger().e(QStringLiteral("Failed to create provider instance for %1: %2").arg(id, exceptionText(error)));
        // Finds an instance only when the error came after it was installed; taking it out keeps a
        // failed call from leaving a provider behind.
        if (self && currentProvider_) takeProvider();
        throw;
    }
}

// Makes sure the instance exists, checks the key and connects. Any failure clears the connected
// flag, is logged and reaches the caller.
QCoro::Task<void> STTProviderManager::connectProvider() {
    QPointer<STTProviderManager> self(this);
    logger().i(kTag + QStringLiteral("connectProvider called"));
    logger().d(kTag + QStringLiteral("selectedProviderId: \"%1\"").arg(selectedProviderId_));
    try {
        const QString id = selectedProviderId_;
        if (id.isEmpty()) {
            logger().e(kTag + QStringLiteral("No provider selected (empty string)"));
            throw STTStateError(QStringLiteral("No provider selected"));
        }
        co_await ensureProviderInstance();
        if (!self) co_return;
        // Whisper counts as connected at once, since there is no provider to open.
        if (id == stt_catalog::kWhisper) {
            setConnected(true);
            logger().i(kTag + QStringLiteral("Connected to Whisper (local)"));
            co_return;
        }
        // The other on-device ids have no instance either, so they end here with the error.
        if (!currentProvider_) {
            logger().e(kTag + QStringLiteral("No cloud provider instance found for: ") + id);
            throw STTStateError(QStringLiteral("No cloud provider instance available"));
        }
        if (isConnected_) {
            logger().i(kTag + QStringLiteral("Already connected to provider"));
            co_return;
        }
        // Held weakly, because a configuration change can take the instance away during one of the
        // waits below.
        QPointer<STTProvider> provider(currentProvider_.get());
        if (provider->type() == STTProviderType::cloud) {
            auto has = storage().hasProviderApiKey(provider->id());
            const bool hasKey = co_await std::move(has);
            if (!self) co_return;
            if (!hasKey) throw STTConfigurationError(QStringLiteral("API key required for ") + provider->displayName());
        }
        // The key check above waits, so the instance may be gone by now.
        if (!provider) throw STTStateError(QStringLiteral("No cloud provider instance available"));
        auto connecting = provider->connect();
        co_await std::move(connecting);
        if (!self) co_return;
        // Takes the state from the provider instead of assuming success; an instance that vanished
        // during the wait counts as not connected.
        setConnected(provider && provider->isConnected());
        logger().i(kTag + QStringLiteral("Successfully connected to provider: ") + id);
    } catch (...) {
        logger().e(QStringLiteral("Failed to connect provider: ") + exceptionText(std::current_exception()));
        if (self) self->setConnected(false);
        throw;
    }
}

// Places a relay stream between provider and caller. The provider owns its stream and may replace
// it, while the caller owns the relay and can keep or delete it freely. Needs a prior
// connectProvider, and throws for Whisper, whose audio goes to the engine directly.
std::unique_ptr<TranscriptionEventStream> STTProviderManager::transcribeAudioStream(PcmAudioStream *audio) {
    if (selectedProviderId_ == stt_catalog::kWhisper)
        throw STTStateError(QStringLiteral("Whisper uses WhisperEngine directly, not the provider model"));
    if (!currentProvider_) throw STTStateError(QStringLiteral("No cloud provider selected"));
    if (!isConnected_) throw STTStateError(QStringLiteral("Provider not connected"));
    // Comes before any change of state: if the provider throws, the previous relay and the
    // transcribing flag stay as they were.
    TranscriptionEventStream *source = currentProvider_->transcribeAudioStream(audio);
    setTranscribing(true);
    // An earlier relay may still be in the caller's hands. It is cut off from its source and loses
    // its cancel handler, so it can neither receive old events nor stop the new transcription.
    for (const auto &c : relayConnections_) QObject::disconnect(c);
    relayConnections_.clear();
    if (relay_) relay_->setOnCancel(nullptr);
    auto relay = std::make_unique<TranscriptionEventStream>();
    relay_ = relay.get();
    QPointer<TranscriptionEventStream> out(relay.get());
    relayConnections_ << QObject::connect(source, &TranscriptionEventStream::received, relay.get(),
                                          [out](const TranscriptionEvent &event) {
                                              if (out) out->add(event);
                                          });
    relayConnections_ << QObject::connect(source, &TranscriptionEventStream::failed, relay.get(),
                                          [out](const QString &error) {
                                              if (out) out->addError(error);
                                          });
    // The flag falls before the relay closes, so code that reacts to the end of the stream already
    // sees transcribing as false.
    relayConnections_ << QObject::connect(source, &TranscriptionEventStream::ended, relay.get(), [this, out] {
        setTranscribing(false);
        if (out) out->close();
    });
    QPointer<STTProviderManager> self(this);
    QPointer<TranscriptionEventStream> providerStream(source);
    relay->setOnCancel([self, out, providerStream] {
        // Acts only for the relay that is current, in case a newer transcription has taken over.
        if (!self || self->relay_ != out) return;
        // Disconnected before the source is cancelled, so an end or error that the cancelling sets
        // off does not come back into the relay. The handler for the end no longer runs then,
        // which is why the transcribing flag is cleared here by hand.
        for (const auto &c : self->relayConnections_) QObject::disconnect(c);
        self->relayConnections_.clear();
        // The provider stops listening to the audio as well.
        if (providerStream) providerStream->cancel();
        self->setTranscribing(false);
    });
    return relay;
}

// Stops the time limit and disconnects the provider but keeps the instance, so a later
// connectProvider can use it again. Without an instance, as with Whisper, only the flags change.
QCoro::Task<void> STTProviderManager::disconnectProvider() {
    QPointer<STTProviderManager> self(this);
    cancelMaxDurationTimer();
    std::exception_ptr failure;
    if (currentProvider_) {
        QPointer<STTProvider> provider(currentProvider_.get());
        try {
            auto disconnecting = provider->disconnect();
            co_await std::move(disconnecting);
        } catch (...) {
            // Held back until both flags are cleared, so the manager does not look connected after
            // a failed disconnect; the caller still gets the error.
            failure = std::current_exception();
        }
        if (!self) co_return;
    }
    setConnected(false);
    setTranscribing(false);
    if (failure) std::rethrow_exception(failure);
}

bool STTProviderManager::maxDurationTimerActive() const { return maxDurationTimer_ && maxDurationTimer_->isActive(); }

// The pointer is cleared at once, so a repeated call does nothing. Deletion is deferred because
// the expiry handler calls this while the timer's signal may still be running.
void STTProviderManager::cancelMaxDurationTimer() {
    if (!maxDurationTimer_) return;
    maxDurationTimer_->stop();
    maxDurationTimer_->deleteLater();
    maxDurationTimer_ = nullptr;
}

// Replaces a running timer, so at most one limit counts. A given duration is used as it is;
// without one the session limit in minutes applies.
void STTProviderManager::startMaxDurationTimer(std::optional<Clock::Duration> duration) {
    cancelMaxDurationTimer();
    const Clock::Duration length = duration.value_or(Clock::Duration(std::chrono::minutes(maxSessionDuration_)));
    QPointer<STTProviderManager> self(this);
    auto expire = [self] {
        fireAndForget([self]() -> QCoro::Task<void> {
            if (self) co_await self->onMaxDurationExpired();
        }, kTag + QStringLiteral("Max duration handling failed"));
    };
    // A duration of zero or less starts no timer and takes the expiry path right away.
    if (length.count() > 0) {
        // The cast drops the rest of a minute, so 90 seconds are logged as 1 while the timer still
        // runs the full 90.
        logger().i(kTag + QStringLiteral("Starting max duration timer for %1 minutes")
                              .arg(std::chrono::duration_cast<std::chrono::minutes>(length).count()));
        maxDurationTimer_ = Clock::instance().createTimer(this);
        maxDurationTimer_->setSingleShot(true);
        QObject::connect(maxDurationTimer_, &ClockTimer::timeout, this, expire);
        maxDurationTimer_->start(length);
        return;
    }
    logger().i(kTag + QStringLiteral("Max duration reached or exceeded. Triggering fallback immediately."));
    expire();
}

// Ends a cloud session that reached its limit in one of two ways. With an active session on a
// cloud provider, transcription is handed over to the local engine and no disconnect or warning
// happens here. Otherwise the provider is disconnected and the user sees a warning.
QCoro::Task<void> STTProviderManager::onMaxDurationExpired() {
    QPointer<STTProviderManager> self(this);
    cancelMaxDurationTimer();
    // Copied before the waits, so the warning names the limit in force at expiry even if it is
    // changed meanwhile.
    const int minutes = maxSessionDuration_;
    logger().i(kTag + QStringLiteral("Max session duration reached (%1 minutes)").arg(minutes));
    const QString id = selectedProviderId_;
    // Either callback may be unset, so both are tested before one is called.
    const bool active = sessionLink_.isSessionActive && sessionLink_.handOverToLocalTranscription &&
                        sessionLink_.isSessionActive();
    if (active && !id.isEmpty() && !stt_catalog::isLocalId(id)) {
        logger().i(kTag + QStringLiteral("Switching to local transcription due to cloud STT time limit"));
        auto fallback = sessionLink_.handOverToLocalTranscription();
        co_await std::move(fallback);
        co_return;
    }
    co_await disconnectProvider();
    if (!self) co_return;
    ToastService::Options options;
    options.description = QStringLiteral("Maximum cloud transcription duration of %1 minutes reached.").arg(minutes);
    ToastService::showWarning(QStringLiteral("Time Limit Reached"), std::move(options));
}

// Does not touch a timer that is already running; the new value counts from the next
// startMaxDurationTimer call without a duration of its own.
QCoro::Task<void> STTProviderManager::updateMaxSessionDuration(int minutes) {
    setMaxSessionDurationValue(minutes);
    auto save = storage().saveMaxSessionDuration(minutes);
    co_await std::move(save);
    if (isConnected_ && currentProvider_)
        logger().i(kTag + QStringLiteral("Max session duration updated. SessionController should restart timer."));
}

// Validates, stores and holds new settings. For Whisper a key missing from the change keeps its
// held value; for the other providers it goes back to the provider's default, because only the
// defaults lie beneath the change.
QCoro::Task<void> STTProviderManager::updateProviderConfig(QString id, ProviderConfig config) {
    QPointer<STTProviderManager> self(this);
    if (!config.is_object()) throw STTConfigurationError(QStringLiteral("Invalid configuration for ") + id);
    if (id == stt_catalog::kWhisper) {
        // Three layers, the later one winning: defaults, held values, then the change. Held
        // "small" with a change of {"vadThreshold":0.6} gives small, detection on, 0.6.
        ProviderConfig merged = stt_catalog::overlay(
            stt_catalog::whisperDefaults(), providerConfigs_.value(stt_catalog::kWhisper, stt_catalog::whisperDefaults()));
        merged = stt_catalog::overlay(std::move(merged), config);
        merged.erase("offlineDiarization");
        if (!stt_catalog::validWhisper(merged))
            throw STTConfigurationError(QStringLiteral("Invalid configuration for whisper"));
        // Stored before it is held, so a failed write leaves the settings in memory unchanged.
        auto save = storage().saveProviderConfig(id, QString::fromStdString(merged.dump()));
        co_await std::move(save);
        if (!self) co_return;
        providerConfigs_.insert(id, merged);
        co_await applyWhisperSettings();
        co_return;
    }
    auto provider = temporaryProvider(id, storage_.data());
    if (!provider) throw STTConfigurationError(QStringLiteral("Provider not found: ") + id);
    auto validating = provider->validateConfig(config);
    const bool valid = co_await std::move(validating);
    if (!self) co_return;
    // The defaults and the type are read now because the temporary provider is disposed of next.
    // That happens before the validity check, so a refused configuration does not skip the
    // disposal.
    const ProviderConfig defaults = provider->defaultConfig();
    const bool cloud = provider->type() == STTProviderType::cloud;
    {
        auto dispose = provider->dispose();
        co_await std::move(dispose);
        provider.reset();
    }
    if (!self) co_return;
    if (!valid) throw STTConfigurationError(QStringLiteral("Invalid configuration for ") + id);
    // The key goes to its own entry; the configuration is held and stored without it.
    const std::optional<QString> key = stt_catalog::textOf(config, "apiKey");
    const ProviderConfig updated = withoutApiKey(stt_catalog::overlay(defaults, config));
    // A change without a key leaves the stored key entry alone.
    if (cloud && key) {
        auto saveKey = storage().saveProviderApiKey(id, *key);
        co_await std::move(saveKey);
        if (!self) co_return;
    }
    providerConfigs_.insert(id, updated);
    auto save = storage().saveProviderConfig(id, QString::fromStdString(updated.dump()));
    co_await std::move(save);
    if (!self) co_return;
    // ensureProviderInstance would reuse the running instance because its id still matches, so it
    // is disconnected if needed and dropped; the next connect builds one from the new settings.
    if (id == selectedProviderId_ && currentProvider_) {
        logger().i(kTag + QStringLiteral("Config updated for active provider: %1. Will reinitialize on next connect.").arg(id));
        if (isConnected_) {
            co_await disconnectProvider();
            if (!self) co_return;
        }
        if (auto old = takeProvider()) {
            co_await disposeQuietly(std::move(old), QStringLiteral("Error disposing provider for config update: "));
        }
    }
}

// Held values lie over the adapter's defaults. An id without an adapter gets just its held values,
// or an empty object when nothing was saved.
ProviderConfig STTProviderManager::getProviderConfig(const QString &id) const {
    ProviderConfig base = ProviderConfig::object();
    if (auto adapter = makeConfigOnlyAdapter(id)) base = adapter->defaultConfig();
    if (providerConfigs_.contains(id)) base = stt_catalog::overlay(std::move(base), providerConfigs_.value(id));
    return base;
}

// Whisper gives none here. For other ids the rows are built on the first request and then come
// from the cache. The live instance is asked first, which saves creating a temporary provider; an
// unknown id is not cached, so it is looked up again next time.
std::optional<std::vector<ConfigField>> STTProviderManager::getProviderConfigFields(const QString &id) {
    if (id == stt_catalog::kWhisper) return std::nullopt;
    if (providerConfigFieldsCache_.contains(id)) return providerConfigFieldsCache_.value(id);
    std::vector<ConfigField> fields;
    if (currentProvider_ && currentProvider_->id() == id) {
        fields = currentProvider_->configFields();
    } else if (auto provider = temporaryProvider(id, storage_.data())) {
        fields = provider->configFields();
    } else {
        logger().w(kTag + QStringLiteral("Provider not found in registry: ") + id);
        return std::nullopt;
    }
    providerConfigFieldsCache_.insert(id, fields);
    return fields;
}

// Asks storage and not the held configuration, from which loading and saving remove a cloud
// provider's key.
QCoro::Task<bool> STTProviderManager::providerHasApiKey(QString id) {
    auto has = storage().hasProviderApiKey(id);
    co_return co_await std::move(has);
}

// Uses the merged configuration, so a default from the adapter counts when the user has saved
// nothing.
bool STTProviderManager::selectedProviderAutoDetectsLanguage() const {
    return autoDetects(selectedProviderId_, getProviderConfig(selectedProviderId_));
}
