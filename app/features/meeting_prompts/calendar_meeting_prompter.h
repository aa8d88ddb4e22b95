#pragma once

#include "core/models/calendar_event_preview.h"
#include "core/models/prompt_trigger.h"
#include "features/calendar/ports.h"
#include "features/meeting_prompts/meeting_prompt_source.h"
#include "runtime/clock.h"

#include <QDateTime>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class ClockTimer;

// The calendar source of prompts: every 60 seconds it asks the calendars for the next event and
// offers the one that is starting (90 seconds ago to 60 seconds ahead). What it offered is kept
// in memory; what was dismissed, accepted or left to time out also survives restarts for 24 hours
// (preference "meeting_detection.dismissed"). It keeps the next event for the start sheet and the
// meeting-app prompter.
class CalendarMeetingPrompter final : public MeetingPromptSource {
    Q_OBJECT
public:
    static constexpr Clock::Duration kPollInterval{60'000};
    static constexpr qint64 kEarliestStartSeconds = -90;
    static constexpr qint64 kLatestStartSeconds = 60;
    static constexpr qint64 kDismissalLifetimeMs = 86'400'000;
    static constexpr qint64 kFetchFailureLogGapMs = 300'000;
    static inline const QString kDismissedKey = QStringLiteral("meeting_detection.dismissed");

    // `events` and `connections` may be null (no cloud calendar then).
    CalendarMeetingPrompter(calendar::NextEventSource *events, calendar::CloudCalendarConnections *connections,
                            QObject *parent = nullptr);
    ~CalendarMeetingPrompter() override;

    // Where the device calendars are found at each use (they may be missing); their changes are
    // watched when they exist now.
    void setDeviceCalendars(std::function<calendar::DeviceEventSource *()> find);

    MeetingPromptSourceKind sourceKind() const override { return MeetingPromptSourceKind::calendar; }
    QCoro::Task<void> loadPersistedDismissals();
    void start() override;
    void stop() override;
    bool isPolling() const { return pollTimer_ != nullptr; }

    // One poll: emits at most one trigger.
    QCoro::Task<void> checkOnce();
    // Refreshes the cached next event without emitting anything.
    QCoro::Task<void> refreshCachedNextEvent();
    // A trigger from a meeting-reminder push: emitted unless its occurrence was offered already.
    void handleExternalTrigger(PromptTrigger trigger);
    // The fullest known form of `event`; the event itself when nothing better is found.
    QCoro::Task<CalendarEventPreview> fullEventForTrigger(CalendarEventPreview event);

    QCoro::Task<void> recordDisposition(PromptTrigger trigger, NotificationReason reason) override;
    QCoro::Task<void> recordDismissal(PromptTrigger trigger);
    void release(const PromptTrigger &trigger) override;
    QCoro::Task<void> resetUserData() override;
    void dispose();

    const std::optional<CalendarEventPreview> &cachedNextEvent() const { return cachedNextEvent_; }
    // When a poll or refresh last fetched the cached next event; none while it never was since the
    // start or since the calendars changed.
    std::optional<QDateTime> lastCacheRefresh() const { return lastCacheRefresh_; }
    bool hasFired(const QString &key) const { return firedKeys_.contains(key); }

    // The trigger of a calendar event (fallback id when it has none).
    static PromptTrigger triggerFor(const CalendarEventPreview &event, const QDateTime &fallbackStart,
                                    QStringList meetingKeys = {});
    // "fallback:" + the first 16 hex digits of SHA-256 of the text; "fallback:unknown" for none.
    static QString fallbackEventId(const std::optional<QString> &text);

signals:
    void cachedNextEventChanged();

private:
    enum class Pass { poll, refresh };
    static QCoro::Task<void> run(QPointer<CalendarMeetingPrompter> self, Pass pass);
    // The steps shared by the poll and the refresh: the (merged) next event, or none; abandoned
    // when the pass must finish without touching the cache.
    struct Fetched {
        bool abandoned = true;
        std::optional<CalendarEventPreview> event;
    };
    static QCoro::Task<Fetched> fetchMerged(QPointer<CalendarMeetingPrompter> self, Pass pass, int generation);
    static QCoro::Task<void> offer(QPointer<CalendarMeetingPrompter> self, CalendarEventPreview event, int generation);
    bool anyFired(const QStringList &keys) const;
    bool deviceActive() const;
    void setCachedNextEvent(std::optional<CalendarEventPreview> event);
    void logFetchFailure(const QString &error);
    void onDeviceCalendarsChanged();

    calendar::NextEventSource *events_;
    calendar::CloudCalendarConnections *connections_;
    std::function<calendar::DeviceEventSource *()> deviceCalendars_;
    QMetaObject::Connection deviceWatch_;
    bool wasDeviceActive_ = false;
    QSet<QString> firedKeys_;
    ClockTimer *pollTimer_ = nullptr;
    bool checking_ = false;
    bool refreshPending_ = false;
    int generation_ = 0;
    std::optional<qint64> lastFetchErrorLoggedAtMs_;
    std::optional<CalendarEventPreview> cachedNextEvent_;
    std::optional<QDateTime> lastCacheRefresh_;
    bool disposed_ = false;
};
