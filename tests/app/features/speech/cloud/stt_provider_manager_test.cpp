// The provider manager over the keychain settings, the registry and the on-device adapters: the
// defaults, API keys kept only in their own entry, stored choices that no longer apply, the Whisper
// settings and the cloud time limit.
#include "features/speech/cloud/secure_storage_service.h"
#include "features/speech/cloud/providers/deepgram_provider.h"
#include "features/speech/cloud/providers/local_providers.h"
#include "features/speech/cloud/stt_provider_catalog.h"
#include "features/speech/cloud/stt_provider_manager.h"
#include "features/speech/cloud/stt_provider_registry.h"
#include "stt_test_support.h"

#include "support/log_capture.h"
#include "support/run_task.h"

#include "runtime/clock.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace rozi::test;
using namespace std::chrono_literals;

namespace {

// The marker tells an entry that was never written from one that holds an empty string. Several
// tests depend on that difference.
QString stored(InMemorySecureStorage &keychain, const QString &key) {
    auto value = runTask(keychain.read(key));
    return value.value_or(QStringLiteral("<absent>"));
}

// start() begins the loading and the wait ends once it is over, so tests see settled values. The
// manager keeps a pointer to the storage, which therefore has to be declared before the manager in
// each test.
std::unique_ptr<STTProviderManager> loadedManager(SecureStorageService &storage) {
    auto manager = std::make_unique<STTProviderManager>(&storage);
    manager->start();
    runTask(manager->waitUntilLoaded());
    return manager;
}

}  // namespace

TEST(STTProviderRegistryTest, ListsLocalRowsAlwaysAndCloudRowsOnceRegistered) {
    SttEnvironment env;
    auto ids = [] {
        QStringList out;
        for (const auto &info : STTProviderRegistry::getAvailableProviders()) out << info.id;
        return out;
    };
    // Before registration only Whisper is listed: the other local engines are held back by their
    // gates and the cloud clients are not known yet.
    EXPECT_EQ(ids(), QStringList{"whisper"});
    // An unregistered id gives a null pointer and no exception, so callers have to check the
    // result.
    EXPECT_EQ(STTProviderRegistry::createProvider("deepgram", nullptr), nullptr);
    EXPECT_FALSE(STTProviderRegistry::isValidProvider("parakeet"));
    EXPECT_FALSE(STTProviderRegistry::isValidProvider("nemotron_multilingual"));

    STTProviderRegistry::initializeProviders();
    STTProviderRegistry::initializeProviders();  // again: replaces, adds nothing
    EXPECT_EQ(ids(), QStringList({"whisper", "deepgram", "openai", "xai"}));
    const auto list = STTProviderRegistry::getAvailableProviders();
    EXPECT_EQ(list[1], (STTProviderInfo{"deepgram", "Deepgram", "Cloud-based transcription service",
                                        STTProviderType::cloud, false}));
    // The registry's name for Whisper and the provider's own name differ on purpose of the test:
    // each is checked against its own text, and changing one does not change the other.
    EXPECT_EQ(STTProviderRegistry::getProviderDisplayName("whisper"), "Local Speech Recognition (Whisper)");
    EXPECT_EQ(WhisperProvider().displayName(), "Whisper (Local)");
    EXPECT_EQ(STTProviderRegistry::getProviderDisplayName("nope"), std::nullopt);
    EXPECT_FALSE(STTProviderRegistry::isLocalProvider("nope"));

    // A machine with Apple silicon on system 15 lists the archived and experimental engines.
    STTProviderRegistry::setGates(STTProviderRegistry::Gates{[] { return true; }, [] { return true; }});
    // With both gates open the extra local engines go between Whisper and the cloud rows, so
    // positions in the list depend on the machine while ids do not.
    EXPECT_EQ(ids(), QStringList({"whisper", "parakeet", "nemotron", "nemotron_multilingual", "deepgram", "openai", "xai"}));
    EXPECT_TRUE(STTProviderRegistry::getAvailableProviders()[1].archived);
}

// A cloud client whose configuration names no key reads it from the keychain it was made with,
// and from nowhere else.
TEST(STTProviderRegistryTest, ACloudClientWithoutAConfiguredKeyReadsTheKeychainItWasMadeWith) {
    SttEnvironment env;
    STTProviderRegistry::initializeProviders();
    SecureStorageService storage(&env.keychain);
    // Turns both ways of failing, no client at all and a client that refuses to start without a
    // key, into false. Other exceptions pass through and fail the test.
    const auto initialized = [](std::unique_ptr<STTProvider> provider) {
        if (!provider) return false;
        try {
            runTask(provider->initialize(ProviderConfig::object()));
            return true;
        } catch (const STTConfigurationError &) {
            return false;
        }
    };
    for (const QString id : {"deepgram", "openai", "xai"}) {
        EXPECT_FALSE(initialized(STTProviderRegistry::createProvider(id, &storage))) << id.toStdString() << ": no key stored";
        runTask(storage.saveProviderApiKey(id, "k"));
        EXPECT_TRUE(initialized(STTProviderRegistry::createProvider(id, &storage))) << id.toStdString();
        // The key is stored by now, and the client made without a keychain still finds none. This
        // rules out a hidden lookup in some shared storage.
        EXPECT_FALSE(initialized(STTProviderRegistry::createProvider(id, nullptr))) << id.toStdString() << ": made without a keychain";
    }
}

TEST(SecureStorageServiceTest, ReadsWholeMinutesAndNonEmptyKeysOnly) {
    SttEnvironment env;
    SecureStorageService storage(&env.keychain);
    // Text that is not a whole number gives no value: "1.5" is refused, not cut down to 1, and an
    // empty entry counts as unset.
    const std::vector<std::pair<QString, std::optional<int>>> cases{
        {"90", 90}, {"minutes", std::nullopt}, {"1.5", std::nullopt}, {"", std::nullopt}};
    for (const auto &[text, expected] : cases) {
        runTask(env.keychain.write("stt_max_session_duration", text));
        EXPECT_EQ(runTask(storage.getMaxSessionDuration()), expected) << text.toStdString();
    }
    runTask(storage.saveProviderApiKey("deepgram", ""));
    // An empty key is still an entry and reads back as an empty string, while hasProviderApiKey
    // reports false. Loading an old configuration relies on this to tell a cleared key from one
    // never saved.
    EXPECT_EQ(runTask(storage.getProviderApiKey("deepgram")), QString(""));
    EXPECT_FALSE(runTask(storage.hasProviderApiKey("deepgram")));
    runTask(storage.saveProviderApiKey("deepgram", "k"));
    EXPECT_TRUE(runTask(storage.hasProviderApiKey("deepgram")));
    env.keychain.setFailing(true);
    // A keychain that fails throws instead of returning no value, so a failure cannot be mistaken
    // for an entry that is absent.
    EXPECT_THROW(runTask(storage.getSelectedProvider()), SecureStorageError);
}

TEST(STTProviderManagerTest, EmptyKeychainGivesWhisperTwoHoursAndVoiceDetectionOn) {
    // The engine is declared before the environment that points to it, so it is destroyed after
    // it.
    WhisperEngineTwin engine;
    SttEnvironment env(&engine);
    STTProviderRegistry::initializeProviders();
    SecureStorageService storage(&env.keychain);
    auto manager = loadedManager(storage);
    EXPECT_EQ(manager->selectedProviderId(), "whisper");
    EXPECT_EQ(manager->maxSessionDuration(), 120);
    EXPECT_TRUE(manager->whisperVadEnabled());
    EXPECT_DOUBLE_EQ(manager->whisperVadThreshold(), 0.4);
    // The voice detection settings may reach the engine after loading has ended, so the test waits
    // for the first call before looking at it.
    spinUntil([&] { return !engine.vadCalls.empty(); });
    EXPECT_EQ(engine.vadCalls.back(), (std::pair<bool, double>{true, 0.4}));

    // Whisper has no cloud instance to open, so connecting succeeds with currentProvider() still
    // null. Streaming through the manager needs that instance and throws.
    runTask(manager->connectProvider());
    EXPECT_TRUE(manager->isConnected());
    EXPECT_EQ(manager->currentProvider(), nullptr);
    PcmAudioStream audio;
    EXPECT_THROW(manager->transcribeAudioStream(&audio), STTStateError);
}

TEST(STTProviderManagerTest, ApiKeyLivesOnlyInItsOwnEntry) {
    SttEnvironment env;
    STTProviderRegistry::initializeProviders();
    SecureStorageService storage(&env.keychain);
    // Capturing starts before the manager is made, so the search for the key at the end covers
    // loading, saving and the refused connection alike.
    ScopedLogCapture logs;
    auto manager = loadedManager(storage);

    // A configuration without a key is refused and nothing is stored.
    EXPECT_THROW(runTask(manager->updateProviderConfig("deepgram", {{"model", "nova-2"}})), STTConfigurationError);
    EXPECT_EQ(stored(env.keychain, "stt_provider_deepgram_config"), "<absent>");

    // The key goes to its own entry and the rest is completed from the defaults: "language" and
    // "maxDuration" were not given here but appear in the stored text.
    runTask(manager->updateProviderConfig("deepgram", {{"apiKey", "dg-secret-4711"}, {"model", "nova-2"}}));
    EXPECT_EQ(stored(env.keychain, "stt_provider_deepgram_config"),
              R"({"model":"nova-2","language":"multi","maxDuration":120})");
    EXPECT_EQ(stored(env.keychain, "stt_provider_deepgram_api_key"), "dg-secret-4711");
    // The copy held in memory is free of the key too, so code that reads the configuration cannot
    // pass it on.
    EXPECT_EQ(QString::fromStdString(manager->getProviderConfig("deepgram").dump()),
              R"({"model":"nova-2","language":"multi","maxDuration":120})");

    // With the key entry cleared nothing else can supply a key: the instance is refused.
    runTask(storage.saveProviderApiKey("deepgram", ""));
    // The entry was cleared through the storage, behind the manager's back. The refusal below
    // therefore also shows that the manager does not fall back on a key it saw earlier.
    manager->setSelectedProviderId("deepgram");
    try {
        runTask(manager->ensureProviderInstance());
        ADD_FAILURE() << "an instance without a key was created";
    } catch (const STTConfigurationError &e) {
        EXPECT_EQ(e.message, "Deepgram API key is required");
    }
    // The failed attempt leaves no half-made instance behind, so the next connect goes through the
    // same check and is refused as well.
    EXPECT_EQ(manager->currentProvider(), nullptr);
    EXPECT_THROW(runTask(manager->connectProvider()), STTConfigurationError);
    EXPECT_FALSE(manager->isConnected());

    for (const auto &b : logs->breadcrumbs) EXPECT_FALSE(b.message.contains("dg-secret-4711")) << b.message.toStdString();
    for (const auto &line : logs->lines) EXPECT_FALSE(line.contains("dg-secret-4711"));
}

TEST(STTProviderManagerTest, StoredConfigurationHoldingAKeyIsRewrittenWithoutIt) {
    // keyEntry has three states that matter: no value means the entry was never written, an empty
    // string means it was cleared, and text is a key in use. Only the first lets the key from the
    // old configuration move over.
    struct Case {
        const char *name;
        std::optional<QString> keyEntry;
        QString expectedKey;
    };
    const std::vector<Case> cases{
        {"entry never written: the key moves", std::nullopt, "old-key"},
        {"entry cleared on purpose: it stays cleared", QString(""), ""},
        {"entry holds a newer key: it wins", QString("new-key"), "new-key"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SttEnvironment env;
        STTProviderRegistry::initializeProviders();
        // The old form of the entry, with the key inside, has to be in the keychain before the
        // manager loads, because loading is what rewrites it.
        runTask(env.keychain.write("stt_provider_deepgram_config",
                                   R"({"apiKey":"old-key","model":"nova-2","language":"en","maxDuration":30})"));
        // Written only when the case has a value; writing an empty string for the first case would
        // turn it into the second.
        if (c.keyEntry) runTask(env.keychain.write("stt_provider_deepgram_api_key", *c.keyEntry));
        SecureStorageService storage(&env.keychain);
        auto manager = loadedManager(storage);
        // Only the key is taken out. The stored "en" and 30 survive and are not replaced by the
        // defaults "multi" and 120.
        EXPECT_EQ(stored(env.keychain, "stt_provider_deepgram_config"),
                  R"({"model":"nova-2","language":"en","maxDuration":30})");
        EXPECT_EQ(stored(env.keychain, "stt_provider_deepgram_api_key"), c.expectedKey);
        EXPECT_FALSE(manager->getProviderConfig("deepgram").contains("apiKey"));
    }
}

TEST(STTProviderManagerTest, StoredChoicesThatNoLongerApplyAreReset) {
    SttEnvironment env;
    STTProviderRegistry::initializeProviders();
    // Four entries with different troubles: an engine this machine does not list, JSON of the
    // wrong shape, text that is not JSON, and one good value. Each is judged by itself, so the
    // good 45 is still loaded after the bad ones.
    runTask(env.keychain.write("selected_stt_provider", "parakeet"));
    runTask(env.keychain.write("stt_provider_whisper_config", "[1,2]"));
    runTask(env.keychain.write("stt_provider_deepgram_config", "{not json"));
    runTask(env.keychain.write("stt_max_session_duration", "45"));
    SecureStorageService storage(&env.keychain);
    ScopedLogCapture logs;
    auto manager = loadedManager(storage);
    EXPECT_EQ(manager->selectedProviderId(), "whisper");
    // The reset is written back to the keychain, so the next start does not meet the same invalid
    // choice again.
    EXPECT_EQ(stored(env.keychain, "selected_stt_provider"), "whisper");
    EXPECT_TRUE(logs->contains("Invalid saved provider \"parakeet\", resetting to whisper"));
    EXPECT_TRUE(logs->contains("Ignoring non-map config for whisper"));
    EXPECT_TRUE(logs->contains("Failed to parse config for deepgram"));
    EXPECT_EQ(manager->maxSessionDuration(), 45);
    // An ignored entry leaves the defaults in place, not an empty configuration.
    EXPECT_EQ(manager->getProviderConfig("whisper"), stt_catalog::whisperDefaults());

    // A local choice other than Whisper has no cloud instance to connect.
    manager->setSelectedProviderId("nemotron");
    // The setter takes an id that loading would reset, so connecting has to cope with it. Only
    // Whisper connects without an instance; another local id fails with this message.
    try {
        runTask(manager->connectProvider());
        ADD_FAILURE() << "connected without an instance";
    } catch (const STTStateError &e) {
        EXPECT_EQ(e.message, "No cloud provider instance available");
    }
    // No value and an empty list mean different things: Whisper and an unknown id give no value,
    // while "nemotron" is known and simply has no fields.
    EXPECT_EQ(manager->getProviderConfigFields("whisper"), std::nullopt);
    EXPECT_EQ(manager->getProviderConfigFields("nemotron")->size(), 0u);
    EXPECT_EQ(manager->getProviderConfigFields("nope"), std::nullopt);
}

TEST(STTProviderManagerTest, KeychainFailureKeepsDefaultsAndStillLoads) {
    SttEnvironment env;
    // The failure is switched on before the manager starts, so its very first read throws. Loading
    // must still be marked as over, or loadedManager would wait for its time-out.
    env.keychain.setFailing(true);
    SecureStorageService storage(&env.keychain);
    ScopedLogCapture logs;
    auto manager = loadedManager(storage);
    EXPECT_EQ(manager->selectedProviderId(), "whisper");
    EXPECT_TRUE(logs->contains("[STTProviderManager] Initialization failed"));
}

TEST(STTProviderManagerTest, WhisperSettingsAreValidatedMergedAndApplied) {
    WhisperEngineTwin engine;
    SttEnvironment env(&engine);
    SecureStorageService storage(&env.keychain);
    auto manager = loadedManager(storage);

    // 0.9 lies above the upper limit of 0.8. The check comes before the write, so the refused
    // value leaves no entry behind.
    EXPECT_THROW(runTask(manager->updateProviderConfig("whisper", {{"vadThreshold", 0.9}})), STTConfigurationError);
    EXPECT_EQ(stored(env.keychain, "stt_provider_whisper_config"), "<absent>");

    // Drops the calls made while loading, so the check below can only be met by the update.
    engine.vadCalls.clear();
    runTask(manager->updateProviderConfig("whisper", {{"vadThreshold", 0.7}, {"offlineDiarization", true}}));
    // The update is merged over the defaults, which supply "model" and "vadEnabled". The unknown
    // "offlineDiarization" is left out, and the update does not fail because of it.
    EXPECT_EQ(stored(env.keychain, "stt_provider_whisper_config"),
              R"({"model":"base","vadEnabled":true,"vadThreshold":0.7})");
    EXPECT_DOUBLE_EQ(manager->whisperVadThreshold(), 0.7);
    // Stops the test when no call was made, since back() on an empty vector is undefined.
    ASSERT_FALSE(engine.vadCalls.empty());
    EXPECT_EQ(engine.vadCalls.back(), (std::pair<bool, double>{true, 0.7}));

    // An engine that refuses the settings does not undo them.
    engine.failVad = true;
    // The engine's error does not come out of the update either: runTask would rethrow it and fail
    // the test here.
    runTask(manager->updateProviderConfig("whisper", {{"vadEnabled", false}}));
    EXPECT_FALSE(manager->whisperVadEnabled());
}

TEST(STTProviderManagerTest, WhisperSettingsReachAnEngineRegisteredLater) {
    ScopedVirtualClock clock;
    WhisperEngineTwin engine;
    SttEnvironment env;  // no engine yet
    SecureStorageService storage(&env.keychain);
    auto manager = loadedManager(storage);
    // Two seconds pass without an engine, so the manager has to keep looking for one. After it
    // appears, 250 ms are enough for the settings to arrive.
    clock->advance(2s);
    env.setEngine(&engine);
    clock->advance(250ms);
    spinUntil([&] { return !engine.vadCalls.empty(); });
    EXPECT_EQ(engine.vadCalls.size(), 1u);
    // Another 20 s bring no second call: the search ends once the settings have been delivered.
    clock->advance(20s);
    EXPECT_EQ(engine.vadCalls.size(), 1u);
}

TEST(STTProviderManagerTest, WaitUntilLoadedGivesUpAfterFiveSeconds) {
    ScopedVirtualClock clock;
    SttEnvironment env;
    SecureStorageService storage(&env.keychain);
    STTProviderManager manager(&storage);  // never started: the settings never load
    ScopedLogCapture logs;
    // The clock moves one second per pass, so the limit is reached after about five. The wait then
    // returns normally and only leaves a log line; it does not throw.
    runTaskAdvancing(manager.waitUntilLoaded(), [&] { clock->advance(1s); });
    EXPECT_GE(clock->now().toMSecsSinceEpoch() - 1'700'000'000'000, 5000);
    EXPECT_TRUE(logs->contains("Timed out loading saved settings; continuing with current provider: whisper"));
    // Started late, the manager loads its settings; that also ends the wait the time-out gave up on,
    // which would otherwise outlive the test.
    manager.start();
    runTaskAdvancing(manager.waitUntilLoaded(), [&] { clock->advance(1s); });
}

TEST(STTProviderManagerTest, TimeLimitHandsOverToTheDeviceOnlyInAnActiveCloudSession) {
    ScopedVirtualClock clock;
    SttEnvironment env;
    STTProviderRegistry::initializeProviders();
    SecureStorageService storage(&env.keychain);
    auto manager = loadedManager(storage);
    manager->setSelectedProviderId("deepgram");
    bool active = true;
    int fallbacks = 0;
    // The first function tells whether a session is running, the second performs the switch to the
    // device. Both refer to locals of this test, which the test changes and counts.
    manager->setSessionLink({[&] { return active; }, [&]() -> QCoro::Task<void> {
                                 ++fallbacks;
                                 co_return;
                             }});
    ScopedLogCapture logs;
    // A limit of zero is due at once, so the switch happens without the clock being moved.
    manager->startMaxDurationTimer(0ms);
    spinUntil([&] { return fallbacks == 1; });
    EXPECT_TRUE(logs->contains("Switching to local transcription due to cloud STT time limit"));

    active = false;
    // Without an argument the timer takes the manager's own limit, 120 minutes here since none was
    // stored.
    manager->startMaxDurationTimer();
    EXPECT_TRUE(manager->maxDurationTimerActive());
    // One minute short of the limit the timer must still run; the minute after it makes exactly
    // 120.
    clock->advance(119min);
    EXPECT_TRUE(manager->maxDurationTimerActive());
    clock->advance(1min);
    spinUntil([&] { return logs->contains("Max session duration reached (120 minutes)"); });
    // The count stays at one: with no active session the limit is only logged and nothing is
    // handed over, but the manager still ends up disconnected.
    EXPECT_EQ(fallbacks, 1);
    EXPECT_FALSE(manager->isConnected());
    EXPECT_FALSE(manager->maxDurationTimerActive());
}

TEST(WhisperProviderTest, PassesClampedSettingsAndReportsEveryUpdateAsFinal) {
    WhisperEngineTwin engine;
    SttEnvironment env(&engine);
    WhisperProvider provider;
    QSignalSpy statuses(&provider, &STTProvider::statusChanged);
    // Unlike the manager, which refuses such a value, the provider takes 0.95, keeps it unchanged
    // in its configuration and hands the engine the limit of 0.8.
    runTask(provider.initialize({{"vadThreshold", 0.95}}));
    EXPECT_EQ(provider.config()->at("vadThreshold"), 0.95);
    ASSERT_EQ(engine.vadCalls.size(), 1u);
    EXPECT_EQ(engine.vadCalls[0], (std::pair<bool, double>{true, 0.8}));
    // Text that reads as a number is used as one; "high" does not and falls back to the default
    // 0.4.
    const std::vector<std::pair<const char *, double>> texts{{"0.5", 0.5}, {"high", 0.4}};
    for (const auto &[text, expected] : texts) {
        WhisperProvider p;
        runTask(p.initialize({{"vadThreshold", text}}));
        EXPECT_DOUBLE_EQ(engine.vadCalls.back().second, expected) << text;
    }

    PcmAudioStream audio;
    // Streaming before connect throws, even though the provider is already initialized.
    EXPECT_THROW(provider.transcribeAudioStream(&audio), STTStateError);
    runTask(provider.connect());
    auto *first = provider.transcribeAudioStream(&audio);
    // Asking for a second stream takes the updates away from the first, which gets nothing from
    // here on. Only one stream is fed at a time.
    auto *second = provider.transcribeAudioStream(&audio);
    QSignalSpy firstEvents(first, &TranscriptionEventStream::received);
    QSignalSpy secondEvents(second, &TranscriptionEventStream::received);
    // Published as not final and still reported as final below, so listeners get no partial
    // results from this provider.
    engine.publish("hello", false);
    EXPECT_EQ(firstEvents.size(), 0);
    ASSERT_EQ(secondEvents.size(), 1);
    const auto event = secondEvents[0][0].value<TranscriptionEvent>();
    EXPECT_EQ(event.result, (TranscriptionResult{"hello", true}));
    EXPECT_EQ(statuses.last()[0].value<STTProviderStatus>(), (STTProviderStatus{true, true}));

    // The engine's error does not stop initialize; it comes out at connect, with the engine's own
    // text in the message.
    engine.setError("model missing");
    WhisperProvider failing;
    runTask(failing.initialize({}));
    try {
        runTask(failing.connect());
        ADD_FAILURE();
    } catch (const STTConnectionError &e) {
        EXPECT_EQ(e.message, "WhisperEngine has error: model missing");
    }
}

TEST(ConfigOnlyAdaptersTest, DescribeValidateAndRefuseToTranscribe) {
    NemotronProvider english(false);
    NemotronProvider multilingual(true);
    EXPECT_TRUE(english.configFields().empty());
    // The English variant has no such option and ignores it, whatever its value. The multilingual
    // one wants a boolean if the option is there, and accepts its absence.
    EXPECT_TRUE(runTask(english.validateConfig({{"autoDetectLanguage", "yes"}})));
    EXPECT_FALSE(runTask(multilingual.validateConfig({{"autoDetectLanguage", "yes"}})));
    EXPECT_TRUE(runTask(multilingual.validateConfig({{"autoDetectLanguage", true}})));
    EXPECT_TRUE(runTask(multilingual.validateConfig(ProviderConfig::object())));
    PcmAudioStream audio;
    try {
        // This adapter only holds settings, so the call throws without a connect being needed
        // first and the audio stream is not used.
        ParakeetProvider().transcribeAudioStream(&audio);
        ADD_FAILURE();
    } catch (const STTStateError &e) {
        EXPECT_EQ(e.message, "ParakeetProvider is config-only. Use ParakeetEngine for transcription.");
    }
}

TEST(ProviderCatalogTest, ValidationRulesOfTheFixedTable) {
    using stt_catalog::validDeepgram;
    using stt_catalog::validOpenAi;
    using stt_catalog::validWhisper;
    using stt_catalog::validXai;
    struct Case {
        const char *name;
        // A plain function pointer lets one table run the rules of all four providers.
        bool (*rule)(const ProviderConfig &);
        ProviderConfig config;
        bool valid;
    };
    // The rules judge a configuration as it is given, without filling in defaults first, so a
    // missing model or key fails. They also differ from each other: a threshold written as text
    // passes for Whisper and fails for OpenAI.
    const std::vector<Case> cases{
        {"whisper needs a model even though the defaults hold one", validWhisper, {{"vadThreshold", 0.5}}, false},
        {"whisper accepts a threshold as text", validWhisper, {{"model", "base"}, {"vadThreshold", "0.5"}}, true},
        {"whisper threshold above 0.8", validWhisper, {{"model", "base"}, {"vadThreshold", 0.81}}, false},
        {"deepgram accepts models beyond the dropdown", validDeepgram, {{"apiKey", "k"}, {"model", "enhanced"}}, true},
        {"deepgram needs a key", validDeepgram, {{"model", "nova-3"}}, false},
        {"deepgram duration must be whole", validDeepgram, {{"apiKey", "k"}, {"maxDuration", 1.5}}, false},
        {"deepgram duration above zero", validDeepgram, {{"apiKey", "k"}, {"maxDuration", 0}}, false},
        {"openai threshold as text fails", validOpenAi, {{"apiKey", "k"}, {"vadThreshold", "0.5"}}, false},
        {"openai threshold in range", validOpenAi, {{"apiKey", "k"}, {"vadThreshold", 0.1}}, true},
        {"openai language mode", validOpenAi, {{"apiKey", "k"}, {"languageMode", "fr"}}, false},
        {"xai absent key counts as empty", validXai, ProviderConfig::object(), false},
        {"xai older model", validXai, {{"apiKey", "k"}, {"model", "grok-voice-transcribe-1.0"}}, true},
    };
    for (const auto &c : cases) EXPECT_EQ(c.rule(c.config), c.valid) << c.name;

    // A missing language counts as automatic detection, which fits the default "multi"; a fixed
    // language such as "en" turns it off.
    EXPECT_TRUE(DeepgramProvider::autoDetectsLanguage(ProviderConfig::object()));
    EXPECT_FALSE(DeepgramProvider::autoDetectsLanguage({{"language", "en"}}));
    // Works on a copy: changing it must leave the defaults that the next caller gets untouched.
    auto defaults = stt_catalog::deepgramDefaults();
    defaults["model"] = "changed";
    EXPECT_EQ(stt_catalog::deepgramDefaults().at("model"), "nova-3");
}
