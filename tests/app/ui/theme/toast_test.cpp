// Toasts: durations per kind, closing paths, the narrow-window pruning and the overlay limit.
#include "runtime/clock.h"
#include "ui/theme/toast_service.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class ToastFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ToastOverlay::setCurrent(&overlay_);
        overlay_.setWindowWidth(1280);
        overlay_.setDarkProvider([this] { return dark_; });
    }
    void TearDown() override {
        ToastService::dismissAll();
        ToastOverlay::setCurrent(nullptr);
    }
    // Ends the frame in which the toasts were shown.
    void endFrame() { QCoreApplication::processEvents(); }
    QVariant role(const QString &id, int r) const {
        const QStringList ids = overlay_.ids();
        return overlay_.data(overlay_.index(int(ids.indexOf(id))), r);
    }

    ScopedVirtualClock clock_;
    ToastOverlay overlay_;
    bool dark_ = false;
};

struct DurationCase {
    const char *name;
    ToastType type;
    int seconds;
};

class AppUtilsToastDuration : public ToastFixture, public ::testing::WithParamInterface<DurationCase> {};

TEST_P(AppUtilsToastDuration, ClosesAfterTheKindsDefault) {
    const DurationCase &c = GetParam();
    int dismissed = 0;
    ToastOptions options;
    options.onDismiss = [&] { ++dismissed; };
    const auto id = ToastService::showProgress("Working", c.type, options);
    ASSERT_TRUE(id);
    endFrame();
    clock_->advance(std::chrono::seconds(c.seconds) - 1ms);
    EXPECT_TRUE(ToastService::liveIds().contains(*id));
    clock_->advance(1ms);
    EXPECT_FALSE(ToastService::liveIds().contains(*id));
    EXPECT_EQ(dismissed, 1);
    EXPECT_TRUE(role(*id, ToastOverlay::LeavingRole).toBool());
    clock_->advance(600ms);  // the leave animation
    EXPECT_FALSE(overlay_.contains(*id));
}

INSTANTIATE_TEST_SUITE_P(AppUtils, AppUtilsToastDuration,
                         ::testing::Values(DurationCase{"success", ToastType::Success, 4},
                                           DurationCase{"error", ToastType::Error, 10},
                                           DurationCase{"info", ToastType::Info, 5},
                                           DurationCase{"warning", ToastType::Warning, 8}),
                         [](const auto &info) { return std::string(info.param.name); });

using AppUtilsToast = ToastFixture;

TEST_F(AppUtilsToast, InfoOnAWideLightWindowUsesTheKindsColours) {
    const auto id = ToastService::showInfo("Saved");
    ASSERT_TRUE(id);
    EXPECT_EQ(role(*id, ToastOverlay::PositionRole).toString(), "bottomRight");
    EXPECT_EQ(role(*id, ToastOverlay::BackgroundRole).value<QColor>().rgba(), 0xFFE0F2FEu);
    EXPECT_EQ(role(*id, ToastOverlay::BorderRole).value<QColor>().rgba(), 0xFFBAE6FDu);
    EXPECT_FALSE(role(*id, ToastOverlay::HasActionRole).toBool());
    EXPECT_FALSE(role(*id, ToastOverlay::InteractiveRole).toBool());
    EXPECT_EQ(role(*id, ToastOverlay::AnnouncementRole).toString(), "Saved");
}

TEST_F(AppUtilsToast, DarkThemeColoursAreCapturedWhenShown) {
    dark_ = true;
    ToastOptions options;
    options.description = "Details";
    const auto id = ToastService::showError("Failed", options);
    dark_ = false;
    EXPECT_EQ(role(*id, ToastOverlay::BackgroundRole).value<QColor>().rgba(), 0xFF7F1D1Du);
    EXPECT_EQ(role(*id, ToastOverlay::TitleColorRole).value<QColor>().rgba(), 0xFFFFFFFFu);
    EXPECT_EQ(role(*id, ToastOverlay::AnnouncementRole).toString(), "Failed. Details");
}

TEST_F(AppUtilsToast, PersistentErrorStaysUntilItsActionClosesItThenRunsTheAction) {
    std::vector<std::string> events;
    ToastOptions options;
    options.persistent = true;
    options.actionLabel = "Retry";
    options.onAction = [&] { events.push_back("action"); };
    const auto id = ToastService::showError("Upload failed", options);
    endFrame();
    EXPECT_TRUE(ToastService::timedIds().isEmpty());
    clock_->advance(1h);
    EXPECT_TRUE(overlay_.contains(*id));
    overlay_.actionPressed(*id);
    EXPECT_EQ(events, std::vector<std::string>{"action"});
    EXPECT_FALSE(ToastService::liveIds().contains(*id));
    EXPECT_TRUE(role(*id, ToastOverlay::LeavingRole).toBool());
}

TEST_F(AppUtilsToast, ActionLabelWithoutCallbackShowsNoButton) {
    ToastOptions options;
    options.actionLabel = "Undo";
    ToastService::showSuccess("Deleted", options);
    ASSERT_EQ(overlay_.rowCount(), 1);
    EXPECT_FALSE(overlay_.data(overlay_.index(0), ToastOverlay::HasActionRole).toBool());
}

TEST_F(AppUtilsToast, NarrowWindowKeepsOnlyTheNewestAtTheEndOfTheFrame) {
    overlay_.setWindowWidth(700);
    const auto first = ToastService::showInfo("one");
    const auto second = ToastService::showInfo("two");
    const auto third = ToastService::showInfo("three");
    EXPECT_EQ(overlay_.rowCount(), 3);
    endFrame();
    EXPECT_EQ(overlay_.ids(), QStringList{*third});
    EXPECT_EQ(ToastService::liveIds(), QStringList{*third});
    EXPECT_EQ(ToastService::timedIds(), QStringList{*third});
    EXPECT_EQ(role(*third, ToastOverlay::PositionRole).toString(), "bottomCenter");
    (void)first;
    (void)second;
}

TEST_F(AppUtilsToast, OverlayKeepsThreePerPositionButTheDroppedToastsTimerStillCallsBack) {
    int firstDismissed = 0;
    ToastOptions options;
    options.onDismiss = [&] { ++firstDismissed; };
    const auto first = ToastService::showProgress("one", ToastType::Info, options);
    ToastService::showInfo("two");
    ToastService::showInfo("three");
    ToastService::showInfo("four");
    endFrame();
    EXPECT_FALSE(overlay_.contains(*first));
    EXPECT_TRUE(ToastService::liveIds().contains(*first));
    EXPECT_EQ(overlay_.rowCount(), 3);
    clock_->advance(5s);
    EXPECT_EQ(firstDismissed, 1);
    EXPECT_TRUE(ToastService::liveIds().isEmpty());
}

TEST_F(AppUtilsToast, DismissCancelsTheTimerAndDismissAllClearsPersistentToasts) {
    int dismissed = 0;
    ToastOptions options;
    options.onDismiss = [&] { ++dismissed; };
    const auto id = ToastService::showProgress("one", ToastType::Warning, options);
    endFrame();
    ToastService::dismiss(*id);
    clock_->advance(8s);
    EXPECT_EQ(dismissed, 0);

    ToastOptions sticky;
    sticky.persistent = true;
    sticky.onDismiss = [&] { ++dismissed; };
    ToastService::showProgress("a", ToastType::Info, sticky);
    ToastService::showProgress("b", ToastType::Info, sticky);
    ToastService::dismissAll();
    EXPECT_EQ(overlay_.rowCount(), 0);
    EXPECT_TRUE(ToastService::liveIds().isEmpty());
    EXPECT_TRUE(ToastService::timedIds().isEmpty());
    EXPECT_EQ(dismissed, 0);
}

TEST_F(AppUtilsToast, ToastClosedBeforeItsFirstFrameIsRemovedWithoutAnimation) {
    const auto id = ToastService::showInfo("gone");
    ToastService::dismiss(*id);
    endFrame();
    EXPECT_FALSE(overlay_.contains(*id));
}

TEST_F(AppUtilsToast, ProgressActionRunsOnceHoweverOftenPressed) {
    ToastProgressHolder progress;
    int runs = 0;
    ToastOptions options;
    options.progress = &progress;
    options.persistent = true;
    options.actionLabel = "Cancel";
    options.onAction = [&] { ++runs; };
    const auto id = ToastService::showProgress("Downloading", ToastType::Info, options);
    EXPECT_FALSE(role(*id, ToastOverlay::ProgressValueRole).isValid());  // indeterminate
    progress.publish({0.42, "42 %"});
    EXPECT_DOUBLE_EQ(role(*id, ToastOverlay::ProgressValueRole).toDouble(), 0.42);
    EXPECT_EQ(role(*id, ToastOverlay::ProgressLabelRole).toString(), "42 %");
    overlay_.actionPressed(*id);
    overlay_.actionPressed(*id);
    EXPECT_EQ(runs, 1);
}

TEST_F(AppUtilsToast, NothingIsShownWithoutTheFrame) {
    ToastOverlay::setCurrent(nullptr);
    EXPECT_FALSE(ToastService::showInfo("early"));
    EXPECT_TRUE(ToastService::liveIds().isEmpty());
}

struct MarginCase {
    const char *name;
    double width;
    QMarginsF want;
};

class AppUtilsToastMargins : public ::testing::TestWithParam<MarginCase> {};

TEST_P(AppUtilsToastMargins, FollowTheWindowWidth) {
    EXPECT_EQ(ToastOverlay::marginsFor(GetParam().width), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(AppUtils, AppUtilsToastMargins,
                         ::testing::Values(MarginCase{"narrow", 767, QMarginsF(12, 0, 12, 16)},
                                           MarginCase{"wide", 768, QMarginsF(0, 0, 16, 16)}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
