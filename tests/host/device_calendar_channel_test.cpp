// The device calendars from a real desktop calendar store (Evolution Data Server) on a private
// session bus: calendars with their account, colour and write state; a weekly meeting across a
// clock change, an all-day event, occurrences taken out or moved, a very long description, a
// calendar of 10,000 events, a store that stops in the middle of a read, the change note, and the
// App's device calendar service reading all of it through the host channel. Skips where the
// store's programs are not installed.
#include "device_calendar_channel.h"

#include "calendar_store/eds_calendar_store.h"
#include "core/config/platform_init.h"
#include "features/calendar/device_calendar_service.h"
#include "runtime/channel_registry.h"
#include "runtime/method_channel.h"
#include "shell/calendar_wiring.h"
#include "support/private_calendar_store.h"
#include "support/run_task.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

const QString kChannel = QStringLiteral("com.rozi.device_calendar");

qint64 utcMs(int y, int m, int d, int h, int min = 0) { return QDateTime(QDate(y, m, d), QTime(h, min), QTimeZone::utc()).toMSecsSinceEpoch(); }

QByteArray vevent(const QByteArray &uid, const QByteArray &body) {
    return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20250301T000000Z\r\n" + body + "END:VEVENT\r\n";
}

QByteArray zoned(const char *property, const QByteArray &zone, const char *local) {
    return QByteArray(property) + ";TZID=" + zone + ":" + local + "\r\n";
}

class DeviceCalendarStore : public ::testing::Test {
protected:
    void SetUp() override {
        const QString missing = PrivateCalendarStore::missingPrograms();
        if (!missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
        QString why;
        ASSERT_TRUE(store.start(&why)) << why.toStdString();
        channel = std::make_unique<DeviceCalendarChannel>([] { return std::make_unique<calendar_store::EdsCalendarStore>(); });
        channel->registerHandler();
    }
    void TearDown() override {
        ChannelRegistry::instance().clear();
        channel.reset();
    }

    QString addCalendar(const QString &title, const QString &color = QStringLiteral("#3366cc")) {
        QString why;
        const QString id = store.addCalendar(title, color, &why);
        EXPECT_FALSE(id.isEmpty()) << why.toStdString();
        return id;
    }
    void add(const QString &calendar, const QList<QByteArray> &events) {
        QString why;
        ASSERT_TRUE(store.addEvents(calendar, events, &why)) << why.toStdString();
    }
    QVariant invoke(const QString &method, const QVariantMap &arguments = {}) {
        return rozi::test::runTask(MethodChannel(kChannel).invokeMethod(method, arguments));
    }
    QVariantList events(qint64 startMs, qint64 endMs, const QStringList &excluded = {}) {
        QVariantMap arguments{{"startMs", startMs}, {"endMs", endMs}};
        if (!excluded.isEmpty()) arguments.insert("excludedCalendarIds", excluded);
        return invoke(QStringLiteral("events"), arguments).toList();
    }
    // The calendar's list as the channel gives it, once it holds `id` (the store learns of a new
    // calendar a moment after it was made).
    QVariantList calendarsWith(const QString &id) {
        QVariantList list;
        QElapsedTimer clock;
        clock.start();
        do {
            list = invoke(QStringLiteral("calendars")).toList();
            if (std::any_of(list.begin(), list.end(), [&](const QVariant &c) { return c.toMap().value("id") == id; })) break;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        } while (clock.elapsed() < 10'000);
        return list;
    }

    PrivateCalendarStore store;
    std::unique_ptr<DeviceCalendarChannel> channel;
};

TEST_F(DeviceCalendarStore, ListsCalendarsWithTitleAccountColourAndWriteState) {
    const QString work = addCalendar(QStringLiteral("Work <b>team</b>"), QStringLiteral("#ff8800"));
    const QVariantList list = calendarsWith(work);
    const auto found = std::find_if(list.begin(), list.end(), [&](const QVariant &c) { return c.toMap().value("id") == work; });
    ASSERT_NE(found, list.end());
    const QVariantMap calendar = found->toMap();
    // Outside text as the store holds it: shown as plain text, never read as markup.
    EXPECT_EQ(calendar.value("title").toString(), QStringLiteral("Work <b>team</b>"));
    EXPECT_EQ(calendar.value("sourceTitle").toString(), QStringLiteral("On This Computer"));
    EXPECT_EQ(calendar.value("color").toLongLong(), qint64(0xFFFF8800));
    EXPECT_FALSE(calendar.value("readOnly").toBool());
    // The access steps answer while the store is there.
    EXPECT_EQ(invoke(QStringLiteral("authorizationStatus")).toString(), QStringLiteral("fullAccess"));
    EXPECT_EQ(invoke(QStringLiteral("requestAccess")).toString(), QStringLiteral("fullAccess"));
}

TEST_F(DeviceCalendarStore, ExpandsSeriesAcrossAClockChangeWithAllDayAndTakenOutOccurrences) {
    const QString id = addCalendar(QStringLiteral("Team"));
    const QByteArray berlin = PrivateCalendarStore::zoneId("Europe/Berlin");
    add(id, {
                // Weekly at 10:00 Berlin time; the clocks go forward on 30 March.
                vevent("weekly", zoned("DTSTART", berlin, "20250318T100000") + zoned("DTEND", berlin, "20250318T110000") +
                                     "RRULE:FREQ=WEEKLY;COUNT=4\r\nSUMMARY:Weekly sync\r\nURL:https://meet.example.com/w\r\n"
                                     "ORGANIZER;CN=Ana:mailto:ana@example.com\r\n"
                                     "ATTENDEE;CN=Bo;PARTSTAT=ACCEPTED;ROLE=OPT-PARTICIPANT:mailto:bo@example.com\r\n"
                                     "ATTENDEE;CUTYPE=ROOM;CN=Room 1:mailto:room1@example.com\r\n"
                                     "ATTENDEE;CN=Ana;PARTSTAT=ACCEPTED:MAILTO:Ana@Example.com\r\n"),
                vevent("offsite", "DTSTART;VALUE=DATE:20250320\r\nDTEND;VALUE=DATE:20250321\r\nSUMMARY:Offsite\r\n"),
                // Daily at 09:00 Berlin time, the second day taken out by an EXDATE.
                vevent("standup", zoned("DTSTART", berlin, "20250317T090000") + zoned("DTEND", berlin, "20250317T091500") +
                                      "RRULE:FREQ=DAILY;COUNT=5\r\n" + zoned("EXDATE", berlin, "20250318T090000") + "SUMMARY:Standup\r\n"),
            });
    // Bo is the user: one of the user's mail identities has Bo's address.
    QString identityWhy;
    ASSERT_TRUE(store.addMailIdentity(QStringLiteral("bo@example.com"), &identityWhy)) << identityWhy.toStdString();
    // The third day cancelled, the fourth moved to the afternoon, each as "this occurrence only".
    QString why;
    ASSERT_TRUE(store.changeOccurrences(
        id,
        {vevent("standup", zoned("RECURRENCE-ID", berlin, "20250319T090000") + zoned("DTSTART", berlin, "20250319T090000") +
                               zoned("DTEND", berlin, "20250319T091500") + "STATUS:CANCELLED\r\nSUMMARY:Standup\r\n"),
         vevent("standup", zoned("RECURRENCE-ID", berlin, "20250320T090000") + zoned("DTSTART", berlin, "20250320T150000") +
                               zoned("DTEND", berlin, "20250320T151500") + "SUMMARY:Standup (moved)\r\n")},
        &why))
        << why.toStdString();

    const QVariantList all = events(utcMs(2025, 3, 15, 0), utcMs(2025, 4, 15, 0));
    std::vector<qint64> weekly, standup;
    QVariantMap offsite, moved, firstWeekly;
    for (const QVariant &v : all) {
        const QVariantMap e = v.toMap();
        EXPECT_EQ(e.value("id").toString().section('/', 0, 0), id);
        const QString uid = e.value("externalId").toString();
        if (uid == QLatin1String("weekly")) {
            if (weekly.empty()) firstWeekly = e;
            weekly.push_back(e.value("startMs").toLongLong());
        }
        if (uid == QLatin1String("standup")) standup.push_back(e.value("startMs").toLongLong());
        if (uid == QLatin1String("offsite")) offsite = e;
        if (e.value("title") == QStringLiteral("Standup (moved)")) moved = e;
    }
    // 10:00 in Berlin is 09:00 UTC before the change and 08:00 after it.
    EXPECT_EQ(weekly, (std::vector<qint64>{utcMs(2025, 3, 18, 9), utcMs(2025, 3, 25, 9), utcMs(2025, 4, 1, 8), utcMs(2025, 4, 8, 8)}));
    EXPECT_EQ(firstWeekly.value("endMs").toLongLong() - firstWeekly.value("startMs").toLongLong(), 3'600'000);
    EXPECT_TRUE(firstWeekly.value("isRecurring").toBool());
    EXPECT_TRUE(firstWeekly.value("timeZone").toString().endsWith(QLatin1String("Europe/Berlin")));
    EXPECT_EQ(firstWeekly.value("url").toString(), QStringLiteral("https://meet.example.com/w"));
    EXPECT_EQ(firstWeekly.value("organizer").toMap().value("email").toString(), QStringLiteral("ana@example.com"));
    const QVariantList attendees = firstWeekly.value("attendees").toList();
    ASSERT_EQ(attendees.size(), 3);
    EXPECT_EQ(attendees[0].toMap().value("status").toString(), QStringLiteral("ACCEPTED"));
    EXPECT_TRUE(attendees[0].toMap().value("isOptional").toBool());
    EXPECT_TRUE(attendees[1].toMap().value("isResource").toBool());
    // The user and the organizer are told apart by address, whatever its case.
    const auto flags = [](const QVariant &a) { return std::pair(a.toMap().value("isSelf").toBool(), a.toMap().value("isOrganizer").toBool()); };
    EXPECT_EQ(flags(attendees[0]), std::pair(true, false));
    EXPECT_EQ(flags(attendees[1]), std::pair(false, false));
    EXPECT_EQ(flags(attendees[2]), std::pair(false, true));
    // The EXDATE and the cancelled occurrence are gone; the moved one stands at its new time.
    EXPECT_EQ(standup, (std::vector<qint64>{utcMs(2025, 3, 17, 8), utcMs(2025, 3, 20, 14), utcMs(2025, 3, 21, 8)}));
    EXPECT_EQ(moved.value("startMs").toLongLong(), utcMs(2025, 3, 20, 14));
    // An all-day event spans its dates on this machine.
    ASSERT_FALSE(offsite.isEmpty());
    EXPECT_TRUE(offsite.value("allDay").toBool());
    EXPECT_EQ(offsite.value("startMs").toLongLong(), QDate(2025, 3, 20).startOfDay().toMSecsSinceEpoch());
    EXPECT_EQ(offsite.value("endMs").toLongLong(), QDate(2025, 3, 21).startOfDay().toMSecsSinceEpoch());

    // One occurrence by id and start; a start of no occurrence finds none.
    const QString weeklyId = firstWeekly.value("id").toString();
    const QVariant third = invoke(QStringLiteral("event"), {{"id", weeklyId}, {"startMs", utcMs(2025, 4, 1, 8)}});
    EXPECT_EQ(third.toMap().value("startMs").toLongLong(), utcMs(2025, 4, 1, 8));
    EXPECT_EQ(third.toMap().value("title").toString(), QStringLiteral("Weekly sync"));
    EXPECT_TRUE(invoke(QStringLiteral("event"), {{"id", weeklyId}, {"startMs", utcMs(2025, 4, 1, 9)}}).isNull());
    // A calendar left out gives nothing, by range or by id.
    EXPECT_TRUE(events(utcMs(2025, 3, 15, 0), utcMs(2025, 4, 15, 0), {id}).isEmpty());
    EXPECT_TRUE(invoke(QStringLiteral("event"), {{"id", weeklyId}, {"startMs", utcMs(2025, 4, 1, 8)}, {"excludedCalendarIds", QStringList{id}}})
                    .isNull());
}

TEST_F(DeviceCalendarStore, KeepsALongDescriptionUpToItsBoundAndCutsALongerOne) {
    const QString id = addCalendar(QStringLiteral("Notes"));
    struct Case {
        const char *uid;
        int length;
        int kept;
    } cases[] = {{"exact", 100'000, 100'000}, {"longer", 150'000, 100'000}};
    QList<QByteArray> texts;
    for (const Case &c : cases) {
        // iCalendar folds long lines; the store reads the folded text back whole.
        QByteArray description = "DESCRIPTION:" + QByteArray(c.length, 'a') + "\r\n";
        QByteArray folded;
        for (qsizetype i = 0; i < description.size() - 2; i += 70) folded += (i ? " " : "") + description.mid(i, 70).replace("\r\n", "") + "\r\n";
        texts << vevent(c.uid, "DTSTART:20250320T100000Z\r\nDTEND:20250320T110000Z\r\nSUMMARY:Long\r\n" + folded);
    }
    add(id, texts);
    const QVariantList found = events(utcMs(2025, 3, 20, 0), utcMs(2025, 3, 21, 0));
    ASSERT_EQ(found.size(), 2);
    for (const Case &c : cases) {
        const auto e = std::find_if(found.begin(), found.end(), [&](const QVariant &v) { return v.toMap().value("externalId") == c.uid; });
        ASSERT_NE(e, found.end()) << c.uid;
        EXPECT_EQ(e->toMap().value("notes").toString().size(), c.kept) << c.uid;
    }
}

TEST_F(DeviceCalendarStore, ReadsTenThousandEventsAndAnswersUnavailableWhenTheStoreStopsMidRead) {
    const QString id = addCalendar(QStringLiteral("Busy"));
    QList<QByteArray> many;
    const QDateTime first(QDate(2025, 3, 3), QTime(0, 0), QTimeZone::utc());
    for (int i = 0; i < 10'000; ++i) {
        const QDateTime start = first.addSecs(qint64(i) * 300);
        many << vevent("busy-" + QByteArray::number(i), "DTSTART:" + start.toString("yyyyMMdd'T'HHmmss'Z'").toLatin1() + "\r\nDTEND:" +
                                                            start.addSecs(240).toString("yyyyMMdd'T'HHmmss'Z'").toLatin1() +
                                                            "\r\nSUMMARY:Slot " + QByteArray::number(i) + "\r\n");
    }
    add(id, many);
    const qint64 from = first.toMSecsSinceEpoch(), to = first.addDays(40).toMSecsSinceEpoch();
    const QVariantList all = events(from, to);
    ASSERT_EQ(all.size(), 10'000);
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(),
                               [](const QVariant &a, const QVariant &b) { return a.toMap().value("startMs").toLongLong() < b.toMap().value("startMs").toLongLong(); }));

    // The factory goes away while a read is under way: the read fails as "unavailable", in time.
    QCoro::Task<QVariant> reading = MethodChannel(kChannel).invokeMethod(QStringLiteral("events"), QVariantMap{{"startMs", from}, {"endMs", to}});
    QTimer::singleShot(20, [this] { store.killFactory(); });
    QElapsedTimer clock;
    clock.start();
    std::string code;
    try {
        const QVariantList partial = rozi::test::runTask(std::move(reading)).toList();
        // A read that finished before the factory went is whole, never cut short.
        EXPECT_EQ(partial.size(), 10'000);
    } catch (const PlatformException &e) {
        code = e.code().toStdString();
    }
    if (!code.empty()) EXPECT_EQ(code, "unavailable");
    try {
        events(from, to);
        ADD_FAILURE() << "a read of a stopped store answered";
    } catch (const PlatformException &e) {
        EXPECT_EQ(e.code().toStdString(), "unavailable");
    }
    EXPECT_LT(clock.elapsed(), DeviceCalendarChannel::kLimit.count() * 3);
    // A store that comes back is read again.
    QString why;
    ASSERT_TRUE(store.startFactory(&why)) << why.toStdString();
    EXPECT_EQ(events(from, to).size(), 10'000);
}

TEST_F(DeviceCalendarStore, TheServiceListsCalendarsReadsEventsAndFollowsChanges) {
    const QString id = addCalendar(QStringLiteral("Family"), QStringLiteral("#22aa44"));
    calendarsWith(id);
    PlatformInit::setDeviceCalendarStoreReachable(calendar_store::EdsCalendarStore::reachable());
    ASSERT_TRUE(PlatformInit::isDeviceCalendarSupported());
    DeviceCalendarService service(deviceCalendarEnvironment());
    rozi::test::runTask(service.load());
    EXPECT_EQ(service.access(), DeviceCalendarAccess::fullAccess);
    EXPECT_FALSE(service.isActive());  // until the user turns them on
    EXPECT_EQ(rozi::test::runTask(service.connect()), DeviceCalendarAccess::fullAccess);
    ASSERT_TRUE(service.isActive());
    rozi::test::runTask(service.refreshCalendars());
    const auto listed = std::find_if(service.calendars().begin(), service.calendars().end(), [&](const DeviceCalendarInfo &c) { return c.id == id; });
    ASSERT_NE(listed, service.calendars().end());
    // A copy: a change note may replace the list while the test waits.
    const DeviceCalendarInfo family = *listed;
    EXPECT_EQ(family.title, QStringLiteral("Family"));
    EXPECT_EQ(family.source, QStringLiteral("On This Computer"));
    EXPECT_EQ(family.color, std::optional<quint32>(0xFF22AA44));

    const QDateTime now = QDateTime::currentDateTime();
    const QByteArray start = now.toUTC().addSecs(600).toString("yyyyMMdd'T'HHmmss'Z'").toLatin1();
    const QByteArray end = now.toUTC().addSecs(2400).toString("yyyyMMdd'T'HHmmss'Z'").toLatin1();
    QSignalSpy changed(&service, &DeviceCalendarService::changed);
    add(id, {vevent("soon", "DTSTART:" + start + "\r\nDTEND:" + end + "\r\nSUMMARY:Dentist\r\nLOCATION:Main St 1\r\n"),
             vevent("holiday", "DTSTART;VALUE=DATE:" + now.date().toString("yyyyMMdd").toLatin1() + "\r\nSUMMARY:Holiday\r\n")});
    // The store's note of the change reaches the service, which tells its observers.
    EXPECT_TRUE(changed.count() > 0 || changed.wait(15'000));

    const std::vector<CalendarEventPreview> today = rozi::test::runTask(service.eventsBetween(now.addSecs(-3600), now.addSecs(86'400)));
    const auto dentist = std::find_if(today.begin(), today.end(), [](const CalendarEventPreview &e) { return e.title == QStringLiteral("Dentist"); });
    ASSERT_NE(dentist, today.end());
    EXPECT_EQ(dentist->provider, CalendarProvider::apple);
    EXPECT_EQ(dentist->location, std::optional<QString>(QStringLiteral("Main St 1")));
    EXPECT_FALSE(dentist->meetingKeys.empty());
    const auto holiday = std::find_if(today.begin(), today.end(), [](const CalendarEventPreview &e) { return e.title == QStringLiteral("Holiday"); });
    ASSERT_NE(holiday, today.end());
    EXPECT_TRUE(holiday->isAllDay);
    EXPECT_TRUE(holiday->startDate.has_value());
    EXPECT_FALSE(holiday->start.has_value());
    const auto again = rozi::test::runTask(service.eventById(*dentist->id, *dentist->start));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->title, QStringLiteral("Dentist"));

    // A hidden calendar's events stay out.
    EXPECT_TRUE(rozi::test::runTask(service.setCalendarHidden(family, true)));
    const auto hidden = rozi::test::runTask(service.eventsBetween(now.addSecs(-3600), now.addSecs(86'400)));
    EXPECT_TRUE(std::none_of(hidden.begin(), hidden.end(), [](const CalendarEventPreview &e) { return e.title == QStringLiteral("Dentist"); }));
    rozi::test::runTask(service.resetUserData());
    PlatformInit::setDeviceCalendarStoreReachable(false);
}

TEST_F(DeviceCalendarStore, AnAbsentStoreIsNotReachableAndAnswersUnavailable) {
    // A bus without the store: the gate stays off and a read answers at once.
    store.killFactory();
    EXPECT_FALSE(calendar_store::EdsCalendarStore::reachable());
    try {
        events(utcMs(2025, 3, 1, 0), utcMs(2025, 3, 2, 0));
        ADD_FAILURE() << "a read without the store answered";
    } catch (const PlatformException &e) {
        EXPECT_EQ(e.code().toStdString(), "unavailable");
    }
}

}  // namespace
