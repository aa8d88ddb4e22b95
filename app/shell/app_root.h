#pragma once

#include "runtime/shared_task.h"
#include "runtime/logger.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <functional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

class ClockTimer;
class QQmlEngine;
class QJSEngine;

// The start-up run did not finish within its limit.
class StartupTimeout : public TimeoutError {
public:
    StartupTimeout() : TimeoutError("Application initialization timed out") {}
};

// The root screen: shows the splash for at least 400 ms while the application initialisation runs
// under a 60-second limit (with a notice after 30 s), then the application frame, or the start-up
// error screen whose retry empties the service registry and runs the initialisation again.
class AppRoot : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString shownScreen READ shownScreen NOTIFY changed)
    Q_PROPERTY(bool initialised READ initialised NOTIFY changed)
    Q_PROPERTY(bool initialising READ initialising NOTIFY changed)
    // The initialisation has succeeded: the frame can be built, though the splash may still be
    // waiting out its minimum.
    Q_PROPERTY(bool frameReady READ frameReady NOTIFY changed)
    Q_PROPERTY(bool minimumSplashElapsed READ minimumSplashElapsed NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(QString slowNotice READ slowNotice NOTIFY changed)
    Q_PROPERTY(bool splashDark READ splashDark CONSTANT)
    Q_PROPERTY(QString retryLabel READ retryLabel CONSTANT)
public:
    using InitFn = std::function<QCoro::Task<void>()>;
    // Reports a start-up failure with its scope tags; awaited before the error screen shows.
    using Reporter = std::function<QCoro::Task<void>(QString errorType, QString errorText)>;

    static constexpr int kMinimumSplashMs = 400;
    static constexpr int kSlowNoticeMs = 30'000;
    static constexpr int kInitLimitMs = 60'000;

    explicit AppRoot(InitFn init, QObject *parent = nullptr);
    ~AppRoot() override;

    // Starts the 400 ms splash minimum and the first initialisation run (the state's start hook).
    void start();
    // The two halves of start(), for the entry point, which lets the splash draw its first frame
    // before the initialisation run takes the event loop. Each starts once; start() does what is
    // left of both.
    void startSplashMinimum();
    void startInitialization();

    // The instance QML binds to; the entry point (or a test) sets it, C++ keeps ownership.
    static AppRoot *create(QQmlEngine *, QJSEngine *);
    static AppRoot *instance();
    static void setInstance(AppRoot *root);

    void setReporter(Reporter reporter) { reporter_ = std::move(reporter); }

    // "splash", "frame" or "error".
    QString shownScreen() const;
    bool initialised() const { return initialised_; }
    bool frameReady() const { return frameReady_; }
    bool initialising() const { return initialising_; }
    bool minimumSplashElapsed() const { return minimumSplashElapsed_; }
    QString errorMessage() const { return errorMessage_; }
    QString slowNotice() const { return slowNotice_; }
    // The splash follows the theme mode preloaded before the first frame.
    bool splashDark() const;
    QString retryLabel() const;

    // The retry of the error screen; a press while a run is in progress does nothing.
    Q_INVOKABLE void retry();

    // One start-up run (the retry action); returns at once while another run is in progress.
    QCoro::Task<void> doInit();

    // The error screen's text for a failure.
    static QString friendlyMessage(const std::exception_ptr &error);

signals:
    void changed();
    // The application frame is shown (initialised and the splash minimum elapsed).
    void frameShown();
    // The application initialisation of a run succeeded (the splash minimum may still be running).
    void initializationCompleted();
    // A start-up run ended, in success or failure.
    void runFinished();
    void minimumSplashReached();

private:
    QCoro::Task<void> stopMeetingPrompts();
    void setMinimumSplashElapsed();

    InitFn init_;
    Reporter reporter_;
    bool initialised_ = false;
    bool frameReady_ = false;
    bool initialising_ = false;
    bool minimumSplashElapsed_ = false;
    QString errorMessage_;
    QString slowNotice_;
    bool splashMinimumStarted_ = false;
    bool initializationStarted_ = false;
};
