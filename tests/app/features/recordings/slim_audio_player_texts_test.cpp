#include "features/recordings/slim_audio_player_texts.h"

#include <gtest/gtest.h>

using namespace std::chrono;

namespace {

TEST(SlimAudioPlayerTexts, TimeShowsTheDurationAloneUnderOneSecondThenPositionSlashDuration) {
    EXPECT_EQ(playerTimeText(milliseconds(400), seconds(65)), QStringLiteral("01:05"));
    EXPECT_EQ(playerTimeText(milliseconds(999'999) / 1000, seconds(65)), QStringLiteral("01:05"));
    EXPECT_EQ(playerTimeText(seconds(1), seconds(65)), QStringLiteral("00:01 / 01:05"));
    EXPECT_EQ(playerTimeText(seconds(5), seconds(65)), QStringLiteral("00:05 / 01:05"));
    EXPECT_EQ(formatPlayerDuration(seconds(3725)), QStringLiteral("1:02:05"));
    EXPECT_EQ(formatPlayerDuration(seconds(4 * 60 + 7)), QStringLiteral("04:07"));
    EXPECT_EQ(formatPlayerDuration(microseconds(3'599'999'999)), QStringLiteral("59:59"));
}

TEST(SlimAudioPlayerTexts, SizeIsMegabytesWithOneDecimalFromOneMebibyteElseWholeKilobytes) {
    EXPECT_EQ(audioFileSizeText(1'048'576), QStringLiteral("1.0 MB"));
    EXPECT_EQ(audioFileSizeText(1'048'575), QStringLiteral("1024 KB"));
    EXPECT_EQ(audioFileSizeText(1'572'864), QStringLiteral("1.5 MB"));
    EXPECT_EQ(audioFileSizeText(524'288), QStringLiteral("512 KB"));
}

TEST(SlimAudioPlayerTexts, LoadFailuresNameAMissingFileAndAnUnreadableFormat) {
    EXPECT_EQ(playerLoadErrorText(QStringLiteral("Audio file not found at path: /rec/a.m4a")),
              QStringLiteral("Failed to load audio: Audio file not found. It may have been moved or deleted."));
    EXPECT_EQ(playerLoadErrorText(QStringLiteral("(-11829) Cannot Open: The file is not playable media")),
              QStringLiteral("Failed to load audio: Audio format not supported. The file may be corrupted or in an "
                             "incompatible format."));
    EXPECT_EQ(playerLoadErrorText(QStringLiteral("Exception: device busy")), QStringLiteral("Failed to load audio: device busy"));
}

}  // namespace
