#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>
#include "core/models/prompt_trigger.h"
#include "features/meeting_prompts/meeting_prompt_presenter.h"
#include "features/meeting_prompts/meeting_prompt_source.h"
#include "runtime/clock.h"
#include "runtime/serial_queue.h"
#include "runtime/user_data_resettable.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// A prompt source with the observable switch that turns it on: the object and its bool property
// (whose NOTIFY signal reports every value, a forced report of the same value included).
struct MeetingPromptSourceRegistration {
    QPointer<QObject> enabledOwner;
    const char *enabledProperty = nullptr;
    QPointer<MeetingPromptSource> source;

    bool enabled() const { return enabledOwner && enabledOwner->property(enabledProperty).toBool(); }
};

class MeetingPromptCoordinator;

// Tells its coordinator each time the switch of source `index` reports its value (the receiving end
// of a NOTIFY signal).
class MeetingPromptSwitchObserver : public QObject {
    Q_OBJECT
public:
    MeetingPromptSwitchObserver(MeetingPromptCoordinator *coordinator, std::size_t index);
public slots:
    void report();

private:
    MeetingPromptCoordinator *coordinator_;
    std::size_t index_;
};

// Shows at most one meeting prompt at a time, for the newest trigger of its sources that may be
// shown: the source's switch is on, a user is signed in and no session is running (while a
// session is paused, a meeting application's trigger becomes an offer to end it and start anew).
// Every change of the shown prompt runs on one queue; a generation makes stale work give up.
class MeetingPromptCoordinator : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    static constexpr Clock::Duration kDefaultDisplayLimit{600'000};

    // What the prompts read of the account and the live session, and what an answer does in the
    // App (the App's: shell/meeting_prompt_wiring.cpp).
    class Neighbours {
    public:
        virtual ~Neighbours() = default;
        // How long a prompt stays on screen.
        virtual Clock::Duration autoDismissAfter(const PromptTrigger &trigger) = 0;
        // The paused session's id; none when no session is paused.
        virtual QCoro::Task<std::optional<QString>> pausedSessionId() = 0;
        virtual bool isSignedIn() = 0;
        // A session runs, or is starting or ending.
        virtual bool isSessionBusy() = 0;
        virtual bool isSessionPaused() = 0;
        // Starts a session for an accepted prompt.
        virtual QCoro::Task<void> onAccept(PromptTrigger trigger) = 0;
        // Ignores the meeting application from now on.
        virtual QCoro::Task<void> onIgnoreApp(DetectedMeetingApp app) = 0;
        // Ends the paused session `sessionId` and starts one for the accepted prompt.
        virtual QCoro::Task<void> onPausedRolloverAccept(PromptTrigger trigger, QString sessionId) = 0;
    };

    struct Options {
        std::shared_ptr<Neighbours> neighbours;
        std::shared_ptr<MeetingPromptPresenter> presenter;
        std::vector<MeetingPromptSourceRegistration> sources;
    };

    // Throws std::invalid_argument without the neighbours or the presenter.
    explicit MeetingPromptCoordinator(Options options, QObject *parent = nullptr);
    ~MeetingPromptCoordinator() override;

    void start();
    bool isStarted() const { return started_; }
    // Removes the shown prompt (a session start is beginning); completes when it is gone.
    QCoro::Task<void> dismissActive();
    QCoro::Task<void> resetUserData() override;
    QCoro::Task<void> dispose();

    const Options &options() const { return options_; }
    const std::optional<QString> &activePromptId() const { return activePromptId_; }
    const std::optional<PromptTrigger> &activeTrigger() const { return activeTrigger_; }
    std::optional<MeetingPromptPresentationKind> activeKind() const { return activeKind_; }
    // Completes once every queued change of the shown prompt has run.
    QCoro::Task<void> whenIdle() { return transitions_.whenIdle(); }

private:
    friend class MeetingPromptSwitchObserver;
    void onTrigger(const PromptTrigger &trigger);
    const MeetingPromptSourceRegistration *registrationFor(MeetingPromptSourceKind kind) const;
    std::optional<MeetingPromptPresentationKind> presentationKind(const PromptTrigger &trigger) const;
    bool presentable(const PromptTrigger &trigger, int generation) const;
    bool userReady() const { return options_.neighbours->isSignedIn(); }
    void queue(std::function<QCoro::Task<void>()> step);
    QCoro::Task<void> enqueue(std::function<QCoro::Task<void>()> step);
    void onSwitchReport(std::size_t index);

    static QCoro::Task<void> presentLatest(QPointer<MeetingPromptCoordinator> self, PromptTrigger trigger, int generation);
    static QCoro::Task<void> awaitAnswer(QPointer<MeetingPromptCoordinator> self, PromptTrigger trigger,
                                         QCoro::Task<NotificationDisposition> showing, QString promptId);
    static QCoro::Task<void> applyDisposition(QPointer<MeetingPromptCoordinator> self, PromptTrigger trigger,
                                              NotificationDisposition disposition);
    static QCoro::Task<void> acceptPath(QPointer<MeetingPromptCoordinator> self, PromptTrigger trigger,
                                        MeetingPromptPresentationKind kind, std::optional<QString> pausedSessionId);
    static QCoro::Task<void> cancelActive(QPointer<MeetingPromptCoordinator> self,
                                          std::optional<MeetingPromptSourceKind> onlyKind);
    void clearActive();

    Options options_;
    SerialQueue transitions_;
    std::vector<QMetaObject::Connection> subscriptions_;
    std::vector<MeetingPromptSwitchObserver *> observers_;
    std::optional<QString> activePromptId_;
    std::optional<PromptTrigger> activeTrigger_;
    std::optional<MeetingPromptPresentationKind> activeKind_;
    std::optional<QString> activePausedSessionId_;
    int generation_ = 0;
    bool started_ = false;
    bool disposed_ = false;
};

// What accepting a prompt during a paused session reads and does of the live session.
struct RolloverSessionState {
    bool active = false;
    bool paused = false;
    bool initializing = false;
    bool resuming = false;
    bool stopping = false;
    std::optional<QString> currentSessionId;
};
class RolloverSessionControl {
public:
    virtual ~RolloverSessionControl() = default;
    virtual RolloverSessionState state() const = 0;
    // Stops the live or paused session fully.
    virtual QCoro::Task<void> stopSession(QString stopReason) = 0;
    // Starts a session for the prompt (through the session action router).
    virtual QCoro::Task<void> startSession(PromptTrigger trigger) = 0;
};

// Ends the paused session `pausedSessionId` and starts one for `trigger`, only while that session is
// still exactly the paused one; every refusal is an information line and changes nothing.
QCoro::Task<void> handlePausedMeetingPromptAccept(PromptTrigger trigger, QString pausedSessionId,
                                                  std::function<QCoro::Task<void>()> bringToFront,
                                                  std::function<std::shared_ptr<RolloverSessionControl>()> findSession,
                                                  std::function<bool()> isUserReady,
                                                  std::function<std::optional<QString>()> storedPausedSessionId);
