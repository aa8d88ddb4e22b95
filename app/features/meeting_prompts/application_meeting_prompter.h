#pragma once

#include "core/models/prompt_trigger.h"
#include "features/meeting_prompts/meeting_prompt_source.h"
#include "features/meeting_prompts/method_channel_desktop_meeting_activity_monitor.h"
#include "runtime/clock.h"

#include <QDateTime>
#include <QMetaObject>
#include <QPointer>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class CalendarMeetingPrompter;
class ClockTimer;

// A meeting application's activity began (confirmed) or ended (after its absence grace).
struct MeetingAppActivityChange {
    DetectedMeetingApp app = DetectedMeetingApp::zoom;
    bool active = false;
    QDateTime at;                         // when the change was decided
    std::optional<QDateTime> absentSince; // ended changes: since when the app was absent
};

// The meeting-app source of prompts: an application that keeps the microphone for 2 seconds (a
// web browser 5) yields one trigger per activity; its confirmed starts and its ends (10 seconds
// of absence) are published as activity changes.
class ApplicationMeetingPrompter final : public MeetingPromptSource {
    Q_OBJECT
public:
    static constexpr Clock::Duration kConfirmDelay{2000};
    static constexpr Clock::Duration kBrowserConfirmDelay{5000};
    static constexpr Clock::Duration kAbsenceGrace{10000};
    static constexpr Clock::Duration kCalendarLookupLimit{5000};

    // What the source reads of the App (the App's: shell/meeting_prompt_wiring.cpp).
    class Neighbours {
    public:
        virtual ~Neighbours() = default;
        // Prompts for `app` are turned off.
        virtual bool isAppIgnored(DetectedMeetingApp app) const = 0;
        // The calendar prompter, asked when a trigger is built; null when it is missing.
        virtual CalendarMeetingPrompter *calendarPrompter() const = 0;
    };

    // Throws std::invalid_argument without the neighbours.
    ApplicationMeetingPrompter(std::shared_ptr<Neighbours> neighbours, std::unique_ptr<DesktopMeetingActivityMonitor> monitor,
                               QObject *parent = nullptr);
    ~ApplicationMeetingPrompter() override;

    MeetingPromptSourceKind sourceKind() const override { return MeetingPromptSourceKind::applicationActivity; }
    void start() override;
    void stop() override;
    QCoro::Task<void> recordDisposition(PromptTrigger, NotificationReason) override { co_return; }
    void release(const PromptTrigger &trigger) override;
    QCoro::Task<void> resetUserData() override;
    QCoro::Task<void> dispose();

    bool isRunning() const { return running_; }
    // Whether prompts for `app` are turned off.
    bool isAppIgnored(DetectedMeetingApp app) const { return neighbours_->isAppIgnored(app); }
    DesktopMeetingActivityMonitor *monitor() const { return monitor_.get(); }
    // Failed native start attempts since the last start().
    int startFailures() const { return startFailures_; }

signals:
    void activityChanged(const MeetingAppActivityChange &change);

private:
    struct AppState {
        bool present = false;
        bool active = false;
        bool emitted = false;
        int generation = 0;
        std::optional<QDateTime> candidateSince;
        std::optional<QDateTime> lastSeenAt;
        std::optional<QDateTime> absentSince;
        std::optional<QDateTime> activeSince;
        ClockTimer *confirmTimer = nullptr;
        ClockTimer *graceTimer = nullptr;
    };

    void attempt(int generation);
    static QCoro::Task<void> runAttempt(QPointer<ApplicationMeetingPrompter> self, int generation);
    void scheduleRetry(int generation, const std::exception &error);
    void onSnapshot(const MeetingActivitySnapshot &snapshot);
    AppState &stateOf(DetectedMeetingApp app);
    void markPresent(DetectedMeetingApp app, const QDateTime &t);
    void markAbsent(DetectedMeetingApp app, const QDateTime &t);
    void confirm(DetectedMeetingApp app);
    void graceEnded(DetectedMeetingApp app, std::optional<QDateTime> absentSince);
    void emitIfNeeded(DetectedMeetingApp app);
    void emitTrigger(DetectedMeetingApp app, const QDateTime &start, std::optional<CalendarEventPreview> event,
                     int generation);
    static QCoro::Task<void> emitWithCalendarEvent(QPointer<ApplicationMeetingPrompter> self, DetectedMeetingApp app,
                                                   QDateTime start, CalendarEventPreview cached, int runGeneration,
                                                   int generation);
    void cancelTimer(ClockTimer *&timer);
    void clearStates();

    std::shared_ptr<Neighbours> neighbours_;
    std::unique_ptr<DesktopMeetingActivityMonitor> monitor_;
    std::map<DetectedMeetingApp, AppState> states_;
    QMetaObject::Connection snapshotConnection_;
    ClockTimer *retryTimer_ = nullptr;
    bool running_ = false;
    bool disposed_ = false;
    int startFailures_ = 0;
    int runGeneration_ = 0;
};
