// The Nemotron models through the desktop speech downloads: the host engine's controlled download
// with its progress, compile stage and install check, the free space of the host's model folder,
// the files-only request of a repair, and the gate that keeps these controllers out of this build.
#include "features/speech/models/desktop_speech_downloads.h"

#include "fake_fluid_audio.h"
#include "support/run_task.h"
#include "runtime/clock.h"
#include "speech_download_twins.h"
#include "features/speech/engines/fluid_audio_event_router.h"
#include "features/speech/engines/nemotron_engine.h"
#include "core/config/platform_init.h"
#include "core/files/storage_checker.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using namespace speech_twins;
using rozi::test::spinUntil;

constexpr qint64 kMB = 1024 * 1024;

// The scripted host reads the members below at the moment of each call, so a test steers the
// engine by changing installed_, hangDownloads_ or freeMB_ while it runs. Nothing here touches a
// real host or the real disk.
class FluidAudioControllerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The router is shared by the whole process, so it is reset before and after each test to
        // keep one test's download attempts out of the next.
        FluidAudioEventRouter::instance().resetForTesting();
        host_.setScript([this](const QString &method, const QVariantMap &) -> FakeFluidAudio::Reply {
            if (method == "isModelDownloaded") return {installed_, {}, {}, false};
            if (method == "modelDownloadDirectory") return {QStringLiteral("/host/models/nemotron"), {}, {}, false};
            // With hangDownloads_ set, the reply stays open until releaseHangs(), which keeps the
            // download running while a test pushes progress events.
            if (method == "downloadModel") return {{}, {}, {}, hangDownloads_};
            return {};
        });
        // The query records which folder was asked about and answers in bytes: a freeMB_ of 749
        // becomes 749 * 1048576 = 785383424.
        StorageChecker::setFreeSpaceQueryForTesting([this](const QString &directory) -> std::optional<qint64> {
            askedDirectories_ << directory;
            return freeMB_ * kMB;
        });
    }
    // Held replies are released and their events processed while the fixture still exists. The
    // free space query captures this, so it has to be removed before the fixture goes away.
    void TearDown() override {
        host_.releaseHangs();
        QCoreApplication::processEvents();
        StorageChecker::setFreeSpaceQueryForTesting({});
        FluidAudioEventRouter::instance().resetForTesting();
    }
    // The engine's own progress event for its current attempt.
    void progressEvent(const NemotronEngine &engine, double progress, const char *stage, bool indeterminate) {
        // The event carries the request id of the attempt in progress, so call this only after the
        // download has started. Without an attempt the id is an empty string.
        host_.pushEvent(QVariantMap{{"type", "download_progress"},
                                    {"engineId", engine.engineId()},
                                    {"requestId", engine.currentDownloadRequestId().value_or(QString())},
                                    {"progress", progress},
                                    {"stage", stage},
                                    {"isIndeterminate", indeterminate}});
    }

    ScopedVirtualClock clock_;
    FakeFluidAudio host_;
    FakeSession session_;
    bool installed_ = false;
    bool hangDownloads_ = true;
    qint64 freeMB_ = 5000;
    QStringList askedDirectories_;
};

TEST_F(FluidAudioControllerFixture, TheHostDownloadIsPublishedUntilTheModelIsInstalled) {
    NemotronEngine engine;
    // The controller gets a plain pointer to the engine, so the engine is declared first and
    // outlives it.
    auto controller = std::make_shared<FluidAudioSpeechDownloadController>(&engine);
    DesktopSpeechDownloads downloads({{DesktopSpeechTarget::NemotronEnglish, controller}}, &session_);
    std::vector<DesktopSpeechDefaultSnapshot> seen;
    // A copy of the snapshot is kept at each change, because the first state may be gone by the
    // time the test can look.
    QObject::connect(&downloads, &DesktopSpeechDownloads::snapshotChanged, [&] { seen.push_back(downloads.snapshot()); });

    auto out = start(downloads.download(DesktopSpeechTarget::NemotronEnglish, DesktopSpeechTrigger::SettingsRestart));
    // Wait for the request to reach the host: the progress events below need the id of a started
    // attempt.
    ASSERT_TRUE(spinUntil([&] { return host_.callsOf("downloadModel").size() == 1; }));
    EXPECT_EQ(askedDirectories_, QStringList{"/host/models/nemotron"}) << "free space of the host's model folder";
    EXPECT_EQ(host_.callsOf("downloadModel")[0].args.value("filesOnly"), QVariant(false));
    EXPECT_EQ(downloads.snapshot().state, DesktopSpeechDefaultState::Downloading);

    progressEvent(engine, 0.4, "download", false);
    ASSERT_TRUE(spinUntil([&] { return downloads.snapshot().progress == std::optional<double>(0.4); }));
    EXPECT_EQ(downloads.snapshot().state, DesktopSpeechDefaultState::Downloading);
    EXPECT_EQ(controller->progress(), (SpeechModelDownloadProgress{0.4, false}));

    // The compile stage has no fraction and counts as verifying.
    progressEvent(engine, 0.95, "compile", true);
    // The event says 0.95 but is marked indeterminate, so the fraction is dropped: both the
    // snapshot and the controller report no progress value instead of 95 percent.
    ASSERT_TRUE(spinUntil([&] { return downloads.snapshot().state == DesktopSpeechDefaultState::Verifying; }));
    EXPECT_EQ(downloads.snapshot().progress, std::nullopt);
    EXPECT_EQ(controller->progress(), (SpeechModelDownloadProgress{std::nullopt, true}));

    // Set this before releasing the held reply. The install check follows the transfer, and it
    // would find no model if the order were reversed.
    installed_ = true;
    host_.releaseHangs();
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    EXPECT_FALSE(out->error);
    EXPECT_EQ(downloads.snapshot().state, DesktopSpeechDefaultState::Done);
    EXPECT_EQ(downloads.snapshot().progress, std::optional<double>(1.0));
    // This stops the test before front() is called on an empty vector.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().state, DesktopSpeechDefaultState::Queued);

    // A repair asks the host for the files only, and only for that request.
    hangDownloads_ = false;
    // The model still counts as installed here, yet the count of two requests below shows that
    // this call reaches the host again.
    auto repair = controller->withFilesOnly([&downloads]() -> QCoro::Task<void> {
        return downloads.download(DesktopSpeechTarget::NemotronEnglish, DesktopSpeechTrigger::SettingsRestart, true);
    });
    // The flag is already on before runTask() drives the task to its end, because a QCoro task
    // starts running as soon as it is called.
    EXPECT_TRUE(controller->filesOnly());
    rozi::test::runTask(std::move(repair));
    ASSERT_EQ(host_.callsOf("downloadModel").size(), 2u);
    EXPECT_EQ(host_.callsOf("downloadModel")[1].args.value("filesOnly"), QVariant(true));
    EXPECT_FALSE(controller->filesOnly());

    // Also when the action fails.
    EXPECT_THROW(rozi::test::runTask(controller->withFilesOnly([]() -> QCoro::Task<void> {
                     throw SpeechModelDownloadFailure(DesktopSpeechDownloadReason::Network);
                     // The co_return is never reached, but it makes the lambda a coroutine. The
                     // exception is then stored in the task and surfaces when the task is awaited,
                     // not when the lambda is called.
                     co_return;
                 })),
                 SpeechModelDownloadFailure);
    EXPECT_FALSE(controller->filesOnly());
}

// One refusal: the free space and engine state going in, and the reason that must come out.
struct RefusalCase {
    const char *name;
    bool multilingual;
    qint64 freeMB;
    bool engineBusy;  // the engine runs a download of its own
    DesktopSpeechDownloadReason reason;
};

class FluidAudioRefusal : public FluidAudioControllerFixture, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(FluidAudioRefusal, IsSkippedWithoutADownloadRequest) {
    const RefusalCase &c = GetParam();
    freeMB_ = c.freeMB;
    std::unique_ptr<NemotronEngine> engine = c.multilingual ? NemotronEngine::multilingual() : std::make_unique<NemotronEngine>();
    const DesktopSpeechTarget target = c.multilingual ? DesktopSpeechTarget::NemotronMultilingual : DesktopSpeechTarget::NemotronEnglish;
    auto controller = std::make_shared<FluidAudioSpeechDownloadController>(engine.get());
    DesktopSpeechDownloads downloads({{target, controller}}, &session_);
    // The task is kept so that the test can finish it at the end, after the refusal has been
    // checked.
    std::optional<QCoro::Task<void>> plain;  // a download started directly on the engine
    if (c.engineBusy) {
        plain.emplace(engine->downloadModel(false));
        ASSERT_TRUE(spinUntil([&] { return host_.callsOf("downloadModel").size() == 1; }));
        ASSERT_TRUE(engine->isDownloading());
    }
    // The busy case has already made one request of its own, so the count is compared with this
    // value and not with zero.
    const qsizetype before = host_.callsOf("downloadModel").size();

    auto out = start(downloads.download(target, DesktopSpeechTrigger::SettingsRestart));
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    EXPECT_EQ(out->reason(), c.reason);
    EXPECT_EQ(downloads.snapshot().state, DesktopSpeechDefaultState::Skipped);
    EXPECT_EQ(host_.callsOf("downloadModel").size(), before) << "no transfer was requested";
    // The engine's own download hangs until this call; without it the runTask() below would have
    // nothing to end it.
    host_.releaseHangs();
    if (plain) rozi::test::runTask(std::move(*plain));
}

// The disk cases sit one below the limit, 749 against 750 and 849 against 850, so a limit lowered
// by a single MB fails them. The busy case has 5000 MB, which rules out disk space as its reason.
const RefusalCase kRefusals[] = {
    // English needs 700 + 50 MB, multilingual 800 + 50 MB.
    {"english_one_mb_short", false, 749, false, DesktopSpeechDownloadReason::Disk},
    {"multilingual_one_mb_short", true, 849, false, DesktopSpeechDownloadReason::Disk},
    {"engine_already_downloading", false, 5000, true, DesktopSpeechDownloadReason::ManagerBusy},
};
// The case name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(DesktopSpeech, FluidAudioRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(DesktopSpeechControllers, TheStreamingGateKeepsNemotronControllersOutOfThisBuild) {
    // Apple silicon and macOS 15 are set explicitly, so the machine running the test does not
    // decide the result.
    PlatformInit::setAppleSilicon(true);
    PlatformInit::setMacOSMajorVersion(15);
    const std::unique_ptr<NemotronEngine> english = NemotronEngine::english();
    const std::unique_ptr<NemotronEngine> multilingual = NemotronEngine::multilingual();
    ASSERT_FALSE(PlatformInit::isNemotronSupported()) << "this build has no streaming host speech engines";
    // Both engines are passed as real objects, so a missing controller comes from the gate and not
    // from a null engine.
    const DesktopSpeechDownloadControllers controllers =
        createDesktopSpeechDownloadControllers(DesktopSpeechEngines{english.get(), multilingual.get(), {}});
    EXPECT_FALSE(controllers.contains(DesktopSpeechTarget::NemotronEnglish));
    EXPECT_FALSE(controllers.contains(DesktopSpeechTarget::NemotronMultilingual));
    // The platform overrides are global and would otherwise reach later tests.
    PlatformInit::resetForTesting();
}

}  // namespace
