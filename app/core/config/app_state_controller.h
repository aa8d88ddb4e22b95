#pragma once

#include "core/config/quit_session_hooks.h"
#include "runtime/registered_service.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

#include <qcoro/qcorotask.h>

// The application's side of quitting: the host asks over "com.example.dize_dedare/app_state"
// whether a session or its finalisation is running and, once the user confirmed, has the
// application stop the session and shut down local AI work. Also tracks whether the window is in
// the foreground.
class AppStateController : public QObject, public RegisteredService {
    Q_OBJECT
    Q_PROPERTY(bool isForeground READ isForeground NOTIFY isForegroundChanged)
public:
    static const QString kChannel;

    // `session` reaches the live session (the App passes sessionQuitHooks(…));
    // `localAi` shuts down on-device AI after the session has stopped (the App passes
    // stopLocalAiForQuit()).
    explicit AppStateController(QuitSessionHooks session = {}, QuitLocalAiHook localAi = {},
                                QObject *parent = nullptr);
    ~AppStateController() override;

    bool isForeground() const { return isForeground_; }

    // Subscribes to foreground events and installs the channel handler.
    void onInit() override;
    // Cancels the subscription; the channel handler stays until a new controller installs its own.
    void onClose() override;

    // "active", "finalizing" or "none".
    QString handleQuitState();
    bool handleIsSessionActive();
    QCoro::Task<void> handleStopSessionAndCleanup();

    // One foreground (true) or background (false) event of the window; an event equal to the
    // previous one is not delivered.
    void onLifecycleEvent(bool foreground);

    // The channel's dispatcher: answers the three methods, PlatformException "UNIMPLEMENTED" otherwise.
    QCoro::Task<QVariant> handleMethod(QString method);

signals:
    void isForegroundChanged();

private:
    QuitSessionHooks session_;
    QuitLocalAiHook localAi_;
    bool isForeground_ = true;
    // Before the first event the previous one counts as foreground.
    bool lastEvent_ = true;
    QMetaObject::Connection subscription_;
};
