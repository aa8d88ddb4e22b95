#pragma once

#include <QDateTime>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>
#include "core/models/prompt_trigger.h"
#include "features/meeting_prompts/application_meeting_prompter.h"
#include "features/meeting_prompts/meeting_end_presenter.h"
#include "l10n/app_localizations.h"
#include "runtime/clock.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

class ClockTimer;

// What made the prompt ask, and how a question ended.
enum class MeetingEndTrigger { appQuiet, calendarEnded, silence };
enum class MeetingEndOutcome { stopped, keptGoing, cancelled };
QString meetingEndTriggerName(MeetingEndTrigger trigger);
QString meetingEndOutcomeName(MeetingEndOutcome outcome);

// Decides when to ask "Meeting over?" during one armed session: after 900 seconds without speech,
// 180 seconds after the later of the calendar event's end and the last speech, or 50 seconds after
// a meeting application let go of the microphone. It never stops a session by itself.
class MeetingEndPromptCoordinator : public QObject {
    Q_OBJECT
public:
    static constexpr Clock::Duration kQuietPeriod{900'000};
    static constexpr Clock::Duration kCalendarGrace{180'000};
    static constexpr Clock::Duration kAppGoneDelay{50'000};

    // What the coordinator reads and does of its session and its service.
    class Surroundings {
    public:
        virtual ~Surroundings() = default;
        virtual std::optional<QString> activeSessionId() = 0;
        virtual std::optional<QDateTime> calendarEnd() = 0;
        virtual bool promptsEnabled() = 0;
        // The question's title and body.
        virtual std::pair<QString, QString> promptText(MeetingEndTrigger trigger, std::optional<DetectedMeetingApp> app) = 0;
        virtual QCoro::Task<void> stopSession() = 0;
        virtual void recordOutcome(MeetingEndTrigger trigger, MeetingEndOutcome outcome) = 0;
    };

    // `surroundings` and `presenter` outlive the coordinator.
    MeetingEndPromptCoordinator(Surroundings &surroundings, MeetingEndPresenter *presenter, QObject *parent = nullptr);
    ~MeetingEndPromptCoordinator() override;

    void onSessionActive(const QString &sessionId);
    void onSessionInactive();
    void onSpeechActivity();
    void onAppActivity(const MeetingAppActivityChange &change);
    void dispose();

    // The question being asked: its id, or none.
    std::optional<QString> visibleQuestionId() const;
    bool isArmed() const { return armed_; }

private:
    struct Question {
        QString id;
        QString sessionId;
        MeetingEndTrigger trigger = MeetingEndTrigger::silence;
        std::optional<DetectedMeetingApp> app;
    };

    bool current() const;
    void armQuietTimers();
    void scheduleCalendar();
    void present(MeetingEndTrigger trigger, std::optional<DetectedMeetingApp> app);
    static QCoro::Task<void> resolve(QPointer<MeetingEndPromptCoordinator> self, Question question);
    void cancelVisible();
    void cancelAllTimers();
    ClockTimer *fireAt(const QDateTime &at, std::function<void()> fn);
    static void cancelTimer(ClockTimer *&timer);
    void record(MeetingEndTrigger trigger, MeetingEndOutcome outcome);

    Surroundings &surroundings_;
    MeetingEndPresenter *presenter_;
    std::optional<QString> sessionId_;
    bool armed_ = false;
    bool disposed_ = false;
    bool appPrompted_ = false;
    bool calendarPrompted_ = false;
    int questionCount_ = 0;
    std::optional<Question> visible_;
    QDateTime sessionStartedAt_;
    QDateTime lastSpeechAt_;
    QDateTime quietSince_;
    ClockTimer *quietTimer_ = nullptr;
    ClockTimer *calendarTimer_ = nullptr;
    std::map<DetectedMeetingApp, ClockTimer *> appTimers_;
    std::set<DetectedMeetingApp> appsSeenActive_;
};

// The live session as the meeting-end prompt reads it.
class MeetingEndSession : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The current session while it is active, not paused and no pause or stop runs; else none.
    virtual std::optional<QString> activeSessionId() const = 0;
    // The end of the active session's calendar event when its calendar context is enabled.
    virtual std::optional<QDateTime> calendarEnd() const = 0;
    // The preference "meeting_end_prompts_enabled".
    virtual bool promptsEnabled() const = 0;
    virtual QCoro::Task<void> stopSession(QString stopReason) = 0;
    // Calls `onChange` on every change of the session's live transcript (its speech engine's text).
    virtual QMetaObject::Connection observeTranscript(QObject *context, std::function<void()> onChange) = 0;

signals:
    // Any of: the session flags, a pause or stop running, the prompts switch, the current session row.
    void stateChanged();
    // The live transcript was bound to another speech engine.
    void transcriptBindingChanged();
};

// The meeting-end prompt of the running App: feeds its coordinator from the live session, the
// transcript and the meeting applications' activity, and records each outcome.
class MeetingEndPromptService : public QObject {
    Q_OBJECT
public:
    // The message catalogue and the crash-report log (the App's: shell/meeting_prompt_wiring.cpp).
    class Reporting {
    public:
        virtual ~Reporting() = default;
        // The message catalogue the prompt's texts come from, read when it is shown.
        virtual AppLocalizations copy() const = 0;
        // The crash-report structured log (information level, text attributes).
        virtual void structuredLog(const QString &message, const std::map<QString, QString> &attributes) = 0;
    };

    struct Environment {
        std::shared_ptr<MeetingEndSession> session;
        QPointer<ApplicationMeetingPrompter> appPrompter;  // may be missing
        std::shared_ptr<Reporting> reporting;
    };

    // Throws std::invalid_argument without the presenter, the session or the reporting.
    MeetingEndPromptService(std::unique_ptr<MeetingEndPresenter> presenter, Environment environment,
                            QObject *parent = nullptr);
    ~MeetingEndPromptService() override;

    MeetingEndPresenter *presenter() const { return presenter_.get(); }
    // The message catalogue the prompt's texts come from, read when it is shown.
    AppLocalizations copy() const { return environment_.reporting->copy(); }
    MeetingEndPromptCoordinator *coordinator() const { return coordinator_; }

    std::pair<QString, QString> promptText(MeetingEndTrigger trigger, std::optional<DetectedMeetingApp> app) const;

private:
    void sync();
    void bindTranscript();

    class CoordinatorSurroundings;

    std::unique_ptr<MeetingEndPresenter> presenter_;
    Environment environment_;
    std::unique_ptr<CoordinatorSurroundings> surroundings_;
    MeetingEndPromptCoordinator *coordinator_ = nullptr;
    std::vector<QMetaObject::Connection> connections_;
    QMetaObject::Connection transcript_;
    std::optional<QString> boundSessionId_;
};
