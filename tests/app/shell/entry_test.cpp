// The entry point's start-once runner and display-preference preload, and the controller resolver.
#include "shell/controller_resolver.h"
#include "shell/entry.h"
#include "core/config/licence_registry.h"
#include "runtime/service_registry.h"
#include "features/settings/license_credits_model.h"
#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "ui/theme/reading_scale_service.h"
#include "ui/theme/theme_service.h"

#include "support/log_capture.h"
#include "support/run_task.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

QCoro::Task<void> nothing() { co_return; }

TEST(AppMainEntry, AppRunnerRunsOnceHoweverOftenCrashReportingCallsIt) {
    int runs = 0;
    rozi::test::runTask(runAppAfterBoundedInit(
        [](AppRunner startOnce) -> QCoro::Task<void> {
            co_await startOnce();
            co_await startOnce();
            co_await startOnce();
        },
        [&runs]() -> QCoro::Task<void> {
            ++runs;
            return nothing();
        }));
    EXPECT_EQ(runs, 1);
}

TEST(AppMainEntry, ReleaseIdentifierNeedsAVersion) {
    EXPECT_EQ(releaseIdentifier("1.4.0", "212"), QString("rozi-app@1.4.0+212"));
    EXPECT_EQ(releaseIdentifier("", "212"), std::nullopt);
}

// ---- release identifier from the package information ----

QCoro::Task<PackageInfo> answers() { co_return PackageInfo{"1.4.0", "212"}; }
// The reader that does not answer in time answers once its case lets it, after the wait gave up.
AsyncEvent &lateAnswer() {
    static AsyncEvent event;
    return event;
}
QCoro::Task<PackageInfo> neverAnswers() {
    co_await lateAnswer();
    co_return PackageInfo{"9.9.9", "9"};
}
QCoro::Task<PackageInfo> throws() {
    if (QCoreApplication::instance()) throw std::runtime_error("package info unreadable");
    co_return PackageInfo{};
}

struct ReleaseCase {
    const char *name;
    QCoro::Task<PackageInfo> (*read)();
    std::optional<QString> want;
    qint64 wantDelayMs;
    const char *wantErrorText;  // nullptr: no warning
};

class AppMainReleaseIdentifier : public ::testing::TestWithParam<ReleaseCase> {
protected:
    ScopedVirtualClock clock_;
    rozi::test::ScopedLogCapture logs_;
};

TEST_P(AppMainReleaseIdentifier, IsReadWithinThreeSeconds) {
    const ReleaseCase &c = GetParam();
    const qint64 start = clock_->monotonicMs();
    const auto got = rozi::test::runTaskAdvancing(loadReleaseIdentifier(c.read), [this] { clock_->advance(100ms); });
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(clock_->monotonicMs() - start, c.wantDelayMs);
    const bool warned = logs_->contains("Unable to determine app release version for Sentry");
    EXPECT_EQ(warned, c.wantErrorText != nullptr);
    if (c.wantErrorText) {
        const QString console = logs_->lines.join('\n');
        EXPECT_TRUE(console.contains(c.wantErrorText)) << console.toStdString();
        // The stack trace is printed after the message: frames of the App's library.
        EXPECT_TRUE(console.contains("libRoziApp")) << "no stack trace in: " << console.toStdString();
    }
    if (c.read == neverAnswers) lateAnswer().set();  // the abandoned read ends with its case
}

INSTANTIATE_TEST_SUITE_P(
    AppMain, AppMainReleaseIdentifier,
    ::testing::Values(ReleaseCase{"answer", answers, QString("rozi-app@1.4.0+212"), 0, nullptr},
                      ReleaseCase{"never_answers", neverAnswers, std::nullopt, 3000, "timed out"},
                      ReleaseCase{"throws", throws, std::nullopt, 0, "package info unreadable"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AppMainPackageInfo, ThisBuildNamesItsVersionAndBuildNumber) {
    const auto id = rozi::test::runTask(loadReleaseIdentifier(readPackageInfo));
    ASSERT_TRUE(id);
    EXPECT_TRUE(QRegularExpression(R"(^rozi-app@\d+\.\d+\.\d+\+\d+$)").match(*id).hasMatch()) << id->toStdString();
}

// ---- licence notices ----

class AppMainLicenceSource : public ::testing::Test {
protected:
    void SetUp() override { LicenceRegistry::instance().reset(); }
    void TearDown() override { LicenceRegistry::instance().reset(); }
    void add(bool supported) {
        addDiarizationLicenceSource(
            LicenceRegistry::instance(),
            [this, supported] {
                ++gateChecks_;
                return supported;
            },
            [this] {
                ++reads_;
                return std::vector<LicenceNotice>{{{"pyannote segmentation"}, "MIT"}};
            });
    }
    int gateChecks_ = 0;
    int reads_ = 0;
};

TEST_F(AppMainLicenceSource, NothingIsReadUntilTheLicencesPageAsks) {
    add(true);
    LicenceCreditsModel page;
    EXPECT_EQ(gateChecks_ + reads_, 0);
    const QVariantList notices = page.registeredNotices();
    EXPECT_EQ(reads_, 1);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0].toMap().value("packages"), "pyannote segmentation");
    EXPECT_EQ(notices[0].toMap().value("text"), "MIT");
}

TEST_F(AppMainLicenceSource, GateOffReadsNothing) {
    add(false);
    EXPECT_TRUE(LicenceRegistry::instance().notices().empty());
    EXPECT_EQ(gateChecks_, 1);
    EXPECT_EQ(reads_, 0);
}

TEST(AppMainLicenceAssets, TheThreeSpeakerModelNoticesAreAmongTheAssets) {
    const auto notices = bundledDiarizationNotices();
    ASSERT_EQ(notices.size(), 3u);
    const QStringList want{"Speaker Diarization CoreML", "pyannote segmentation", "3D-Speaker CAM++"};
    for (size_t i = 0; i < notices.size(); ++i) {
        EXPECT_EQ(notices[i].packages, QStringList{want[qsizetype(i)]});
        EXPECT_TRUE(notices[i].text.contains("Licen")) << notices[i].text.toStdString();
    }
}

struct PreloadCase {
    const char *name;
    std::optional<PreferencesStore::Value> theme;
    std::optional<PreferencesStore::Value> scale;
    ThemeMode wantTheme;
    std::optional<double> wantScale;
};

class AppMainPreload : public ::testing::TestWithParam<PreloadCase> {
protected:
    void TearDown() override {
        ThemeService::setPreloadedThemeMode(std::nullopt);
        ReadingScaleService::setPreloadedScale(std::nullopt);
    }
};

TEST_P(AppMainPreload, ReadsTheTwoDisplayPreferences) {
    const PreloadCase &c = GetParam();
    QTemporaryDir dir;
    PreferencesStore prefs(dir.filePath("prefs.json"));
    if (c.theme) prefs.set("theme_mode", *c.theme);
    if (c.scale) prefs.set("reading_text_scale", *c.scale);
    preloadDisplayPreferences(prefs);
    EXPECT_EQ(ThemeService::preloadedThemeMode().value_or(ThemeMode::System), c.wantTheme);
    EXPECT_EQ(ReadingScaleService::preloadedScale(), c.wantScale);
}

INSTANTIATE_TEST_SUITE_P(
    AppMain, AppMainPreload,
    ::testing::Values(
        PreloadCase{"dark_and_scale", QString("ThemeMode.dark"), 1.25, ThemeMode::Dark, 1.3},
        PreloadCase{"bare_name_is_system", QString("dark"), 5.0, ThemeMode::System, 3.0},
        PreloadCase{"nothing_stored", std::nullopt, std::nullopt, ThemeMode::System, 1.0},
        PreloadCase{"scale_as_text", QString("ThemeMode.light"), QString("1.2"), ThemeMode::Light, 1.0},
        // A theme stored as a flag fails the block there: the scale is not read at all.
        PreloadCase{"theme_not_text", true, 2.0, ThemeMode::System, std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- controller resolver ----

class ResolvedController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
};

class AppMainControllerResolver : public ::testing::Test {
protected:
    void SetUp() override { registry().removeAll(); }
    void TearDown() override { registry().removeAll(); }
    static std::unique_ptr<ResolvedController> make() { return std::make_unique<ResolvedController>(); }
};

TEST_F(AppMainControllerResolver, TwoCallsShareOneSetUpRunOutsideTheCall) {
    ControllerResolver<ResolvedController> resolver;
    int setUps = 0;
    auto onResolve = [&setUps](ResolvedController *) -> QCoro::Task<void> {
        ++setUps;
        return nothing();
    };
    ResolvedController *a = resolver.ensure(make, onResolve);
    ResolvedController *b = resolver.ensure(make, onResolve);
    EXPECT_EQ(a, b);
    EXPECT_EQ(registry().find<ResolvedController>(), a);
    EXPECT_EQ(setUps, 0);  // never inside ensure()
    rozi::test::spinUntil([&] { return setUps > 0; });
    QCoreApplication::processEvents();
    EXPECT_EQ(setUps, 1);
}

TEST_F(AppMainControllerResolver, NewInstanceAfterARegistryResetGetsItsOwnSetUp) {
    ControllerResolver<ResolvedController> resolver;
    std::vector<ResolvedController *> seen;
    auto onResolve = [&seen](ResolvedController *c) -> QCoro::Task<void> {
        seen.push_back(c);
        return nothing();
    };
    rozi::test::runTask(resolver.ensureInternal(make, onResolve).get());
    registry().removeAll();
    ResolvedController *second = rozi::test::runTask(resolver.ensureInternal(make, onResolve).get());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], second);
}

TEST_F(AppMainControllerResolver, FailedSetUpRunsAgainOnTheNextCall) {
    ControllerResolver<ResolvedController> resolver;
    int attempts = 0;
    auto onResolve = [&attempts](ResolvedController *) -> QCoro::Task<void> {
        ++attempts;
        if (attempts == 1) throw std::runtime_error("set-up failed");
        return nothing();
    };
    auto first = resolver.ensureInternal(make, onResolve);
    EXPECT_THROW(rozi::test::runTask(first.get()), std::runtime_error);
    EXPECT_EQ(resolver.current(), nullptr);
    ResolvedController *again = resolver.ensure(make, onResolve);
    EXPECT_EQ(again, registry().find<ResolvedController>());  // the same instance, set up again
    rozi::test::spinUntil([&] { return attempts == 2; });
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(resolver.current(), again);
}

TEST_F(AppMainControllerResolver, NoControllerObtainedIsAStateError) {
    ControllerResolver<ResolvedController> resolver;
    try {
        resolver.ensure([] { return std::unique_ptr<ResolvedController>(); });
        FAIL() << "expected a state error";
    } catch (const std::logic_error &e) {
        EXPECT_STREQ(e.what(), "ControllerResolver did not create a controller.");
    }
    EXPECT_EQ(registry().count(), 0);
}

}  // namespace

#include "entry_test.moc"
