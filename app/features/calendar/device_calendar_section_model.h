#pragma once

// The device's own calendars in the calendar settings: the row that connects them, and once they
// are in use their tile with the checklist of calendars Rozi reads (a summary line that opens to
// the calendars grouped by account). Everything it shows comes from the device calendar service;
// a tap goes back to it. Where the build has no device calendars nothing of it shows.
#include "features/calendar/device_calendar_service.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

class DeviceCalendarSectionModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool supported READ supported NOTIFY changed)
    Q_PROPERTY(bool inUse READ inUse NOTIFY changed)
    Q_PROPERTY(bool connecting READ connecting NOTIFY changed)
    Q_PROPERTY(bool accessDenied READ accessDenied NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool hasCalendars READ hasCalendars NOTIFY changed)
    Q_PROPERTY(bool expanded READ expanded NOTIFY changed)
    // The summary's status: empty while the spinner shows.
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(bool showSpinner READ showSpinner NOTIFY changed)
    Q_PROPERTY(bool noneChecked READ noneChecked NOTIFY changed)
    // {heading: true, title} or {heading: false, id, title, color, checked}, grouped by account.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
public:
    // What the section reads and tells of the App.
    class Sources {
    public:
        virtual ~Sources() = default;
        // The device calendar service; none where there is none (or it is gone).
        virtual DeviceCalendarService *service() const = 0;
        virtual void showError(QString message) = 0;
    };
    // The App's: the device calendar service start-up named (none until it is) and an error toast.
    static std::shared_ptr<Sources> appSources();
    // Start-up names the device calendar service it made, once.
    static void setAppServices(DeviceCalendarService *devices);

    // A section QML makes reads the App's sources.
    explicit DeviceCalendarSectionModel(QObject *parent = nullptr);
    // `sources` must not be null.
    explicit DeviceCalendarSectionModel(std::shared_ptr<Sources> sources, QObject *parent = nullptr);

    bool supported() const;
    bool inUse() const;
    bool connecting() const { return connecting_; }
    bool accessDenied() const;
    bool loading() const { return loading_; }
    bool hasCalendars() const;
    bool expanded() const { return expanded_; }
    QString status() const;
    bool showSpinner() const { return loading_ && !hasCalendars(); }
    bool noneChecked() const;
    QVariantList rows() const;

    // The settings screen shows: the device's calendars are loaded (when supported).
    Q_INVOKABLE void shown();
    // The application came back to the foreground: access, then the calendars, are read again.
    Q_INVOKABLE void resumed();
    Q_INVOKABLE void connectDevice();
    Q_INVOKABLE void disconnectDevice();
    Q_INVOKABLE void toggleExpanded();
    // A tap on a calendar's row or box: a checked calendar gets hidden, a hidden one shown.
    Q_INVOKABLE void toggleCalendar(const QString &id);

    QCoro::Task<void> loadCalendars();
    QCoro::Task<void> connectTask();
    QCoro::Task<void> toggleTask(DeviceCalendarInfo calendar, bool hide);

signals:
    void changed();

private:
    DeviceCalendarService *service() const;
    void watch();

    std::shared_ptr<Sources> sources_;
    QPointer<DeviceCalendarService> watched_;
    bool connecting_ = false;
    bool loading_ = true;
    bool expanded_ = false;
};
