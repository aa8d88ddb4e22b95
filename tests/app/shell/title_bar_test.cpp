// The title-bar row: band or overlay by width and the claimed route, nothing in full screen, the
// claim kept against a stranger's release, the host's window-button frames read on blur (a reply
// of another shape or a missing host side leave no discs and a warning), and the band colour claims
// kept by claim identity and by the claiming page being topmost.
#include "shell/mac_os_title_bar_inset.h"
#include "shell/title_bar.h"
#include "runtime/channel_registry.h"
#include "runtime/method_channel.h"

#include "support/log_capture.h"
#include "support/run_task.h"

#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct LayoutCase {
    const char *name;
    double width;
    bool claimedIsTop;
    bool fullScreen;
    bool overlay;
    double band, railPad;
};

TEST(AppMainTitleBar, BandOrOverlayByWidthAndTheClaimedRoute) {
    QObject main, pushed;
    const LayoutCase cases[] = {
        {"band_at_767", 767, true, false, false, 28, 0},
        {"overlay_at_768", 768, true, false, true, 0, 28},
        {"pushed_page_gets_the_band", 1280, false, false, false, 28, 0},
        {"unknown_width_counts_as_wide", std::nan(""), true, false, true, 0, 28},
        {"full_screen_leaves_nothing", 1280, true, true, false, 0, 0},
    };
    for (const auto &c : cases) {
        const TitleBarLayout l = titleBarLayoutFor(c.width, &main, c.claimedIsTop ? &main : &pushed, c.fullScreen);
        EXPECT_EQ(l.overlay, c.overlay) << c.name;
        EXPECT_EQ(l.bandHeight, c.band) << c.name;
        EXPECT_EQ(l.railPad, c.railPad) << c.name;
    }
    EXPECT_FALSE(titleBarLayoutFor(1280, nullptr, nullptr, false).overlay);
}

TEST(AppMainTitleBar, AReleaseByAnotherRouteKeepsTheClaim) {
    QObject main, other;
    MacOSTitleBarInset::claimTopRow(&main);
    MacOSTitleBarInset::releaseTopRow(&other);
    EXPECT_EQ(MacOSTitleBarInset::instance().claimedRoute(), &main);
    MacOSTitleBarInset::releaseTopRow(&main);
    EXPECT_EQ(MacOSTitleBarInset::instance().claimedRoute(), nullptr);
}

TEST(AppMainTitleBar, FrameRepliesOfAnotherShapeAreRefused) {
    const QVariantMap good{{"x", 8}, {"y", 6.5}, {"width", qint64(14)}, {"height", 14.0}};
    EXPECT_EQ(parseLightFrames(QVariant()), QList<QRectF>{});
    EXPECT_EQ(parseLightFrames(QVariantList{good}), (QList<QRectF>{QRectF(8, 6.5, 14, 14)}));
    const QVariant bad[] = {
        QVariant("frames"),
        QVariantList{QVariantMap{{"x", 1}, {"y", 1}, {"width", 1}}},
        QVariantList{QVariantMap{{"x", "1"}, {"y", 1}, {"width", 1}, {"height", 1}}},
        QVariantList{good, 3},
        QVariantList{QVariantMap{{"x", qQNaN()}, {"y", 1}, {"width", 1}, {"height", 1}}},
    };
    for (const QVariant &reply : bad) EXPECT_FALSE(parseLightFrames(reply)) << reply.toString().toStdString();
}

TEST(AppMainTitleBar, BlurReadsTheFramesAndFocusRemovesTheDiscs) {
    rozi::test::ScopedLogCapture logs;
    TitleBar bar;
    // No host side: a warning, no discs.
    rozi::test::runTask(bar.loadLightFrames());
    EXPECT_TRUE(logs->contains("macOS traffic-light frames unavailable (non-fatal): "));
    EXPECT_TRUE(bar.discs().isEmpty());

    ChannelRegistry::instance().setSyncMethodHandler(TitleBar::kChannel, [](const QString &, const QVariant &) -> QVariant {
        return QVariantList{QVariantMap{{"x", 10}, {"y", 4}, {"width", 12}, {"height", 16}}};
    });
    bar.setWindowActive(false);
    rozi::test::spinUntil([&bar] { return !bar.frames().isEmpty(); });
    ASSERT_EQ(bar.discs().size(), 1);
    const QVariantMap disc = bar.discs().first().toMap();
    EXPECT_DOUBLE_EQ(disc["size"].toDouble(), 12);
    EXPECT_DOUBLE_EQ(disc["x"].toDouble(), 10);
    EXPECT_DOUBLE_EQ(disc["y"].toDouble(), 6);
    bar.setWindowActive(true);
    EXPECT_TRUE(bar.discs().isEmpty());
    ChannelRegistry::instance().removeMethodHandler(TitleBar::kChannel);
}

// Band colours: equal colours from two claims are two claims; only the stored claim's holder clears it.
TEST(AppMainTitleBar, BandColourClaimsGoByIdentity) {
    auto &inset = MacOSTitleBarInset::instance();
    int changes = 0;
    QObject listener;
    QObject::connect(&inset, &MacOSTitleBarInset::topBandColorChanged, &listener, [&changes] { ++changes; });
    const BandColor older = std::make_shared<const QColor>(0xFFA000);
    const BandColor newer = std::make_shared<const QColor>(0xFFA000);

    MacOSTitleBarInset::claimTopBandColor(older);
    EXPECT_EQ(changes, 1);
    MacOSTitleBarInset::claimTopBandColor(older);
    EXPECT_EQ(changes, 1) << "the same claim again changes nothing";
    MacOSTitleBarInset::claimTopBandColor(newer);
    EXPECT_EQ(changes, 3) << "an equal colour of another claim clears first, then is stored";
    EXPECT_EQ(inset.topBandColor(), newer);
    MacOSTitleBarInset::releaseTopBandColor(older);
    EXPECT_EQ(inset.topBandColor(), newer) << "the older claim's release leaves the newer colour";
    EXPECT_EQ(TitleBar().bandColor(), QColor(0xFFA000));
    MacOSTitleBarInset::releaseTopBandColor(newer);
    EXPECT_FALSE(inset.topBandColor());
    EXPECT_FALSE(TitleBar().bandColored());
}

// The colour control claims while its page is topmost (or it lies in no page), and lets go when
// its colour goes, another page comes on top, or it is destroyed.
TEST(AppMainTitleBar, TheBandColourControlFollowsItsPage) {
    auto &inset = MacOSTitleBarInset::instance();
    QObject main, pushed;
    inset.setTopPageRoute(&main);
    {
        TitleBarBandColor control;
        control.setRoute(&main);
        control.setColor(QVariant());
        EXPECT_FALSE(inset.topBandColor()) << "no colour claims nothing";
        control.setColor(QStringLiteral("#FFA000"));
        ASSERT_TRUE(inset.topBandColor());
        EXPECT_EQ(*inset.topBandColor(), QColor(0xFFA000));

        inset.setTopPageRoute(&pushed);
        EXPECT_FALSE(inset.topBandColor()) << "a pushed page takes the page background again";
        inset.setTopPageRoute(&main);
        EXPECT_TRUE(inset.topBandColor());

        control.setColor(QVariant::fromValue(nullptr));
        EXPECT_FALSE(inset.topBandColor());
        control.setColor(QColor(Qt::red));
        control.setRoute(nullptr);
        inset.setTopPageRoute(&pushed);
        EXPECT_TRUE(inset.topBandColor()) << "outside any page the claim holds whatever is on top";
    }
    EXPECT_FALSE(inset.topBandColor()) << "destroyed, the control released its colour";
    inset.setTopPageRoute(nullptr);
}

}  // namespace
