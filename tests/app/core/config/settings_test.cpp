#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "runtime/secure_storage.h"
#include "core/config/settings.h"

#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

using namespace std::chrono_literals;

namespace {

class AppUtilsSettings : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath("prefs/preferences.json");
    }

    // A store and settings as one start of the App sees them.
    struct Run {
        std::unique_ptr<PreferencesStore> store;
        std::unique_ptr<Settings> settings;
    };
    Run start(bool init = true) {
        Run run{std::make_unique<PreferencesStore>(path_), std::make_unique<Settings>()};
        if (init) run.settings->init(run.store.get());
        return run;
    }

    // The preference file as written on disk.
    nlohmann::ordered_json onDisk() const {
        QFile file(path_);
        if (!file.open(QIODevice::ReadOnly)) return nlohmann::ordered_json::object();
        return nlohmann::ordered_json::parse(file.readAll().toStdString());
    }

    void seed(const std::function<void(PreferencesStore &)> &fill) {
        PreferencesStore store(path_);
        fill(store);
    }

    // Makes every later write of a store on path_ fail: its folder becomes a plain file.
    void breakStoreFolder() {
        QDir(dir_.filePath("prefs")).removeRecursively();
        QFile blocker(dir_.filePath("prefs"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }

    QTemporaryDir dir_;
    QString path_;
};

// ------------------------------------------------------------------------------------ defaults

TEST_F(AppUtilsSettings, EmptyStoreGivesTheDefaultsAndWritesOnlyTheStartUpItems) {
    Run run = start();
    const Settings &s = *run.settings;
    EXPECT_FALSE(s.useLargeModel());
    EXPECT_FALSE(s.useRealtimeTranscript());
    EXPECT_EQ(s.transcriptSpeed(), TranscriptSpeed::Normal);
    EXPECT_TRUE(s.showSystemTrayIcon());
    EXPECT_FALSE(s.allowExternalSessionStart());
    EXPECT_TRUE(s.startOnBoot());
    EXPECT_FALSE(s.enableGpuRenderer());
    EXPECT_FALSE(s.autoExportTodos());
    EXPECT_FALSE(s.autoDetectMeetingsEnabled());
    EXPECT_TRUE(s.detectMeetingAppActivityEnabled());
    EXPECT_TRUE(s.ignoredMeetingActivityApps().isEmpty());
    EXPECT_TRUE(s.useCalendarContextInAi());
    EXPECT_FALSE(s.showTipsOnLockScreen());
    EXPECT_TRUE(s.liveActivitiesEnabled());
    EXPECT_TRUE(s.keepAudioCacheForStt());
    EXPECT_FALSE(s.audioRecordingEnabled());
    EXPECT_FALSE(s.showTranscriptTimestamps());
    EXPECT_EQ(s.macOsSelectedModel(), MacOsModelType::Regular);
    EXPECT_EQ(s.windowsSelectedModel(), WindowsModelType::Regular);
    EXPECT_EQ(s.speechEngineType(), SpeechEngineType::Whisper);
    EXPECT_EQ(s.desktopLayoutMode(), DesktopLayoutMode::Balanced);
    EXPECT_DOUBLE_EQ(s.desktopChatFraction(), 0.5);
    EXPECT_FALSE(s.hasSeenNemotronPrompt());
    EXPECT_FALSE(s.nemotronPromptDismissed());
    EXPECT_FALSE(s.hasSeenFileContextPrompt());
    EXPECT_FALSE(s.fileContextPromptDismissed());
    EXPECT_FALSE(s.calendarConnectCardDismissed());
    EXPECT_TRUE(s.calendarConnectCardDismissedUids().isEmpty());
    EXPECT_FALSE(s.calendarConnectCardShownLogged());
    EXPECT_EQ(s.warningBannerText(), "");
    EXPECT_EQ(s.onlineVideoImportWarning(), "");
    EXPECT_FALSE(s.audioWarningKind().has_value());
    EXPECT_TRUE(s.portkeyIntentConfigs().isEmpty());
    EXPECT_EQ(s.vertexLocation(), "us-east5");
    EXPECT_EQ(s.vertexLocationEU(), "europe-west4");
    EXPECT_EQ(s.vertexModel(), "gemini-2.5-flash-lite");
    EXPECT_EQ(s.largeModelUrlDesktop(), "");
    EXPECT_TRUE(s.largeModelUrlDesktopFallback().endsWith("/models/ggml-large-v3-turbo-q8_0.bin"));
    EXPECT_FALSE(s.enablePromptCacheKey());

    // Only the cloud route and the AI-processing snapshot are written at start-up.
    const auto disk = onDisk();
    EXPECT_EQ(disk.dump(), R"({"remote_llm_api_default":"portkey","local_llm_enabled_legacy_snapshot_v1":false})");
}

// ------------------------------------------------------------------------ update + restart

struct UpdateCase {
    const char *name;
    std::function<bool(Settings &)> update;
    const char *key;
    nlohmann::ordered_json stored;  // exactly what the key holds on disk
    std::function<bool(const Settings &)> reloaded;
};

void PrintTo(const UpdateCase &c, std::ostream *os) { *os << c.name; }

const UpdateCase kUpdateCases[] = {
    {"use_large_model", [](Settings &s) { return s.updateUseLargeModel(true); }, "use_large_model", true,
     [](const Settings &s) { return s.useLargeModel(); }},
    {"transcript_speed_faster", [](Settings &s) { return s.updateTranscriptSpeed(TranscriptSpeed::Faster); },
     "transcript_speed", "TranscriptSpeed.faster",
     [](const Settings &s) { return s.transcriptSpeed() == TranscriptSpeed::Faster && s.useRealtimeTranscript(); }},
    {"transcript_speed_slower", [](Settings &s) { return s.updateTranscriptSpeed(TranscriptSpeed::Slower); },
     "transcript_speed", "TranscriptSpeed.slower",
     [](const Settings &s) { return s.transcriptSpeed() == TranscriptSpeed::Slower && !s.useRealtimeTranscript(); }},
    {"tray_icon_off", [](Settings &s) { return s.updateShowSystemTrayIcon(false); }, "showSystemTrayIcon", false,
     [](const Settings &s) { return !s.showSystemTrayIcon(); }},
    {"start_on_boot_off", [](Settings &s) { return s.updateStartOnBoot(false); }, "startOnBoot", false,
     [](const Settings &s) { return !s.startOnBoot(); }},
    {"external_session_start", [](Settings &s) { return s.updateAllowExternalSessionStart(true); },
     "allowExternalSessionStart", true, [](const Settings &s) { return s.allowExternalSessionStart(); }},
    {"gpu_renderer", [](Settings &s) { return s.updateEnableGpuRenderer(true); }, "enable_gpu_renderer", true,
     [](const Settings &s) { return s.enableGpuRenderer(); }},
    {"auto_export_todos", [](Settings &s) { return s.updateAutoExportTodos(true); }, "auto_export_todos", true,
     [](const Settings &s) { return s.autoExportTodos(); }},
    {"auto_detect_meetings",
     [](Settings &s) { return rozi::test::runTask(s.updateAutoDetectMeetingsEnabled(true)); },
     "auto_detect_meetings_enabled", true, [](const Settings &s) { return s.autoDetectMeetingsEnabled(); }},
    {"meeting_app_activity_off", [](Settings &s) { return s.updateDetectMeetingAppActivityEnabled(false); },
     "detect_meeting_app_activity_enabled", false,
     [](const Settings &s) { return !s.detectMeetingAppActivityEnabled(); }},
    {"ignored_apps_sorted",
     [](Settings &s) {
         return s.updateMeetingActivityAppIgnored("us.zoom.xos", true) &&
                s.updateMeetingActivityAppIgnored("com.microsoft.teams", true) &&
                s.updateMeetingActivityAppIgnored("us.zoom.xos", true);
     },
     "ignored_meeting_activity_apps", nlohmann::ordered_json::array({"com.microsoft.teams", "us.zoom.xos"}),
     [](const Settings &s) {
         return s.ignoredMeetingActivityApps() == QStringList{"com.microsoft.teams", "us.zoom.xos"};
     }},
    {"calendar_context_off", [](Settings &s) { return s.updateUseCalendarContextInAi(false); },
     "use_calendar_context_in_ai", false, [](const Settings &s) { return !s.useCalendarContextInAi(); }},
    {"keep_audio_cache_off", [](Settings &s) { return s.updateKeepAudioCacheForStt(false); },
     "keep_audio_cache_for_stt", false, [](const Settings &s) { return !s.keepAudioCacheForStt(); }},
    {"audio_recording", [](Settings &s) { return s.updateAudioRecordingEnabled(true); }, "audio_recording_enabled",
     true, [](const Settings &s) { return s.audioRecordingEnabled(); }},
    {"transcript_timestamps", [](Settings &s) { return s.updateShowTranscriptTimestamps(true); },
     "show_transcript_timestamps", true, [](const Settings &s) { return s.showTranscriptTimestamps(); }},
    {"macos_model_large", [](Settings &s) { return s.updateMacOsSelectedModel(MacOsModelType::Large); },
     "macos_model_type", "MacOsModelType.large",
     [](const Settings &s) { return s.macOsSelectedModel() == MacOsModelType::Large; }},
    {"windows_model_small", [](Settings &s) { return s.updateWindowsSelectedModel(WindowsModelType::Small); },
     "windows_model_type", "WindowsModelType.small",
     [](const Settings &s) { return s.windowsSelectedModel() == WindowsModelType::Small; }},
    {"speech_engine_nemotron", [](Settings &s) { return s.updateSpeechEngineType(SpeechEngineType::Nemotron); },
     "speech_engine_type", "SpeechEngineType.nemotron",
     [](const Settings &s) { return s.speechEngineType() == SpeechEngineType::Nemotron; }},
    {"layout_chat_focus", [](Settings &s) { return s.updateDesktopLayoutMode(DesktopLayoutMode::ChatFocus); },
     "desktop_layout_mode", "chatFocus",
     [](const Settings &s) { return s.desktopLayoutMode() == DesktopLayoutMode::ChatFocus; }},
    {"chat_fraction_clamped_low", [](Settings &s) { return s.updateDesktopChatFraction(0.05); },
     "desktop_chat_fraction", 0.15, [](const Settings &s) { return s.desktopChatFraction() == 0.15; }},
    {"chat_fraction_whole_number_stays_double", [](Settings &s) { return s.updateDesktopChatFraction(3); },
     "desktop_chat_fraction", 0.95, [](const Settings &s) { return s.desktopChatFraction() == 0.95; }},
    {"nemotron_prompt_seen", [](Settings &s) { return s.markNemotronPromptSeen(); }, "has_seen_nemotron_prompt", true,
     [](const Settings &s) { return s.hasSeenNemotronPrompt(); }},
    {"nemotron_prompt_dismissed", [](Settings &s) { return s.markNemotronPromptDismissed(); },
     "nemotron_prompt_dismissed", true, [](const Settings &s) { return s.nemotronPromptDismissed(); }},
    {"file_context_prompt_seen", [](Settings &s) { return s.markFileContextPromptSeen(); },
     "has_seen_file_context_prompt", true, [](const Settings &s) { return s.hasSeenFileContextPrompt(); }},
    {"file_context_prompt_dismissed", [](Settings &s) { return s.markFileContextPromptDismissed(); },
     "file_context_prompt_dismissed", true, [](const Settings &s) { return s.fileContextPromptDismissed(); }},
    {"calendar_card_shown_logged", [](Settings &s) { return s.markCalendarConnectCardShownLogged(); },
     "calendar_connect_card_shown_logged", true, [](const Settings &s) { return s.calendarConnectCardShownLogged(); }},
    {"calendar_card_dismissed_with_uid",
     [](Settings &s) { return s.markCalendarConnectCardDismissed(QString("u1")) && s.markCalendarConnectCardDismissed(QString("u1")); },
     "calendar_connect_card_dismissed_uids", nlohmann::ordered_json::array({"u1"}),
     [](const Settings &s) {
         return s.calendarConnectCardDismissed() && s.calendarConnectCardDismissedUids() == QStringList{"u1"};
     }},
};

class AppUtilsSettingsUpdate : public AppUtilsSettings, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(AppUtilsSettingsUpdate, PersistsTheStoredFormAndSurvivesARestart) {
    const UpdateCase &c = GetParam();
    {
        Run run = start();
        ASSERT_TRUE(c.update(*run.settings));
        EXPECT_TRUE(c.reloaded(*run.settings)) << "field not set in this run";
    }
    const auto disk = onDisk();
    ASSERT_TRUE(disk.contains(c.key));
    EXPECT_EQ(disk[c.key].dump(), c.stored.dump());
    Run restarted = start();
    EXPECT_TRUE(c.reloaded(*restarted.settings)) << "value lost across the restart";
}

INSTANTIATE_TEST_SUITE_P(AppUtils, AppUtilsSettingsUpdate, ::testing::ValuesIn(kUpdateCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ----------------------------------------------------------------- stored enumeration forms

struct StoredFormCase {
    const char *name;
    const char *key;
    const char *text;
    std::function<bool(const Settings &)> holds;
};

void PrintTo(const StoredFormCase &c, std::ostream *os) { *os << c.name; }

const StoredFormCase kStoredForms[] = {
    {"speed_slower", "transcript_speed", "TranscriptSpeed.slower",
     [](const Settings &s) { return s.transcriptSpeed() == TranscriptSpeed::Slower; }},
    {"speed_normal", "transcript_speed", "TranscriptSpeed.normal",
     [](const Settings &s) { return s.transcriptSpeed() == TranscriptSpeed::Normal; }},
    {"speed_faster", "transcript_speed", "TranscriptSpeed.faster",
     [](const Settings &s) { return s.transcriptSpeed() == TranscriptSpeed::Faster; }},
    {"speed_unknown_is_normal", "transcript_speed", "TranscriptSpeed.fast",
     [](const Settings &s) { return s.transcriptSpeed() == TranscriptSpeed::Normal; }},
    {"mac_small", "macos_model_type", "MacOsModelType.small",
     [](const Settings &s) { return s.macOsSelectedModel() == MacOsModelType::Small; }},
    {"mac_large", "macos_model_type", "MacOsModelType.large",
     [](const Settings &s) { return s.macOsSelectedModel() == MacOsModelType::Large; }},
    {"mac_bare_name_is_regular", "macos_model_type", "large",
     [](const Settings &s) { return s.macOsSelectedModel() == MacOsModelType::Regular; }},
    {"windows_large", "windows_model_type", "WindowsModelType.large",
     [](const Settings &s) { return s.windowsSelectedModel() == WindowsModelType::Large; }},
    {"windows_other_type_prefix_is_regular", "windows_model_type", "MacOsModelType.large",
     [](const Settings &s) { return s.windowsSelectedModel() == WindowsModelType::Regular; }},
    {"engine_parakeet", "speech_engine_type", "SpeechEngineType.parakeet",
     [](const Settings &s) { return s.speechEngineType() == SpeechEngineType::Parakeet; }},
    {"engine_unknown_is_whisper", "speech_engine_type", "SpeechEngineType.moonshine",
     [](const Settings &s) { return s.speechEngineType() == SpeechEngineType::Whisper; }},
    {"layout_chat_only", "desktop_layout_mode", "chatOnly",
     [](const Settings &s) { return s.desktopLayoutMode() == DesktopLayoutMode::ChatOnly; }},
    {"layout_wrong_case_is_balanced", "desktop_layout_mode", "chatonly",
     [](const Settings &s) { return s.desktopLayoutMode() == DesktopLayoutMode::Balanced; }},
    {"layout_prefixed_is_balanced", "desktop_layout_mode", "DesktopLayoutMode.chatOnly",
     [](const Settings &s) { return s.desktopLayoutMode() == DesktopLayoutMode::Balanced; }},
};

class AppUtilsSettingsStoredForm : public AppUtilsSettings, public ::testing::WithParamInterface<StoredFormCase> {};

TEST_P(AppUtilsSettingsStoredForm, InitReadsExactlyTheStoredText) {
    const StoredFormCase &c = GetParam();
    seed([&](PreferencesStore &p) { p.setString(c.key, c.text); });
    Run run = start();
    EXPECT_TRUE(c.holds(*run.settings));
}

INSTANTIATE_TEST_SUITE_P(AppUtils, AppUtilsSettingsStoredForm, ::testing::ValuesIn(kStoredForms),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AppUtilsSettingsEnumTables, EveryValueRoundTripsThroughItsStoredText) {
    for (const auto &[v, text] : kTranscriptSpeedText)
        EXPECT_EQ(enumFromText(kTranscriptSpeedText, enumText(kTranscriptSpeedText, v)), v) << text;
    for (const auto &[v, text] : kMacOsModelTypeText)
        EXPECT_EQ(enumFromText(kMacOsModelTypeText, enumText(kMacOsModelTypeText, v)), v) << text;
    for (const auto &[v, text] : kWindowsModelTypeText)
        EXPECT_EQ(enumFromText(kWindowsModelTypeText, enumText(kWindowsModelTypeText, v)), v) << text;
    for (const auto &[v, text] : kSpeechEngineTypeText)
        EXPECT_EQ(enumFromText(kSpeechEngineTypeText, enumText(kSpeechEngineTypeText, v)), v) << text;
    for (const auto &[v, text] : kDesktopLayoutModeText) {
        EXPECT_EQ(enumFromText(kDesktopLayoutModeText, enumText(kDesktopLayoutModeText, v)), v) << text;
        EXPECT_FALSE(enumText(kDesktopLayoutModeText, v).contains('.')) << "layout mode is stored bare";
    }
}

// ------------------------------------------------------------------------- init edge cases

TEST_F(AppUtilsSettings, RealtimeFlagWithoutSpeedLoadsAsFasterAndWritesNoSpeed) {
    seed([](PreferencesStore &p) { p.setBool("use_realtime_transcript", true); });
    Run run = start();
    EXPECT_EQ(run.settings->transcriptSpeed(), TranscriptSpeed::Faster);
    EXPECT_TRUE(run.settings->useRealtimeTranscript());
    EXPECT_FALSE(onDisk().contains("transcript_speed"));
}

TEST_F(AppUtilsSettings, StoredSpeedWinsOverTheRealtimeFlagAndRewritesIt) {
    seed([](PreferencesStore &p) {
        p.setBool("use_realtime_transcript", true);
        p.setString("transcript_speed", "TranscriptSpeed.slower");
    });
    Run run = start();
    EXPECT_EQ(run.settings->transcriptSpeed(), TranscriptSpeed::Slower);
    EXPECT_FALSE(run.settings->useRealtimeTranscript());
    EXPECT_EQ(onDisk()["use_realtime_transcript"], false);
}

TEST_F(AppUtilsSettings, ChatFractionOutOfRangeLoadsClampedAndLegacyRendererKeyIsRemoved) {
    seed([](PreferencesStore &p) {
        p.setDouble("desktop_chat_fraction", 2.0);
        p.setBool("force_legacy_renderer", true);
    });
    Run run = start();
    EXPECT_DOUBLE_EQ(run.settings->desktopChatFraction(), 0.95);
    EXPECT_FALSE(onDisk().contains("force_legacy_renderer"));
}

TEST_F(AppUtilsSettings, PreferenceOfTheWrongStoredTypeGivesTheDefaultAndIsKept) {
    seed([](PreferencesStore &p) {
        p.setString("showSystemTrayIcon", "false");  // a text, not a bool
        p.setInt("use_large_model", 1);
        p.setBool("desktop_layout_mode", true);
        p.setString("ignored_meeting_activity_apps", "us.zoom.xos");
    });
    Run run = start();
    EXPECT_TRUE(run.settings->showSystemTrayIcon());
    EXPECT_FALSE(run.settings->useLargeModel());
    EXPECT_EQ(run.settings->desktopLayoutMode(), DesktopLayoutMode::Balanced);
    EXPECT_TRUE(run.settings->ignoredMeetingActivityApps().isEmpty());
    // The foreign values stay as they were stored.
    EXPECT_EQ(onDisk()["showSystemTrayIcon"], "false");
    EXPECT_EQ(onDisk()["use_large_model"], 1);
}

TEST_F(AppUtilsSettings, CorruptPreferenceFileGivesDefaultsAndIsKeptAside) {
    QDir().mkpath(dir_.filePath("prefs"));
    {
        QFile file(path_);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"startOnBoot": false, "use_large_mo)");  // half written
    }
    Run run = start();
    EXPECT_TRUE(run.settings->startOnBoot());
    EXPECT_TRUE(run.settings->updateUseLargeModel(true));
    EXPECT_TRUE(QFile::exists(path_ + ".corrupt"));
    QFile kept(path_ + ".corrupt");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_TRUE(kept.readAll().startsWith(R"({"startOnBoot": false)"));
    EXPECT_TRUE(start().settings->useLargeModel());
}

TEST_F(AppUtilsSettings, UpdateOnARefusedWriteReportsFailureButKeepsTheFieldForThisRun) {
    Run run = start();
    breakStoreFolder();
    QSignalSpy spy(run.settings.get(), &Settings::useLargeModelChanged);
    EXPECT_FALSE(run.settings->updateUseLargeModel(true));
    EXPECT_TRUE(run.settings->useLargeModel());
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(AppUtilsSettings, SettersNotifyOnlyOnChange) {
    Run run = start();
    QSignalSpy spy(run.settings.get(), &Settings::audioRecordingEnabledChanged);
    run.settings->updateAudioRecordingEnabled(false);
    EXPECT_EQ(spy.count(), 0);
    run.settings->updateAudioRecordingEnabled(true);
    run.settings->updateAudioRecordingEnabled(true);
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(AppUtilsSettings, IgnoringAnAppTwiceKeepsOneEntryAndUnignoringRemovesIt) {
    Run run = start();
    run.settings->updateMeetingActivityAppIgnored("b.app", true);
    run.settings->updateMeetingActivityAppIgnored("B.app", true);
    run.settings->updateMeetingActivityAppIgnored("b.app", true);
    EXPECT_EQ(run.settings->ignoredMeetingActivityApps(), (QStringList{"B.app", "b.app"}));
    run.settings->updateMeetingActivityAppIgnored("b.app", false);
    run.settings->updateMeetingActivityAppIgnored("missing.app", false);
    EXPECT_EQ(onDisk()["ignored_meeting_activity_apps"].dump(), R"(["B.app"])");
}

TEST_F(AppUtilsSettings, RemoteFieldsKeepTheirValueOnEmptyInput) {
    Run run = start();
    Settings &s = *run.settings;
    s.updateVertexModel("gemini-pro");
    s.updateVertexModel("");
    s.updateVertexLocation("");
    s.updateVertexLocationEU("europe-west1");
    const QString fallback = s.largeModelUrlDesktopFallback();
    s.updateLargeModelUrlDesktopFallback("");
    EXPECT_EQ(s.vertexModel(), "gemini-pro");
    EXPECT_EQ(s.vertexLocation(), "us-east5");
    EXPECT_EQ(s.vertexLocationEU(), "europe-west1");
    EXPECT_EQ(s.largeModelUrlDesktopFallback(), fallback);
}

// ----------------------------------------------------------------- calendar card, sign-out

TEST_F(AppUtilsSettings, SignOutClearsAccountKeysButKeepsDismissedUidsAndUnrelatedKeys) {
    seed([](PreferencesStore &p) {
        p.setBool("auto_detect_meetings_enabled", true);
        p.setBool("detect_meeting_app_activity_enabled", false);
        p.setStringList("ignored_meeting_activity_apps", {"us.zoom.xos"});
        p.setBool("use_calendar_context_in_ai", false);
        p.setString("paused_session_id", "s1");
        p.setBool("cloudSyncEnabled", true);
        p.setBool("team_session_publication_disclosed_v1:org1", true);
        p.setBool("x_team_session_publication_disclosed_v1:org1", true);
        p.setString("theme_mode", "ThemeMode.dark");
    });
    Run run = start();
    run.settings->markCalendarConnectCardDismissed(QString("u1"));
    QSignalSpy detectSpy(run.settings.get(), &Settings::detectMeetingAppActivityEnabledChanged);

    Settings::clearUserDataPreferences(*run.store, *run.settings);

    const auto disk = onDisk();
    for (const char *gone : {"auto_detect_meetings_enabled", "detect_meeting_app_activity_enabled",
                             "ignored_meeting_activity_apps", "use_calendar_context_in_ai", "paused_session_id",
                             "cloudSyncEnabled", "calendar_connect_card_dismissed",
                             "team_session_publication_disclosed_v1:org1"})
        EXPECT_FALSE(disk.contains(gone)) << gone;
    EXPECT_TRUE(disk.contains("x_team_session_publication_disclosed_v1:org1"));
    EXPECT_EQ(disk["theme_mode"], "ThemeMode.dark");
    EXPECT_EQ(disk["calendar_connect_card_dismissed_uids"].dump(), R"(["u1"])");

    const Settings &s = *run.settings;
    EXPECT_FALSE(s.autoDetectMeetingsEnabled());
    EXPECT_TRUE(s.detectMeetingAppActivityEnabled());
    EXPECT_EQ(detectSpy.count(), 1);
    EXPECT_TRUE(s.ignoredMeetingActivityApps().isEmpty());
    EXPECT_TRUE(s.useCalendarContextInAi());
    EXPECT_FALSE(s.calendarConnectCardDismissed());
    EXPECT_TRUE(s.isCalendarConnectCardDismissedFor(QString("u1")));
    EXPECT_FALSE(s.isCalendarConnectCardDismissedFor(QString("u2")));
    EXPECT_FALSE(s.isCalendarConnectCardDismissedFor(std::nullopt));
}

TEST_F(AppUtilsSettings, SignOutNotifiesTheActivitySwitchEvenWhenItWasAlreadyOn) {
    Run run = start();
    QSignalSpy spy(run.settings.get(), &Settings::detectMeetingAppActivityEnabledChanged);
    Settings::clearUserDataPreferences(*run.store, *run.settings);
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(AppUtilsSettings, ForgettingADismissalWritesOnlyWhenSomethingWasRemoved) {
    Run run = start();
    run.settings->markCalendarConnectCardDismissed(QString("u1"));
    run.settings->markCalendarConnectCardDismissed(QString("u2"));
    EXPECT_TRUE(run.settings->forgetCalendarConnectCardDismissal("u3"));
    EXPECT_TRUE(run.settings->forgetCalendarConnectCardDismissal("u1"));
    EXPECT_EQ(onDisk()["calendar_connect_card_dismissed_uids"].dump(), R"(["u2"])");
}

// ------------------------------------------------------------------------- hooks

class RecordingSuggestionTarget : public SuggestionPreferenceTarget {
public:
    QCoro::Task<void> setNotificationsEnabled(bool enabled) override {
        calls.append(QString("notifications=%1").arg(enabled));
        co_return;
    }
    QCoro::Task<void> setSuggestionDisplayMode(SuggestionDisplayMode mode) override {
        calls.append("mode=" + enumText(kSuggestionDisplayModeText, mode));
        co_return;
    }
    void setFeedbackFrequency(int threshold) override { calls.append(QString("frequency=%1").arg(threshold)); }
    QStringList calls;
};

TEST_F(AppUtilsSettings, SuggestionChangesReachTheControllerOnlyOnceItIsRegistered) {
    Run run = start();
    RecordingSuggestionTarget target;
    RecordingSuggestionTarget *registered = nullptr;
    run.settings->setSuggestionPreferenceTargetProvider([&] { return registered; });
    rozi::test::runTask(run.settings->handleSuggestionPreferenceChange(SuggestionNotificationsEnabledChange{true}));
    EXPECT_TRUE(target.calls.isEmpty());
    registered = &target;
    rozi::test::runTask(run.settings->handleSuggestionPreferenceChange(SuggestionNotificationsEnabledChange{false}));
    rozi::test::runTask(
        run.settings->handleSuggestionPreferenceChange(SuggestionDisplayModeChange{SuggestionDisplayMode::RoziWindow}));
    rozi::test::runTask(run.settings->handleSuggestionPreferenceChange(SuggestionFeedbackFrequencyChange{4}));
    EXPECT_EQ(target.calls, (QStringList{"notifications=0", "mode=roziWindow", "frequency=4"}));
}

TEST_F(AppUtilsSettings, PushMirrorFailureStillCompletesTheMeetingDetectionUpdate) {
    Run run = start();
    QStringList mirrored;
    run.settings->setCurrentUserIdProvider([] { return std::optional<QString>("uid-1"); });
    run.settings->setPushChannelMirror([&mirrored](QString uid, bool enabled) -> QCoro::Task<void> {
        mirrored.append(uid + (enabled ? "=on" : "=off"));
        throw std::runtime_error("messaging unavailable");
        co_return;
    });
    EXPECT_TRUE(rozi::test::runTask(run.settings->updateAutoDetectMeetingsEnabled(true)));
    EXPECT_EQ(mirrored, QStringList{"uid-1=on"});
    EXPECT_TRUE(start().settings->autoDetectMeetingsEnabled());
}

TEST_F(AppUtilsSettings, NoSignedInUserMeansNoPushMirror) {
    Run run = start();
    int calls = 0;
    run.settings->setCurrentUserIdProvider([] { return std::optional<QString>(); });
    run.settings->setPushChannelMirror([&calls](QString, bool) -> QCoro::Task<void> {
        ++calls;
        co_return;
    });
    rozi::test::runTask(run.settings->updateAutoDetectMeetingsEnabled(true));
    EXPECT_EQ(calls, 0);
}

}  // namespace
