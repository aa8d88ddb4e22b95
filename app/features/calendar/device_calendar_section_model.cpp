/*
 * Turns the device calendar service's state into properties and rows for a QML settings section,
 * and sends taps back to the service as background tasks. Apart from the connecting, loading and
 * expanded flags, state is read from the service when asked for, and the service's changed signal
 * is passed on as the section's own so that bindings read again. The service comes through
 * sources_ and may be null, so getters and taps test for it. Tasks can outlive the section, which
 * is why they reach it through a QPointer after a co_await.
 */
#include "features/calendar/device_calendar_section_model.h"

#include "l10n/localization_manager.h"
#include "runtime/task_helpers.h"
#include "ui/theme/toast_service.h"

#include <QColor>

#include <stdexcept>

namespace {

// The QPointer turns null when the service is destroyed, so the sources then report no service
// instead of a dangling pointer.
QPointer<DeviceCalendarService> &appDevices() {
    static QPointer<DeviceCalendarService> devices;
    return devices;
}

// The device calendar service start-up named, read at each use; a failed save is an error toast.
class AppDeviceCalendarSources final : public DeviceCalendarSectionModel::Sources {
public:
    DeviceCalendarService *service() const override { return appDevices().data(); }
    void showError(QString message) override {
        (void)ToastService::showError(LocalizationManager::currentOrEnglish().error(), ToastService::described(message));
    }
};

}  // namespace

std::shared_ptr<DeviceCalendarSectionModel::Sources> DeviceCalendarSectionModel::appSources() {
    return std::make_shared<AppDeviceCalendarSources>();
}

// Sections ask for the service at the time of use, so one built before this call finds it too; its
// changed signal gets connected at the next shown().
void DeviceCalendarSectionModel::setAppServices(DeviceCalendarService *devices) { appDevices() = devices; }

DeviceCalendarSectionModel::DeviceCalendarSectionModel(QObject *parent) : DeviceCalendarSectionModel(appSources(), parent) {}

DeviceCalendarSectionModel::DeviceCalendarSectionModel(std::shared_ptr<Sources> sources, QObject *parent)
    : QObject(parent), sources_(std::move(sources)) {
    // Tests the member, because the parameter has been moved from by now.
    if (!sources_) throw std::invalid_argument("DeviceCalendarSectionModel needs its sources");
    watch();
}

DeviceCalendarService *DeviceCalendarSectionModel::service() const { return sources_->service(); }

// Runs at construction and again from shown(), since the service may be named between the two. The
// comparison with watched_ keeps a repeated call from connecting twice, which would emit changed
// twice for one change.
void DeviceCalendarSectionModel::watch() {
    DeviceCalendarService *s = service();
    if (!s || s == watched_) return;
    watched_ = s;
    connect(s, &DeviceCalendarService::changed, this, &DeviceCalendarSectionModel::changed);
}

bool DeviceCalendarSectionModel::supported() const {
    DeviceCalendarService *s = service();
    return s && s->isSupported();
}

bool DeviceCalendarSectionModel::inUse() const {
    DeviceCalendarService *s = service();
    return s && s->isActive();
}

// writeOnly counts as denied because the service is active with fullAccess alone. notDetermined
// does not count, as connectDevice() can still request access.
bool DeviceCalendarSectionModel::accessDenied() const {
    DeviceCalendarService *s = service();
    if (!s) return false;
    const DeviceCalendarAccess a = s->access();
    return a == DeviceCalendarAccess::denied || a == DeviceCalendarAccess::restricted || a == DeviceCalendarAccess::writeOnly;
}

bool DeviceCalendarSectionModel::hasCalendars() const {
    DeviceCalendarService *s = service();
    return s && !s->calendars().empty();
}

// An empty list gives false, which keeps "all unchecked" apart from "nothing to check".
bool DeviceCalendarSectionModel::noneChecked() const {
    DeviceCalendarService *s = service();
    if (!s || s->calendars().empty()) return false;
    for (const DeviceCalendarInfo &c : s->calendars())
        if (!s->hiddenCalendarIds().contains(c.id)) return false;
    return true;
}

QString DeviceCalendarSectionModel::status() const {
    const AppLocalizations t = LocalizationManager::currentOrEnglish();
    DeviceCalendarService *s = service();
    // Has to come before the empty check: the list is also empty during the first load, and the
    // text would then say there are no calendars.
    if (showSpinner()) return QString();
    if (!s || s->calendars().empty()) return t.appleCalendarNoCalendars();
    qint64 checked = 0;
    for (const DeviceCalendarInfo &c : s->calendars())
        if (!s->hiddenCalendarIds().contains(c.id)) ++checked;
    const qint64 total = qint64(s->calendars().size());
    // total is at least 1 here, so this test and the one for zero cannot both hold. With 5
    // calendars of which 2 are hidden, checked is 3 and the text is built from 3 and 5.
    if (checked == total) return t.appleCalendarAllCalendars();
    if (checked == 0) return t.appleCalendarNoneChecked();
    return t.appleCalendarSomeCalendars(checked, total);
}

QVariantList DeviceCalendarSectionModel::rows() const {
    QVariantList out;
    DeviceCalendarService *s = service();
    if (!s) return out;
    // Groups in the order their account first shows; calendars keep their order inside a group.
    QStringList sources;
    for (const DeviceCalendarInfo &c : s->calendars())
        if (!sources.contains(c.source)) sources << c.source;
    // Calendars with the sources A, B, A come out as heading A, its two calendars, heading B, its
    // one calendar. A group with an empty source gets no heading row.
    for (const QString &source : sources) {
        if (!source.isEmpty()) out << QVariantMap{{QStringLiteral("heading"), true}, {QStringLiteral("title"), source}};
        for (const DeviceCalendarInfo &c : s->calendars()) {
            if (c.source != source) continue;
            out << QVariantMap{{QStringLiteral("heading"), false},
                               {QStringLiteral("id"), c.id},
                               {QStringLiteral("title"), c.title},
                               {QStringLiteral("color"), c.color ? QVariant(QColor::fromRgba(*c.color)) : QVariant()},
                               {QStringLiteral("checked"), !s->hiddenCalendarIds().contains(c.id)}};
        }
    }
    return out;
}

// loading_ starts true and goes false when a load ends; nothing sets it back, so the spinner
// belongs to the first load and later visits refresh without it.
void DeviceCalendarSectionModel::shown() {
    watch();
    if (!supported()) return;
    fireAndForget(loadCalendars(), QStringLiteral("DeviceCalendarService: could not load calendars"), FailureLogLevel::Warning);
}

void DeviceCalendarSectionModel::resumed() {
    DeviceCalendarService *s = service();
    if (!s || !s->isSupported()) return;
    QPointer<DeviceCalendarSectionModel> self(this);
    fireAndForget(
        [self]() -> QCoro::Task<void> {
            if (!self || !self->service()) co_return;
            // Access is awaited first because refreshCalendars() returns at once unless the
            // service is active, and that depends on the access read here.
            QCoro::Task<void> reading = self->service()->refreshAccess();
            co_await std::move(reading);
            if (!self || !self->service()) co_return;
            QCoro::Task<void> refreshing = self->service()->refreshCalendars();
            co_await std::move(refreshing);
        },
        QStringLiteral("DeviceCalendarService: could not refresh calendars"), FailureLogLevel::Warning);
}

QCoro::Task<void> DeviceCalendarSectionModel::loadCalendars() {
    QPointer<DeviceCalendarSectionModel> self(this);
    QPointer<DeviceCalendarService> s = service();
    try {
        if (s) {
            QCoro::Task<void> refreshing = s->refreshCalendars();
            co_await std::move(refreshing);
        }
    } catch (...) {
        // The flag is cleared on failure too, or the spinner would stay up. The exception then
        // goes on to fireAndForget() or to the catch in connectTask().
        if (self) {
            self->loading_ = false;
            emit self->changed();
        }
        throw;
    }
    if (!self) co_return;
    self->loading_ = false;
    emit self->changed();
}

// connectTask() sets connecting_ before its first co_await, so a second tap during the access
// request is dropped here.
void DeviceCalendarSectionModel::connectDevice() {
    if (connecting_ || !supported()) return;
    fireAndForget(connectTask(), QStringLiteral("DeviceCalendarService: connect failed"), FailureLogLevel::Warning);
}

QCoro::Task<void> DeviceCalendarSectionModel::connectTask() {
    QPointer<DeviceCalendarSectionModel> self(this);
    connecting_ = true;
    emit changed();
    // Runs after success and failure alike: if connecting_ stayed true, connectDevice() would
    // refuse later taps.
    const auto finish = [self] {
        if (!self) return;
        self->connecting_ = false;
        emit self->changed();
    };
    try {
        QPointer<DeviceCalendarService> s = service();
        DeviceCalendarAccess granted = DeviceCalendarAccess::unsupported;
        if (s) {
            QCoro::Task<DeviceCalendarAccess> connecting = s->connect();
            granted = co_await std::move(connecting);
        }
        // This load is awaited before finish(), so connecting stays true until it ends.
        if (self && granted == DeviceCalendarAccess::fullAccess) {
            QCoro::Task<void> loading = self->loadCalendars();
            co_await std::move(loading);
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

void DeviceCalendarSectionModel::disconnectDevice() {
    DeviceCalendarService *s = service();
    if (!s || !s->isSupported()) return;
    fireAndForget(s->disconnect(), QStringLiteral("DeviceCalendarService: disconnect failed"), FailureLogLevel::Warning);
}

void DeviceCalendarSectionModel::toggleExpanded() {
    if (!hasCalendars()) return;
    expanded_ = !expanded_;
    emit changed();
}

void DeviceCalendarSectionModel::toggleCalendar(const QString &id) {
    DeviceCalendarService *s = service();
    if (!s) return;
    for (const DeviceCalendarInfo &c : s->calendars()) {
        if (c.id != id) continue;
        // The current checked state is passed on as the wish to hide: checked true means hide
        // true. The calendar travels by value because the service may replace its list while the
        // save is awaited.
        const bool checked = !s->hiddenCalendarIds().contains(id);
        fireAndForget(toggleTask(c, checked), QStringLiteral("DeviceCalendarService: could not save calendar selection"),
                      FailureLogLevel::Warning);
        return;
    }
}

// The service updates its hidden set and emits changed before it saves, so the row flips at once;
// what is left here is to wait for the result and report a failure.
QCoro::Task<void> DeviceCalendarSectionModel::toggleTask(DeviceCalendarInfo calendar, bool hide) {
    QPointer<DeviceCalendarSectionModel> self(this);
    QPointer<DeviceCalendarService> s = service();
    if (!s) co_return;
    QCoro::Task<bool> saving = s->setCalendarHidden(std::move(calendar), hide);
    const bool saved = co_await std::move(saving);
    if (!saved && self) self->sources_->showError(LocalizationManager::currentOrEnglish().appleCalendarSaveFailed());
}
