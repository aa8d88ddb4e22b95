// Device calendars keyed on the build's gate: with the gate off (this build) nothing is asked of the
// host and every answer is empty; with the gate forced on over a scripted host channel, access and
// the switch decide whether events are read, and host event maps become events.
#include "features/calendar/device_calendar_service.h"

#include "runtime/async_event.h"
#include "support/device_calendar_twin.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// What the scripted host answers and what it was asked. `asked` keeps the method names in order,
// so a test can check which calls were made as well as how many. `status`, `events` and
// `calendars` are QVariants so that a test can also answer with nothing, as a host that fails to
// read would.
struct Host {
    QStringList asked;
    QVariant status = QStringLiteral("fullAccess");
    QVariant events;
    QVariant calendars;
    std::optional<bool> enabled;
    QStringList hidden;  // the stored selection
    bool hiddenWrites = true;
    QVariant excluded;  // "excludedCalendarIds" of the last events call
    AsyncEvent *holdEvents = nullptr;  // when set, "events" answers only once it is
};

// The three texts by which a calendar is known; a stored selection entry carries the same id,
// title and source.
QVariantMap calendarMap(const char *id, const char *title, const char *source) {
    return QVariantMap{{"id", id}, {"title", title}, {"sourceTitle", source}};
}

// The callbacks keep a raw pointer to `host`, so it must outlive the service. Each one reads the
// fields when it is called, so a test can change an answer between two calls.
DeviceCalendarTwin::Script scripted(Host *host, bool supported) {
    DeviceCalendarTwin::Script e;
    e.supported = supported;
    e.invoke = [host](QString method, QVariant arguments) -> QCoro::Task<QVariant> {
        // Logged before anything can suspend, so a held call already shows in the list.
        host->asked << method;
        if (method == QLatin1String("events")) {
            const QVariantMap a = arguments.toMap();
            // EXPECT and not ASSERT: a failed ASSERT uses a plain return, which a coroutine
            // doesn't allow.
            EXPECT_TRUE(a.contains("startMs") && a.contains("endMs"));
            // Recorded before the wait, so it shows what the query was asked with, not what was
            // chosen while it waited.
            host->excluded = a.value("excludedCalendarIds");
            // Suspends here until the test sets the event. The coroutine reads `host` through the
            // lambda, so the service holding the lambda must still exist when it resumes.
            if (host->holdEvents) co_await *host->holdEvents;
            QVariant events = host->events;
            co_return events;
        }
        if (method == QLatin1String("event")) {
            const QVariantMap a = arguments.toMap();
            host->excluded = a.value("excludedCalendarIds");
            // Only "d1" is known; it answers with the first scripted event. `value(0)` gives an
            // invalid QVariant for an empty list, so that case reads as "not found" too.
            QVariant answer = a.value("id") == QVariant("d1") ? host->events.toList().value(0) : QVariant();
            co_return answer;
        }
        if (method == QLatin1String("calendars")) {
            QVariant calendars = host->calendars;
            co_return calendars;
        }
        // Serves both the status query and the access request: unlike a real prompt, asking
        // doesn't change the status.
        QVariant status = host->status;
        co_return status;
    };
    e.readEnabled = [host] { return host->enabled; };
    e.writeEnabled = [host](bool v) {
        host->enabled = v;
        return true;
    };
    // Removes both the switch and the selection. The switch becomes empty, not false, which is how
    // the tests tell a reset from turning it off.
    e.removePreferences = [host] {
        host->enabled.reset();
        host->hidden.clear();
    };
    e.readHidden = [host] { return host->hidden; };
    e.writeHidden = [host](QStringList entries) {
        // Refused before anything is assigned, so the stored selection stays as it was.
        if (!host->hiddenWrites) return false;
        host->hidden = entries;
        return true;
    };
    return e;
}

// A fixed time, so no test depends on the clock. The scripted events start at this very
// millisecond and thus fall at the start of the queried ranges.
const QDateTime kNow = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);

TEST(DeviceCalendars, OffBuildAsksNothingAndAnswersEmpty) {
    Host host;
    // The stored switch is on and the host would grant full access, so only the gate can be what
    // keeps the service off.
    host.enabled = true;
    DeviceCalendarService service(scripted(&host, false));
    rozi::test::runTask(service.load());
    EXPECT_EQ(service.access(), DeviceCalendarAccess::unsupported);
    EXPECT_EQ(rozi::test::runTask(service.connect()), DeviceCalendarAccess::unsupported);
    EXPECT_FALSE(service.isActive());
    EXPECT_TRUE(rozi::test::runTask(service.eventsBetween(kNow, kNow.addSecs(3600))).empty());
    // Covers the load, the connect and the query above together.
    EXPECT_TRUE(host.asked.isEmpty());
    rozi::test::runTask(service.resetUserData());
    EXPECT_EQ(host.enabled, true) << "nothing of the off service is stored or removed";
}

TEST(DeviceCalendars, AForcedGateReadsEventsOnlyWhileOnAndAllowed) {
    Host host;
    host.enabled = true;
    // Four entries, of which two survive. "d1" lasts 1,800,000 ms, half an hour; "d3" lasts
    // 86,400,000 ms, one whole day. An entry that can't be used is dropped by itself and doesn't
    // spoil the rest of the answer.
    host.events = QVariantList{
        QVariantMap{{"id", "d1"}, {"startMs", qint64(1'700'000'000'000)}, {"endMs", qint64(1'700'001'800'000)},
                    {"url", "https://zoom.us/j/123456789"}, {"externalId", "uid-1"}},
        QVariantMap{{"id", "d2"}, {"startMs", qint64(1'700'000'000'000)}},  // no end: dropped
        QVariantMap{{"id", "d3"}, {"startMs", qint64(1'700'000'000'000)}, {"endMs", qint64(1'700'086'400'000)}, {"allDay", true}},
        QVariant(QStringLiteral("not a map")),
    };
    DeviceCalendarService service(scripted(&host, true));
    // Before the load the access is not known yet, although the switch is already stored as on.
    EXPECT_EQ(service.access(), DeviceCalendarAccess::notDetermined);
    rozi::test::runTask(service.load());
    // Loading asks for the status only. It must not request access, which could bring up a system
    // prompt.
    EXPECT_EQ(host.asked, QStringList{"authorizationStatus"});
    ASSERT_TRUE(service.isActive());

    const auto events = rozi::test::runTask(service.eventsBetween(kNow, kNow.addSecs(86400)));
    // ASSERT because the lines below index both events.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].title, "") << "a missing title is empty";
    EXPECT_EQ(events[0].connectionId, QString("device"));
    EXPECT_EQ(events[0].provider, CalendarProvider::apple);
    EXPECT_EQ(events[0].meetingKeys.size(), 2) << "the uid key and the Zoom link key";
    EXPECT_TRUE(events[1].isAllDay);
    EXPECT_TRUE(events[1].meetingKeys.isEmpty()) << "all-day events carry no meeting keys";

    // Access withdrawn in the system: still on, but inactive; nothing is read.
    host.status = QStringLiteral("denied");
    // The changed status is noticed only when it is read again, so the refresh is needed before
    // the checks.
    rozi::test::runTask(service.refreshAccess());
    EXPECT_TRUE(service.enabled());
    EXPECT_FALSE(service.isActive());
    // Cleared so that the empty check below speaks for this one query and not for the earlier
    // calls.
    host.asked.clear();
    EXPECT_TRUE(rozi::test::runTask(service.eventsBetween(kNow, kNow.addSecs(3600))).empty());
    EXPECT_TRUE(host.asked.isEmpty());

    // A connect that is granted turns it on again; an unknown answer reads as not determined.
    host.status = QStringLiteral("fullAccess");
    EXPECT_EQ(rozi::test::runTask(service.connect()), DeviceCalendarAccess::fullAccess);
    EXPECT_TRUE(service.isActive());
    // An invalid QVariant stands for an answer that can't be read as a status.
    host.status = QVariant();
    EXPECT_EQ(rozi::test::runTask(service.connect()), DeviceCalendarAccess::notDetermined);
    // A connect that ends without access also turns the switch off, and the false is stored.
    EXPECT_FALSE(service.enabled());
    EXPECT_EQ(host.enabled, false);

    // A status not used so far in this test, so the check after the reset can't pass on a leftover
    // or default value.
    host.status = QStringLiteral("restricted");
    rozi::test::runTask(service.refreshAccess());
    rozi::test::runTask(service.resetUserData());
    EXPECT_EQ(host.enabled, std::nullopt) << "the account's choice is removed";
    EXPECT_EQ(service.access(), DeviceCalendarAccess::restricted) << "access belongs to the device";
}

TEST(DeviceCalendars, AHiddenCalendarStaysHiddenWhenItsIdChangesAndIsLeftOutOfEveryQuery) {
    Host host;
    host.enabled = true;
    host.events = QVariantList{};
    // Three kinds of stored entry: one whose calendar has a new id but the same title and source,
    // one that can't be parsed, and one whose calendar isn't on the device now.
    host.hidden = {R"({"id":"old-work","title":"Work","source":"iCloud"})", "not json", R"({"id":"gone","title":"Trips","source":"iCloud"})"};
    // The third calendar has a number as its title, which must not be turned into text.
    host.calendars = QVariantList{calendarMap("new-work", "Work", "iCloud"), calendarMap("home", "Home", "iCloud"),
                                  QVariantMap{{"id", "x"}, {"title", 3}, {"sourceTitle", "iCloud"}}};
    DeviceCalendarService service(scripted(&host, true));
    rozi::test::runTask(service.load());
    rozi::test::runTask(service.refreshCalendars());
    ASSERT_EQ(service.calendars().size(), 2u) << "a calendar without a text title is left out";
    // Only calendars that are present are reported here; "gone" is missing from this set but still
    // counts for the queries below.
    EXPECT_EQ(service.hiddenCalendarIds(), QSet<QString>{"new-work"});
    EXPECT_EQ(host.hidden.size(), 2) << "the unreadable entry is dropped, the absent calendar kept";
    EXPECT_TRUE(host.hidden[0].contains("new-work")) << "the new id is stored";

    rozi::test::runTask(service.eventsBetween(kNow, kNow.addSecs(3600)));
    // The matched entry is sent with its new id. The absent calendar is sent as well, so it stays
    // hidden if it comes back.
    EXPECT_EQ(host.excluded.toStringList(), (QStringList{"new-work", "gone"}));

    // Two calendars fit the entry: it stays unmatched and keeps excluding its old id.
    host.hidden = {R"({"id":"old-work","title":"Work","source":"iCloud"})"};
    // Both calendars have the title and source of the entry, so picking one of them would be a
    // guess.
    host.calendars = QVariantList{calendarMap("w1", "Work", "iCloud"), calendarMap("w2", "Work", "iCloud")};
    // Loading again makes the service read the replaced selection; changing the host alone does
    // nothing.
    rozi::test::runTask(service.load());
    rozi::test::runTask(service.eventsBetween(kNow, kNow.addSecs(3600)));
    EXPECT_TRUE(service.hiddenCalendarIds().isEmpty());
    EXPECT_EQ(host.excluded.toStringList(), QStringList{"old-work"});

    // While the calendars cannot be read, no query runs at all.
    host.calendars = QVariant();
    host.asked.clear();
    EXPECT_TRUE(rozi::test::runTask(service.eventsBetween(kNow, kNow.addSecs(3600))).empty());
    // The query reads the calendars first and stops there: "events" never appears in the list.
    // Without the list the service couldn't tell which ids to exclude.
    EXPECT_EQ(host.asked, QStringList{"calendars"});
}

TEST(DeviceCalendars, AFailedShowIsUndoneButAFailedHideStaysForThisRun) {
    Host host;
    host.enabled = true;
    host.calendars = QVariantList{calendarMap("work", "Work", "iCloud"), calendarMap("home", "Home", "iCloud")};
    DeviceCalendarService service(scripted(&host, true));
    rozi::test::runTask(service.load());
    rozi::test::runTask(service.refreshCalendars());
    // A copy, so it stays valid if the service replaces its list during the calls below.
    const DeviceCalendarInfo work = service.calendars()[0];

    // The first hide is saved normally, so there is a stored state for the failed show to fall
    // back to.
    EXPECT_TRUE(rozi::test::runTask(service.setCalendarHidden(work, true)));
    EXPECT_EQ(host.hidden.size(), 1);
    host.hiddenWrites = false;
    // The two failures are handled differently so that a calendar the user wanted hidden is never
    // shown by an error: the failed show goes back to hidden, the failed hide is kept in memory.
    EXPECT_FALSE(rozi::test::runTask(service.setCalendarHidden(work, false)));
    EXPECT_EQ(service.hiddenCalendarIds(), QSet<QString>{"work"}) << "a failed show is undone";
    EXPECT_FALSE(rozi::test::runTask(service.setCalendarHidden(service.calendars()[1], true)));
    EXPECT_EQ(service.hiddenCalendarIds(), (QSet<QString>{"work", "home"})) << "a failed hide stays for this run";

    host.hiddenWrites = true;
    // Must clear what is only in memory too: "home" was never stored, yet it has to be gone from
    // the hidden ids.
    rozi::test::runTask(service.resetUserData());
    EXPECT_TRUE(service.calendars().empty());
    EXPECT_TRUE(service.hiddenCalendarIds().isEmpty());
    EXPECT_TRUE(host.hidden.isEmpty()) << "the account's selection is removed";
}

TEST(DeviceCalendars, AChoiceMadeWhileAQueryWaitsForTheHostEmptiesThatQuery) {
    Host host;
    host.enabled = true;
    host.calendars = QVariantList{calendarMap("work", "Work", "iCloud"), calendarMap("home", "Home", "iCloud")};
    host.events = QVariantList{QVariantMap{{"id", "d1"}, {"startMs", qint64(1'700'000'000'000)}, {"endMs", qint64(1'700'001'800'000)}}};
    // Declared before the service, because the suspended host call waits on it by pointer.
    AsyncEvent answer;
    host.holdEvents = &answer;
    DeviceCalendarService service(scripted(&host, true));
    // The calendars are loaded up front, so the query below gets as far as the events call and is
    // held there.
    rozi::test::runTask(service.load());
    rozi::test::runTask(service.refreshCalendars());

    // Started but not waited for, as running it to its end would block on the held answer.
    auto query = rozi::test::startTask(service.eventsBetween(kNow, kNow.addSecs(3600)));
    ASSERT_FALSE(query->done()) << "the host holds its answer";
    // This completes while the query is still suspended, so the selection changes between the
    // question and its answer.
    EXPECT_TRUE(rozi::test::runTask(service.setCalendarHidden(service.calendars()[0], true)));
    answer.set();
    // Setting the event may resume the query only from the event loop, so the loop is run until it
    // is done.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return query->done(); }));
    EXPECT_TRUE(query->result().empty()) << "events read before the choice may hold the hidden calendar's";

    // The next query is asked without the hidden calendar.
    EXPECT_EQ(rozi::test::runTask(service.eventsBetween(kNow, kNow.addSecs(3600))).size(), 1u);
    EXPECT_EQ(host.excluded.toStringList(), QStringList{"work"});
}

TEST(DeviceCalendars, OnlyAStoredSelectionEntryThatIsNotJsonIsWarnedAbout) {
    Host host;
    host.enabled = true;
    host.calendars = QVariantList{calendarMap("work", "Work", "iCloud")};
    // Five entries: plain text, 20,000 open brackets, an object with a numeric id, a list, and one
    // good entry. The brackets go far past the 1024 levels that Qt's JSON parser accepts, so they
    // fail to parse just as the plain text does.
    host.hidden = {"not json", QString(20000, u'['), R"({"id":7,"title":"Work","source":"iCloud"})", R"(["work"])",
                   R"({"id":"work","title":"Work","source":"iCloud"})"};
    // Capturing must begin before the load, which is when the stored selection is read.
    rozi::test::ScopedLogCapture logs;
    DeviceCalendarService service(scripted(&host, true));
    rozi::test::runTask(service.load());
    rozi::test::runTask(service.refreshCalendars());
    EXPECT_EQ(service.hiddenCalendarIds(), QSet<QString>{"work"}) << "the one readable entry hides its calendar";
    // Counts by message text, so other log lines written during the load don't disturb the result.
    const auto warned = std::count_if(logs->breadcrumbs.begin(), logs->breadcrumbs.end(), [](const auto &b) {
        return b.message.contains("invalid calendar selection entry");
    });
    EXPECT_EQ(warned, 2)
        << "text that is not JSON and nesting past the parse limit; a numeric id or a list is skipped silently";
}

TEST(DeviceCalendars, OneEventIsReadByIdWithTheHiddenCalendarsLeftOut) {
    Host host;
    host.enabled = true;
    host.events = QVariantList{QVariantMap{{"id", "d1"}, {"startMs", qint64(1'700'000'000'000)}, {"endMs", qint64(1'700'001'800'000)},
                                           {"title", "Standup"}}};
    // The hidden calendar is set in storage, not through the service, so this also covers a
    // selection that comes from an earlier run.
    host.hidden = {R"({"id":"work","title":"Work","source":"iCloud"})"};
    host.calendars = QVariantList{QVariantMap{{"id", "work"}, {"title", "Work"}, {"sourceTitle", "iCloud"}}};
    DeviceCalendarService service(scripted(&host, true));
    rozi::test::runTask(service.load());
    // ASSERT on the next line because the optional is dereferenced after it.
    const std::optional<CalendarEventPreview> found = rozi::test::runTask(service.eventById("d1", kNow));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->title, "Standup");
    // The hidden ids travel with a lookup by id as well; without them a hidden calendar's event
    // could still be opened.
    EXPECT_EQ(host.excluded.toStringList(), QStringList{"work"});
    // The host does answer this call, but with an invalid QVariant, and the service turns that
    // into an empty optional.
    EXPECT_FALSE(rozi::test::runTask(service.eventById("other", kNow))) << "no such occurrence";
    host.status = QStringLiteral("denied");
    rozi::test::runTask(service.refreshAccess());
    // The lookups above filled the list, so it is emptied to show that the last one makes no call.
    host.asked.clear();
    EXPECT_FALSE(rozi::test::runTask(service.eventById("d1", kNow))) << "nothing is read while not active";
    EXPECT_TRUE(host.asked.isEmpty());
}

// The store's change note reloads the calendars and tells the observers, only while device
// calendars are in use; off the gate nothing is watched at all.
TEST(DeviceCalendars, AChangeInTheStoreReloadsTheCalendarsOnlyWhileInUse) {
    for (bool supported : {false, true}) {
        Host host;
        host.calendars = QVariantList{calendarMap("c1", "Work", "Local")};
        // Receives the handler that the service registers, so the test can play the part of the
        // system's change note.
        std::function<void()> changed;
        DeviceCalendarTwin::Script script = scripted(&host, supported);
        script.watch = [&changed](QObject *, std::function<void()> handler) { changed = std::move(handler); };
        DeviceCalendarService service(script);
        // A std::function is true only when it holds a target, so this tells whether the service
        // registered a handler.
        EXPECT_EQ(bool(changed), supported);
        // Without the gate there is no handler, and calling an empty std::function would throw.
        if (!supported) continue;
        rozi::test::runTask(service.load());
        host.asked.clear();
        // The switch was never stored, so the service is loaded but not in use, even though the
        // host reports full access.
        changed();  // not in use yet
        // Gives a reload that was wrongly started the chance to reach the host before the check.
        QCoreApplication::processEvents();
        EXPECT_FALSE(host.asked.contains("calendars"));

        EXPECT_EQ(rozi::test::runTask(service.connect()), DeviceCalendarAccess::fullAccess);
        int notes = 0;
        // Connected only now, so the changes caused by loading and connecting are not counted.
        QObject::connect(&service, &DeviceCalendarService::changed, [&notes] { ++notes; });
        host.calendars = QVariantList{calendarMap("c1", "Work", "Local"), calendarMap("c2", "Family", "Local")};
        changed();
        // The reload runs through the event loop. Twenty passes are the limit, so a reload that
        // never comes fails the ASSERT below instead of hanging the test.
        for (int i = 0; i < 20 && service.calendars().size() < 2; ++i) QCoreApplication::processEvents();
        ASSERT_EQ(service.calendars().size(), 2u);
        EXPECT_EQ(service.calendars()[1].title, QStringLiteral("Family"));
        // The list changed and the events may have: the observers hear of both.
        for (int i = 0; i < 20 && notes < 2; ++i) QCoreApplication::processEvents();
        // At least two: further notes are harmless, while a single one would mean that the list or
        // the events went unannounced.
        EXPECT_GE(notes, 2);
    }
}

TEST(DeviceCalendarPorts, AServiceWithoutItsHostOrPreferencesIsRefused) {
    // A complete environment made from a script that sets only the gate; the callbacks aren't
    // needed to construct a service.
    const DeviceCalendarService::Environment all = DeviceCalendarTwin::Script{.supported = true};
    DeviceCalendarService::Environment noHost = all, noPreferences = all;
    // Each copy loses exactly one port, so each throw below can be traced to that port.
    noHost.host.reset();
    noPreferences.preferences.reset();
    EXPECT_THROW(DeviceCalendarService{noHost}, std::invalid_argument);
    EXPECT_THROW(DeviceCalendarService{noPreferences}, std::invalid_argument);
    // The complete environment still works, which shows that the throws come from the missing
    // ports and not from the empty script.
    EXPECT_NO_THROW(DeviceCalendarService{all});
}

}  // namespace
