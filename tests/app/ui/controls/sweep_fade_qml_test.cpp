#include "support/qml_loader.h"
#include "runtime/clock.h"
#include "support/virtual_animation_driver.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQmlListReference>
#include <QTest>

#include <string>

namespace {

using std::chrono::milliseconds;

// ---- Glint over a card --------------------------------------------------------------------------

struct GlintCase {
    const char *name;
    const char *settings;
};

const GlintCase kGlintCases[] = {
    {"ProcessingCard", "repeat: true; duration: 4200; peakAlpha: 0.06"},
    {"FinishFlash", "repeat: false; duration: 900; peakAlpha: 0.1"},
};

class AppComponentsGlintSweepQml : public ::testing::TestWithParam<GlintCase> {};

TEST_P(AppComponentsGlintSweepQml, WithAnimationsOffOnlyTheCardShows) {
    ScopedVirtualAnimationClock clock;
    QmlWarningCollector warnings;
    LoadedQml loaded = loadQml(QStringLiteral(R"(
        Item {
            GlintSweep {
                objectName: "glint"; width: 200; height: 60; animationsEnabled: false; %1
                Text { objectName: "card"; text: "Processing" }
            }
        })").arg(QString::fromUtf8(GetParam().settings)));
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    auto *glint = loaded.find<QQuickItem>("glint");
    clock->advance(milliseconds(10000));
    EXPECT_FALSE(glint->property("started").toBool());
    EXPECT_FALSE(glint->property("sweeping").toBool());
    for (QQuickItem *child : glint->childItems()) {
        if (child->inherits("GlintSweepItem")) {
            EXPECT_FALSE(child->isVisible());
        }
    }
    EXPECT_TRUE(loaded.find<QQuickItem>("card")->isVisible());
    EXPECT_EQ(clock->pendingTimers(), 0);  // no animation ticking in the background

    // Animations allowed again: the glint starts then.
    glint->setProperty("animationsEnabled", true);
    EXPECT_TRUE(glint->property("started").toBool());
    EXPECT_TRUE(glint->property("sweeping").toBool());
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(AppComponents, AppComponentsGlintSweepQml, ::testing::ValuesIn(kGlintCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AppComponentsGlintSweepFlash, SweepsOnceOverTheCardThenHidesItsLayer) {
    ScopedVirtualAnimationClock clock;
    QmlWarningCollector warnings;
    LoadedQml loaded = loadQml(R"(
        Item { GlintSweep { objectName: "glint"; width: 200; height: 60; duration: 900
                            Text { text: "Session" } } })");
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    auto *glint = loaded.find<QQuickItem>("glint");
    QQuickItem *layer = nullptr;
    for (QQuickItem *child : glint->childItems()) {
        if (child->inherits("GlintSweepItem")) layer = child;
    }
    ASSERT_TRUE(layer);
    EXPECT_TRUE(layer->isVisible());
    EXPECT_EQ(layer->acceptedMouseButtons(), Qt::NoButton);  // clicks reach the card
    EXPECT_EQ(layer->size(), glint->size());
    clock->advance(milliseconds(450));
    EXPECT_NEAR(glint->property("progress").toDouble(), 0.5, 0.05);
    clock->advance(milliseconds(500));
    EXPECT_FALSE(glint->property("sweeping").toBool());
    EXPECT_FALSE(layer->isVisible());
    EXPECT_EQ(clock->pendingTimers(), 0);
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
}

// ---- Fade-ins on the App clock -------------------------------------------------------------------

struct FadeCase {
    const char *name;
    const char *qml;
    int delayMs;
    int durationMs;
    double offset;
};

const FadeCase kFadeCases[] = {
    {"ConfirmButton", "FadeIn { delayMs: 0; durationMs: 250; offsetY: 8; Text { objectName: \"content\"; text: \"OK\" } }", 0,
     250, 8},
    {"DelayedFormRow", "FadeIn { delayMs: 140; Text { objectName: \"content\"; text: \"Name\" } }", 140, 450, 14},
    {"EntranceOfAView", "EntranceFade { Text { objectName: \"content\"; text: \"Topics\" } }", 0, 180, 8},
};

class AppComponentsFadeQml : public ::testing::TestWithParam<FadeCase> {};

TEST_P(AppComponentsFadeQml, WaitsThenEasesOutIntoPlace) {
    const FadeCase &c = GetParam();
    ScopedVirtualAnimationClock clock;
    QmlWarningCollector warnings;
    LoadedQml loaded = loadQml(QStringLiteral("Item {\n%1\n}").arg(QString::fromUtf8(c.qml)));
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    QQuickItem *inner = loaded.find<QQuickItem>("content")->parentItem();
    QQmlListReference transforms(inner, "transform");
    ASSERT_EQ(transforms.count(), 1);
    const auto shift = [&] { return transforms.at(0)->property("y").toDouble(); };

    EXPECT_EQ(inner->opacity(), 0);
    EXPECT_EQ(shift(), c.offset);
    if (c.delayMs > 0) {
        clock->advance(milliseconds(c.delayMs - 1));
        EXPECT_EQ(inner->opacity(), 0);
        clock->advance(milliseconds(1));
    }
    clock->advance(milliseconds(c.durationMs / 2));
    // Ease-out: well past half opacity at half time, and the slide tracks the fade.
    EXPECT_GT(inner->opacity(), 0.75);
    EXPECT_LT(inner->opacity(), 1);
    EXPECT_NEAR(shift(), c.offset * (1 - inner->opacity()), 1e-4);
    clock->advance(milliseconds(c.durationMs / 2 + 16));
    EXPECT_EQ(inner->opacity(), 1);
    EXPECT_EQ(shift(), 0);
    EXPECT_EQ(clock->pendingTimers(), 0);
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(AppComponents, AppComponentsFadeQml, ::testing::ValuesIn(kFadeCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- QML animations on virtual time -------------------------------------------------------------

TEST(AppComponentsQmlAnimation, BehavioursMoveOnlyWithTheClock) {
    ScopedVirtualAnimationClock clock;
    QmlWarningCollector warnings;
    LoadedQml loaded = loadQml(R"(Item { RoziSwitch { objectName: "switch" } })");
    ASSERT_TRUE(loaded.root) << loaded.error.toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(loaded.window.get()));
    auto *thumb = loaded.find<QQuickItem>("rozi-switch-thumb");
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->x(), 2);
    loaded.find<QObject>("switch")->setProperty("value", true);
    QCoreApplication::processEvents();
    EXPECT_EQ(thumb->x(), 2);  // no virtual time has passed
    clock->advance(milliseconds(64));
    // Ease-out over 150 ms: well past the linear share of the 18-pixel slide at 64 ms.
    EXPECT_GT(thumb->x(), 2 + 18 * 64.0 / 150);
    EXPECT_LT(thumb->x(), 20);
    clock->advance(milliseconds(100));
    EXPECT_EQ(thumb->x(), 20);
    EXPECT_EQ(clock->pendingTimers(), 0);
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
}

}  // namespace
