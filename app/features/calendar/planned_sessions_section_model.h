#pragma once

// The planned-sessions panel at the top of the sessions list: what is still ahead today (calendar
// events joined with their plans, and plans without an event), else the next day that has entries,
// with a start for each entry, the calendar load warning and its retry, the intro for new users,
// and its collapse and "Show all" state. It keeps no copy of the plans or the calendar: every
// rendering reads them afresh from the two controllers, and every change goes through them.

#include "core/models/calendar_event_preview.h"
#include "core/models/planned_session.h"
#include "features/calendar/today_calendar.h"

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>

#include <qcoro/qcorotask.h>
#include <memory>
#include <optional>
#include <vector>

class ClockTimer;
class PlannedSessionEditor;
class PlannedSessionsController;
class TodayCalendarController;

namespace planned_section {

// One entry: a calendar row (with its plan, when one belongs to it) or a plan alone.
struct Entry {
    std::optional<CalendarEventPreview> event;
    std::optional<PlannedSession> plan;
    std::optional<CalendarRowTopic> suggestedTopic;
    // The local date the entry belongs to; none for a plan without a start.
    std::optional<QDate> day() const;
};
struct DayGroup {
    QDate day;
    std::vector<Entry> entries;
};
struct Lists {
    std::vector<Entry> today;
    std::vector<DayGroup> later;
};

// Today's entries and the later days' groups: every row once, and every plan that no row carries,
// plans of past days and without a start among today's. All-day events first, then by time, plans
// without a start last; equal times keep their order.
Lists listItems(const std::vector<TodayCalendarRow> &todayRows, const std::vector<TodayCalendarRow> &upcomingRows,
                const std::vector<PlannedSession> &plans, const QDateTime &now);

// What one card shows.
struct Card {
    QString key;  // "planned-card-" + plan id or "planned-event-" + event key
    QString title;
    QString timeLine;
    bool linked = false;
    bool readyToStart = false;
    bool prepped = false;
    bool missed = false;
};
Card planCard(const PlannedSession &plan, const QDateTime &now, bool notOnCalendar, bool showDate);
Card eventCard(const CalendarEventPreview &event, const std::optional<PlannedSession> &plan, const QDateTime &now);

// "planned_sessions_collapsed_" / "planned_sessions_intro_hidden_" followed by the uid.
QString collapsedKey(const QString &uid);
QString introKey(const QString &uid);

}  // namespace planned_section

class PlannedSessionsSectionModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool eligible READ eligible WRITE setEligible NOTIFY changed)
    Q_PROPERTY(bool showIntro READ showIntro WRITE setShowIntro NOTIFY changed)
    // The panel is shown at all (entries, groups, the intro, or at least the warning and the link).
    Q_PROPERTY(bool available READ available NOTIFY changed)
    Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)
    Q_PROPERTY(int entryCount READ entryCount NOTIFY changed)
    Q_PROPERTY(QString heading READ heading NOTIFY changed)
    Q_PROPERTY(bool collapsed READ collapsed NOTIFY changed)
    Q_PROPERTY(bool showAll READ showAll NOTIFY changed)
    // "" when every entry is shown anyway; else "Show all N" or "Show fewer".
    Q_PROPERTY(QString showAllLabel READ showAllLabel NOTIFY changed)
    Q_PROPERTY(bool calendarLoadFailed READ calendarLoadFailed NOTIFY changed)
    Q_PROPERTY(bool retrying READ retrying NOTIFY changed)
    Q_PROPERTY(bool offerIntro READ offerIntro NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    // The list's "Past" label above the past sessions: there is a plan, a row today or a later row.
    Q_PROPERTY(bool showsPastLabel READ showsPastLabel NOTIFY changed)
    // The week page's rendering of the same entries (false: the panel of the sessions list).
    Q_PROPERTY(bool week READ isWeek CONSTANT)
    // Week page: today and the six following days, then any later day with entries, each
    // {key, label, isToday, cards}.
    Q_PROPERTY(QVariantList days READ days NOTIFY changed)
    // Week page: the plan editor shown over the week list, or null.
    Q_PROPERTY(QObject *weekEditor READ weekEditor NOTIFY weekEditorChanged)
    // {key, name} of the topics an entry can be filed under, "No topic" first; empty without any.
    Q_PROPERTY(QVariantList topicChoices READ topicChoices NOTIFY changed)
public:
    static constexpr int kTickSeconds = 30;
    static constexpr int kShortList = 4;
    static constexpr int kShortListShown = 3;

    // What the panel reads and drives in the App; each answers "none" while its service is not there.
    class Sources {
    public:
        virtual ~Sources() = default;
        virtual PlannedSessionsController *plans() const = 0;
        virtual TodayCalendarController *today() const = 0;
        virtual QString currentUid() const = 0;
        // A session is active, paused, initialising or resuming.
        virtual bool sessionBusy() const = 0;
        // Starts the stored plan (with the event of its row, when it has one).
        virtual void startPlan(PlannedSession plan, std::optional<CalendarEventPreview> event) = 0;
        virtual void startEvent(CalendarEventPreview event) = 0;
        // Whether the calendar connect card is, was or may still be on offer (it then holds the intro).
        virtual bool connectCardHoldsIntro(bool eligible, const QString &uid) const = 0;
        virtual bool audioRecordingEnabled() const = 0;
        // The user's own topics an entry can be filed under.
        virtual std::vector<CalendarRowTopic> topics() const = 0;
        // Reserves the cloud id of an own topic that has neither a cloud id nor a sync id; none
        // when it cannot be had.
        virtual QCoro::Task<std::optional<QString>> reserveTopicId(CalendarRowTopic topic) = 0;
    };
    struct Environment {
        // Null: none of the App's services is there (before start-up installs them).
        std::shared_ptr<Sources> sources;
    };
    enum class View { Home, Week };
    // The registered services of the running App, installed once at start-up.
    static void setAppEnvironment(Environment environment);

    explicit PlannedSessionsSectionModel(QObject *parent = nullptr);
    PlannedSessionsSectionModel(Environment environment, QObject *parent = nullptr);
    PlannedSessionsSectionModel(Environment environment, View view, QObject *parent = nullptr);
    ~PlannedSessionsSectionModel() override;

    bool eligible() const { return eligible_; }
    void setEligible(bool eligible);
    bool showIntro() const { return showIntro_; }
    void setShowIntro(bool show);
    bool available() const;
    const QVariantList &cards() const { return cards_; }
    int entryCount() const { return entryCount_; }
    const QString &heading() const { return heading_; }
    bool collapsed() const { return collapsed_ && entryCount_ > 0; }
    bool showAll() const { return showAll_; }
    QString showAllLabel() const;
    bool calendarLoadFailed() const { return calendarLoadFailed_; }
    bool retrying() const { return retrying_; }
    bool offerIntro() const { return offerIntro_; }
    bool busy() const { return busy_; }
    bool showsPastLabel() const { return showsPastLabel_; }
    bool isWeek() const { return view_ == View::Week; }
    const QVariantList &days() const { return days_; }
    QObject *weekEditor() const;
    PlannedSessionEditor *weekEditorObject() const;
    QVariantList topicChoices() const;

    Q_INVOKABLE void toggleCollapsed();
    Q_INVOKABLE void toggleShowAll();
    // Starts the entry behind the card; refused with a warning while another session is busy.
    Q_INVOKABLE void start(const QString &cardKey);
    Q_INVOKABLE void retryCalendar();
    Q_INVOKABLE void hideIntro();
    // Re-reads the sources (also run on every change of them and every 30 s).
    Q_INVOKABLE void refresh();

    // "Prep" and a tap on a card: opens the entry's plan, or a new plan drafted from its event.
    Q_INVOKABLE void edit(const QString &cardKey);
    // A new blank plan ("Plan a session" of the week page).
    Q_INVOKABLE void addPlan();
    Q_INVOKABLE void openWeek();
    Q_INVOKABLE void closeWeek();
    // Week page: Escape saves and closes the editor over the list (else closes the editor page).
    Q_INVOKABLE void escapeInWeek();
    // The signed-in uid, read before a confirmation and handed back to the action it confirms.
    Q_INVOKABLE QString accountNow() const { return uid(); }
    // Deletes a plan the user confirmed deleting; false when it failed.
    Q_INVOKABLE bool deletePlan(const QString &planId, const QString &expectedUid);
    // The time dialog's change: saved at once (null clears the time).
    Q_INVOKABLE void setPlanTime(const QString &planId, const QVariant &time, const QString &expectedUid);
    // Files the card's plan (or a new plan linked to its event) under a topic ("" for none).
    Q_INVOKABLE void assignTopic(const QString &cardKey, const QString &topicKey);

signals:
    void changed();
    void weekEditorChanged();
    // The plan of the open time dialog is gone; the dialog closes.
    void timeDialogPlanGone();

private:
    std::optional<planned_section::Entry> entryOf(const QString &cardKey) const;
    QVariantMap cardVariant(const planned_section::Entry &entry, const QDateTime &now, const QSet<QString> &gone,
                            bool todayList, bool saveAudioDefault);
    void openEditor(std::optional<PlannedSession> existing, std::optional<PlannedSession> draft,
                    std::optional<CalendarEventPreview> event, bool editingPlan);
    void openEditorNow(std::optional<PlannedSession> existing, std::optional<PlannedSession> draft,
                       std::optional<CalendarEventPreview> event, bool editingPlan);
    static QCoro::Task<void> openAfterMeetingLanguage(QPointer<PlannedSessionsSectionModel> self, QString uid,
                                                      std::optional<PlannedSession> existing,
                                                      std::optional<PlannedSession> draft,
                                                      std::optional<CalendarEventPreview> event, bool editingPlan);
    void closeWeekPage();
    std::optional<CalendarRowTopic> topicOf(const QString &key) const;
    static void startEntry(std::shared_ptr<Sources> sources, std::optional<CalendarEventPreview> event, std::optional<PlannedSession> plan);
    static QCoro::Task<void> runRetry(QPointer<PlannedSessionsSectionModel> self, QPointer<TodayCalendarController> calendar);
    QString uid() const;
    void loadPreferences();
    void watch();

    Environment env_;
    View view_ = View::Home;
    QVariantList days_;
    QPointer<PlannedSessionEditor> weekEditor_;
    bool eligible_ = false;
    bool showIntro_ = true;
    bool showAll_ = false;
    bool collapsed_ = false;
    std::optional<bool> introHidden_;
    QString preferencesUid_;
    QVariantList cards_;
    int entryCount_ = 0;
    bool hasGroups_ = false;
    QString heading_;
    bool calendarLoadFailed_ = false;
    bool retrying_ = false;
    bool offerIntro_ = false;
    bool busy_ = false;
    bool showsPastLabel_ = false;
    // The entries behind the cards shown, by card key.
    std::vector<std::pair<QString, planned_section::Entry>> shown_;
    ClockTimer *ticker_ = nullptr;
    QList<QMetaObject::Connection> connections_;
};
