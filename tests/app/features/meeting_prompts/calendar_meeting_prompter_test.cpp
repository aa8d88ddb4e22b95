// The calendar meeting prompter over a scripted calendar: which starts are offered, in what order,
// what is remembered in memory and across restarts, and what a stop or a failure leaves behind.
#include "features/meeting_prompts/calendar_meeting_prompter.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"

#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/scripted_calendar_events.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// A half-hour event. Left without a connection, it is handled under "primary", as the tests on the
// full event and on the stored key show.
CalendarEventPreview eventAt(const QString &id, const QDateTime &start, std::optional<QString> connection = std::nullopt) {
    CalendarEventPreview e;
    e.id = id;
    e.title = QStringLiteral("Event ") + id;
    e.start = start;
    e.end = start.addSecs(1800);
    e.connectionId = std::move(connection);
    return e;
}

class CalendarMeetingPrompterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own file in a temporary directory, and the store is installed before
        // the prompter is made.
        prefs_ = std::make_unique<PreferencesStore>(dir_.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs_.get());
        makePrompter();
    }
    void TearDown() override {
        // The prompter goes first, while the store is still installed; then the global pointer is
        // cleared, before the fixture destroys the store it points to.
        prompter_.reset();
        PreferencesStore::setInstance(nullptr);
    }
    // Calling this again stands for a restart: the prompter's memory is gone, while the
    // preferences, the calendar and triggers_ stay. Counts of triggers therefore run on across
    // restarts.
    void makePrompter() {
        prompter_ = std::make_unique<CalendarMeetingPrompter>(&events_, &connections_);
        QObject::connect(prompter_.get(), &MeetingPromptSource::triggered,
                         [this](const PromptTrigger &t) { triggers_.push_back(t); });
    }
    void poll() { rozi::test::runTask(prompter_->checkOnce()); }

    ScopedVirtualClock clock_;
    // Declared before prefs_, so the directory is removed only after the store that writes into it
    // is gone.
    QTemporaryDir dir_;
    std::unique_ptr<PreferencesStore> prefs_;
    rozi::test::ScriptedNextEvents events_;
    rozi::test::ScriptedCloudConnections connections_;
    std::unique_ptr<CalendarMeetingPrompter> prompter_;
    std::vector<PromptTrigger> triggers_;
};

struct WindowCase {
    const char *name;
    // Relative to the virtual now; negative means the event has already begun.
    qint64 startOffsetSeconds;
    bool allDay;
    bool wantTrigger;
};

class CalendarMeetingWindow : public CalendarMeetingPrompterTest, public ::testing::WithParamInterface<WindowCase> {};

// Both ends belong to the window: -90 and 60 are offered, -91 and 61 are not. An all-day event is
// left out even when its start is right now.
TEST_P(CalendarMeetingWindow, OffersStartsFromNinetySecondsAgoToOneMinuteAhead) {
    const WindowCase &c = GetParam();
    CalendarEventPreview e = eventAt("a", clock_->now().addSecs(c.startOffsetSeconds));
    e.isAllDay = c.allDay;
    events_.next = e;
    poll();
    ASSERT_EQ(triggers_.size(), c.wantTrigger ? 1u : 0u);
    // The cache is filled whether or not the event is offered, so being outside the window must
    // not empty it.
    EXPECT_EQ(prompter_->cachedNextEvent(), e);
    if (!c.wantTrigger) return;
    EXPECT_EQ(triggers_[0].eventId, "a");
    EXPECT_EQ(triggers_[0].sourceKind, MeetingPromptSourceKind::calendar);
    EXPECT_EQ(triggers_[0].start, *e.start);
}

INSTANTIATE_TEST_SUITE_P(App, CalendarMeetingWindow,
                         ::testing::Values(WindowCase{"ninety_seconds_ago", -90, false, true},
                                           WindowCase{"ninety_one_seconds_ago", -91, false, false},
                                           WindowCase{"one_minute_ahead", 60, false, true},
                                           WindowCase{"sixty_one_seconds_ahead", 61, false, false},
                                           WindowCase{"now_but_all_day", 0, true, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(CalendarMeetingPrompterTest, ConcurrentStartsAreOfferedOnePerPollInOrder) {
    const QDateTime now = clock_->now();
    CalendarEventPreview first = eventAt("z", now.addSecs(-30), QStringLiteral("work"));
    // The events are listed out of order on purpose: "early" starts 30 seconds before the others
    // but comes last, and the three that share a start are given as z, b, a.
    first.concurrentEvents = {eventAt("b", now.addSecs(-30), QStringLiteral("home")), eventAt("a", now.addSecs(-30), QStringLiteral("home")),
                              eventAt("early", now.addSecs(-60), QStringLiteral("work"))};
    events_.next = first;
    // Four events and five polls: each of the first four offers one, and the fifth shows that
    // nothing is offered twice.
    for (int i = 0; i < 5; ++i) poll();
    std::vector<QString> ids;
    for (const PromptTrigger &t : triggers_) ids.push_back(t.eventId);
    EXPECT_EQ(ids, (std::vector<QString>{"early", "a", "b", "z"}));
}

// Without an id the key is the prefix plus 16 characters made from the link; with no link either
// it is a fixed word, so such events share one key.
TEST_F(CalendarMeetingPrompterTest, AnEventWithoutIdIsKeyedByItsLink) {
    CalendarEventPreview e = eventAt("x", clock_->now());
    e.id.reset();
    e.htmlLink = QStringLiteral("https://calendar.example/event?eid=1");
    events_.next = e;
    poll();
    ASSERT_EQ(triggers_.size(), 1u);
    EXPECT_TRUE(triggers_[0].eventId.startsWith("fallback:"));
    EXPECT_EQ(triggers_[0].eventId.size(), QStringLiteral("fallback:").size() + 16);
    EXPECT_EQ(CalendarMeetingPrompter::fallbackEventId(std::nullopt), "fallback:unknown");
}

TEST_F(CalendarMeetingPrompterTest, TheFullEventGoesWithTheTrigger) {
    CalendarEventPreview e = eventAt("a", clock_->now());
    events_.next = e;
    CalendarEventPreview full = e;
    full.description = QStringLiteral("Agenda: budget");
    // Answers only for the id and connection the prompter is expected to ask for. A lookup under
    // another connection would get nothing, and the description would be absent from the trigger.
    events_.byRef = [full](const CalendarPickIdentity &ref) -> std::optional<CalendarEventPreview> {
        if (ref.eventId == "a" && ref.connectionId == "primary") return full;
        return std::nullopt;
    };
    poll();
    ASSERT_EQ(triggers_.size(), 1u);
    ASSERT_TRUE(triggers_[0].event.has_value());
    EXPECT_EQ(triggers_[0].event->description, full.description);
    // One poll makes two queries: a preview to find the event, then a fresh read of the one being
    // offered.
    ASSERT_EQ(events_.queries.size(), 2u);
    EXPECT_TRUE(events_.queries[0].preview);
    EXPECT_TRUE(events_.queries[1].fresh);
}

// The device's calendars as the prompter sees them: one event in range, and what a read by id answers.
struct ScriptedDeviceEvents : calendar::DeviceEventSource {
    std::vector<CalendarEventPreview> inRange;
    std::function<std::optional<CalendarEventPreview>(QString, QDateTime)> byId;
    QStringList asked;
    bool isActive() const override { return true; }
    QCoro::Task<std::vector<CalendarEventPreview>> eventsBetween(QDateTime, QDateTime) override {
        std::vector<CalendarEventPreview> events = inRange;
        co_return events;
    }
    QCoro::Task<std::optional<CalendarEventPreview>> eventById(QString id, QDateTime start) override {
        // Keeps each id that is read, so the test can check that exactly one read was made and for
        // which event.
        asked << id;
        std::optional<CalendarEventPreview> answer = byId ? byId(id, start) : std::nullopt;
        co_return answer;
    }
    // An empty connection: this source never announces a change, so what the prompter sees comes
    // from polls.
    QMetaObject::Connection onDeviceCalendarsChanged(QObject *, std::function<void()>) override { return {}; }
};

// The second read may only enrich the event. If the answer carries another id, the event found in
// the range is kept, here recognisable by its empty description.
TEST_F(CalendarMeetingPrompterTest, ADeviceEventIsReadAgainByIdAndKeptWhenTheAnswerIsAnotherMeeting) {
    CalendarEventPreview e = eventAt("d1", clock_->now());
    e.source = CalendarProvider::apple;
    e.provider = CalendarProvider::apple;
    e.connectionId = QStringLiteral("device");
    struct Case {
        const char *name;
        bool sameMeeting;
        QString wantDescription;
    };
    for (const Case &c : {Case{"the same meeting, fuller", true, "Agenda: budget"}, Case{"another meeting", false, ""}}) {
        SCOPED_TRACE(c.name);
        ScriptedDeviceEvents device;
        device.inRange = {e};
        device.byId = [e, c](QString id, QDateTime start) -> std::optional<CalendarEventPreview> {
            // The read must name both the id and the start; with either one wrong it gets no
            // answer.
            if (id != "d1" || start != *e.start) return std::nullopt;
            CalendarEventPreview full = e;
            full.description = QStringLiteral("Agenda: budget");
            if (!c.sameMeeting) full.id = QStringLiteral("d2");  // the host answered another event
            return full;
        };
        triggers_.clear();
        prompter_.reset();
        // Clears what an earlier round may have stored, so the same event can be offered afresh to
        // the new prompter.
        prefs_->remove(CalendarMeetingPrompter::kDismissedKey);
        makePrompter();
        // The callback refers to a source that lives only for this round, hence the reset of the
        // prompter at the end of the loop body.
        prompter_->setDeviceCalendars([&device]() -> calendar::DeviceEventSource * { return &device; });
        poll();
        ASSERT_EQ(triggers_.size(), 1u);
        ASSERT_TRUE(triggers_[0].event.has_value());
        EXPECT_EQ(triggers_[0].event->description.value_or(QString()), c.wantDescription);
        EXPECT_EQ(device.asked, QStringList{"d1"});
        prompter_.reset();
    }
    // Puts back a prompter without device calendars, as SetUp left it.
    makePrompter();
}

struct AnswerCase {
    const char *name;
    NotificationReason reason;
    bool wantOfferedAgain;
};

class CalendarMeetingAnswers : public CalendarMeetingPrompterTest, public ::testing::WithParamInterface<AnswerCase> {};

// Accepting, dismissing and letting the prompt time out count as seen and survive a restart. An
// evicted prompt or one that could not be shown does not, so its occurrence comes back.
TEST_P(CalendarMeetingAnswers, DecideWhetherTheOccurrenceComesBack) {
    const AnswerCase &c = GetParam();
    events_.next = eventAt("a", clock_->now());
    poll();
    ASSERT_EQ(triggers_.size(), 1u);
    rozi::test::runTask(prompter_->recordDisposition(triggers_[0], c.reason));
    // Only these two reasons hand the trigger back to the prompter.
    if (c.reason == NotificationReason::evicted || c.reason == NotificationReason::showFailed) prompter_->release(triggers_[0]);
    // A restart within the day keeps the answers that count as seen.
    clock_->advance(30s);
    // The event is now 30 seconds past its start, still inside the 90-second window, so only a
    // stored answer can keep it from being offered. The new prompter has no memory of its own.
    makePrompter();
    rozi::test::runTask(prompter_->loadPersistedDismissals());
    poll();
    // Counts the triggers of both prompters: one from before the restart, plus one if the event
    // came back.
    EXPECT_EQ(triggers_.size(), c.wantOfferedAgain ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(App, CalendarMeetingAnswers,
                         ::testing::Values(AnswerCase{"accepted", NotificationReason::accepted, false},
                                           AnswerCase{"dismissed", NotificationReason::userDismissed, false},
                                           AnswerCase{"timed_out", NotificationReason::autoDismissed, false},
                                           AnswerCase{"evicted", NotificationReason::evicted, true},
                                           AnswerCase{"failed_to_show", NotificationReason::showFailed, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(CalendarMeetingPrompterTest, DismissalsOlderThanADayArePrunedAtLoad) {
    const qint64 now = clock_->now().toMSecsSinceEpoch();
    // A day is 86,400,000 ms. An entry exactly that old is kept, one a millisecond older is
    // dropped, and a value that is not a number is dropped too.
    nlohmann::ordered_json stored{{"old", now - 86'400'001}, {"edge", now - 86'400'000}, {"text", "x"}};
    prefs_->setString("meeting_detection.dismissed", QString::fromStdString(stored.dump()));
    rozi::test::runTask(prompter_->loadPersistedDismissals());
    EXPECT_FALSE(prompter_->hasFired("old"));
    EXPECT_TRUE(prompter_->hasFired("edge"));
    // Loading also writes the pruned state back, so the dropped entries are gone from the store
    // and not just from memory.
    EXPECT_EQ(prefs_->getString("meeting_detection.dismissed"),
              QString::fromStdString(nlohmann::ordered_json{{"edge", now - 86'400'000}}.dump()));
}

TEST_F(CalendarMeetingPrompterTest, ADismissalStateThatIsNotJsonIsRemovedThenReplaced) {
    prefs_->setString("meeting_detection.dismissed", "{not json");
    rozi::test::ScopedLogCapture logs;
    rozi::test::runTask(prompter_->loadPersistedDismissals());
    EXPECT_TRUE(logs->contains("CalendarMeetingPrompter: clearing invalid dismissal state"));
    // Text that cannot be parsed is removed at load; the value is not kept for a later write to
    // deal with.
    EXPECT_FALSE(prefs_->contains("meeting_detection.dismissed"));

    // Valid JSON but an array, and stored after the load, so it is the write of a new dismissal
    // that meets it and starts over with an object.
    prefs_->setString("meeting_detection.dismissed", "[1,2]");
    events_.next = eventAt("a", clock_->now());
    poll();
    rozi::test::runTask(prompter_->recordDisposition(triggers_.at(0), NotificationReason::userDismissed));
    EXPECT_TRUE(logs->contains("CalendarMeetingPrompter: replacing invalid dismissal state"));
    const auto stored = nlohmann::json::parse(prefs_->getString("meeting_detection.dismissed")->toStdString());
    ASSERT_TRUE(stored.is_object());
    // Stored keys have the form connection|occurrence, with "primary" for an event that names no
    // connection.
    EXPECT_TRUE(stored.contains("primary|" + triggers_[0].occurrenceKey().toStdString()));
}

TEST_F(CalendarMeetingPrompterTest, AReminderForAnOfferedOccurrenceIsDroppedAndViceVersa) {
    const CalendarEventPreview e = eventAt("a", clock_->now(), QStringLiteral("work"));
    events_.next = e;
    poll();
    ASSERT_EQ(triggers_.size(), 1u);
    PromptTrigger reminder;
    // Same id, start and connection as the event already offered, so the reminder falls on the
    // same occurrence.
    reminder.eventId = QStringLiteral("a");
    reminder.title = e.title;
    reminder.start = *e.start;
    reminder.connectionId = QStringLiteral("work");
    prompter_->handleExternalTrigger(reminder);
    EXPECT_EQ(triggers_.size(), 1u);

    // The other direction: here the reminder comes first and is passed on, and the poll that then
    // finds "b" must stay quiet.
    PromptTrigger other = reminder;
    other.eventId = QStringLiteral("b");
    prompter_->handleExternalTrigger(other);
    EXPECT_EQ(triggers_.size(), 2u);
    events_.next = eventAt("b", clock_->now(), QStringLiteral("work"));
    poll();
    EXPECT_EQ(triggers_.size(), 2u);
}

TEST_F(CalendarMeetingPrompterTest, StoppingWhileAPollWaitsLeavesNoTriggerAndNoCache) {
    events_.next = eventAt("a", clock_->now());
    // Keeps the fetch waiting, so the stop lands between the question and its answer.
    events_.hold = true;
    auto polling = rozi::test::startTask(prompter_->checkOnce());
    QCoreApplication::processEvents();
    prompter_->stop();
    // The answer arrives only now; the poll must notice that it was stopped and neither offer nor
    // cache it.
    events_.release();
    rozi::test::spinUntil([&] { return polling->done(); });
    EXPECT_TRUE(triggers_.empty());
    EXPECT_FALSE(prompter_->cachedNextEvent().has_value());
}

TEST_F(CalendarMeetingPrompterTest, AFailedFetchIsLoggedOncePerFiveMinutesAndClearsTheCache) {
    // An hour ahead, so the event fills the cache without being offered.
    events_.next = eventAt("a", clock_->now().addSecs(3600));
    poll();
    ASSERT_TRUE(prompter_->cachedNextEvent().has_value());
    events_.failWith = "callable failed";
    rozi::test::ScopedLogCapture logs;
    poll();
    // The second failure comes 60 seconds after the first, within the five minutes in which a
    // repeat is not logged.
    clock_->advance(60s);
    poll();
    int warnings = 0;
    for (const auto &b : logs->breadcrumbs) warnings += b.message.contains("CalendarMeetingPrompter: fetch failed");
    EXPECT_EQ(warnings, 1);
    EXPECT_FALSE(prompter_->cachedNextEvent().has_value());
    // A refresh keeps what it had when its fetch fails.
    events_.failWith.reset();
    // A good poll refills the cache that the failed one cleared, so the refresh below has
    // something to keep.
    poll();
    events_.failWith = "callable failed";
    rozi::test::runTask(prompter_->refreshCachedNextEvent());
    EXPECT_TRUE(prompter_->cachedNextEvent().has_value());
}

TEST_F(CalendarMeetingPrompterTest, WithoutAConnectedCalendarNothingIsAsked) {
    connections_.connected = false;
    events_.next = eventAt("a", clock_->now());
    poll();
    // The connection is checked before the calendar, so not even a query is made.
    EXPECT_TRUE(events_.queries.empty());
    EXPECT_TRUE(triggers_.empty());
}

TEST_F(CalendarMeetingPrompterTest, PollingRunsEveryMinuteUntilStopped) {
    // With polls a minute apart, the event is 90 seconds ahead at the poll after one minute, too
    // early, and 30 seconds ahead at the poll after two, which offers it.
    events_.next = eventAt("a", clock_->now().addSecs(150));
    prompter_->start();
    QCoreApplication::processEvents();
    EXPECT_TRUE(triggers_.empty());
    // Covers 200 seconds, so one more poll follows at 180 s, when the event is 30 seconds past and
    // still in the window; it must not offer it again.
    for (int i = 0; i < 20; ++i) {
        clock_->advance(10s);
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(triggers_.size(), 1u);
    prompter_->stop();
    const std::size_t asked = events_.queries.size();
    // Time for five more polls, none of which may ask the calendar.
    clock_->advance(5min);
    EXPECT_EQ(events_.queries.size(), asked);
    rozi::test::runTask(prompter_->resetUserData());
    // The occurrence had been offered and so remembered; resetting the user's data forgets that as
    // well.
    EXPECT_FALSE(prompter_->hasFired("primary|" + triggers_[0].occurrenceKey()));
}

}  // namespace
