// The EU and US flag geometry at the size the data-region cards use, and at other heights.
#include "features/cloud/region_flags.h"

#include <gtest/gtest.h>

namespace {

bool near(double a, double b) { return std::abs(a - b) < 0.01; }

TEST(AppComponentsRegionFlags, EuStarsSitOnACircleWithTheFirstAtTheTop) {
    const auto shapes = region_flags::euFlag(36, 25);
    ASSERT_EQ(shapes.size(), 13u);
    EXPECT_EQ(shapes[0].rect, QRectF(0, 0, 36, 25));
    EXPECT_EQ(shapes[0].colour, QColor(0x00, 0x33, 0x99));
    EXPECT_TRUE(near(shapes[1].centre.x(), 18));
    EXPECT_TRUE(near(shapes[1].centre.y(), 4));
    for (size_t i = 1; i < shapes.size(); ++i) {
        EXPECT_TRUE(shapes[i].star);
        EXPECT_TRUE(near(shapes[i].outerRadius, 2));
        EXPECT_TRUE(near(std::hypot(shapes[i].centre.x() - 18, shapes[i].centre.y() - 12.5), 8.5));
        EXPECT_EQ(shapes[i].colour, QColor(0xFF, 0xCC, 0x00));
    }
    // Every star points straight up: its first point is above the centre by the outer radius.
    const QPolygonF star = region_flags::star(QPointF(10, 10), 5);
    ASSERT_EQ(star.size(), 10);
    EXPECT_TRUE(near(star[0].x(), 10));
    EXPECT_TRUE(near(star[0].y(), 5));
    EXPECT_TRUE(near(std::hypot(star[1].x() - 10, star[1].y() - 10), 2));
}

TEST(AppComponentsRegionFlags, UsCantonStarsAndStripes) {
    const auto shapes = region_flags::usFlag(36, 25);
    ASSERT_EQ(shapes.size(), 13u + 1 + 50);
    const auto &canton = shapes[13];
    EXPECT_TRUE(near(canton.rect.width(), 14.4));
    EXPECT_TRUE(near(canton.rect.height(), 7 * 25.0 / 13));
    EXPECT_EQ(canton.colour, QColor(0x3C, 0x3B, 0x6E));
    EXPECT_TRUE(near(shapes[14].centre.x(), 1.2));
    EXPECT_TRUE(near(shapes[14].centre.y(), 7 * 25.0 / 13 / 10));
    EXPECT_TRUE(near(shapes[20].centre.x(), 2.4));  // second row, offset by one column
    EXPECT_TRUE(near(shapes[20].centre.y(), 2 * 7 * 25.0 / 13 / 10));
    for (double height : {25.0, 13.0, 100.0, 7.5}) {
        const auto flag = region_flags::usFlag(36, height);
        EXPECT_EQ(flag[0].colour, QColor(0xB2, 0x22, 0x34)) << height;
        EXPECT_EQ(flag[12].colour, QColor(0xB2, 0x22, 0x34)) << height;
        EXPECT_EQ(flag[1].colour, QColor(Qt::white)) << height;
        EXPECT_TRUE(near(flag[12].rect.bottom(), height)) << height;
    }
}

}  // namespace
