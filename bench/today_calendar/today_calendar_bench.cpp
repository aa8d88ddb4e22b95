// One rebuild of the rows (buildTodayCalendar + buildUpcomingCalendar) of a heavy week: 60 server
// events today and their 60 device copies (shared meeting keys), 300 events later in the week, 150
// plans (100 of them linked) and 200 recorded sessions with calendar contexts. The anchor, in the
// same run: a linear group-by of the events on their meeting keys and of the plans on their
// events. Target: median ≤ 3× the anchor.
//
// The device calendar read: 10,000 events of one calendar of a desktop calendar store on a private
// session bus, read through the App's path (the device calendar service, the host channel and the
// store's own thread, down to event previews), against reading the same window with the store's
// client library alone (its instance generation over a client kept open). Target: median ≤ 1.5×
// the anchor. Skipped where the store's programs are absent.
#include <QCoreApplication>

#include <algorithm>
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "bench_loop.h"
#include "calendar_store/eds_calendar_store.h"
#include "core/config/platform_init.h"
#include "device_calendar_channel.h"
#include "features/calendar/device_calendar_service.h"
#include "features/calendar/today_calendar.h"
#include "runtime/channel_registry.h"
#include "shell/calendar_wiring.h"
#include "support/bench_pairs.h"
#include "support/private_calendar_store.h"

#include <QTimeZone>

namespace {

struct Week {
    QDateTime now;
    std::vector<CalendarEventPreview> server, device;
    std::vector<PlannedSession> plans;
    std::vector<nlohmann::ordered_json> sessions;
};

CalendarEventPreview event(const QString &id, const QDateTime &start, CalendarProvider source, const QString &key) {
    CalendarEventPreview e;
    e.id = id;
    e.source = e.provider = source;
    e.title = QStringLiteral("Meeting ") + id;
    e.start = start;
    e.end = start.addSecs(1800);
    e.meetingKeys = {key};
    return e;
}

const Week &week() {
    static const Week w = [] {
        Week w;
        const QDate day(2025, 3, 4);
        w.now = QDateTime(day, QTime(6, 0));
        for (int i = 0; i < 60; ++i) {
            const QDateTime start = QDateTime(day, QTime(7, 0)).addSecs(i * 900);
            const QString key = QStringLiteral("key-%1").arg(i);
            w.server.push_back(event(QStringLiteral("s%1").arg(i), start, CalendarProvider::google, key));
            w.device.push_back(event(QStringLiteral("d%1").arg(i), start, CalendarProvider::apple, key));
        }
        for (int i = 0; i < 300; ++i)
            w.server.push_back(event(QStringLiteral("w%1").arg(i), QDateTime(day.addDays(1 + i % 6), QTime(8, 0)).addSecs((i / 6) * 600),
                                     CalendarProvider::google, QStringLiteral("week-%1").arg(i)));
        for (int i = 0; i < 150; ++i) {
            if (i < 100) {
                const CalendarEventPreview &target = i < 50 ? w.server[std::size_t(i)] : w.server[std::size_t(60 + i)];
                PlannedSession p = plannedSessionFromCalendarEvent(target, QStringLiteral("p%1").arg(i));
                w.plans.push_back(p);
            } else {
                PlannedSession p;
                p.id = QStringLiteral("p%1").arg(i);
                p.title = p.id;
                p.plannedStart = firebase::Timestamp::fromDateTime(QDateTime(day.addDays(i % 7), QTime(12, 0)));
                w.plans.push_back(p);
            }
        }
        for (int i = 0; i < 200; ++i) {
            nlohmann::ordered_json s = nlohmann::ordered_json::object();
            s["date"] = QDateTime(day, QTime(5, 0)).addSecs(i).toUTC().toString(Qt::ISODateWithMs).toStdString();
            nlohmann::ordered_json context = {{"eventId", "old" + std::to_string(i)},
                                              {"source", "google"},
                                              {"eventStart", "2025-03-04T04:00:00Z"}};
            s["calendar_context_json"] = context.dump();
            w.sessions.push_back(std::move(s));
        }
        return w;
    }();
    return w;
}

void BM_RebuildRows(benchmark::State &state) {
    const Week &w = week();
    // Kept across rebuilds as the controller keeps it.
    RecordedContextCache contexts;
    for (auto _ : state) {
        TodayCalendarSnapshot today = buildTodayCalendar(w.device, w.now, w.plans, w.server, w.sessions, contexts);
        QSet<QString> shown;
        for (const auto &r : today.rows)
            if (r.plan) shown.insert(r.plan->id);
        std::vector<TodayCalendarRow> upcoming = buildUpcomingCalendar(w.device, shown, w.now, w.plans, w.server);
        if (today.rows.size() != 60) state.SkipWithError("not 60 rows today");
        benchmark::DoNotOptimize(today);
        benchmark::DoNotOptimize(upcoming);
    }
}
BENCHMARK(BM_RebuildRows)->Unit(benchmark::kMicrosecond);

// The anchor: one linear group-by of the 420 events on their meeting keys and of the 150 plans
// on the event they link to, with one sort of today's groups by start.
void BM_AnchorGroupByMeetingKey(benchmark::State &state) {
    const Week &w = week();
    for (auto _ : state) {
        QHash<QString, std::vector<const CalendarEventPreview *>> groups;
        groups.reserve(qsizetype(w.server.size() + w.device.size()));
        for (const auto *events : {&w.server, &w.device})
            for (const auto &e : *events)
                for (const auto &key : e.meetingKeys) groups[key].push_back(&e);
        QHash<QString, const PlannedSession *> plansByEvent;
        for (const auto &p : w.plans)
            if (p.calendarLink) plansByEvent.insert(p.calendarLink->eventId, &p);
        std::vector<const CalendarEventPreview *> today;
        for (const auto &group : groups)
            if (group.front()->start && group.front()->start->date() == w.now.date()) today.push_back(group.front());
        std::sort(today.begin(), today.end(), [](auto *a, auto *b) { return a->start < b->start; });
        if (today.size() != 60) state.SkipWithError("not 60 groups today");
        benchmark::DoNotOptimize(plansByEvent);
        benchmark::DoNotOptimize(today);
    }
}
BENCHMARK(BM_AnchorGroupByMeetingKey)->Unit(benchmark::kMicrosecond);

// The store with its 10,000 events, the host channel and the App's service, made once.
struct DeviceStore {
    PrivateCalendarStore store;
    std::unique_ptr<DeviceCalendarChannel> channel;
    std::unique_ptr<DeviceCalendarService> service;
    QString calendar;
    QDateTime from, to;
    QString why;
};

DeviceStore *deviceStore() {
    static DeviceStore *made = [] {
        auto *d = new DeviceStore;
        if (!PrivateCalendarStore::missingPrograms().isEmpty() || !d->store.start(&d->why)) return d;
        d->calendar = d->store.addCalendar(QStringLiteral("Busy"), QStringLiteral("#3366cc"), &d->why);
        d->from = QDateTime(QDate(2025, 3, 3), QTime(0, 0), QTimeZone::utc());
        d->to = d->from.addDays(40);
        QList<QByteArray> many;
        for (int i = 0; i < 10'000; ++i) {
            const QDateTime start = d->from.addSecs(qint64(i) * 300);
            many << "BEGIN:VEVENT\r\nUID:busy-" + QByteArray::number(i) + "\r\nDTSTAMP:20250301T000000Z\r\nDTSTART:" +
                        start.toString("yyyyMMdd'T'HHmmss'Z'").toLatin1() + "\r\nDTEND:" +
                        start.addSecs(240).toString("yyyyMMdd'T'HHmmss'Z'").toLatin1() + "\r\nSUMMARY:Slot " + QByteArray::number(i) +
                        "\r\nLOCATION:Room " + QByteArray::number(i % 40) + "\r\nEND:VEVENT\r\n";
        }
        if (d->calendar.isEmpty() || !d->store.addEvents(d->calendar, many, &d->why)) return d;
        d->channel = std::make_unique<DeviceCalendarChannel>([] { return std::make_unique<calendar_store::EdsCalendarStore>(); });
        d->channel->registerHandler();
        PlatformInit::setDeviceCalendarStoreReachable(calendar_store::EdsCalendarStore::reachable());
        d->service = std::make_unique<DeviceCalendarService>(deviceCalendarEnvironment());
        bench::finish(d->service->load());
        bench::finish(d->service->connect());
        if (!d->service->isActive()) d->why = QStringLiteral("the device calendars did not turn on");
        return d;
    }();
    return made;
}

void BM_DeviceCalendarRead(benchmark::State &state) {
    DeviceStore *d = deviceStore();
    if (!d->service || !d->service->isActive()) return state.SkipWithError(d->why.isEmpty() ? "no calendar store here" : d->why.toUtf8().constData());
    for (auto _ : state) {
        std::vector<CalendarEventPreview> events;
        bench::finish([](DeviceCalendarService *s, QDateTime a, QDateTime b, std::vector<CalendarEventPreview> *out) -> QCoro::Task<void> {
            *out = co_await s->eventsBetween(a, b);
        }(d->service.get(), d->from, d->to, &events));
        if (events.size() != 10'000) state.SkipWithError("not 10,000 events");
        benchmark::DoNotOptimize(events);
    }
}
BENCHMARK(BM_DeviceCalendarRead)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_AnchorLibecalDirectRead(benchmark::State &state) {
    DeviceStore *d = deviceStore();
    if (!d->service) return state.SkipWithError(d->why.isEmpty() ? "no calendar store here" : d->why.toUtf8().constData());
    for (auto _ : state) {
        const long count = d->store.readDirectly(d->calendar, d->from.toMSecsSinceEpoch(), d->to.toMSecsSinceEpoch());
        if (count != 10'000) state.SkipWithError("not 10,000 events");
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_AnchorLibecalDirectRead)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

int main(int argc, char **argv) {
    setenv("TZ", "UTC", 1);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    return bench::runPaired({{"today_calendar_rebuild", {"BM_RebuildRows"}, {"BM_AnchorGroupByMeetingKey"}, 3.0},
                             {"today_calendar_device_read", {"BM_DeviceCalendarRead/min_time:3.000"}, {"BM_AnchorLibecalDirectRead/min_time:3.000"}, 1.5}});
}
