// The meeting-app activity: the host's snapshots read off "rozi/meeting_activity", the monitor's
// start attempts, and the application prompter's confirmation, absence grace, retries and release.
#include "features/meeting_prompts/application_meeting_prompter.h"
#include "features/meeting_prompts/method_channel_desktop_meeting_activity_monitor.h"
#include "runtime/channel_registry.h"
#include "runtime/clock.h"
#include "runtime/method_channel.h"

#include "support/log_capture.h"
#include "support/meeting_prompt_neighbours_twin.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The name comes from the monitor's own constant, so the handler installed by the fixture and the
// channel that pushes snapshots meet the monitor on the same name.
const QString kChannel = QString::fromLatin1(MethodChannelDesktopMeetingActivityMonitor::kChannel);

// One entry in the form the host sends. The defaults make an entry that is accepted, so each case
// below spoils exactly the field it is about.
QVariantMap observation(const QString &app, bool input = true, QVariant token = QStringLiteral("pid:42")) {
    return {{"app", app}, {"processToken", token}, {"inputActive", input}, {"outputActive", false}};
}

// ---- reading a snapshot ----

struct SnapshotCase {
    // Becomes the suffix of the generated test name, so it must be unique within the suite and
    // hold only letters, digits and underscores.
    const char *name;
    QVariant arguments;
    bool wantRead;
    // Compared only when wantRead is true; a refused snapshot leaves this list empty and
    // wantComplete false.
    std::vector<MeetingActivityObservation> wantObservations;
    bool wantComplete;
};

// A wrong type at the top level refuses the whole snapshot, while a bad entry costs only itself.
// In the last case five entries go in and one comes out: the unknown app, the empty token, the
// entry without outputActive and the bare text are dropped. The browser entry stays although its
// input is off, because false is a valid reading and not a malformed one.
std::vector<SnapshotCase> snapshotCases() {
    const QVariantList good{observation("zoom")};
    // Shows that a missing outputActive drops the entry; it is not filled in as false.
    QVariantMap noOutput = observation("teams");
    noOutput.remove("outputActive");
    return {
        {"complete", QVariantMap{{"observedAt", 1000}, {"observations", good}, {"isComplete", true}}, true,
         {{DetectedMeetingApp::zoom, true}}, true},
        {"without_complete_flag_is_incomplete", QVariantMap{{"observedAt", 1000}, {"observations", good}}, true,
         {{DetectedMeetingApp::zoom, true}}, false},
        {"observed_at_as_text", QVariantMap{{"observedAt", "1000"}, {"observations", good}}, false, {}, false},
        {"observations_missing", QVariantMap{{"observedAt", 1000}}, false, {}, false},
        {"complete_flag_as_text", QVariantMap{{"observedAt", 1000}, {"observations", good}, {"isComplete", "yes"}},
         false, {}, false},
        {"not_a_map", QVariantList{good}, false, {}, false},
        {"bad_entries_are_skipped",
         QVariantMap{{"observedAt", 1000},
                     {"observations", QVariantList{observation("skype"), observation("webex", true, ""), noOutput,
                                                   QStringLiteral("zoom"), observation("browser", false)}}},
         true,
         {{DetectedMeetingApp::browser, false}},
         false},
    };
}

class MeetingActivitySnapshots : public ::testing::TestWithParam<SnapshotCase> {};

TEST_P(MeetingActivitySnapshots, ReadOnlyWellFormedArguments) {
    const SnapshotCase &c = GetParam();
    const auto read = MeetingActivitySnapshot::fromChannelArguments(c.arguments);
    ASSERT_EQ(read.has_value(), c.wantRead);
    // A refusal that was expected is already proved by the assertion above, and there is no value
    // to look into.
    if (!read) return;
    EXPECT_EQ(read->observations, c.wantObservations);
    EXPECT_EQ(read->isComplete, c.wantComplete);
    // Every case that can be read carries observedAt 1000, taken as milliseconds since the epoch,
    // so the expected value needs no field of its own.
    EXPECT_EQ(read->observedAt.toMSecsSinceEpoch(), 1000);
}

INSTANTIATE_TEST_SUITE_P(App, MeetingActivitySnapshots, ::testing::ValuesIn(snapshotCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- the monitor on its channel ----

class MeetingActivityMonitorTest : public ::testing::Test {
protected:
    // The registry is a singleton and the handler holds `this`, so a handler left behind would
    // outlive the fixture it points to.
    void TearDown() override { ChannelRegistry::instance().removeMethodHandler(kChannel); }

    // The host's side: records every call; `missing` answers as an unregistered plug-in.
    void host(bool missing, Clock::Duration delay = 0ms) {
        // The call is recorded before the answer is made, so attempts that fail or are still
        // waiting count too, each with the virtual time at which it arrived.
        ChannelRegistry::instance().setMethodHandler(kChannel, [this, missing, delay](QString method, QVariant) {
            calls_.push_back({method, clock_->now()});
            return answer(missing, delay);
        });
    }
    // Static and with parameters by value: the coroutine keeps its own copies across the sleep and
    // depends on neither the lambda nor the fixture.
    static QCoro::Task<QVariant> answer(bool missing, Clock::Duration delay) {
        if (delay.count() > 0) co_await Clock::instance().sleep(delay);
        if (missing) throw MissingPluginException(QStringLiteral("start"));
        co_return QVariant();
    }
    // Time moves in steps of 100 ms with the event loop run before each one, so a coroutine that
    // resumes can set its next timer before the clock goes on. Three seconds make 30 steps.
    void advanceFor(Clock::Duration total) {
        for (Clock::Duration step = 0ms; step < total; step += 100ms) {
            QCoreApplication::processEvents();
            clock_->advance(100ms);
        }
        // Delivers what the last step made due; the loop itself runs events only before it
        // advances.
        QCoreApplication::processEvents();
    }

    struct Call {
        QString method;
        QDateTime at;
    };
    ScopedVirtualClock clock_;
    std::vector<Call> calls_;
};

// Attempts are one second apart, at 0, 1000 and 2000 ms, and only the third failure reaches the
// caller as the exception.
TEST_F(MeetingActivityMonitorTest, WithoutAHostHandlerStartTriesThreeTimesThenFails) {
    host(true);
    MethodChannelDesktopMeetingActivityMonitor monitor;
    rozi::test::ScopedLogCapture logs;
    const QDateTime began = clock_->now();
    // The waits between attempts run on the virtual clock, so the task can finish only if
    // something advances that clock while it is awaited.
    EXPECT_THROW(rozi::test::runTaskAdvancing(monitor.start(), [&] { clock_->advance(100ms); }), MissingPluginException);
    // Stops the test here if an attempt is absent, since the next lines index into the list.
    ASSERT_EQ(calls_.size(), 3u);
    EXPECT_EQ(began.msecsTo(calls_[1].at), 1000);
    EXPECT_EQ(began.msecsTo(calls_[2].at), 2000);
    EXPECT_TRUE(logs->contains("Meeting activity monitor is unavailable"));
    EXPECT_FALSE(monitor.isRunning());
}

TEST_F(MeetingActivityMonitorTest, AStopDuringTheWaitEndsTheStartQuietly) {
    host(true);
    MethodChannelDesktopMeetingActivityMonitor monitor;
    auto started = rozi::test::startTask(monitor.start());
    // Lets the first attempt reach the host and fail, which leaves the task in its wait before the
    // second.
    QCoreApplication::processEvents();
    rozi::test::runTask(monitor.stop());
    // Longer than the two seconds that all three attempts would take, so a retry that survived the
    // stop would show up in the count.
    advanceFor(3s);
    ASSERT_TRUE(started->done());
    EXPECT_FALSE(started->error());
    // Only start calls are counted, because a stop sent to the host would be recorded by the same
    // handler.
    EXPECT_EQ(std::count_if(calls_.begin(), calls_.end(), [](const Call &c) { return c.method == "start"; }), 1);
}

// The stop arrives while the host still works on the start. One stop is sent for the request
// itself, and another once the late start has succeeded, so that the host is not left running.
TEST_F(MeetingActivityMonitorTest, AStopDuringASlowStartUndoesItWhenTheHostAnswers) {
    host(false, 2s);
    MethodChannelDesktopMeetingActivityMonitor monitor;
    auto started = rozi::test::startTask(monitor.start());
    QCoreApplication::processEvents();
    // Started and not run to its end, since the host's answer to it also takes two virtual
    // seconds, which pass only in advanceFor.
    auto stopped = rozi::test::startTask(monitor.stop());
    // The start is answered after 2 s and the stop that undoes it needs 2 s more, so 5 s cover the
    // whole exchange.
    advanceFor(5s);
    ASSERT_TRUE(started->done());
    std::vector<QString> methods;
    for (const Call &c : calls_) methods.push_back(c.method);
    EXPECT_EQ(methods, (std::vector<QString>{"start", "stop", "stop"}));
}

TEST_F(MeetingActivityMonitorTest, SnapshotsFromTheHostAreStreamedAndMalformedOnesDropped) {
    MethodChannelDesktopMeetingActivityMonitor monitor;
    std::vector<MeetingActivitySnapshot> seen;
    QObject::connect(&monitor, &DesktopMeetingActivityMonitor::snapshot,
                     [&](const MeetingActivitySnapshot &s) { seen.push_back(s); });
    rozi::test::ScopedLogCapture logs;
    const MethodChannel channel(kChannel);
    // The text in observedAt makes the snapshot unreadable; the monitor logs it, and the call from
    // the host still completes without an error.
    rozi::test::runTask(channel.invokeAppMethod("snapshot", QVariantMap{{"observedAt", "now"}, {"observations", QVariantList{}}}));
    EXPECT_TRUE(logs->contains("Meeting activity monitor discarded a malformed snapshot"));
    rozi::test::runTask(channel.invokeAppMethod(
        "snapshot", QVariantMap{{"observedAt", 5}, {"observations", QVariantList{observation("zoom")}}, {"isComplete", true}}));
    // Two snapshots were sent, so a count of one also proves that the malformed one was never
    // emitted.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].isComplete);
    rozi::test::runTask(monitor.dispose());
    // Disposing must take the monitor's handler off the channel, or the host could still call into
    // it.
    EXPECT_FALSE(channel.hasMethodCallHandler());
}

// ---- the application prompter ----

// A monitor the test feeds; it can refuse to start.
class ScriptedMonitor final : public DesktopMeetingActivityMonitor {
public:
    int starts = 0;
    int stops = 0;
    bool refuse = false;
    QCoro::Task<void> start() override {
        // Counted before the refusal, so failed attempts are included; the retry test depends on
        // this.
        ++starts;
        if (refuse) throw PlatformException(QStringLiteral("denied"), QStringLiteral("no audio server"));
        co_return;
    }
    QCoro::Task<void> stop() override {
        ++stops;
        co_return;
    }
    QCoro::Task<void> dispose() override { co_return; }
    // Stamps the snapshot with the shared clock, so the times the prompter reports can be compared
    // with clock_->now().
    void send(std::vector<MeetingActivityObservation> observations, bool complete = true) {
        emit snapshot(MeetingActivitySnapshot{std::move(observations), Clock::instance().now(), complete});
    }
};

// A source made without its neighbours is refused.
TEST(ApplicationMeetingPrompterPorts, IsRefusedWithoutItsNeighbours) {
    EXPECT_THROW(ApplicationMeetingPrompter(nullptr, std::make_unique<ScriptedMonitor>()), std::invalid_argument);
}

class ApplicationMeetingPrompterTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto monitor = std::make_unique<ScriptedMonitor>();
        // The raw pointer is taken before ownership moves into the prompter, and is valid only as
        // long as prompter_ lives.
        monitor_ = monitor.get();
        // The predicate looks into ignored_ at each call, so a test can ignore an app, or stop
        // ignoring it, while the prompter runs.
        prompter_ = std::make_unique<ApplicationMeetingPrompter>(
            ApplicationMeetingPrompterTwin::Script{[this](DetectedMeetingApp app) { return ignored_.count(app) > 0; }, {}},
            std::move(monitor));
        QObject::connect(prompter_.get(), &MeetingPromptSource::triggered,
                         [this](const PromptTrigger &t) { triggers_.push_back(t); });
        QObject::connect(prompter_.get(), &ApplicationMeetingPrompter::activityChanged,
                         [this](const MeetingAppActivityChange &c) { changes_.push_back(c); });
    }
    // Zoom (or `app`) in every snapshot, one snapshot a second, for `seconds`.
    void present(double seconds, DetectedMeetingApp app = DetectedMeetingApp::zoom) {
        // The half added before the cut to int rounds to the nearest tenth: 1.5 s gives 15 steps,
        // with snapshots at 0 and 1 s.
        for (int tenth = 0; tenth < int(seconds * 10 + 0.5); ++tenth) {
            if (tenth % 10 == 0) monitor_->send({{app, true}});
            QCoreApplication::processEvents();
            clock_->advance(100ms);
        }
        QCoreApplication::processEvents();
    }
    // The counterpart of present with empty snapshots. With `complete` false they say only that
    // nothing was seen, not that nothing is there.
    void absent(double seconds, bool complete = true) {
        for (int tenth = 0; tenth < int(seconds * 10 + 0.5); ++tenth) {
            if (tenth % 10 == 0) monitor_->send({}, complete);
            QCoreApplication::processEvents();
            clock_->advance(100ms);
        }
        QCoreApplication::processEvents();
    }

    ScopedVirtualClock clock_;
    ScriptedMonitor *monitor_ = nullptr;
    std::set<DetectedMeetingApp> ignored_;
    // Declared after clock_ and ignored_ and so destroyed before them, which keeps the predicate's
    // set alive as long as the prompter.
    std::unique_ptr<ApplicationMeetingPrompter> prompter_;
    std::vector<PromptTrigger> triggers_;
    std::vector<MeetingAppActivityChange> changes_;
};

struct ConfirmCase {
    const char *name;
    DetectedMeetingApp app;
    double seconds;
    bool wantTrigger;
};

class ApplicationMeetingConfirmation : public ApplicationMeetingPrompterTest,
                                       public ::testing::WithParamInterface<ConfirmCase> {};

// Zoom needs two seconds and the browser five. For two seconds of Zoom the snapshots go out at 0
// and 1 s, and the next one, at 2 s, is already empty, so confirmation must not need a Zoom
// snapshot at the mark itself.
TEST_P(ApplicationMeetingConfirmation, NeedsTheAppToStayLongEnough) {
    const ConfirmCase &c = GetParam();
    prompter_->start();
    const QDateTime began = clock_->now();
    present(c.seconds, c.app);
    // Gives a late trigger the chance to appear, yet stays under the ten-second grace, so a
    // confirmed activity has no ended change so far.
    absent(1);
    ASSERT_EQ(triggers_.size(), c.wantTrigger ? 1u : 0u);
    ASSERT_EQ(changes_.size(), c.wantTrigger ? 1u : 0u);
    if (!c.wantTrigger) return;
    EXPECT_TRUE(changes_[0].active);
    EXPECT_EQ(triggers_[0].activityGeneration, 1);
    EXPECT_EQ(triggers_[0].app, c.app);
    // The start is the moment the app was first seen, not the moment it was confirmed.
    EXPECT_EQ(triggers_[0].start, began);
    EXPECT_EQ(triggers_[0].eventId, "applicationActivity:" + detectedMeetingAppId(c.app) + ":1");
}

INSTANTIATE_TEST_SUITE_P(App, ApplicationMeetingConfirmation,
                         ::testing::Values(ConfirmCase{"zoom_one_and_a_half_seconds", DetectedMeetingApp::zoom, 1.5, false},
                                           ConfirmCase{"zoom_two_seconds", DetectedMeetingApp::zoom, 2.0, true},
                                           ConfirmCase{"browser_four_seconds", DetectedMeetingApp::browser, 4.0, false},
                                           ConfirmCase{"browser_five_seconds", DetectedMeetingApp::browser, 5.0, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ApplicationMeetingPrompterTest, AMicrophoneNotCapturingIsNotPresence) {
    prompter_->start();
    // Five seconds of snapshots, well past the two that would confirm Zoom if its input were
    // active.
    for (int i = 0; i < 5; ++i) {
        monitor_->send({{DetectedMeetingApp::zoom, false}});
        clock_->advance(1s);
    }
    EXPECT_TRUE(triggers_.empty());
    EXPECT_TRUE(changes_.empty());
}

TEST_F(ApplicationMeetingPrompterTest, AnActivityEndsOnlyAfterTenSecondsOfAbsence) {
    prompter_->start();
    present(3);
    const QDateTime goneAt = clock_->now();
    // Nine seconds are under the grace, and the return after them cancels it: no second change, no
    // second trigger.
    absent(9);
    present(1);
    EXPECT_EQ(changes_.size(), 1u);
    EXPECT_EQ(triggers_.size(), 1u);

    // Ten seconds after goneAt (nine absent, one present). The two times differ, so the checks
    // below can tell which absence the change reports.
    const QDateTime secondGoneAt = clock_->now();
    absent(11);
    ASSERT_EQ(changes_.size(), 2u);
    EXPECT_FALSE(changes_[1].active);
    ASSERT_TRUE(changes_[1].absentSince.has_value());
    EXPECT_EQ(*changes_[1].absentSince, secondGoneAt);
    EXPECT_NE(*changes_[1].absentSince, goneAt);

    present(3);
    ASSERT_EQ(triggers_.size(), 2u);
    // A new activity gets the next generation, which sets its trigger apart from the first one for
    // the same app.
    EXPECT_EQ(triggers_[1].activityGeneration, 2);
}

TEST_F(ApplicationMeetingPrompterTest, IncompleteSnapshotsProveNoAbsence) {
    prompter_->start();
    present(3);
    // Three times the grace, but without a complete snapshot, so the activity must still be open
    // afterwards.
    absent(30, false);
    EXPECT_EQ(changes_.size(), 1u);
    absent(11, true);
    ASSERT_EQ(changes_.size(), 2u);
    EXPECT_FALSE(changes_[1].active);
}

TEST_F(ApplicationMeetingPrompterTest, AnAppIgnoredWhileActiveEndsWithoutAnEndedChange) {
    prompter_->start();
    present(3);
    ignored_.insert(DetectedMeetingApp::zoom);
    present(12);  // still capturing, but ignored now: it counts as gone
    // Still only the started change: the end of an ignored app is not announced.
    EXPECT_EQ(changes_.size(), 1u);
    ignored_.clear();
    present(3);
    ASSERT_EQ(triggers_.size(), 2u);
    // Generation 2 proves that the first activity did end in silence; had it stayed open, these
    // three seconds would have continued it without a trigger.
    EXPECT_EQ(triggers_[1].activityGeneration, 2);
}

TEST_F(ApplicationMeetingPrompterTest, AReleasedTriggerReturnsWithTheNextSnapshot) {
    prompter_->start();
    present(3);
    ASSERT_EQ(triggers_.size(), 1u);
    // Further snapshots of an activity already offered do not offer it again.
    present(2);
    EXPECT_EQ(triggers_.size(), 1u);
    prompter_->release(triggers_[0]);
    present(1);
    ASSERT_EQ(triggers_.size(), 2u);
    // The activity never ended, so the trigger comes back equal, with the same generation and
    // start.
    EXPECT_EQ(triggers_[1], triggers_[0]);
}

TEST_F(ApplicationMeetingPrompterTest, StoppingDropsEveryPendingActivity) {
    prompter_->start();
    // One second is half of Zoom's confirmation, so the stop catches the activity while it is
    // still pending.
    present(1);
    prompter_->stop();
    EXPECT_EQ(monitor_->stops, 1);
    clock_->advance(10s);
    monitor_->send({{DetectedMeetingApp::zoom, true}});
    clock_->advance(10s);
    EXPECT_TRUE(triggers_.empty());
    // An empty trigger list alone would not show a timer left behind, so the clock is asked as
    // well.
    EXPECT_EQ(clock_->pendingTimers(), 0);
}

TEST_F(ApplicationMeetingPrompterTest, AFailingNativeStartIsRetriedAtGrowingIntervals) {
    monitor_->refuse = true;
    rozi::test::ScopedLogCapture logs;
    prompter_->start();
    std::vector<qint64> startsAt;
    const QDateTime began = clock_->now();
    int seen = 0;
    // 700 steps of 100 ms make 70 seconds, enough to see the longest wait happen twice.
    for (int tenth = 0; tenth < 700; ++tenth) {
        QCoreApplication::processEvents();
        if (monitor_->starts > seen) {
            seen = monitor_->starts;
            // Whole seconds, with the remainder cut off.
            startsAt.push_back(began.msecsTo(clock_->now()) / 1000);
        }
        clock_->advance(100ms);
    }
    // The waits are 1, 2, 5, 30 and 30 seconds, which add up to these times. The fourth attempt,
    // at 8 s, is the first followed by 30 s, as the log line says.
    EXPECT_EQ(startsAt, (std::vector<qint64>{0, 1, 3, 8, 38, 68}));
    EXPECT_TRUE(logs->contains("ApplicationMeetingPrompter: native monitor start failed (attempt 4); retrying in 30s"));
    prompter_->stop();
    // The next attempt would be due at 98 s; this goes from 70 to 130 s, so a retry that outlived
    // the stop would be counted.
    clock_->advance(60s);
    EXPECT_EQ(monitor_->starts, seen);
}

}  // namespace
