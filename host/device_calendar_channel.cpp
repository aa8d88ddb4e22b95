#include "device_calendar_channel.h"

#include "runtime/async_event.h"
#include "runtime/channel_registry.h"
#include "runtime/clock.h"
#include "runtime/event_channel.h"
#include "runtime/logger.h"
#include "runtime/method_channel.h"

#include <QPointer>

#include <set>

namespace {

const QString kChannel = QStringLiteral("com.rozi.device_calendar");
const QString kChanges = QStringLiteral("com.rozi.device_calendar/changes");
const QString kUnavailable = QStringLiteral("unavailable");

// One store call as seen from the main thread: its answer, or the end of the wait.
template <typename T>
struct Pending {
    AsyncEvent done;
    std::optional<calendar_store::Answer<T>> answer;
};

// Waits for `start`'s answer for at most kLimit; a call that outlives it is cancelled. Throws
// "unavailable" for a failure or a call given up.
template <typename T, typename Start>
QCoro::Task<T> awaitStore(QObject *context, Start start) {
    auto pending = std::make_shared<Pending<T>>();
    QPointer<QObject> guard(context);
    std::shared_ptr<calendar_store::Call> call = start([guard, pending](calendar_store::Answer<T> answer) {
        // On the store's thread: hand the answer to the main thread.
        QMetaObject::invokeMethod(
            guard ? guard.data() : QCoreApplication::instance(),
            [pending, answer = std::move(answer)]() mutable {
                if (pending->done.isSet()) return;
                pending->answer = std::move(answer);
                pending->done.set();
            },
            Qt::QueuedConnection);
    });
    ClockTimer *timer = Clock::instance().createTimer(context);
    timer->setSingleShot(true);
    QObject::connect(timer, &ClockTimer::timeout, context, [pending, call] {
        call->cancel();
        pending->done.set();
    });
    timer->start(DeviceCalendarChannel::kLimit);
    co_await pending->done;
    timer->stop();
    timer->deleteLater();
    if (!pending->answer) throw PlatformException(kUnavailable, QStringLiteral("The calendar store did not answer in time"));
    if (auto *failed = std::get_if<calendar_store::Failure>(&*pending->answer)) {
        logger().w(QStringLiteral("[Host] Calendar store: ") + failed->message.left(500));
        throw PlatformException(kUnavailable, QStringLiteral("The calendar store is not available"));
    }
    co_return std::move(std::get<T>(*pending->answer));
}

std::optional<qint64> integerAt(const QVariantMap &map, const char *key) {
    const auto it = map.find(QLatin1String(key));
    if (it == map.end()) return std::nullopt;
    switch (it->typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: return it->toLongLong();
    default: return std::nullopt;
    }
}

// The texts of a list argument; anything else in it is left out, and so is a list past 10,000.
QStringList textsAt(const QVariantMap &map, const char *key) {
    QStringList out;
    const QVariantList list = map.value(QLatin1String(key)).toList();
    for (const QVariant &v : list) {
        if (out.size() >= 10'000) break;
        if (v.typeId() == QMetaType::QString) out << v.toString();
    }
    return out;
}

// The event's organizer carries its address and name; an attendee its answer and flags too.
QVariantMap personMap(const calendar_store::Person &p, bool attendee) {
    QVariantMap m{{QStringLiteral("email"), p.email}, {QStringLiteral("name"), p.name}};
    if (attendee) {
        m.insert(QStringLiteral("status"), p.status);
        m.insert(QStringLiteral("isOrganizer"), p.organizer);
        m.insert(QStringLiteral("isSelf"), p.self);
        m.insert(QStringLiteral("isOptional"), p.optional);
        m.insert(QStringLiteral("isResource"), p.resource);
    }
    return m;
}

}  // namespace

DeviceCalendarChannel::DeviceCalendarChannel(StoreOpener openStore, QObject *parent)
    : QObject(parent), openStore_(std::move(openStore)) {
    settle_ = Clock::instance().createTimer(this);
    settle_->setSingleShot(true);
    QObject::connect(settle_, &ClockTimer::timeout, this, &DeviceCalendarChannel::storeChanged);
}

DeviceCalendarChannel::~DeviceCalendarChannel() {
    if (store_) store_->setChangeHandler({});
}

calendar_store::CalendarStore *DeviceCalendarChannel::store() {
    if (!store_) {
        store_ = openStore_();
        if (!store_) throw PlatformException(kUnavailable, QStringLiteral("The calendar store is not available"));
        QPointer<DeviceCalendarChannel> self(this);
        store_->setChangeHandler([self] {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self] {
                    if (self && !self->settle_->isActive()) self->settle_->start(kSettle);
                },
                Qt::QueuedConnection);
        });
    }
    return store_.get();
}

void DeviceCalendarChannel::registerHandler() {
    QPointer<DeviceCalendarChannel> self(this);
    auto &channels = ChannelRegistry::instance();
    channels.setMethodHandler(kChannel, [self](QString method, QVariant argument) -> QCoro::Task<QVariant> {
        if (!self) throw PlatformException(kUnavailable, QStringLiteral("The calendar store is not available"));
        return self->handle(std::move(method), std::move(argument));
    });
    channels.setStreamHandler(kChanges, ChannelRegistry::StreamHandler{
                                            [self](const QVariant &, std::shared_ptr<EventSink> sink) {
                                                if (!self) return;
                                                // Each listener until it cancels: then its connection goes.
                                                auto connection = std::make_shared<QMetaObject::Connection>();
                                                *connection = QObject::connect(self, &DeviceCalendarChannel::storeChanged, self, [sink, connection] {
                                                    if (sink->isActive()) sink->success(QVariantMap());
                                                    else QObject::disconnect(*connection);
                                                });
                                            },
                                            {}});
}

QCoro::Task<QVariant> DeviceCalendarChannel::handle(QString method, QVariant argument) {
    const QVariantMap arguments = argument.toMap();
    if (method == QLatin1String("authorizationStatus") || method == QLatin1String("requestAccess")) {
        // The store's registry answering is the access; no calendar is opened for it.
        calendar_store::CalendarStore *store = this->store();
        QCoro::Task<bool> asking = awaitStore<bool>(this, [store](auto done) { return store->available(std::move(done)); });
        co_await std::move(asking);
        co_return QStringLiteral("fullAccess");
    }
    if (method == QLatin1String("calendars")) {
        QCoro::Task<QVariant> listing = calendars();
        co_return co_await std::move(listing);
    }
    if (method == QLatin1String("events")) {
        QCoro::Task<QVariant> reading = events(arguments);
        co_return co_await std::move(reading);
    }
    if (method == QLatin1String("event")) {
        QCoro::Task<QVariant> reading = event(arguments);
        co_return co_await std::move(reading);
    }
    throw MissingPluginException(method);
}

QCoro::Task<QVariant> DeviceCalendarChannel::calendars() {
    calendar_store::CalendarStore *store = this->store();
    QCoro::Task<std::vector<calendar_store::Calendar>> listing =
        awaitStore<std::vector<calendar_store::Calendar>>(this, [store](auto done) { return store->calendars(std::move(done)); });
    const std::vector<calendar_store::Calendar> list = co_await std::move(listing);
    QVariantList out;
    for (const auto &c : list) out << mapOf(c);
    co_return out;
}

QCoro::Task<QVariant> DeviceCalendarChannel::events(QVariantMap arguments) {
    const auto startMs = integerAt(arguments, "startMs"), endMs = integerAt(arguments, "endMs");
    if (!startMs || !endMs) throw PlatformException(QStringLiteral("invalid_arguments"), QStringLiteral("events needs startMs and endMs"));
    // At most a little over a year per read.
    const qint64 end = std::min(*endMs, *startMs + qint64(400) * 86'400'000);
    calendar_store::CalendarStore *store = this->store();
    QCoro::Task<std::vector<calendar_store::Event>> reading = awaitStore<std::vector<calendar_store::Event>>(
        this, [store, start = *startMs, end, excluded = textsAt(arguments, "excludedCalendarIds")](auto done) {
            return store->events(start, end, excluded, std::move(done));
        });
    const std::vector<calendar_store::Event> list = co_await std::move(reading);
    QVariantList out;
    out.reserve(qsizetype(list.size()));
    for (const auto &e : list) out << mapOf(e);
    co_return out;
}

QCoro::Task<QVariant> DeviceCalendarChannel::event(QVariantMap arguments) {
    const auto startMs = integerAt(arguments, "startMs");
    const QVariant id = arguments.value(QStringLiteral("id"));
    if (!startMs || id.typeId() != QMetaType::QString)
        throw PlatformException(QStringLiteral("invalid_arguments"), QStringLiteral("event needs id and startMs"));
    calendar_store::CalendarStore *store = this->store();
    QCoro::Task<std::optional<calendar_store::Event>> reading = awaitStore<std::optional<calendar_store::Event>>(
        this, [store, id = id.toString(), start = *startMs, excluded = textsAt(arguments, "excludedCalendarIds")](auto done) {
            return store->event(id, start, excluded, std::move(done));
        });
    const std::optional<calendar_store::Event> found = co_await std::move(reading);
    co_return found ? QVariant(mapOf(*found)) : QVariant();
}

QVariantMap DeviceCalendarChannel::mapOf(const calendar_store::Calendar &c) {
    QVariantMap m{{QStringLiteral("id"), c.id},
                  {QStringLiteral("title"), c.title},
                  {QStringLiteral("sourceTitle"), c.account},
                  {QStringLiteral("readOnly"), c.readOnly}};
    if (c.color) m.insert(QStringLiteral("color"), qint64(*c.color));
    return m;
}

QVariantMap DeviceCalendarChannel::mapOf(const calendar_store::Event &e) {
    QVariantMap m{{QStringLiteral("id"), e.id},
                  {QStringLiteral("startMs"), e.startMs},
                  {QStringLiteral("endMs"), e.endMs},
                  {QStringLiteral("allDay"), e.allDay},
                  {QStringLiteral("isRecurring"), e.recurring},
                  {QStringLiteral("externalId"), e.uid},
                  {QStringLiteral("title"), e.title},
                  {QStringLiteral("sourceTitle"), e.account}};
    const auto put = [&m](const char *key, const QString &value) {
        if (!value.isEmpty()) m.insert(QLatin1String(key), value);
    };
    put("url", e.url);
    put("location", e.location);
    put("notes", e.notes);
    put("timeZone", e.timeZone);
    if (e.organizer) m.insert(QStringLiteral("organizer"), personMap(*e.organizer, false));
    if (!e.attendees.empty()) {
        QVariantList attendees;
        for (const auto &a : e.attendees) attendees << personMap(a, true);
        m.insert(QStringLiteral("attendees"), attendees);
    }
    return m;
}
