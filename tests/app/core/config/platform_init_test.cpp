#include "runtime/clock.h"
#include "core/config/platform_init.h"
#include "runtime/preferences_store.h"

#include "support/run_task.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace std::chrono_literals;

namespace {

// ------------------------------------------------------------------------------ capping

struct CapCase {
    const char *name;
    QSizeF window;
    QSizeF screen;  // as reported (device pixels)
    double dpr;
    bool capped;
    QSizeF want;
};

void PrintTo(const CapCase &c, std::ostream *os) { *os << c.name; }

const CapCase kCapCases[] = {
    {"oversized", {2000, 1400}, {1440, 900}, 1.0, true, {1224, 765}},
    {"fits", {1000, 700}, {1440, 900}, 1.0, false, {1000, 700}},
    {"height_only_over_clamps_both", {1000, 900}, {1600, 1000}, 1.0, true, {1000, 850}},
    {"exactly_85_percent_left_alone", {1000, 850}, {1600, 1000}, 1.0, false, {1000, 850}},
    {"retina_screen_in_logical_pixels", {2000, 1400}, {2880, 1800}, 2.0, true, {1224, 765}},
    {"tiny_window_on_wide_screen_not_grown", {100, 1000}, {1600, 1000}, 1.0, true, {300, 850}},
};

class AppUtilsPlatformInitCap : public ::testing::TestWithParam<CapCase> {};

TEST_P(AppUtilsPlatformInitCap, CapsOnlyAStrictlyOversizedWindow) {
    const CapCase &c = GetParam();
    const WindowCapResult result = capWindowToScreen(c.window, c.screen, c.dpr);
    EXPECT_EQ(result.capped, c.capped);
    EXPECT_NEAR(result.size.width(), c.want.width(), 1e-9);
    EXPECT_NEAR(result.size.height(), c.want.height(), 1e-9);
}

INSTANTIATE_TEST_SUITE_P(AppUtils, AppUtilsPlatformInitCap, ::testing::ValuesIn(kCapCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AppUtilsPlatformInitCapError, ScreenTooSmallForTheMinimumIsAnError) {
    EXPECT_THROW(capWindowToScreen({800, 600}, {320, 800}, 1.0), std::invalid_argument);
}

// ------------------------------------------------------------------------------ gates

TEST(AppUtilsPlatformInitGates, ThisBuildAnswersAsTheDesktopTargetWithItsLinuxLayers) {
    PlatformInit::resetForTesting();
    PlatformInit::setAppleSilicon(true);
    PlatformInit::setMacOSMajorVersion(15);
    EXPECT_TRUE(PlatformInit::isMacOS());
    EXPECT_FALSE(PlatformInit::isLinux());
    EXPECT_FALSE(PlatformInit::isMobile());
    EXPECT_EQ(PlatformInit::operatingSystem(), "macos");
    EXPECT_TRUE(PlatformUtils::isDesktop());
    EXPECT_FALSE(PlatformUtils::hasShareSheet());
    // No streaming host speech engines and no host diarization on this build.
    EXPECT_FALSE(PlatformInit::isParakeetSupported());
    EXPECT_FALSE(PlatformInit::isNemotronSupported());
    EXPECT_FALSE(PlatformInit::isNemotronPromotable());
    EXPECT_FALSE(PlatformInit::isNemotronModelRepairSupported());
    EXPECT_FALSE(PlatformInit::usesFluidAudioWhisperDiarization());
    // The accelerated paths run on any CPU.
    EXPECT_TRUE(PlatformInit::isWhisperLargePromotable());
    EXPECT_TRUE(PlatformInit::isOnDeviceEmbeddingSupported());
    EXPECT_TRUE(PlatformInit::isCaptureTimeEmbeddingSupported());
    EXPECT_TRUE(PlatformInit::isSearchModelAutoDownloadSupported());
    EXPECT_TRUE(PlatformInit::isWhisperOfflineDiarizationSupported());
    EXPECT_TRUE(PlatformInit::shouldRegisterLocalLlmController());
    EXPECT_TRUE(PlatformInit::isGpuLocalInferenceSupported());
    EXPECT_FALSE(PlatformInit::readsX86AsWeakMachine());
    for (bool facility : {PlatformInit::isWhisperSupported(), PlatformInit::isOcrSupported(),
                          PlatformInit::isNotificationsSupported(), PlatformInit::isTraySupported(),
                          PlatformInit::isLaunchAtLoginSupported(), PlatformInit::isKeychainSupported(),
                          PlatformInit::isLocalAiHelperSupported(), PlatformInit::isEmbeddingDeviceSupported()})
        EXPECT_TRUE(facility);
    for (bool missing : {PlatformInit::isPrivateCloudComputeSupported(), PlatformInit::isLiveActivitySupported(),
                         PlatformInit::isICloudAudioSupported(),
                         PlatformInit::isProductAnalyticsSupported(), PlatformInit::isAdAttributionSupported()})
        EXPECT_FALSE(missing);
}

// Device calendars follow the desktop's calendar store: on where the host found it, off where not.
TEST(AppUtilsPlatformInitGates, DeviceCalendarsFollowTheCalendarStore) {
    for (bool reachable : {false, true}) {
        PlatformInit::setDeviceCalendarStoreReachable(reachable);
        EXPECT_EQ(PlatformInit::isDeviceCalendarSupported(), reachable);
    }
    PlatformInit::setDeviceCalendarStoreReachable(false);
    BuildFacilities without = BuildFacilities::thisBuild();
    without.deviceCalendar = false;
    EXPECT_FALSE((PlatformGates{without, MachineFacts{true, 15, false, true}}.isDeviceCalendarSupported()));
}

struct GateCase {
    const char *name;
    bool streamingEngines;
    bool appleSilicon;
    int major;
    bool parakeet, nemotron, embedding, whisperLarge, captureEmbedding;
};

void PrintTo(const GateCase &c, std::ostream *os) { *os << c.name; }

const GateCase kGateCases[] = {
    {"intel_mac", true, false, 15, false, false, false, false, false},
    {"apple_silicon_macos14", true, true, 14, true, false, true, true, true},
    {"apple_silicon_macos15", true, true, 15, true, true, true, true, true},
    {"without_streaming_engines", false, true, 15, false, false, true, true, true},
};

class AppUtilsPlatformInitGateRules : public ::testing::TestWithParam<GateCase> {};

TEST_P(AppUtilsPlatformInitGateRules, DependOnTheMachineAndTheBuild) {
    const GateCase &c = GetParam();
    PlatformGates g;
    g.build.streamingHostSpeechEngines = c.streamingEngines;
    g.machine.isAppleSilicon = c.appleSilicon;
    g.machine.macOSMajorVersion = c.major;
    EXPECT_EQ(g.isParakeetSupported(), c.parakeet);
    EXPECT_EQ(g.isNemotronSupported(), c.nemotron);
    EXPECT_EQ(g.isNemotronPromotable(), c.nemotron);
    EXPECT_EQ(g.isOnDeviceEmbeddingSupported(), c.embedding);
    EXPECT_EQ(g.isWhisperLargePromotable(), c.whisperLarge);
    EXPECT_EQ(g.isCaptureTimeEmbeddingSupported(), c.captureEmbedding);
}

INSTANTIATE_TEST_SUITE_P(AppUtils, AppUtilsPlatformInitGateRules, ::testing::ValuesIn(kGateCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ------------------------------------------------------------------------ window set-up

class FakeWindow final : public DesktopWindow {
public:
    QCoro::Task<void> ensureInitialized() override {
        ++initCalls;
        if (failInit) throw std::runtime_error("no window manager");
        co_return;
    }
    QCoro::Task<void> setPreventClose(bool prevent) override {
        preventClose = prevent;
        co_return;
    }
    void whenReadyToShow(std::function<void()> ready) override { readyCallback = std::move(ready); }
    std::optional<Screen> firstScreen() override { return screen; }
    QSizeF size() override { return windowSize; }
    QCoro::Task<void> setSize(QSizeF s) override {
        windowSize = s;
        co_return;
    }
    QCoro::Task<void> center() override {
        ++centerCalls;
        co_return;
    }
    QCoro::Task<void> show() override {
        shown = true;
        co_return;
    }
    QCoro::Task<void> focus() override {
        focused = true;
        co_return;
    }
    void syncMetrics() override { ++metricSyncs; }

    int initCalls = 0;
    bool failInit = false;
    bool preventClose = false;
    std::function<void()> readyCallback;
    std::optional<Screen> screen = Screen{{1440, 900}, 1.0};
    QSizeF windowSize{2000, 1400};
    int centerCalls = 0;
    bool shown = false;
    bool focused = false;
    int metricSyncs = 0;
};

class AppUtilsPlatformInitWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        PlatformInit::resetForTesting();
        store_ = std::make_unique<PreferencesStore>(dir_.filePath("preferences.json"));
        PlatformInit::setPreferencesStore(store_.get());
        PlatformInit::setDesktopWindow(&window_);
    }
    void TearDown() override { PlatformInit::resetForTesting(); }

    // Runs the window set-up and the ready callback, advancing virtual time until all settles.
    void startWindow() {
        rozi::test::runTask(PlatformInit::initializeWindowManager());
        ASSERT_TRUE(window_.readyCallback);
        window_.readyCallback();
        for (int i = 0; i < 5; ++i) clock_->advance(50ms);
    }

    ScopedVirtualClock clock_;
    QTemporaryDir dir_;
    std::unique_ptr<PreferencesStore> store_;
    FakeWindow window_;
};

TEST_F(AppUtilsPlatformInitWindow, SetUpRunsOnceHowEverOftenItIsAwaited) {
    EXPECT_NO_THROW(rozi::test::runTask(PlatformInit::waitForWindowManagerReady()));  // not started: returns
    rozi::test::runTask(PlatformInit::initializeWindowManager());
    rozi::test::runTask(PlatformInit::initializeWindowManager());
    rozi::test::runTask(PlatformInit::waitForWindowManagerReady());
    EXPECT_EQ(window_.initCalls, 1);
    EXPECT_TRUE(window_.preventClose);
}

TEST_F(AppUtilsPlatformInitWindow, OrdinaryStartCapsShowsAndResyncsAfter100ms) {
    rozi::test::runTask(PlatformInit::initializeWindowManager());
    window_.readyCallback();
    clock_->advance(99ms);
    EXPECT_TRUE(window_.shown);
    EXPECT_TRUE(window_.focused);
    EXPECT_EQ(window_.metricSyncs, 0);
    clock_->advance(1ms);
    EXPECT_EQ(window_.metricSyncs, 1);
    EXPECT_EQ(window_.windowSize, QSizeF(1224, 765));
    EXPECT_EQ(window_.centerCalls, 1);
    EXPECT_FALSE(PlatformInit::startedHidden());
}

struct LaunchCase {
    const char *name;
    std::optional<bool> launchedAtLogin;
    std::optional<bool> trayIcon;
    bool hidden;
};

void PrintTo(const LaunchCase &c, std::ostream *os) { *os << c.name; }

const LaunchCase kLaunchCases[] = {
    {"login_with_tray", true, true, true},
    {"login_tray_absent_reads_as_on", true, std::nullopt, true},
    {"login_without_tray", true, false, false},
    {"ordinary_start", std::nullopt, true, false},
};

class AppUtilsPlatformInitLaunch : public AppUtilsPlatformInitWindow,
                                   public ::testing::WithParamInterface<LaunchCase> {};

TEST_P(AppUtilsPlatformInitLaunch, StartsHiddenOnlyAfterALoginLaunchWithTheTrayAndOnlyOnce) {
    const LaunchCase &c = GetParam();
    if (c.launchedAtLogin) store_->setBool("was_launched_at_login", *c.launchedAtLogin);
    if (c.trayIcon) store_->setBool("showSystemTrayIcon", *c.trayIcon);
    startWindow();
    EXPECT_EQ(PlatformInit::startedHidden(), c.hidden);
    EXPECT_EQ(window_.shown, !c.hidden);
    EXPECT_FALSE(store_->contains("was_launched_at_login"));
    PreferencesStore reread(store_->filePath());
    EXPECT_FALSE(reread.contains("was_launched_at_login"));
    // The next ordinary start shows the window.
    EXPECT_FALSE(rozi::test::runTask(PlatformInit::shouldStartHidden()));
}

INSTANTIATE_TEST_SUITE_P(AppUtils, AppUtilsPlatformInitLaunch, ::testing::ValuesIn(kLaunchCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AppUtilsPlatformInitWindow, FailingWindowManagerIsLoggedAndSetUpStillCompletes) {
    window_.failInit = true;
    EXPECT_NO_THROW(rozi::test::runTask(PlatformInit::initializeWindowManager()));
    EXPECT_FALSE(window_.readyCallback);
    EXPECT_NO_THROW(rozi::test::runTask(PlatformInit::waitForWindowManagerReady()));
}

TEST_F(AppUtilsPlatformInitWindow, ScreenTooSmallKeepsTheWindowSizeAndStillShows) {
    window_.screen = DesktopWindow::Screen{{320, 900}, 1.0};
    window_.windowSize = QSizeF(800, 600);
    startWindow();
    EXPECT_EQ(window_.windowSize, QSizeF(800, 600));
    EXPECT_TRUE(window_.shown);
}

TEST_F(AppUtilsPlatformInitWindow, NoScreenLeavesTheWindowAlone) {
    window_.screen.reset();
    startWindow();
    EXPECT_EQ(window_.windowSize, QSizeF(2000, 1400));
    EXPECT_TRUE(window_.shown);
}

}  // namespace
