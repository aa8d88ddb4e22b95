#include "features/capture/transcription_gate_watchdog.h"

#include "runtime/clock.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

struct Fixture {
    ScopedVirtualClock clock;
    bool active = true;
    QStringList reports;
    TranscriptionGateWatchdog dog{[] { return std::vector<std::pair<QString, QString>>{{QStringLiteral("a"), QStringLiteral("1")}}; },
                                  [this] { return active; },
                                  [this](const QString &, const TranscriptionGateStuckException &e) { reports << QString::fromUtf8(e.what()); }};
};

TEST(TranscriptionGateWatchdog, ReportsOncePerStretchAfterNinetySeconds) {
    Fixture f;
    f.dog.start();
    f.dog.onTranscribingChanged(true);
    f.clock->advance(60s);
    EXPECT_TRUE(f.reports.isEmpty());
    f.clock->advance(30s);
    ASSERT_EQ(f.reports.size(), 1);
    EXPECT_EQ(f.reports[0], QStringLiteral("TranscriptionGateStuck: 90s, a=1"));
    f.clock->advance(120s);
    EXPECT_EQ(f.reports.size(), 1);
    // Cleared and set again: re-armed, counting from the new setting.
    f.dog.onTranscribingChanged(false);
    f.dog.onTranscribingChanged(true);
    f.clock->advance(60s);
    EXPECT_EQ(f.reports.size(), 1);
    f.clock->advance(30s);
    EXPECT_EQ(f.reports.size(), 2);
}

TEST(TranscriptionGateWatchdog, NothingWhileCaptureIsNotActiveUntilItRunsAgain) {
    Fixture f;
    f.active = false;
    f.dog.start();
    f.dog.onTranscribingChanged(true);
    f.dog.onTranscribingChanged(true);  // a repeat does not move the start
    f.clock->advance(150s);
    EXPECT_TRUE(f.reports.isEmpty());
    f.active = true;
    f.clock->advance(30s);
    EXPECT_EQ(f.reports.size(), 1);
    EXPECT_FALSE(shouldReportTranscriptionGateStuck(false, true, QDateTime::currentDateTimeUtc(), std::nullopt));
}

}  // namespace
