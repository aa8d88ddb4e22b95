/*
 * Mirrors the device's calendars and the user's hidden selection in memory, and answers event
 * queries through an asynchronous host. load() restores the stored choices and then asks for
 * access; calendars and events are read only while isActive() holds. The methods that change the
 * user's choices raise generation_, and a method that waited on the host compares its own copy
 * afterwards and drops an answer that has become stale. savedHidden_ is the lasting selection, and
 * hidden_ is the part of it matched to calendars on the device. Writes of that selection pass
 * through saveChain_, so they cannot overtake one another.
 */
#include "features/calendar/device_calendar_service.h"

#include "runtime/json_variant.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <nlohmann/json.hpp>

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

const QString kTag = QStringLiteral("DeviceCalendarService: ");

// Gives nothing for a missing key or another type, while an empty string counts as present.
// Callers use this to tell an incomplete entry from one with blank text.
std::optional<QString> textAt(const QVariantMap &map, const char *key) {
    const auto it = map.find(QLatin1String(key));
    if (it == map.end() || it->typeId() != QMetaType::QString) return std::nullopt;
    return it->toString();
}

// Accepts integer types alone. A startMs that arrives as a double gives nothing, and
// previewFromDevice() then rejects the event.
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

// One stored hidden calendar: {"id", "title", "source"}, the colour is not kept.
QString hiddenEntryText(const DeviceCalendarInfo &c) {
    nlohmann::ordered_json j{{"id", c.id.toStdString()}, {"title", c.title.toStdString()}, {"source", c.source.toStdString()}};
    return QString::fromStdString(j.dump());
}

// Strict about the type: a missing key, or the integer 1, reads as false.
bool boolAt(const QVariantMap &map, const char *key) {
    const auto it = map.find(QLatin1String(key));
    return it != map.end() && it->typeId() == QMetaType::Bool && it->toBool();
}

}  // namespace

// access_ is computed from env_, which works because env_ is declared before it and so is
// initialised first; keep that order in the class.
DeviceCalendarService::DeviceCalendarService(Environment environment, QObject *parent)
    : QObject(parent), env_(std::move(environment)),
      access_(env_.supported ? DeviceCalendarAccess::notDetermined : DeviceCalendarAccess::unsupported) {
    if (!env_.host || !env_.preferences) throw std::invalid_argument("DeviceCalendarService needs its host and preferences");
    if (env_.supported) env_.host->watch(this, [this] { storeChanged(); });
}

// Changes are ignored while inactive, since refreshCalendars() would do nothing then. When the
// calendar list itself changed, observers get two signals: one from refreshCalendars() and one
// from here.
void DeviceCalendarService::storeChanged() {
    if (!isActive()) return;
    QPointer<DeviceCalendarService> self(this);
    fireAndForget(
        [](QPointer<DeviceCalendarService> self) -> QCoro::Task<void> {
            QCoro::Task<void> refreshing = self->refreshCalendars();
            co_await std::move(refreshing);
            // The events may have changed even where the calendars did not.
            if (self && self->isActive()) emit self->changed();
        }(self),
        kTag + QStringLiteral("could not follow a change of the device's calendars"), FailureLogLevel::Warning);
}

QMetaObject::Connection DeviceCalendarService::onDeviceCalendarsChanged(QObject *context, std::function<void()> handler) {
    // The QObject:: prefix is needed because this class has its own connect(), which hides the
    // inherited one.
    return QObject::connect(this, &DeviceCalendarService::changed, context, std::move(handler));
}

// A null answer, another type or an unknown word all read as notDetermined, so isActive() is false
// after such an answer.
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

// Like setEnabled(), signals on a real change alone, so reading the same status again does not
// make observers reload.
void DeviceCalendarService::setAccess(DeviceCalendarAccess value) {
    if (access_ == value) return;
    access_ = value;
    emit changed();
}

QCoro::Task<QVariant> DeviceCalendarService::invoke(QString method, QVariant arguments) {
    QCoro::Task<QVariant> calling = env_.host->invoke(method, std::move(arguments));
    co_return co_await std::move(calling);
}

QCoro::Task<void> DeviceCalendarService::load() {
    if (!env_.supported) co_return;
    // load() does not raise generation_ itself. It keeps a copy so that it can stop before asking
    // for access if a handler of changed has started a newer operation.
    const int generation = generation_;
    try {
        // The saved selection is rebuilt from the preferences, and hidden_ is emptied further
        // down. Ids enter hidden_ again when refreshCalendars() finds them on the device.
        savedHidden_.clear();
        calendarsRefreshed_ = false;
        for (const QString &entry : env_.preferences->readHidden()) {
            const std::optional<nlohmann::json> parsed = JsonVariant::parseText<nlohmann::json>(entry.toStdString());
            if (!parsed) {
                logger().w(kTag + QStringLiteral("invalid calendar selection entry"));
                continue;
            }
            if (!parsed->is_object()) continue;
            const auto text = [&](const char *key) -> std::optional<QString> {
                auto it = parsed->find(key);
                if (it == parsed->end() || !it->is_string()) return std::nullopt;
                return QString::fromStdString(it->get<std::string>());
            };
            const auto id = text("id"), title = text("title"), source = text("source");
            // All three texts are required, because title and source are what finds a calendar
            // again after its id changed. The colour is left empty, as it is not stored.
            if (id && title && source) savedHidden_.push_back(DeviceCalendarInfo{*id, *title, *source, std::nullopt});
        }
        if (!hidden_.isEmpty()) {
            hidden_.clear();
            emit changed();
        }
        // An absent preference counts as off. Being enabled does not make the service active yet;
        // that waits for fullAccess from refreshAccess() below.
        setEnabled(env_.preferences->readEnabled().value_or(false));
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
    // self is tested first: generation_ is a member and must not be read once the service is gone.
    if (!self || generation != generation_) co_return;
    setAccess(accessFor(answer));
}

QCoro::Task<DeviceCalendarAccess> DeviceCalendarService::connect() {
    if (!env_.supported) co_return DeviceCalendarAccess::unsupported;
    // Raised before the request, so that answers still on their way for the earlier state are
    // dropped.
    const int generation = ++generation_;
    calendarsRefreshed_ = false;
    QPointer<DeviceCalendarService> self(this);
    QCoro::Task<QVariant> asking = invoke(QStringLiteral("requestAccess"));
    const QVariant answer = co_await std::move(asking);
    if (!self) co_return DeviceCalendarAccess::notDetermined;
    // Another operation took over during the request. Its result stands, so the current access is
    // reported and nothing is stored.
    if (generation != generation_) co_return access_;
    const DeviceCalendarAccess granted = accessFor(answer);
    bool stored = false;
    try {
        // Any answer but fullAccess stores false, so a refused request also switches off an
        // earlier choice.
        stored = env_.preferences->writeEnabled(granted == DeviceCalendarAccess::fullAccess);
        if (!stored) logger().w(kTag + QStringLiteral("could not save preference"));
    } catch (const std::exception &e) {
        logger().w(kTag + QStringLiteral("could not save preference"), LogError(e));
    }
    // Raised a second time for work that began during the request and carries the same number: a
    // refreshAccess() started then would otherwise overwrite the access set below.
    ++generation_;
    setAccess(granted);
    // Without a stored choice the service stays disabled, even though fullAccess is returned to
    // the caller. Access is set before this, so enabling is the last step that makes isActive()
    // true.
    setEnabled(granted == DeviceCalendarAccess::fullAccess && stored);
    co_return granted;
}

// Contains no co_await, so it runs through without other work coming between its steps. The hidden
// selection and the access status are left alone, and a later connect() finds the same calendars
// hidden.
QCoro::Task<void> DeviceCalendarService::disconnect() {
    ++generation_;
    calendarsRefreshed_ = false;
    if (!calendars_.empty()) {
        calendars_.clear();
        emit changed();
    }
    setEnabled(false);
    if (env_.supported && !env_.preferences->writeEnabled(false))
        logger().w(kTag + QStringLiteral("could not save preference"));
    co_return;
}

std::optional<CalendarEventPreview> DeviceCalendarService::previewFromDevice(const QVariantMap &map) {
    const auto id = textAt(map, "id");
    const auto startMs = integerAt(map, "startMs");
    const auto endMs = integerAt(map, "endMs");
    // A zero timestamp is valid here, since the test is for presence: startMs 0 is the start of
    // 1970 in UTC, shown in local time.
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
    // All-day events fill the date fields and leave start, end and meetingKeys unset, so readers
    // have to look at isAllDay first.
    if (e.isAllDay) {
        e.startDate = start;
        e.endDate = end;
    } else {
        e.start = start;
        e.end = end;
        e.meetingKeys = meeting_identity::meetingKeysFor(start, end, textAt(map, "externalId"), {e.meetingLink}, e.location, e.description);
    }
    // A missing organizer gives an empty map, which leaves both organizer fields unset.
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
    // Must finish before the excluded ids are collected, because matching may replace the id of a
    // hidden calendar. If it fails the result is empty, so events of hidden calendars do not slip
    // in.
    QCoro::Task<bool> preparing = prepareEventQuery();
    const bool ready = co_await std::move(preparing);
    if (!self || !ready || generation != generation_) co_return out;
    // Present-day millisecond values are around 1.7e12, far below 2^53, so the way through double
    // loses nothing.
    QVariantMap arguments{{QStringLiteral("startMs"), qint64(std::floor(double(start.toMSecsSinceEpoch())))},
                          {QStringLiteral("endMs"), qint64(std::floor(double(end.toMSecsSinceEpoch())))}};
    const QStringList excluded = excludedCalendarIds();
    if (!excluded.isEmpty()) arguments.insert(QStringLiteral("excludedCalendarIds"), excluded);
    QCoro::Task<QVariant> asking = invoke(QStringLiteral("events"), arguments);
    const QVariant answer = co_await std::move(asking);
    // Checked again because the service can be switched off or destroyed, or the selection
    // changed, while the host works.
    if (!self || generation != generation_ || !isActive() || answer.isNull()) co_return out;
    for (const QVariant &entry : answer.toList()) {
        // Unusable entries are skipped one by one, so a malformed event does not cost the others.
        if (entry.typeId() != QMetaType::QVariantMap) continue;
        if (auto preview = previewFromDevice(entry.toMap())) out.push_back(std::move(*preview));
    }
    co_return out;
}

// Follows the same steps as eventsBetween(), including the exclusion of hidden calendars, but
// expects a single map; another answer type gives no event.
QCoro::Task<std::optional<CalendarEventPreview>> DeviceCalendarService::eventById(QString id, QDateTime start) {
    if (!isActive()) co_return std::nullopt;
    const int generation = generation_;
    QPointer<DeviceCalendarService> self(this);
    QCoro::Task<bool> preparing = prepareEventQuery();
    const bool ready = co_await std::move(preparing);
    if (!self || !ready || generation != generation_) co_return std::nullopt;
    QVariantMap arguments{{QStringLiteral("id"), id}, {QStringLiteral("startMs"), qint64(std::floor(double(start.toMSecsSinceEpoch())))}};
    const QStringList excluded = excludedCalendarIds();
    if (!excluded.isEmpty()) arguments.insert(QStringLiteral("excludedCalendarIds"), excluded);
    QCoro::Task<QVariant> asking = invoke(QStringLiteral("event"), arguments);
    const QVariant answer = co_await std::move(asking);
    if (!self || generation != generation_ || !isActive() || answer.typeId() != QMetaType::QVariantMap) co_return std::nullopt;
    co_return previewFromDevice(answer.toMap());
}

QCoro::Task<void> DeviceCalendarService::resetUserData() {
    // Raised first, so that refreshes and queries in flight cannot fill the cleared state again.
    const int generation = ++generation_;
    QPointer<DeviceCalendarService> self(this);
    setEnabled(false);
    savedHidden_.clear();
    calendarsRefreshed_ = false;
    if (!calendars_.empty() || !hidden_.isEmpty()) {
        calendars_.clear();
        hidden_.clear();
        emit changed();
    }
    // Waits for queued selection writes before the preferences are removed; a write that ran after
    // the removal would put an entry back.
    QCoro::Task<void> settling = saveChain_.whenIdle();
    co_await std::move(settling);
    // The device's access status belongs to the device, not to the account.
    if (!self || generation != generation_) co_return;
    // Skipped when something newer began during the wait, for example a connect() whose stored
    // choice would be wiped here.
    if (env_.supported) env_.preferences->removePreferences();
}

QCoro::Task<void> DeviceCalendarService::refreshCalendars() {
    if (!isActive()) co_return;
    const int generation = generation_;
    QPointer<DeviceCalendarService> self(this);
    QCoro::Task<QVariant> asking = invoke(QStringLiteral("calendars"));
    const QVariant answer = co_await std::move(asking);
    // A null answer means the host gave no result and keeps the old list, whereas an empty list is
    // a real answer and clears it.
    if (!self || generation != generation_ || !isActive() || answer.isNull()) co_return;
    std::vector<DeviceCalendarInfo> fresh;
    for (const QVariant &entry : answer.toList()) {
        if (entry.typeId() != QMetaType::QVariantMap) continue;
        const QVariantMap map = entry.toMap();
        const auto id = textAt(map, "id"), title = textAt(map, "title"), source = textAt(map, "sourceTitle");
        if (!id || !title || !source) continue;
        const std::optional<qint64> color = integerAt(map, "color");
        // The cast keeps the low 32 bits, so signed and unsigned forms of a colour agree:
        // -16776961 and 4278190335 both become 0xFF0000FF.
        fresh.push_back(DeviceCalendarInfo{*id, *title, *source, color ? std::optional<quint32>(quint32(*color)) : std::nullopt});
    }
    const auto onDevice = [&fresh](const QString &id) {
        return std::any_of(fresh.begin(), fresh.end(), [&id](const DeviceCalendarInfo &c) { return c.id == id; });
    };
    // A hidden calendar whose id changed is found again by its title and account, when only one fits.
    QSet<QString> hidden;
    // Ids still on the device are claimed in a pass of their own. Otherwise a missing entry that
    // comes earlier in the list could match, by title and account, a calendar that is already
    // hidden under its own id, and the selection would hold it twice.
    for (const DeviceCalendarInfo &saved : savedHidden_)
        if (onDevice(saved.id)) hidden.insert(saved.id);
    bool selectionChanged = false;
    std::vector<DeviceCalendarInfo> walked;
    for (const DeviceCalendarInfo &saved : savedHidden_) {
        if (onDevice(saved.id)) {
            walked.push_back(saved);
            continue;
        }
        std::vector<const DeviceCalendarInfo *> matches;
        for (const DeviceCalendarInfo &c : fresh)
            if (!hidden.contains(c.id) && c.title == saved.title && c.source == saved.source) matches.push_back(&c);
        // Suppose saved id 1 is gone, titled "Work" in account "Home". One unclaimed "Work" in
        // "Home" with id 7 replaces it and is hidden. With two such calendars, or none, the saved
        // entry stays as it was and is tried again at the next refresh.
        if (matches.size() == 1) {
            walked.push_back(*matches.front());
            hidden.insert(matches.front()->id);
            selectionChanged = true;
        } else {
            walked.push_back(saved);
        }
    }
    savedHidden_ = std::move(walked);
    calendarsRefreshed_ = true;
    // Compared before the move below empties fresh. The comparison covers order, titles and
    // colours as well as ids.
    const bool listChanged = fresh != calendars_;
    calendars_ = std::move(fresh);
    const bool hiddenChanged = hidden != hidden_;
    if (hiddenChanged) hidden_ = std::move(hidden);
    if (listChanged || hiddenChanged) emit changed();
    // Stored only when an entry took over a new id. State is already updated and signalled by
    // then, so a failed write leaves the new match in memory.
    if (selectionChanged) {
        QCoro::Task<bool> saving = saveHidden();
        co_await std::move(saving);
    }
}

QCoro::Task<bool> DeviceCalendarService::setCalendarHidden(DeviceCalendarInfo calendar, bool hidden) {
    // Copies for undoing a failed show, taken before anything is changed.
    const std::vector<DeviceCalendarInfo> previousSaved = savedHidden_;
    const QSet<QString> previousHidden = hidden_;
    // Makes refreshes and queries already under way drop their answers, as those were asked for
    // under the old selection.
    const int generation = ++generation_;
    QPointer<DeviceCalendarService> self(this);
    // Removing the id first means that hiding a calendar twice still leaves one entry.
    savedHidden_.erase(std::remove_if(savedHidden_.begin(), savedHidden_.end(), [&](const DeviceCalendarInfo &c) { return c.id == calendar.id; }),
                       savedHidden_.end());
    if (hidden) {
        savedHidden_.push_back(calendar);
        hidden_.insert(calendar.id);
    } else {
        hidden_.remove(calendar.id);
    }
    emit changed();
    QCoro::Task<bool> saving = saveHidden();
    const bool saved = co_await std::move(saving);
    if (!self) co_return false;
    // A failed hide is kept, so the calendar stays out of queries. The generation test protects
    // newer choices: after a second toggle the copies are outdated, and restoring them would undo
    // that one too.
    if (!saved && !hidden && generation == generation_) {
        savedHidden_ = previousSaved;
        hidden_ = previousHidden;
        emit changed();
    }
    co_return saved;
}

QCoro::Task<bool> DeviceCalendarService::saveHidden() {
    QPointer<DeviceCalendarService> self(this);
    // Writes run one after another in call order, each storing the selection of its own moment.
    QCoro::Task<bool> writing = saveChain_.run([self]() -> QCoro::Task<bool> {
        bool ok = false;
        try {
            if (self) {
                QStringList entries;
                // The entries are built when the write gets its turn, not when saveHidden() was
                // called. If hiding A and then B both wait behind another write, both of them
                // store A and B.
                for (const DeviceCalendarInfo &c : self->savedHidden_) entries << hiddenEntryText(c);
                ok = self->env_.preferences->writeHidden(entries);
            }
        } catch (const std::exception &) {
            // An exception becomes a plain false, which lets setCalendarHidden() reach its undo
            // step.
            ok = false;
        }
        if (!ok) logger().w(kTag + QStringLiteral("could not save calendar selection"));
        co_return ok;
    });
    co_return co_await std::move(writing);
}

QCoro::Task<bool> DeviceCalendarService::prepareEventQuery() {
    if (!isActive()) co_return false;
    // With nothing hidden there is nothing to match, and the query can go ahead without another
    // trip to the host.
    if (savedHidden_.empty()) co_return true;
    // Hidden calendars are matched again before every query; no query while they cannot be.
    QPointer<DeviceCalendarService> self(this);
    // Cleared so that the flag proves this very refresh succeeded: refreshCalendars() sets it
    // again only after a usable answer, and a null one leaves it false.
    calendarsRefreshed_ = false;
    QCoro::Task<void> refreshing = refreshCalendars();
    co_await std::move(refreshing);
    co_return self && self->calendarsRefreshed_ && self->isActive();
}

// Includes saved calendars that are not on the device at the moment, so the list can be longer
// than hidden_. An id found in both collections is listed once.
QStringList DeviceCalendarService::excludedCalendarIds() const {
    QStringList out;
    for (const DeviceCalendarInfo &c : savedHidden_)
        if (!out.contains(c.id)) out << c.id;
    for (const QString &id : hidden_)
        if (!out.contains(id)) out << id;
    return out;
}
