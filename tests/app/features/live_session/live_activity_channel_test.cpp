// The live activity channel against a host played through the channel registry: reading action
// maps, actions held until the first listener, and the two calls to a host with and without its
// native side.
#include "features/live_session/live_activity_channel.h"

#include "runtime/channel_registry.h"
#include "runtime/method_channel.h"

#include "support/log_capture.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const QString kChannel = QString::fromLatin1(LiveActivityChannel::kChannel);

struct MapCase {
    const char *name;
    QVariantMap map;
    bool wantError;
    LiveActivityActionType wantType;
    std::optional<QString> wantMeeting;
    qint64 wantMs;
};

class LiveActivityActionMaps : public ::testing::TestWithParam<MapCase> {};

TEST_P(LiveActivityActionMaps, ReadOrRefused) {
    const MapCase &c = GetParam();
    if (c.wantError) {
        EXPECT_THROW(LiveActivityAction::fromMap(c.map), LiveActivityActionFormatError);
        return;
    }
    const auto action = LiveActivityAction::fromMap(c.map);
    ASSERT_TRUE(action.has_value());
    EXPECT_EQ(action->type, c.wantType);
    EXPECT_EQ(action->meetingId, c.wantMeeting);
    EXPECT_EQ(action->timestamp.toMSecsSinceEpoch(), c.wantMs);
    EXPECT_EQ(action->timestamp.timeSpec(), Qt::LocalTime);
}

INSTANTIATE_TEST_SUITE_P(
    Channel, LiveActivityActionMaps,
    ::testing::Values(
        MapCase{"full", {{"type", "resume"}, {"meetingId", "m-1"}, {"activityId", "a"}, {"timestampMs", 1700000000000.4},
                         {"payload", QVariantMap{{"source", "watch"}}}},
                false, LiveActivityActionType::resume, QString("m-1"), 1700000000000},
        MapCase{"no_time_is_the_epoch", {{"type", "stop"}}, false, LiveActivityActionType::stop, std::nullopt, 0},
        MapCase{"time_rounds_half_up", {{"type", "end"}, {"timestampMs", 12.5}}, false, LiveActivityActionType::end,
                std::nullopt, 13},
        MapCase{"unknown_type", {{"type", "unknown"}}, true, {}, {}, 0},
        MapCase{"missing_type", {{"meetingId", "m-1"}}, true, {}, {}, 0},
        MapCase{"type_not_text", {{"type", 3}}, true, {}, {}, 0},
        MapCase{"meeting_not_text", {{"type", "pause"}, {"meetingId", 4}}, true, {}, {}, 0},
        MapCase{"time_not_a_number", {{"type", "pause"}, {"timestampMs", "soon"}}, true, {}, {}, 0},
        MapCase{"time_beyond_dates", {{"type", "pause"}, {"timestampMs", 1e300}}, true, {}, {}, 0},
        MapCase{"payload_not_a_map", {{"type", "pause"}, {"payload", "x"}}, true, {}, {}, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(LiveActivityActionText, NamesAndLogText) {
    EXPECT_EQ(liveActivityActionTypeName(LiveActivityActionType::end), "end");
    EXPECT_EQ(liveActivityActionTypeText(LiveActivityActionType::start), "LiveActivityActionType.start");
    EXPECT_FALSE(LiveActivityAction::fromMap(QVariant()).has_value());
}

class LiveActivityChannelHost : public ::testing::Test {
protected:
    void TearDown() override { ChannelRegistry::instance().removeMethodHandler(kChannel); }
    // The host presses a button.
    void press(const QVariantMap &map) {
        rozi::test::runTask(MethodChannel(kChannel).invokeAppMethod(QStringLiteral("liveActivityAction"), map));
    }
    rozi::test::ScopedLogCapture logs_;
};

TEST_F(LiveActivityChannelHost, ActionsBeforeTheFirstListenerAreHandedToItInOrderLaterOnesGoStraightThrough) {
    LiveActivityChannel channel;
    EXPECT_FALSE(MethodChannel(kChannel).hasMethodCallHandler());
    rozi::test::runTask(channel.clearLatestAction());  // any use installs the handler
    EXPECT_TRUE(MethodChannel(kChannel).hasMethodCallHandler());

    press({{"type", "pause"}, {"meetingId", "m-1"}});
    press({{"type", "resume"}, {"meetingId", "m-1"}});
    EXPECT_EQ(channel.pendingActionCount(), 2u);

    std::vector<LiveActivityActionType> first, second;
    auto a = channel.listen([&](const LiveActivityAction &x) { first.push_back(x.type); });
    EXPECT_EQ(first, (std::vector<LiveActivityActionType>{LiveActivityActionType::pause, LiveActivityActionType::resume}));
    EXPECT_EQ(channel.pendingActionCount(), 0u);
    auto b = channel.listen([&](const LiveActivityAction &x) { second.push_back(x.type); });
    EXPECT_TRUE(second.empty());

    press({{"type", "end"}});
    EXPECT_EQ(first.back(), LiveActivityActionType::end);
    EXPECT_EQ(second, std::vector<LiveActivityActionType>{LiveActivityActionType::end});

    // With every listener gone, actions are collected again.
    a.reset();
    b.reset();
    press({{"type", "stop"}});
    EXPECT_EQ(channel.pendingActionCount(), 1u);
}

TEST_F(LiveActivityChannelHost, AMalformedActionIsAnsweredWithAnErrorLoggedAndNotEmitted) {
    LiveActivityChannel channel;
    std::vector<LiveActivityAction> got;
    auto listening = channel.listen([&](const LiveActivityAction &x) { got.push_back(x); });
    EXPECT_THROW(press({{"type", "teleport"}}), PlatformException);
    EXPECT_THROW(press({{"type", "pause"}, {"activityId", QVariantList{1}}}), PlatformException);
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(logs_->contains("[LiveActivityChannel] Ignoring malformed live activity action"));
    // Other methods get an empty answer.
    EXPECT_FALSE(rozi::test::runTask(MethodChannel(kChannel).invokeAppMethod(QStringLiteral("ping"))).isValid());
}

TEST_F(LiveActivityChannelHost, WithoutTheNativeSideBothCallsAnswerNothingAtDebug) {
    LiveActivityChannel channel;
    EXPECT_FALSE(rozi::test::runTask(channel.getLatestAction()).has_value());
    rozi::test::runTask(channel.clearLatestAction());
    EXPECT_TRUE(logs_->contains("[LiveActivityChannel] getLatestAction: native handler not ready, will receive via stream"));
    EXPECT_TRUE(logs_->contains("[LiveActivityChannel] clearLatestAction: native handler not ready, ignoring"));
}

TEST_F(LiveActivityChannelHost, TheHostsLatestActionIsReadAndClearedOnTheChannel) {
    std::vector<QString> calls;
    QVariant latest = QVariantMap{{"type", "start"}, {"activityId", "act-1"}, {"timestampMs", 42}};
    ChannelRegistry::instance().setMethodHandler(kChannel, [&](QString method, QVariant) -> QCoro::Task<QVariant> {
        calls.push_back(method);
        co_return method == QLatin1String("getLatestAction") ? latest : QVariant();
    });
    LiveActivityChannel channel;
    const auto action = rozi::test::runTask(channel.getLatestAction());
    ASSERT_TRUE(action.has_value());
    EXPECT_EQ(action->type, LiveActivityActionType::start);
    EXPECT_EQ(action->activityId, QStringLiteral("act-1"));
    rozi::test::runTask(channel.clearLatestAction());
    latest = QVariant();
    EXPECT_FALSE(rozi::test::runTask(channel.getLatestAction()).has_value());
    latest = QStringLiteral("not a map");
    EXPECT_THROW(rozi::test::runTask(channel.getLatestAction()), LiveActivityActionFormatError);
    EXPECT_EQ(calls, (std::vector<QString>{"getLatestAction", "clearLatestAction", "getLatestAction", "getLatestAction"}));
}

}  // namespace
