#pragma once

#include "core/models/session_filter.h"

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>
#include <vector>

// The session filter button and its panel, behind SessionFilterButton.qml: the badge of the filter
// in force, and a working copy of that filter and of the sort order that the panel edits. Every
// valid edit goes straight back to the host (the session history store); an invalid date range
// stays in the panel only, so the list keeps the last valid filter. When the host's filter or sort
// changes, the working copy takes it.
class SessionFilterPanelState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The filter in force: the number of active groups (0 to 4) and the button's tooltip and
    // accessible name ("Filter sessions", or "Filter sessions (3 active)").
    Q_PROPERTY(int activeCount READ activeCount NOTIFY hostChanged)
    Q_PROPERTY(QString accessibleText READ accessibleText NOTIFY hostChanged)
    // The working copy. Sort "mostRecent", "oldest" or "groupedByDate"; topic "any" or
    // "noTopicOnly"; duration "" (any) or "upTo30", "m30to60", "m60to120", "over120".
    Q_PROPERTY(QString sortType READ sortType NOTIFY workingChanged)
    Q_PROPERTY(QString topic READ topic NOTIFY workingChanged)
    Q_PROPERTY(QString duration READ duration NOTIFY workingChanged)
    // {id, name, selected} per selectable session type, in display order.
    Q_PROPERTY(QVariantList sessionTypeOptions READ sessionTypeOptions NOTIFY workingChanged)
    // The set days in the locale's medium form ("Dec 28, 2026"), "" when not set.
    Q_PROPERTY(QString dateFromText READ dateFromText NOTIFY workingChanged)
    Q_PROPERTY(QString dateToText READ dateToText NOTIFY workingChanged)
    // False while From is after To.
    Q_PROPERTY(bool rangeValid READ rangeValid NOTIFY workingChanged)
    // The date picker's bounds as yyyymmdd numbers: 1 January 2000 and 1 January of the year after next.
    Q_PROPERTY(int firstSelectableDay READ firstSelectableDay CONSTANT)
    Q_PROPERTY(int lastSelectableDay READ lastSelectableDay NOTIFY hostChanged)

public:
    struct SessionTypeOption {
        QString id;
        QString name;
    };
    // What the panel reads and drives: the filter and sort in force and their writes, the session
    // types a filter may hold, the clock and the interface language.
    class Host {
    public:
        virtual ~Host() = default;
        virtual SessionFilter filter() const = 0;
        // None when the host gives no sort (shown as "mostRecent").
        virtual std::optional<SessionSortType> sortType() const = 0;
        virtual void applyFilter(SessionFilter filter) = 0;
        virtual void applySort(SessionSortType sort) = 0;
        virtual std::vector<SessionTypeOption> sessionTypes() const = 0;
        // Calls `onChange` whenever the filter, sort or session types change while `context` lives.
        virtual std::vector<QMetaObject::Connection> watch(QObject *context, std::function<void()> onChange) = 0;
        virtual QDate today() const = 0;
        virtual QString localeName() const = 0;
    };
    // The App's session history store, session types, clock and locale (defined with the shell's
    // wiring); it lives as long as the App.
    static Host &appHost();

    explicit SessionFilterPanelState(QObject *parent = nullptr);
    // `host` outlives the panel.
    explicit SessionFilterPanelState(Host &host, QObject *parent = nullptr);

    int activeCount() const { return hostFilter_.activeCount(); }
    QString accessibleText() const;
    QString sortType() const;
    QString topic() const { return topicFilterName(working_.topic()); }
    QString duration() const { return working_.duration() ? durationBucketName(*working_.duration()) : QString(); }
    QVariantList sessionTypeOptions() const;
    QString dateFromText() const { return dayText(working_.dateFrom()); }
    QString dateToText() const { return dayText(working_.dateTo()); }
    bool rangeValid() const { return working_.isValid(); }
    int firstSelectableDay() const { return dayKey(firstSelectableDate()); }
    int lastSelectableDay() const { return dayKey(lastSelectableDate()); }

    const SessionFilter &workingFilter() const { return working_; }
    std::optional<SessionSortType> workingSortType() const { return workingSort_; }
    QDate firstSelectableDate() const { return QDate(2000, 1, 1); }
    QDate lastSelectableDate() const;
    // The day the picker opens on: the set day, else today, moved into the selectable range.
    QDate pickerInitialDate(bool isFrom) const;
    // A date-time reduced to its local calendar day.
    static QDate dateOnly(const QDateTime &when) { return when.toLocalTime().date(); }

    // The sort always goes to the host.
    Q_INVOKABLE void setSort(const QString &sortType);
    Q_INVOKABLE void setTopic(const QString &topic);
    Q_INVOKABLE void toggleSessionType(const QString &id, bool selected);
    // "" clears the bucket; choosing the set bucket again reports the same filter again.
    Q_INVOKABLE void setDuration(const QString &bucket);
    // A picked day (any time of it); an invalid date-time changes nothing.
    Q_INVOKABLE void pickDate(bool isFrom, const QDateTime &picked);
    Q_INVOKABLE void clearDate(bool isFrom);
    // The empty filter; the sort stays.
    Q_INVOKABLE void reset() { update(SessionFilter()); }
    // {year, month (1-12), day} of pickerInitialDate.
    Q_INVOKABLE QVariantMap pickerStart(bool isFrom) const;

    void setDateFrom(std::optional<QDate> day);
    void setDateTo(std::optional<QDate> day);

signals:
    void hostChanged();
    void workingChanged();

private:
    // Takes the working filter; only a valid one goes to the host.
    void update(SessionFilter filter);
    void followHost();
    QString dayText(const std::optional<QDate> &day) const;
    static int dayKey(const QDate &d) { return d.year() * 10000 + d.month() * 100 + d.day(); }
    QDate today() const;

    Host &host_;
    SessionFilter hostFilter_;
    std::optional<SessionSortType> hostSort_;
    SessionFilter working_;
    std::optional<SessionSortType> workingSort_;
    std::vector<SessionTypeOption> types_;
    QString locale_;
};
