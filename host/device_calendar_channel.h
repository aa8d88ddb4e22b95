#pragma once

#include "calendar_store/calendar_store.h"

#include <QObject>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

class ClockTimer;

// The native side of "com.rozi.device_calendar" over the desktop's calendar store:
// "authorizationStatus" and "requestAccess" answer "fullAccess" while the store is reachable (this
// platform has no system prompt: the user's choice is the App's own), "calendars", "events" and
// "event" read the store. A store that is absent, fails or takes longer than kLimit answers the
// platform error "unavailable". The stream "com.rozi.device_calendar/changes" sends one empty map
// when the store's calendars or events changed (a burst within kSettle as one). The store is opened
// on the first call; a store that cannot be opened (its layer is missing) answers "unavailable".
class DeviceCalendarChannel : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kLimit{10'000};
    static constexpr std::chrono::milliseconds kSettle{300};

    // Opens the store: null when it cannot be (asked again on a later call).
    using StoreOpener = std::function<std::unique_ptr<calendar_store::CalendarStore>()>;

    explicit DeviceCalendarChannel(StoreOpener openStore, QObject *parent = nullptr);
    ~DeviceCalendarChannel() override;
    // Serves the channel and its stream until this object is gone.
    void registerHandler();

    QCoro::Task<QVariant> handle(QString method, QVariant argument);

    static QVariantMap mapOf(const calendar_store::Calendar &calendar);
    static QVariantMap mapOf(const calendar_store::Event &event);

signals:
    // The store changed (settled); on the main thread.
    void storeChanged();

private:
    QCoro::Task<QVariant> calendars();
    QCoro::Task<QVariant> events(QVariantMap arguments);
    QCoro::Task<QVariant> event(QVariantMap arguments);
    // The open store; throws "unavailable" when it cannot be opened.
    calendar_store::CalendarStore *store();

    StoreOpener openStore_;
    std::unique_ptr<calendar_store::CalendarStore> store_;
    ClockTimer *settle_ = nullptr;
};
