#pragma once

#include "core/models/calendar_event_preview.h"
#include "features/calendar/today_calendar.h"
#include "runtime/registered_service.h"
#include "runtime/user_data_resettable.h"

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

class ClockTimer;
class PlannedSessionsController;

// The end of the week window from `day` (a local midnight): the earlier of local midnight eight
// days later and eight times 24 hours later, so a clock change never stretches the window.
QDateTime calendarWeekWindowEnd(const QDateTime &day);
// The short window: the earlier of local midnight two days later and 48 hours later.
QDateTime calendarShortWindowEnd(const QDateTime &day);

// Keeps today's and the next days' calendar rows up to date for the signed-in user: fetches the
// week's events of the server calendars and of the device calendars, joins them with the plans and
// today's saved sessions, reports plans whose event went away, suggests topics for unplanned events
// and saves plans whose linked event moved.
class TodayCalendarController : public QObject, public RegisteredService, public UserDataResettable {
    Q_OBJECT
    Q_PROPERTY(bool calendarLoadFailed READ calendarLoadFailed NOTIFY calendarLoadFailedChanged)
    Q_PROPERTY(int rowsRevision READ rowsRevision NOTIFY rowsChanged)
public:
    // What the controller reads of the App: the account, the server and device calendars, the
    // sessions and the topics. A `watch…` call follows its source for `context` (an invalid
    // connection where there is nothing to follow).
    class Sources {
    public:
        virtual ~Sources() = default;
        virtual QString signedInUid() const = 0;
        virtual QMetaObject::Connection watchAuth(QObject *context, std::function<void()> changed) = 0;
        // The server calendars count (connection state confirmed and some account connected).
        virtual bool serverInUse() const = 0;
        virtual QMetaObject::Connection watchServer(QObject *context, std::function<void()> changed) = 0;
        // Throws on failure; a callable error's code "invalid-argument" means the window was refused.
        virtual QCoro::Task<CalendarWindow> fetchServerWindow(QDateTime start, QDateTime end) = 0;
        virtual bool deviceInUse() const = 0;
        virtual QMetaObject::Connection watchDevice(QObject *context, std::function<void()> changed) = 0;
        virtual QCoro::Task<std::vector<CalendarEventPreview>> fetchDeviceEvents(QDateTime start, QDateTime end) = 0;
        // The history list plus the live session, as session maps.
        virtual std::vector<nlohmann::ordered_json> sessions() const = 0;
        virtual QMetaObject::Connection watchSessions(QObject *context, std::function<void()> changed) = 0;
        // The stored `calendar_context_json` of the user's session row `id`, none when there is none.
        virtual std::optional<QString> readCalendarContext(qint64 id, QString uid) const = 0;
        // The topic earlier meetings of the event were filed under (never throws), owned by the user.
        virtual QCoro::Task<std::optional<CalendarRowTopic>> matchTopic(QString seriesId, QString title) = 0;
    };

    static constexpr qint64 kTickSeconds = 60;
    static constexpr qint64 kRefusalHoldSeconds = 6 * 3600;

    // `sources` must not be null.
    explicit TodayCalendarController(std::shared_ptr<Sources> sources, PlannedSessionsController *plans, QObject *parent = nullptr);
    ~TodayCalendarController() override;

    void onInit() override;
    void onClose() override;
    QCoro::Task<void> resetUserData() override;
    // The authentication repository's call after sign-in.
    virtual void onAccountReady(const QString &uid);
    // Fetches the windows and rebuilds the rows.
    QCoro::Task<void> refreshCalendar();
    Q_INVOKABLE void retryCalendar();
    // Rebuilds the rows from what was fetched.
    QCoro::Task<void> rebuild();
    // The application came back to the foreground.
    void onResumed();

    const std::vector<TodayCalendarRow> &todayRows() const { return todayRows_; }
    const std::vector<TodayCalendarRow> &upcomingRows() const { return upcomingRows_; }
    const QSet<QString> &gonePlanIds() const { return gonePlanIds_; }
    const QStringList &unavailableConnections() const { return unavailableConnections_; }
    bool calendarLoadFailed() const { return calendarLoadFailed_; }
    int rowsRevision() const { return rowsRevision_; }

signals:
    void calendarLoadFailedChanged();
    void rowsChanged();

private:
    struct TopicKey {
        QString series;
        QString title;
        bool operator<(const TopicKey &o) const { return series != o.series ? series < o.series : title < o.title; }
    };
    bool isCurrent(const QString &uid, quint64 generation) const;
    void clear();
    void bind(std::optional<QString> uid);
    void watchSources();
    void scheduleRebuild();
    void onTick();
    void setCalendarLoadFailed(bool failed);
    std::vector<TodayCalendarRow> withCachedTopics(std::vector<TodayCalendarRow> rows) const;
    void publish(std::vector<TodayCalendarRow> today, std::vector<TodayCalendarRow> upcoming, QSet<QString> gone);
    QCoro::Task<void> publishTopicSuggestions(QString uid, quint64 refreshGeneration, quint64 rebuildGeneration);
    QCoro::Task<void> saveMovedPlans(std::vector<PlannedSession> moved, QString uid, quint64 refreshGeneration);
    QString signedInUid() const;

    std::shared_ptr<Sources> sources_;
    QPointer<PlannedSessionsController> plans_;
    std::optional<QString> boundUid_;
    bool closed_ = false;
    quint64 refreshGeneration_ = 0;
    quint64 rebuildGeneration_ = 0;
    std::optional<QDateTime> loadedDay_, serverDay_, deviceDay_;
    std::vector<CalendarEventPreview> serverEvents_, deviceEvents_;
    RecordedContextCache recordedContexts_;  // today's sessions' contexts, decoded once
    std::optional<QDateTime> windowRefusedAt_;
    std::map<TopicKey, std::shared_ptr<std::optional<CalendarRowTopic>>> topicCache_;
    QSet<QString> movesInFlight_;
    std::vector<TodayCalendarRow> todayRows_, upcomingRows_;
    QSet<QString> gonePlanIds_;
    QStringList unavailableConnections_;
    bool calendarLoadFailed_ = false;
    int rowsRevision_ = 0;
    bool rebuildPending_ = false;
    ClockTimer *ticker_ = nullptr;
    QList<QMetaObject::Connection> connections_;
};
