#include "features/live_session/recording_only_floor.h"

#include <gtest/gtest.h>

#include <vector>

using live_session::RecordingOnlyFloor;

namespace {

const QDateTime kT0 = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

enum class Op { enter, clear, reset };

struct Step {
    Op op;
    const char *reason = "";  // for enter
    qint64 at = 0;            // seconds after kT0, for enter
};

struct FloorCase {
    const char *name;
    std::vector<Step> steps;
    bool lastAnswer;  // what the last enter or clear answered (false after reset)
    bool on;
    bool enteredThisSession;
    std::optional<qint64> enteredAt;  // seconds after kT0
    std::optional<QString> reasonCode;
};

const FloorCase kCases[] = {
    {"never entered", {}, false, false, false, std::nullopt, std::nullopt},
    {"first entry", {{Op::enter, "stt_lost", 5}}, false, true, true, 5, QStringLiteral("stt_lost")},
    {"entry again keeps the first time, takes the latest reason",
     {{Op::enter, "stt_lost", 5}, {Op::enter, "engine_crash", 40}}, true, true, true, 5, QStringLiteral("engine_crash")},
    {"clear forgets the entry but not the session",
     {{Op::enter, "stt_lost", 5}, {Op::clear}}, true, false, true, std::nullopt, std::nullopt},
    {"clear of a floor that is off", {{Op::clear}}, false, false, false, std::nullopt, std::nullopt},
    {"entry after a clear starts a new time",
     {{Op::enter, "stt_lost", 5}, {Op::clear}, {Op::enter, "other", 90}}, false, true, true, 90, QStringLiteral("other")},
    {"reset forgets the session", {{Op::enter, "stt_lost", 5}, {Op::reset}}, false, false, false, std::nullopt, std::nullopt},
};

TEST(RecordingOnlyFloor, FollowsEntriesClearsAndResets) {
    for (const FloorCase &c : kCases) {
        SCOPED_TRACE(c.name);
        RecordingOnlyFloor floor;
        bool answer = false;
        for (const Step &step : c.steps) {
            switch (step.op) {
            case Op::enter: answer = floor.enter(QString::fromLatin1(step.reason), kT0.addSecs(step.at)); break;
            case Op::clear: answer = floor.clear(); break;
            case Op::reset: floor.reset(); answer = false; break;
            }
        }
        EXPECT_EQ(answer, c.lastAnswer);
        EXPECT_EQ(floor.isOn(), c.on);
        EXPECT_EQ(floor.enteredThisSession(), c.enteredThisSession);
        EXPECT_EQ(floor.enteredAt(), c.enteredAt ? std::optional<QDateTime>(kT0.addSecs(*c.enteredAt)) : std::nullopt);
        EXPECT_EQ(floor.reasonCode(), c.reasonCode);
    }
}

TEST(RecordingOnlyFloor, DurationIsWholeSecondsSinceEntryWithinBounds) {
    struct DurationCase {
        const char *name;
        bool entered;
        qint64 nowAfterEntry;  // seconds
        qint64 want;
    };
    const DurationCase cases[] = {
        {"not entered", false, 30, 0},
        {"just entered", true, 0, 0},
        {"a while on", true, 75, 75},
        {"clock went back", true, -20, 0},
        {"far beyond the bound", true, 5'000'000'000LL, 4'294'967'296LL},
    };
    for (const DurationCase &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingOnlyFloor floor;
        if (c.entered) floor.enter(QStringLiteral("stt_lost"), kT0);
        EXPECT_EQ(floor.durationSeconds(kT0.addSecs(c.nowAfterEntry)), c.want);
    }
    RecordingOnlyFloor cleared;
    cleared.enter(QStringLiteral("stt_lost"), kT0);
    cleared.clear();
    EXPECT_EQ(cleared.durationSeconds(kT0.addSecs(60)), 0) << "a cleared floor has no entry time";
}

}  // namespace
