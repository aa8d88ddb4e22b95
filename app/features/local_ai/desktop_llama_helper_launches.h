#pragma once

#include "runtime/async_event.h"
#include "runtime/shared_task.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class ClockTimer;

// The steps of the helper driver that launching and recovering the helper process run.
class LocalAiHelperLaunchSteps {
public:
    virtual ~LocalAiHelperLaunchSteps() = default;
    // Holds the driver alive while a launch or a recovery runs; null once it is going away.
    virtual std::shared_ptr<void> keepAlive() = 0;
    // Starts a new helper process and waits for its hello.
    virtual QCoro::Task<void> spawnHelper() = 0;
    // Ends the current helper process, failing its operation with `code`.
    virtual QCoro::Task<void> stopHelper(QString code) = 0;
    // True while the driver is being disposed of, or is.
    virtual bool isClosing() const = 0;
};

// The launch and restart of the helper process: one launch at a time, one recovery at a time,
// another attempt after a growing backoff when one fails, and the failure that ends them for good.
class LocalAiHelperLaunches : public QObject {
public:
    enum class Mode { restart, permanentStop };

    explicit LocalAiHelperLaunches(LocalAiHelperLaunchSteps &steps);

    // Launches the helper, or joins the launch that runs.
    QCoro::Task<void> launch();
    // Waits for the recovery and the launch that run, if any.
    QCoro::Task<void> settle();
    SharedTask<void> restart(QString code);
    SharedTask<void> stopForPermanentFailure(QString code);
    // Tries again after the backoff, unless an attempt is waiting already.
    void schedule(QString code, Mode mode);
    // Drops a waiting attempt and the recovering state (the driver is being disposed of).
    void cancelScheduled();

    bool isRecovering() const { return recovering_; }
    bool hasRecoveryInFlight() const { return recoveryInFlight_.isValid() && !recoveryInFlight_.isReady(); }
    const std::optional<QString> &permanentFailure() const { return permanentFailure_; }

private:
    QCoro::Task<void> runLaunch(std::shared_ptr<AsyncEvent> gate);
    SharedTask<void> beginRecovery(QString code, Mode mode);
    QCoro::Task<void> runRecovery(QString code, Mode mode, std::shared_ptr<AsyncEvent> gate);

    LocalAiHelperLaunchSteps &steps_;
    SharedTask<void> spawnInFlight_;
    SharedTask<void> recoveryInFlight_;
    QPointer<ClockTimer> recoveryTimer_;
    int recoveryAttempts_ = 0;
    std::optional<QString> permanentFailure_;
    bool recovering_ = false;
};
