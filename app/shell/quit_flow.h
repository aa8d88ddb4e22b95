#pragma once

#include "runtime/clock.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

#include <qcoro/qcorotask.h>

// Shuts down on-device AI for quitting: cancels the running local generation, stops the attachment
// and reference-answer work and the embedding service, then shuts the local runtime down even when
// stopping the background work failed (that failure is rethrown afterwards).
QCoro::Task<void> stopLocalAiForQuit();

// The desktop quit sequence, run when the user closes the window while closing is prevented: asks
// the App over "com.example.dize_dedare/app_state" whether a session or its finalisation is
// running, lets the user confirm, has the App stop the session and shut down local AI work, then
// quits. One sequence runs at a time: a close while one runs (its dialog open, or its clean-up
// under way) is ignored. Each call to the App is bounded: an unanswered quit state counts as
// "none", and a clean-up that runs out of time is logged as a warning and the process quits anyway.
class QuitFlow : public QObject {
    Q_OBJECT
public:
    // Answers whether the user confirms quitting in the given quit state ("active" or "finalizing").
    using Confirm = std::function<bool(const QString &quitState)>;
    using Quit = std::function<void()>;

    static constexpr Clock::Duration kQuitStateLimit = std::chrono::seconds(3);
    static constexpr Clock::Duration kCleanupLimit = std::chrono::seconds(15);

    QuitFlow(Confirm confirm, Quit quit, QObject *parent = nullptr);

    // Starts the sequence unless one is running or the process is already quitting; answers
    // whether it started.
    bool request();
    // The sequence itself; returns at once (and does nothing) while another one runs.
    QCoro::Task<void> run();

    bool isRunning() const { return running_; }
    // True once quit was called: the window may close from then on.
    bool hasQuit() const { return quitCalled_; }

    // The confirmation dialog's texts, from the message catalogue.
    static QString confirmationTitle();
    static QString confirmationText(const QString &quitState);
    static QString quitLabel();
    static QString cancelLabel();

signals:
    void finished();

private:
    Confirm confirm_;
    Quit quit_;
    bool running_ = false;
    bool quitCalled_ = false;
};
