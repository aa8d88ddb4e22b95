#include "ui/controls/async_progress_controller.h"
#include "ui/theme/layout_service.h"

#include "runtime/clock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace {

struct WidthCase {
    const char *name;
    double width;
    LayoutType type;
};

constexpr WidthCase kWidthCases[] = {
    {"w767", 767, LayoutType::Mobile},    {"w768", 768, LayoutType::Tablet},   {"w999", 999, LayoutType::Tablet},
    {"w1000", 1000, LayoutType::Desktop}, {"w1399", 1399, LayoutType::Desktop}, {"w1400", 1400, LayoutType::XlDesktop},
};

class AppComponentsLayoutType : public ::testing::TestWithParam<WidthCase> {};
TEST_P(AppComponentsLayoutType, FollowsTheWidthThresholds) {
    EXPECT_EQ(layoutTypeForWidth(GetParam().width), GetParam().type);
}
INSTANTIATE_TEST_SUITE_P(AppComponents, AppComponentsLayoutType, ::testing::ValuesIn(kWidthCases),
                         [](const auto &info) { return std::string(info.param.name); });

struct DialogCase {
    const char *name;
    double width;
    double want;
};
constexpr DialogCase kDialogCases[] = {
    {"desktop_1100", 1100, 440}, {"desktop_1200", 1200, 480}, {"desktop_1201", 1201, 420},
    {"tablet_800_capped", 800, 420}, {"phone_375", 375, 337.5}, {"xl_1600", 1600, 420},
};
class AppComponentsDialogWidth : public ::testing::TestWithParam<DialogCase> {};
TEST_P(AppComponentsDialogWidth, DependsOnTheLayoutType) {
    const auto &c = GetParam();
    EXPECT_DOUBLE_EQ(responsiveDialogWidth(layoutTypeForWidth(c.width), c.width), c.want);
}
INSTANTIATE_TEST_SUITE_P(AppComponents, AppComponentsDialogWidth, ::testing::ValuesIn(kDialogCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AppComponentsLayoutService, SmallWidthChangesAreIgnoredAndTypesPublishOneFrameLate) {
    ScopedVirtualClock clock;
    LayoutService layout;
    int published = 0;
    QObject::connect(&layout, &LayoutService::layoutTypeChanged, [&] { ++published; });
    layout.init(1000);
    EXPECT_EQ(layout.currentType(), LayoutType::Desktop);
    EXPECT_EQ(layout.layoutType(), LayoutType::Mobile) << "published only after the frame";
    clock->flush();
    EXPECT_EQ(layout.layoutType(), LayoutType::Desktop);
    layout.checkScreenSize(1000.8);
    layout.checkScreenSize(999);
    EXPECT_EQ(layout.currentType(), LayoutType::Desktop);
    layout.checkScreenSize(998.5);
    EXPECT_EQ(layout.currentType(), LayoutType::Tablet);
    // A burst of changes within one frame is published once.
    layout.checkScreenSize(500);
    layout.checkScreenSize(1500);
    clock->flush();
    EXPECT_EQ(layout.layoutType(), LayoutType::XlDesktop);
    EXPECT_EQ(published, 2);
    EXPECT_TRUE(layout.isDesktop());
}

TEST(AppComponentsProgress, UpdatesClampKeepAndClearAsDocumented) {
    AsyncProgressController p;
    p.start("Saving");
    p.update(1.7);
    EXPECT_EQ(p.percent(), 100);
    p.update(-0.2);
    EXPECT_EQ(p.percent(), 0);
    p.update(0.505);
    EXPECT_EQ(p.percent(), 51);
    p.update(0.3, QString(), QStringLiteral("1 min left"));
    EXPECT_EQ(p.statusText(), u"Saving"_qs);
    EXPECT_EQ(p.etaText(), u"1 min left"_qs);
    p.update(0.3, std::nullopt, QString());
    EXPECT_TRUE(p.etaText().isEmpty());
    p.update(0.4, std::nullopt, std::nullopt, true);
    EXPECT_TRUE(p.indeterminate());
    EXPECT_DOUBLE_EQ(p.progress(), 0.4);
    EXPECT_EQ(p.updateCount(), 6);
    p.fail("");
    EXPECT_EQ(p.statusText(), u"Saving"_qs);
    EXPECT_FALSE(p.isRunning());
    EXPECT_FALSE(p.indeterminate());
    EXPECT_DOUBLE_EQ(p.progress(), 0.4);
    p.complete("");
    EXPECT_EQ(p.statusText(), u"Saving"_qs);
    EXPECT_EQ(p.percent(), 100);
    p.start("Again", true);
    EXPECT_DOUBLE_EQ(p.progress(), 0.0);
    EXPECT_EQ(p.updateCount(), 0);
    EXPECT_TRUE(p.isRunning());
}

}  // namespace
