#include "ui/controls/clock_animation.h"
#include "ui/controls/logo_shimmer.h"
#include "runtime/clock.h"
#include "support/virtual_animation_driver.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <memory>

namespace {

using std::chrono::milliseconds;

// ---- Controller value on the animation timer ---------------------------------------------------------

TEST(AppComponentsProgressAnimation, RunsToOneOverItsDurationAndRestartsFromZero) {
    ScopedVirtualAnimationClock clock;
    ProgressAnimation animation(milliseconds(400));
    int completions = 0;
    QObject::connect(&animation, &ProgressAnimation::completed, [&] { ++completions; });
    animation.forward();
    EXPECT_EQ(animation.value(), 0.0);
    clock->advance(milliseconds(208));
    EXPECT_DOUBLE_EQ(animation.value(), 0.52);
    EXPECT_TRUE(animation.isRunning());

    animation.forward();  // pointer enters again mid-run
    EXPECT_EQ(animation.value(), 0.0);
    clock->advance(milliseconds(399));
    EXPECT_LT(animation.value(), 1.0);
    EXPECT_EQ(completions, 0);
    clock->advance(milliseconds(20));
    EXPECT_EQ(animation.value(), 1.0);
    EXPECT_TRUE(animation.isCompleted());
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(clock->pendingTimers(), 0);  // no frame timer left ticking
}

// ---- Timing curves -------------------------------------------------------------------------

struct CurveCase {
    const char *name;
    double (*curve)(double);
    double x;
    double y;
};

const CurveCase kCurveCases[] = {
    {"EaseInOutStart", easeInOut, 0.0, 0.0},
    {"EaseInOutMiddleIsSymmetric", easeInOut, 0.5, 0.5},
    {"EaseInOutEnd", easeInOut, 1.0, 1.0},
    {"EaseOutCubicStart", easeOutCubic, 0.0, 0.0},
    {"EaseOutCubicEnd", easeOutCubic, 1.0, 1.0},
    {"ShineStartsAtZero", logoShimmerProgress, 0.0, 0.0},
    {"ShineHalfWayAtHalfItsRun", logoShimmerProgress, 0.175, 0.5},
    {"ShineOverAfter35Percent", logoShimmerProgress, 0.35, 1.0},
    {"ShineRestsAfterwards", logoShimmerProgress, 0.8, 1.0},
};

class AppComponentsCurve : public ::testing::TestWithParam<CurveCase> {};

TEST_P(AppComponentsCurve, HitsItsFixedPoints) {
    EXPECT_NEAR(GetParam().curve(GetParam().x), GetParam().y, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(AppComponents, AppComponentsCurve, ::testing::ValuesIn(kCurveCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AppComponentsCurveShape, CurvesNeverGoBackAndEaseOutLeadsEarly) {
    double previousInOut = 0, previousOut = 0;
    for (int i = 1; i <= 100; ++i) {
        const double x = i / 100.0;
        EXPECT_GE(easeInOut(x), previousInOut) << x;
        EXPECT_GE(easeOutCubic(x), previousOut) << x;
        previousInOut = easeInOut(x);
        previousOut = easeOutCubic(x);
    }
    EXPECT_LT(easeInOut(0.25), 0.25);     // slow start
    EXPECT_GT(easeOutCubic(0.25), 0.5);   // most of the way early
}

// ---- Fade-in of one element ----------------------------------------------------------------

TEST(AppComponentsFadeIn, WaitsForItsDelayThenFadesAndSlidesIntoPlace) {
    ScopedVirtualAnimationClock clock;
    FadeInTimeline fade(140, 450, 14);
    fade.start();
    clock->advance(milliseconds(139));
    EXPECT_EQ(fade.opacity(), 0.0);
    EXPECT_EQ(fade.translateY(), 14.0);
    clock->advance(milliseconds(1 + 225));
    EXPECT_GT(fade.opacity(), 0.5);  // ease-out: past half opacity at half time
    EXPECT_LT(fade.opacity(), 1.0);
    EXPECT_NEAR(fade.translateY(), 14 * (1 - fade.opacity()), 1e-9);
    clock->advance(milliseconds(240));
    EXPECT_EQ(fade.opacity(), 1.0);
    EXPECT_EQ(fade.translateY(), 0.0);
    EXPECT_TRUE(fade.isFinished());
}

TEST(AppComponentsFadeIn, AnElementGoneBeforeItsDelayLeavesNothingScheduled) {
    ScopedVirtualAnimationClock clock;
    auto fade = std::make_unique<FadeInTimeline>(500, 450, 14);
    fade->start();
    clock->advance(milliseconds(100));
    fade.reset();
    EXPECT_EQ(clock->pendingTimers(), 0);
    clock->advance(milliseconds(2000));  // nothing fires on a destroyed element
}

// ---- Staggered fade-in of a column ---------------------------------------------------------

struct StaggerCase {
    const char *name;
    std::vector<StaggerChild> children;
    int stepMs;
    std::vector<int> delays;  // -1: passed through unchanged
};

using K = StaggerChild;
const StaggerCase kStaggerCases[] = {
    {"TitleGapFieldGapFilledArea", {K::Content, K::Gap, K::Content, K::Gap, K::Content}, 70, {0, -1, 70, -1, 140}},
    {"LanguageScreensStepBy90", {K::Content, K::Content, K::Content}, 90, {0, 90, 180}},
    {"SpacersDoNotCount", {K::Spacer, K::Content, K::Spacer, K::Gap, K::Content}, 70, {-1, 0, -1, -1, 70}},
    {"OnlySpacing", {K::Gap, K::Spacer}, 70, {-1, -1}},
    {"Empty", {}, 70, {}},
};

class AppComponentsStagger : public ::testing::TestWithParam<StaggerCase> {};

TEST_P(AppComponentsStagger, DelaysCountOnlyRealChildren) {
    const StaggerCase &c = GetParam();
    const auto plan = staggerFadeIn(c.children, c.stepMs);
    ASSERT_EQ(plan.size(), c.delays.size());
    for (size_t i = 0; i < plan.size(); ++i) {
        EXPECT_EQ(plan[i].fades, c.delays[i] >= 0) << i;
        if (plan[i].fades) {
            EXPECT_EQ(plan[i].delayMs, c.delays[i]) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AppComponents, AppComponentsStagger, ::testing::ValuesIn(kStaggerCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AppComponentsStaggerDefault, StepsBy70) {
    const auto plan = staggerFadeIn({K::Content, K::Content});
    EXPECT_EQ(plan[1].delayMs, 70);
}

// ---- Logo shine ----------------------------------------------------------------------------

// A 40 × 40 logo: an opaque mid-grey square in the middle, transparent around it.
QImage makeLogo() {
    QImage logo(40, 40, QImage::Format_ARGB32_Premultiplied);
    logo.fill(Qt::transparent);
    QPainter p(&logo);
    p.fillRect(QRect(10, 10, 20, 20), QColor(100, 100, 100));
    return logo;
}

QImage paintAt(double p) {
    QImage out(40, 40, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    paintLogoShimmer(painter, makeLogo(), QRectF(0, 0, 40, 40), p);
    return out;
}

TEST(AppComponentsLogoShimmer, TheShineLightsOnlyTheLogosOpaquePixels) {
    const QImage resting = paintAt(0.0);
    EXPECT_EQ(resting.pixelColor(20, 20), QColor(100, 100, 100));
    EXPECT_EQ(resting.pixelColor(2, 2).alpha(), 0);

    const QImage mid = paintAt(0.5);  // the band's centre crosses the box's centre
    EXPECT_GT(mid.pixelColor(20, 20).red(), 150);
    EXPECT_EQ(mid.pixelColor(20, 20).alpha(), 255);
    // Transparent corners on the band's path stay transparent.
    EXPECT_EQ(mid.pixelColor(38, 1).alpha(), 0);
    EXPECT_EQ(mid.pixelColor(1, 38).alpha(), 0);

    const QImage over = paintAt(1.0);
    EXPECT_EQ(over.pixelColor(20, 20), QColor(100, 100, 100));
}

TEST(AppComponentsLogoShimmer, TheBandSweepsFromLeftToRight) {
    // Early in the sweep the band lies over the logo's left part, later over its right part.
    const QImage early = paintAt(0.4);
    const QImage late = paintAt(0.6);
    EXPECT_GT(early.pixelColor(12, 12).red(), early.pixelColor(28, 28).red());
    EXPECT_GT(late.pixelColor(28, 28).red(), late.pixelColor(12, 12).red());
}

}  // namespace
