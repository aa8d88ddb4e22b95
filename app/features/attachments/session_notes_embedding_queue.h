#pragma once

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include "runtime/user_data_resettable.h"

#include <functional>

class ClockTimer;
class SessionNotesIndex;

// The background upkeep of the session notes index for the signed-in account: 60 s after an
// account becomes ready it sweeps what no longer belongs to a source and rebuilds the keyword
// table; while speech is captured it waits and tries again after 300 s. The vectors of the
// passages are not computed in this build.
class SessionNotesEmbeddingQueue : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    struct Environment {
        std::function<SessionNotesIndex *()> index;
        // Whether speech capture owns the machine now.
        std::function<bool()> speechBusy;
    };
    explicit SessionNotesEmbeddingQueue(QObject *parent = nullptr);  // over the registered services
    SessionNotesEmbeddingQueue(Environment environment, QObject *parent = nullptr);

    // Arms the start-up pass once per account; nothing while already started.
    virtual void start();
    // Stops: no timers, a running pass does nothing further; a later start begins afresh.
    QCoro::Task<void> resetUserData() override;
    void setSpeechBusy(std::function<bool()> busy) { env_.speechBusy = std::move(busy); }
    bool speechBusyNow() const { return env_.speechBusy && env_.speechBusy(); }
    // Asks for the index's pending work (new passages); nothing to do while vectors are not computed.
    void wake() {}

signals:
    // A start-up pass finished its sweep and keyword preparation.
    void prepared();

private:
    void startPass();
    static QCoro::Task<void> runPass(QPointer<SessionNotesEmbeddingQueue> self, int generation);
    void scheduleRetry();

    Environment env_;
    bool started_ = false;
    bool stopped_ = false;
    bool passRunning_ = false;
    int generation_ = 0;
    QPointer<ClockTimer> startTimer_;
    QPointer<ClockTimer> retryTimer_;
};
