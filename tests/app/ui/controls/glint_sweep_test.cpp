#include "ui/controls/glint_sweep.h"
#include "runtime/clock.h"
#include "support/virtual_animation_driver.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <string>

namespace {

using std::chrono::milliseconds;

// ---- Band geometry for a sweep progress -------------------------------------------------------

struct GeometryCase {
    const char *name;
    double progress;
    QPointF begin, end;            // alignment coordinates
    QPointF pixelBegin, pixelEnd;  // the same over a 100 × 40 box
};

const GeometryCase kGeometryCases[] = {
    {"StartsBeyondTheLeftEdge", 0.0, {-2.9, -0.4}, {-1.1, 0.4}, {-95, 12}, {-5, 28}},
    {"QuarterWay", 0.25, {-1.9, -0.4}, {-0.1, 0.4}, {-45, 12}, {45, 28}},
    {"CentredHalfWay", 0.5, {-0.9, -0.4}, {0.9, 0.4}, {5, 12}, {95, 28}},
    {"ThreeQuarters", 0.75, {0.1, -0.4}, {1.9, 0.4}, {55, 12}, {145, 28}},
    {"EndsBeyondTheRightEdge", 1.0, {1.1, -0.4}, {2.9, 0.4}, {105, 12}, {195, 28}},
};

class AppComponentsGlintGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(AppComponentsGlintGeometry, RunsDiagonallyAcrossTheBox) {
    const GeometryCase &c = GetParam();
    const GlintSweepGeometry g = glintSweepGeometry(c.progress);
    EXPECT_NEAR(g.begin.x(), c.begin.x(), 1e-12);
    EXPECT_NEAR(g.begin.y(), c.begin.y(), 1e-12);
    EXPECT_NEAR(g.end.x(), c.end.x(), 1e-12);
    EXPECT_NEAR(g.end.y(), c.end.y(), 1e-12);

    const QColor colour(0x26, 0x23, 0x1A);
    const QLinearGradient gradient = glintSweepGradient(QRectF(0, 0, 100, 40), c.progress, colour, 0.06);
    EXPECT_NEAR(gradient.start().x(), c.pixelBegin.x(), 1e-9);
    EXPECT_NEAR(gradient.start().y(), c.pixelBegin.y(), 1e-9);
    EXPECT_NEAR(gradient.finalStop().x(), c.pixelEnd.x(), 1e-9);
    EXPECT_NEAR(gradient.finalStop().y(), c.pixelEnd.y(), 1e-9);
    const QGradientStops stops = gradient.stops();  // by value: a reference into a temporary would dangle
    ASSERT_EQ(stops.size(), 3);
    const double alphas[] = {0, 0.06, 0};
    for (int i = 0; i < 3; ++i) {
        const auto &[at, stopColour] = stops[i];
        EXPECT_DOUBLE_EQ(at, GlintSweepGeometry::kStops[size_t(i)]) << i;
        EXPECT_EQ(stopColour.rgb(), colour.rgb()) << i;
        EXPECT_NEAR(stopColour.alphaF(), alphas[i], 1e-3) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(AppComponents, AppComponentsGlintGeometry, ::testing::ValuesIn(kGeometryCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AppComponentsGlintGeometryOffsetBox, AlignmentFollowsTheBoxNotTheOrigin) {
    const QLinearGradient gradient = glintSweepGradient(QRectF(10, 20, 100, 40), 0.5, Qt::white, 0.1);
    EXPECT_NEAR(gradient.start().x(), 15, 1e-9);
    EXPECT_NEAR(gradient.start().y(), 32, 1e-9);
    EXPECT_NEAR(gradient.finalStop().x(), 105, 1e-9);
    EXPECT_NEAR(gradient.finalStop().y(), 48, 1e-9);
}

// ---- Sweep progress through the curve -----------------------------------------------------------

struct ProgressCase {
    const char *name;
    bool repeat;
    double value;
    double progress;
};

const ProgressCase kProgressCases[] = {
    {"RepeatStarts", true, 0.0, 0.0},
    {"RepeatHalfWayAtAQuarterCycle", true, 0.25, 0.5},
    {"RepeatCrossedAtHalfCycle", true, 0.5, 1.0},
    {"RepeatRestsInTheSecondHalf", true, 0.75, 1.0},
    {"RepeatRestsToTheEnd", true, 1.0, 1.0},
    {"OnceStarts", false, 0.0, 0.0},
    {"OnceHalfWayAtHalfItsRun", false, 0.5, 0.5},
    {"OnceEnds", false, 1.0, 1.0},
};

class AppComponentsGlintProgress : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(AppComponentsGlintProgress, FollowsTheEaseInOutCurve) {
    EXPECT_NEAR(glintSweepProgress(GetParam().value, GetParam().repeat), GetParam().progress, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(AppComponents, AppComponentsGlintProgress, ::testing::ValuesIn(kProgressCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AppComponentsGlintProgressShape, EasesRatherThanRunningLinearly) {
    // Slow at the start, fast in the middle.
    EXPECT_LT(glintSweepProgress(0.1, false), 0.1);
    EXPECT_LT(glintSweepProgress(0.05, true), 0.1);
    EXPECT_GT(glintSweepProgress(0.6, false), 0.6);
}

// ---- Painting -----------------------------------------------------------------------------------

QImage paintAt(double progress, double peakAlpha = 0.5) {
    QImage out(100, 40, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    paintGlintSweep(painter, QRectF(0, 0, 100, 40), 8, progress, Qt::white, peakAlpha);
    return out;
}

int maxAlpha(const QImage &image) {
    int most = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) most = std::max(most, image.pixelColor(x, y).alpha());
    return most;
}

TEST(AppComponentsGlintPaint, TheBandCrossesTheCardInsideItsRoundedCorners) {
    const QImage mid = paintAt(0.5);
    // The band's centre line passes through the box's centre at the peak alpha.
    EXPECT_NEAR(mid.pixelColor(50, 20).alphaF(), 0.5, 0.02);
    // It leans: along the band (which climbs to the right) it stays bright, across it it fades.
    EXPECT_GT(mid.pixelColor(45, 35).alpha(), mid.pixelColor(55, 35).alpha());
    // Nothing outside the rounded corner.
    EXPECT_EQ(mid.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(mid.pixelColor(99, 39).alpha(), 0);
    // The band's edges are transparent: 0.3 of the gradient line from its centre.
    EXPECT_EQ(mid.pixelColor(97, 20).alpha(), 0);
    EXPECT_EQ(mid.pixelColor(2, 20).alpha(), 0);
}

TEST(AppComponentsGlintPaint, BeforeAndAfterTheSweepTheCardIsUntouched) {
    EXPECT_EQ(maxAlpha(paintAt(0.0)), 0);
    EXPECT_EQ(maxAlpha(paintAt(1.0)), 0);
    EXPECT_GT(maxAlpha(paintAt(0.3)), 0);
}

// ---- When it plays ------------------------------------------------------------------------------

TEST(AppComponentsGlintTimeline, NothingPlaysUntilAnimationsAreAllowed) {
    ScopedVirtualAnimationClock clock;
    GlintSweepTimeline glint(900, false);
    glint.update(false);
    clock->advance(milliseconds(2000));
    EXPECT_FALSE(glint.isStarted());
    EXPECT_FALSE(glint.isShowing());
    EXPECT_EQ(clock->pendingTimers(), 0);

    glint.update(true);  // allowed later: it starts then
    EXPECT_TRUE(glint.isStarted());
    EXPECT_TRUE(glint.isShowing());
    glint.update(false);  // once started it stays started
    EXPECT_TRUE(glint.isStarted());
}

TEST(AppComponentsGlintTimeline, AOneOffFlashSweepsOnceThenRemovesItsLayer) {
    ScopedVirtualAnimationClock clock;
    GlintSweepTimeline glint(900, false);
    int changes = 0;
    QObject::connect(&glint, &GlintSweepTimeline::changed, [&] { ++changes; });
    glint.update(true);
    EXPECT_EQ(glint.progress(), 0.0);
    clock->advance(milliseconds(450));
    EXPECT_NEAR(glint.progress(), 0.5, 0.05);
    EXPECT_TRUE(glint.isShowing());
    EXPECT_GT(changes, 10);  // repaints on every frame
    clock->advance(milliseconds(470));  // past the last frame of the run
    EXPECT_FALSE(glint.isShowing());
    EXPECT_EQ(clock->pendingTimers(), 0);
    glint.update(true);  // does not replay on later changes
    EXPECT_FALSE(glint.isShowing());
}

TEST(AppComponentsGlintTimeline, ARepeatingGlintSweepsThenRestsEveryCycle) {
    ScopedVirtualAnimationClock clock;
    GlintSweepTimeline glint(4200, true);
    glint.update(true);
    clock->advance(milliseconds(1050));
    EXPECT_NEAR(glint.progress(), 0.5, 0.05);
    clock->advance(milliseconds(1100));  // 2150 ms: second half, resting past the right edge
    EXPECT_EQ(glint.progress(), 1.0);
    clock->advance(milliseconds(2000));  // 4150 ms: still resting
    EXPECT_EQ(glint.progress(), 1.0);
    clock->advance(milliseconds(100));   // 4250 ms: next cycle under way
    EXPECT_LT(glint.progress(), 0.05);
    clock->advance(milliseconds(1000));  // about a quarter into the second cycle
    EXPECT_NEAR(glint.progress(), 0.5, 0.08);
    EXPECT_TRUE(glint.isShowing());
    clock->advance(milliseconds(60000));
    EXPECT_TRUE(glint.isShowing());
    EXPECT_GT(clock->pendingTimers(), 0);
}

TEST(AppComponentsGlintTimeline, SettingsChangeOnlyBeforeTheStart) {
    ScopedVirtualAnimationClock clock;
    GlintSweepTimeline glint(900, false);
    glint.setRepeat(true);
    glint.setDurationMs(400);
    glint.update(true);
    glint.setRepeat(false);
    glint.setDurationMs(10000);
    clock->advance(milliseconds(300));  // rests after 200 ms of a 400 ms cycle
    EXPECT_EQ(glint.progress(), 1.0);
    clock->advance(milliseconds(1000));
    EXPECT_TRUE(glint.isShowing());  // still repeating
}

}  // namespace
