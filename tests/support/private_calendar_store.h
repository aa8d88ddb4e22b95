#pragma once

// A desktop calendar store of the test's own: a session bus on a private address, with the
// store's source registry and calendar factory started on it, in a temporary HOME and XDG folders.
// Nothing on the bus starts by itself (the bus has no service folders), so a stopped factory stays
// stopped. Calendars and events are made through the store's own client library. The process's
// DBUS_SESSION_BUS_ADDRESS, HOME and XDG_* point at it from start() on: start it before anything
// in the process opens the session bus.
#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class PrivateCalendarStore {
public:
    PrivateCalendarStore();
    ~PrivateCalendarStore();

    // Empty where the store's programs are on this machine, else why not.
    static QString missingPrograms();

    // False (with `why`) when the bus or the store did not come up.
    bool start(QString *why);
    // Stops or restarts the calendar factory (and the backends it started).
    void killFactory();
    bool startFactory(QString *why);

    // A new local calendar under "On This Computer"; its id (the source's uid), or empty.
    QString addCalendar(const QString &title, const QString &color, QString *why);
    // A mail identity of the user's with `address`; false with the reason when the registry refused it.
    bool addMailIdentity(const QString &address, QString *why);
    // Adds the VEVENTs (each one iCalendar VEVENT text, VTIMEZONEs of the store's zone library may
    // be named by TZID) to a calendar in one call; false with `why` on failure.
    bool addEvents(const QString &calendarId, const QList<QByteArray> &vevents, QString *why);
    // Changes single occurrences of series (VEVENTs with a RECURRENCE-ID) as the store's own
    // "this occurrence only" edit does; false with `why` on failure.
    bool changeOccurrences(const QString &calendarId, const QList<QByteArray> &vevents, QString *why);
    // The TZID under which the store's zone library knows `location` ("Europe/Berlin").
    static QByteArray zoneId(const char *location);

    // The occurrences in [startMs, endMs) of one calendar read with the store's client library
    // alone (its own instance generation, the client kept open between calls); -1 on failure.
    long readDirectly(const QString &calendarId, qint64 startMs, qint64 endMs);

    QString busAddress() const { return address_; }
    QString home() const;

private:
    bool edit(const QString &calendarId, const QList<QByteArray> &vevents, bool single, QString *why);
    std::unique_ptr<QTemporaryDir> root_;
    QProcess bus_, registry_, factory_;
    QString address_;
    void *directClient_ = nullptr;
    QString directCalendar_;
};
