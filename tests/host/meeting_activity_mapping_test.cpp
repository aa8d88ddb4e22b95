// The meeting activity the host reports from the audio server's streams: which binaries are
// meeting applications, and which streams make an observation.
#include "meeting_activity_mapping.h"

#include <gtest/gtest.h>

namespace {

TEST(HostMeetingActivity, BinariesMapToTheirMeetingApplication) {
    const std::pair<const char *, const char *> cases[] = {
        {"zoom", "zoom"},     {"ZoomLauncher", "zoom"}, {"teams-for-linux", "teams"}, {"CiscoCollabHost", "webex"},
        {"firefox", "browser"}, {"msedge", "browser"},  {"vivaldi", "browser"},       {"Zoom", nullptr},
        {"FaceTime", nullptr}, {"pacat", nullptr},       {"", nullptr},
    };
    for (const auto &[binary, app] : cases) {
        const auto got = meetingAppIdForBinary(QString::fromLatin1(binary));
        if (app)
            EXPECT_EQ(got, QString::fromLatin1(app)) << binary;
        else
            EXPECT_FALSE(got) << binary;
    }
}

TEST(HostMeetingActivity, OnlyUncorkedRecordingOfOtherMeetingProcessesIsObserved) {
    const std::vector<AudioStreamInfo> recording{
        {100, "zoom", false},   // observed, and it plays too
        {100, "zoom", false},   // a second stream of the same process: one observation
        {200, "firefox", true}, // corked: not capturing
        {300, "rozi", false},   // not a meeting application
        {400, "teams", false},  // the App's own process
        {500, "teams", false},
    };
    const std::vector<AudioStreamInfo> playback{{100, "zoom", false}, {500, "teams", true}};
    const QVariantMap snapshot = meetingActivitySnapshot(recording, playback, 400, 1'700'000'000'000, true);
    EXPECT_EQ(snapshot.value("observedAt").toLongLong(), 1'700'000'000'000);
    EXPECT_TRUE(snapshot.value("isComplete").toBool());
    const QVariantList observations = snapshot.value("observations").toList();
    ASSERT_EQ(observations.size(), 2);
    EXPECT_EQ(observations[0].toMap(), (QVariantMap{{"app", "zoom"}, {"processToken", "pid:100"}, {"inputActive", true}, {"outputActive", true}}));
    EXPECT_EQ(observations[1].toMap(), (QVariantMap{{"app", "teams"}, {"processToken", "pid:500"}, {"inputActive", true}, {"outputActive", false}}));
}

}  // namespace
