#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "runtime/secure_storage.h"
#include "core/config/settings.h"

#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

using namespace std::chrono_literals;

namespace {

class AppUtilsSettingsAiRoute : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath("prefs/preferences.json");
    }
    std::unique_ptr<PreferencesStore> store() { return std::make_unique<PreferencesStore>(path_); }
    nlohmann::ordered_json onDisk() const {
        QFile file(path_);
        if (!file.open(QIODevice::ReadOnly)) return nlohmann::ordered_json::object();
        return nlohmann::ordered_json::parse(file.readAll().toStdString());
    }
    void breakStoreFolder() {
        QDir(dir_.filePath("prefs")).removeRecursively();
        QFile blocker(dir_.filePath("prefs"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    QTemporaryDir dir_;
    QString path_;
};

// --------------------------------------------------------------------------- route choice

struct RouteCase {
    const char *name;
    bool registered;
    bool authorized;
    std::optional<AiProcessingMode> mode;
    std::optional<QString> storedDefault;
    std::optional<QString> remote;  // applied after init, as a real-time update would
    const char *want;
};

void PrintTo(const RouteCase &c, std::ostream *os) { *os << c.name; }

const RouteCase kRouteCases[] = {
    {"no_controller", false, true, AiProcessingMode::Cloud, std::nullopt, std::nullopt, "off"},
    {"not_authorized", true, false, AiProcessingMode::Local, std::nullopt, std::nullopt, "off"},
    {"no_mode", true, true, std::nullopt, std::nullopt, std::nullopt, "off"},
    {"mode_off", true, true, AiProcessingMode::Off, std::nullopt, std::nullopt, "off"},
    {"local", true, true, AiProcessingMode::Local, std::nullopt, std::nullopt, "local"},
    {"pcc", true, true, AiProcessingMode::Pcc, std::nullopt, std::nullopt, "pcc"},
    {"cloud_nothing_stored", true, true, AiProcessingMode::Cloud, std::nullopt, std::nullopt, "portkey"},
    {"cloud_update_to_vertex_is_immediate", true, true, AiProcessingMode::Cloud, QString("portkey"), QString("vertex"),
     "vertex"},
    {"cloud_unknown_remote_ignored", true, true, AiProcessingMode::Cloud, QString("portkey"), QString("openai"),
     "portkey"},
};

class AppUtilsSettingsLlmRoute : public AppUtilsSettingsAiRoute, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(AppUtilsSettingsLlmRoute, FollowsTheControllerAndTheCloudRoute) {
    const RouteCase &c = GetParam();
    auto prefs = store();
    Settings settings;
    if (c.storedDefault) settings.updateLlmAPI(*c.storedDefault);
    settings.init(prefs.get());
    if (c.remote) settings.updateLlmAPI(*c.remote);
    if (c.registered)
        settings.setAiProcessingProbe([&c] { return std::optional<AiProcessingState>({c.authorized, c.mode}); });
    else
        settings.setAiProcessingProbe([] { return std::optional<AiProcessingState>(); });
    EXPECT_EQ(settings.llmAPI(), c.want);
}

INSTANTIATE_TEST_SUITE_P(AppUtils, AppUtilsSettingsLlmRoute, ::testing::ValuesIn(kRouteCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AppUtilsSettingsAiRoute, RemoteRouteAppliedBeforeInitBecomesTheStoredDefaultForTheNextStart) {
    {
        auto prefs = store();
        Settings settings;
        settings.updateLlmAPI("vertex");  // remote configuration runs before init
        settings.init(prefs.get());
        EXPECT_EQ(settings.remoteLlmApiDefault(), "vertex");
        settings.updateLlmAPI("portkey");  // a real-time update during the run
        EXPECT_EQ(settings.remoteLlmApiDefault(), "portkey");
    }
    EXPECT_EQ(onDisk()["remote_llm_api_default"], "vertex");  // changes only at the next start
    auto prefs = store();
    Settings next;
    next.init(prefs.get());
    EXPECT_EQ(onDisk()["remote_llm_api_default"], "portkey");  // the next start had no remote value
}

TEST_F(AppUtilsSettingsAiRoute, AiProcessingSnapshotIsTakenOnceAndNeverRewritten) {
    {
        auto prefs = store();
        prefs->setBool("local_llm_enabled", true);
        Settings settings;
        settings.init(prefs.get());
        EXPECT_EQ(onDisk()["local_llm_enabled_legacy_snapshot_v1"], true);
        settings.setLocalLlmEnabled(false);
    }
    auto prefs = store();
    Settings settings;
    settings.init(prefs.get());
    EXPECT_EQ(onDisk()["local_llm_enabled_legacy_snapshot_v1"], true);
}

TEST_F(AppUtilsSettingsAiRoute, RefusedSnapshotWriteFailsInitWithItsMessage) {
    breakStoreFolder();
    auto prefs = store();
    Settings settings;
    try {
        settings.init(prefs.get());
        FAIL() << "init succeeded";
    } catch (const SettingsStateError &e) {
        EXPECT_STREQ(e.what(), "Could not preserve AI processing migration");
    }
}

// --------------------------------------------------------------------- local model preferences

TEST_F(AppUtilsSettingsAiRoute, CustomModelsRoundTripWithTheirKeysInOrder) {
    auto prefs = store();
    Settings settings;
    settings.init(prefs.get());
    CustomModelEntry a{"m1", "My model", "/models/a.gguf", std::nullopt, 1234, "2025-03-04T05:06:07.123456",
                       QString("Q4_K_M"), std::nullopt};
    CustomModelEntry b{"m2", "Other", "/models/b.gguf", QString("Ym9vaw=="), 99, "2025-03-04T05:06:07.000Z",
                       std::nullopt, QString("7B")};
    settings.setLocalLlmCustomModels({a, b});
    EXPECT_EQ(onDisk()["local_llm_custom_models"].get<std::string>(),
              R"([{"id":"m1","name":"My model","absolute_path":"/models/a.gguf","file_size_bytes":1234,)"
              R"("added_at":"2025-03-04T05:06:07.123456","quantization":"Q4_K_M"},)"
              R"({"id":"m2","name":"Other","absolute_path":"/models/b.gguf","bookmark_base64":"Ym9vaw==",)"
              R"("file_size_bytes":99,"added_at":"2025-03-04T05:06:07.000Z","size_label":"7B"}])");
    Settings restarted;
    auto again = store();
    restarted.init(again.get());
    EXPECT_EQ(restarted.localLlmCustomModels(), (QList<CustomModelEntry>{a, b}));
}

struct CustomModelsCase {
    const char *name;
    const char *stored;
};

void PrintTo(const CustomModelsCase &c, std::ostream *os) { *os << c.name; }

const CustomModelsCase kMalformedModels[] = {
    {"object_not_array", "{}"},
    {"not_json", "[{"},
    {"missing_path", R"([{"id":"m","name":"n","file_size_bytes":1,"added_at":"2025-01-01T00:00:00"}])"},
    {"size_is_text", R"([{"id":"m","name":"n","absolute_path":"/a","file_size_bytes":"1","added_at":"2025-01-01T00:00:00"}])"},
    {"bad_date", R"([{"id":"m","name":"n","absolute_path":"/a","file_size_bytes":1,"added_at":"yesterday"}])"},
};

class AppUtilsSettingsCustomModels : public AppUtilsSettingsAiRoute,
                                     public ::testing::WithParamInterface<CustomModelsCase> {};

TEST_P(AppUtilsSettingsCustomModels, MalformedListReadsAsEmptyAndStaysStored) {
    auto prefs = store();
    prefs->setString("local_llm_custom_models", GetParam().stored);
    Settings settings;
    settings.init(prefs.get());
    EXPECT_TRUE(settings.localLlmCustomModels().isEmpty());
    EXPECT_EQ(onDisk()["local_llm_custom_models"], GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(AppUtils, AppUtilsSettingsCustomModels, ::testing::ValuesIn(kMalformedModels),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AppUtilsSettingsAiRoute, ModelPathNullRemovesTheKey) {
    auto prefs = store();
    Settings settings;
    settings.init(prefs.get());
    settings.setLocalLlmModelPath(QString("/models/x.gguf"));
    EXPECT_EQ(settings.localLlmModelPath(), QString("/models/x.gguf"));
    settings.setLocalLlmModelPath(std::nullopt);
    EXPECT_FALSE(onDisk().contains("local_llm_model_path"));
    EXPECT_EQ(settings.localLlmSelectedModel(), "");
}

// ------------------------------------------------------------------ desktop speech default state

struct FailureCase {
    const char *name;
    const char *stored;
    std::optional<DesktopSpeechFailure> want;
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

const FailureCase kFailureCases[] = {
    {"valid", R"({"target":"whisper_large","reason":"network","launchRetryUsed":true})",
     DesktopSpeechFailure{DesktopSpeechTarget::WhisperLarge, DesktopSpeechDownloadReason::Network, true}},
    {"retry_as_text", R"({"target":"whisper_large","reason":"network","launchRetryUsed":"true"})", std::nullopt},
    {"unknown_reason", R"({"target":"whisper_large","reason":"cosmic","launchRetryUsed":false})", std::nullopt},
    {"target_none", R"({"target":"none","reason":"disk","launchRetryUsed":false})", std::nullopt},
    {"not_an_object", R"(["whisper_large"])", std::nullopt},
    {"not_json", R"({"target":)", std::nullopt},
};

class AppUtilsSettingsSpeechFailure : public AppUtilsSettingsAiRoute,
                                      public ::testing::WithParamInterface<FailureCase> {};

TEST_P(AppUtilsSettingsSpeechFailure, DecodesOnlyACompleteRecord) {
    auto prefs = store();
    prefs->setString("desktop_speech_default_failure", GetParam().stored);
    Settings settings;
    settings.init(prefs.get());
    EXPECT_EQ(settings.desktopSpeechDefaultFailure(), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(AppUtils, AppUtilsSettingsSpeechFailure, ::testing::ValuesIn(kFailureCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AppUtilsSettingsAiRoute, FailureRecordRoundTripsAndNoneTargetIsRejectedBeforeWriting) {
    auto prefs = store();
    Settings settings;
    settings.init(prefs.get());
    const DesktopSpeechFailure failure{DesktopSpeechTarget::NemotronMultilingual,
                                       DesktopSpeechDownloadReason::ManagerBusy, false};
    settings.setDesktopSpeechDefaultFailure(failure);
    EXPECT_EQ(onDisk()["desktop_speech_default_failure"],
              R"({"target":"nemotron_multilingual","reason":"manager_busy","launchRetryUsed":false})");
    EXPECT_THROW(settings.setDesktopSpeechDefaultFailure(
                     DesktopSpeechFailure{DesktopSpeechTarget::None, DesktopSpeechDownloadReason::Disk, true}),
                 std::invalid_argument);
    EXPECT_EQ(settings.desktopSpeechDefaultFailure(), failure);
    settings.setDesktopSpeechDefaultFailure(std::nullopt);
    EXPECT_FALSE(onDisk().contains("desktop_speech_default_failure"));
}

TEST_F(AppUtilsSettingsAiRoute, DeclinedTargetsAreASetInEnumerationOrder) {
    auto prefs = store();
    prefs->setStringList("desktop_speech_default_declined_targets",
                         {"whisper_large", "bogus", "nemotron_english", "whisper_large", "none"});
    Settings settings;
    settings.init(prefs.get());
    EXPECT_EQ(settings.desktopSpeechDefaultDeclined(),
              (std::set{DesktopSpeechTarget::NemotronEnglish, DesktopSpeechTarget::WhisperLarge}));
    settings.addDesktopSpeechDefaultDeclined(DesktopSpeechTarget::NemotronMultilingual);
    EXPECT_EQ(onDisk()["desktop_speech_default_declined_targets"].dump(),
              R"(["nemotron_english","nemotron_multilingual","whisper_large"])");
    settings.clearDesktopSpeechDefaultDeclined();
    EXPECT_FALSE(onDisk().contains("desktop_speech_default_declined_targets"));
}

TEST_F(AppUtilsSettingsAiRoute, DecliningNoneWritesNothing) {
    auto prefs = store();
    Settings settings;
    settings.init(prefs.get());
    const auto before = onDisk().dump();
    settings.addDesktopSpeechDefaultDeclined(DesktopSpeechTarget::None);
    EXPECT_EQ(onDisk().dump(), before);
}

TEST_F(AppUtilsSettingsAiRoute, RefusedWritesRaiseTheirFixedMessagesAndLeaveTheEngineAlone) {
    auto prefs = store();
    prefs->setString("speech_engine_type", "SpeechEngineType.parakeet");
    Settings settings;
    settings.init(prefs.get());
    breakStoreFolder();
    auto message = [](auto &&call) -> std::string {
        try {
            call();
        } catch (const SettingsStateError &e) {
            return e.what();
        }
        return "no error";
    };
    EXPECT_EQ(message([&] { settings.clearDesktopSpeechEngineType(); }), "Could not clear desktop speech engine type");
    EXPECT_EQ(settings.speechEngineType(), SpeechEngineType::Parakeet);
    EXPECT_EQ(message([&] { settings.setDesktopSpeechDefaultManaged(true); }),
              "Could not persist desktop speech managed state");
    EXPECT_EQ(message([&] { settings.addDesktopSpeechDefaultDeclined(DesktopSpeechTarget::WhisperLarge); }),
              "Could not persist desktop speech decline");
    EXPECT_EQ(message([&] {
                  settings.setDesktopSpeechDefaultFailure(DesktopSpeechFailure{
                      DesktopSpeechTarget::WhisperLarge, DesktopSpeechDownloadReason::Disk, false});
              }),
              "Could not persist desktop speech failure");
}

TEST_F(AppUtilsSettingsAiRoute, ClearingTheEngineTypeFallsBackToWhisper) {
    auto prefs = store();
    prefs->setString("speech_engine_type", "SpeechEngineType.nemotron");
    Settings settings;
    settings.init(prefs.get());
    settings.clearDesktopSpeechEngineType();
    EXPECT_EQ(settings.speechEngineType(), SpeechEngineType::Whisper);
    EXPECT_FALSE(onDisk().contains("speech_engine_type"));
}

// A keychain whose reads never answer.
class HangingSecureStorage final : public SecureStorage {
public:
    // The reads still waiting end when the keychain goes, so that their frames (and the shared
    // read waiting on them) do not outlive the test.
    ~HangingSecureStorage() override {
        for (std::coroutine_handle<> read : std::exchange(waiting_, {})) read.resume();
    }
    QCoro::Task<std::optional<QString>> read(QString) override {
        const Never never{this};
        co_await never;
        co_return std::nullopt;
    }
    QCoro::Task<void> write(QString, QString) override { co_return; }
    QCoro::Task<void> remove(QString) override { co_return; }

private:
    struct Never {
        HangingSecureStorage *owner;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> read) const { owner->waiting_.push_back(read); }
        void await_resume() const noexcept {}
    };
    std::vector<std::coroutine_handle<>> waiting_;
};

TEST_F(AppUtilsSettingsAiRoute, SelectionSnapshotGivesUpOnTheKeychainAfterFiveSeconds) {
    ScopedVirtualClock clock;
    auto prefs = store();
    prefs->setString("macos_model_type", "MacOsModelType.large");
    prefs->setBool("desktop_speech_default_managed", true);
    prefs->setStringList("desktop_speech_default_declined_targets", {"whisper_large"});
    Settings settings;
    settings.init(prefs.get());
    HangingSecureStorage keychain;
    const qint64 started = clock->monotonicMs();
    const auto snapshot = rozi::test::runTaskAdvancing(settings.readDesktopSpeechSelection(keychain),
                                                       [&] { clock->advance(100ms); });
    EXPECT_GE(clock->monotonicMs() - started, 5000);
    EXPECT_LT(clock->monotonicMs() - started, 5200);
    EXPECT_TRUE(snapshot.providerReadFailed);
    EXPECT_FALSE(snapshot.selectedProvider.has_value());
    EXPECT_EQ(snapshot.macOsModelText, QString("MacOsModelType.large"));
    EXPECT_FALSE(snapshot.speechEngineText.has_value());
    EXPECT_TRUE(snapshot.managed);
    EXPECT_EQ(snapshot.declinedTargets, std::set{DesktopSpeechTarget::WhisperLarge});
    EXPECT_FALSE(snapshot.gpuSeen);
}

TEST_F(AppUtilsSettingsAiRoute, SelectionSnapshotCarriesTheKeychainProvider) {
    auto prefs = store();
    Settings settings;
    settings.init(prefs.get());
    InMemorySecureStorage keychain;
    rozi::test::runTask(keychain.write("selected_stt_provider", "deepgram"));
    auto snapshot = rozi::test::runTask(settings.readDesktopSpeechSelection(keychain));
    EXPECT_FALSE(snapshot.providerReadFailed);
    EXPECT_EQ(snapshot.selectedProvider, QString("deepgram"));
    keychain.setFailing(true);
    snapshot = rozi::test::runTask(settings.readDesktopSpeechSelection(keychain));
    EXPECT_TRUE(snapshot.providerReadFailed);
    EXPECT_FALSE(snapshot.selectedProvider.has_value());
}

TEST(AppUtilsSettingsIntelMac, ThisBuildNeverReadsTheMachineAsAnIntelMac) {
    Settings settings;
    EXPECT_FALSE(settings.isIntelMac());
}

}  // namespace
