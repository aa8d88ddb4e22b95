#include "features/calendar/device_calendar_service.h"

#include "runtime/logger.h"

#include <QPointer>

#include <cmath>

namespace {

const QString kTag = QStringLiteral("DeviceCalendarService: ");

std::optional<QString> textAt(const QVariantMap &map, const char *key) {
    const auto it = map.find(QLatin1String(key));
    if (it == map.end() || it->typeId() != QMetaType::QString) return std::nullopt;
    return it->toString();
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

bool boolAt(const QVariantMap &map, const char *key) {
    const auto it = map.find(QLatin1String(key));
    return it != map.end() && it->typeId() == QMetaType::Bool && it->toBool();
}

}  // namespace

DeviceCalendarService::DeviceCalendarService(Environment environment, QObject *parent)
    : QObject(parent), env_(std::move(environment)),
      access_(env_.supported ? DeviceCalendarAccess::notDetermined : DeviceCalendarAccess::unsupported) {}

QMetaObject::Connection DeviceCalendarService::onDeviceCalendarsChanged(QObject *context, std::function<void()> handler) {
    return QObject::connect(this, &DeviceCalendarService::changed, context, std::move(handler));
}

DeviceCalendarAccess DeviceCalendarService::accessFor(const QVariant &answer) {
    const QString status = answer.typeId() == QMetaType::QString ? answer.toString() : QString();
    if (status == QLatin1String("denied")) return DeviceCalendarAccess::denied;
    if (status == QLatin1String("restricted")) return DeviceCalendarAccess::restricted;
    if (status == QLatin1String("fullAccess")) return DeviceCalendarAccess::fullAccess;
    if (status == QLatin1String("writeOnly")) return DeviceCalendarAccess::writeOnly;
    return DeviceCalendarAccess::notDetermined;
}

void DeviceCalendarService::setEnabled(bool value) {
    if (enabled_ == value) return;
    enabled_ = value;
    emit changed();
}

void DeviceCalendarService::setAccess(DeviceCalendarAccess value) {
    if (access_ == value) return;
    access_ = value;
    emit changed();
}

QCoro::Task<QVariant> DeviceCalendarService::invoke(QString method, QVariant arguments) {
    if (!env_.invoke) co_return QVariant();
    QCoro::Task<QVariant> calling = env_.invoke(method, std::move(arguments));
    co_return co_await std::move(calling);
}

QCoro::Task<void> DeviceCalendarService::load() {
    if (!env_.supported) co_return;
    const int generation = generation_;
    try {
        setEnabled(env_.readEnabled ? env_.readEnabled().value_or(false) : false);
    } catch (const std::exception &e) {
        logger().w(kTag + QStringLiteral("could not load preference"), LogError(e));
    }
    if (generation != generation_) co_return;
    QCoro::Task<void> refreshing = refreshAccess();
    co_await std::move(refreshing);
}

QCoro::Task<void> DeviceCalendarService::refreshAccess() {
    if (!env_.supported) co_return;
    const int generation = generation_;
    QPointer<DeviceCalendarService> self(this);
    QCoro::Task<QVariant> asking = invoke(QStringLiteral("authorizationStatus"));
    const QVariant answer = co_await std::move(asking);
    if (!self || generation != generation_) co_return;
    setAccess(accessFor(answer));
}

QCoro::Task<DeviceCalendarAccess> DeviceCalendarService::connect() {
    if (!env_.supported) co_return DeviceCalendarAccess::unsupported;
    const int generation = ++generation_;
    QPointer<DeviceCalendarService> self(this);
    QCoro::Task<QVariant> asking = invoke(QStringLiteral("requestAccess"));
    const QVariant answer = co_await std::move(asking);
    if (!self) co_return DeviceCalendarAccess::notDetermined;
    if (generation != generation_) co_return access_;
    const DeviceCalendarAccess granted = accessFor(answer);
    bool stored = false;
    try {
        stored = env_.writeEnabled && env_.writeEnabled(granted == DeviceCalendarAccess::fullAccess);
        if (!stored) logger().w(kTag + QStringLiteral("could not save preference"));
    } catch (const std::exception &e) {
        logger().w(kTag + QStringLiteral("could not save preference"), LogError(e));
    }
    ++generation_;
    setAccess(granted);
    setEnabled(granted == DeviceCalendarAccess::fullAccess && stored);
    co_return granted;
}

QCoro::Task<void> DeviceCalendarService::disconnect() {
    ++generation_;
    setEnabled(false);
    if (env_.supported && env_.writeEnabled && !env_.writeEnabled(false))
        logger().w(kTag + QStringLiteral("could not save preference"));
    co_return;
}

std::optional<CalendarEventPreview> DeviceCalendarService::previewFromDevice(const QVariantMap &map) {
    const auto id = textAt(map, "id");
    const auto startMs = integerAt(map, "startMs");
    const auto endMs = integerAt(map, "endMs");
    if (!id || !startMs || !endMs) return std::nullopt;
    CalendarEventPreview e;
    e.id = id;
    e.source = CalendarProvider::apple;
    e.provider = CalendarProvider::apple;
    e.connectionId = QStringLiteral("device");
    e.title = textAt(map, "title").value_or(QString());
    e.location = textAt(map, "location");
    e.description = textAt(map, "notes");
    e.meetingLink = textAt(map, "url");
    e.timeZone = textAt(map, "timeZone");
    e.accountEmail = textAt(map, "sourceTitle");
    e.isAllDay = boolAt(map, "allDay");
    e.isRecurring = boolAt(map, "isRecurring");
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(*startMs).toLocalTime();
    const QDateTime end = QDateTime::fromMSecsSinceEpoch(*endMs).toLocalTime();
    if (e.isAllDay) {
        e.startDate = start;
        e.endDate = end;
    } else {
        e.start = start;
        e.end = end;
        e.meetingKeys = meeting_identity::meetingKeysFor(start, end, textAt(map, "externalId"), {e.meetingLink}, e.location, e.description);
    }
    const QVariantMap organizer = map.value(QStringLiteral("organizer")).toMap();
    e.organizerEmail = textAt(organizer, "email");
    e.organizerName = textAt(organizer, "name");
    for (const QVariant &entry : map.value(QStringLiteral("attendees")).toList()) {
        const QVariantMap a = entry.toMap();
        CalendarAttendeePreview p;
        p.email = textAt(a, "email");
        p.displayName = textAt(a, "name");
        p.responseStatus = textAt(a, "status");
        p.isOrganizer = boolAt(a, "isOrganizer");
        p.isSelf = boolAt(a, "isSelf");
        p.isOptional = boolAt(a, "isOptional");
        p.isResource = boolAt(a, "isResource");
        e.attendees.push_back(std::move(p));
    }
    return e;
}

QCoro::Task<std::vector<CalendarEventPreview>> DeviceCalendarService::eventsBetween(QDateTime start, QDateTime end) {
    std::vector<CalendarEventPreview> out;
    if (!isActive()) co_return out;
    const int generation = generation_;
    QPointer<DeviceCalendarService> self(this);
    QVariantMap arguments{{QStringLiteral("startMs"), qint64(std::floor(double(start.toMSecsSinceEpoch())))},
                          {QStringLiteral("endMs"), qint64(std::floor(double(end.toMSecsSinceEpoch())))}};
    QCoro::Task<QVariant> asking = invoke(QStringLiteral("events"), arguments);
    const QVariant answer = co_await std::move(asking);
    if (!self || generation != generation_ || !isActive() || answer.isNull()) co_return out;
    for (const QVariant &entry : answer.toList()) {
        if (entry.typeId() != QMetaType::QVariantMap) continue;
        if (auto preview = previewFromDevice(entry.toMap())) out.push_back(std::move(*preview));
    }
    co_return out;
}

QCoro::Task<void> DeviceCalendarService::resetUserData() {
    ++generation_;
    setEnabled(false);
    // The device's access status belongs to the device, not to the account.
    if (env_.supported && env_.removePreferences) env_.removePreferences();
    co_return;
}
