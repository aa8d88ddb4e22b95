#pragma once

// The App's services that the live session's views QML makes read: the session controller, the
// audio manager, the inactivity monitor, the one-active-session guard and the follow service of a
// session on another device. Start-up installs each once it has made it; a view follows every
// install (one made before shows nothing of that service until then), and a service that goes
// away reads as none.
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class ActiveSessionController;
namespace capture {
class LiveCapture;
}
class InactivityMonitor;
class SessionController;

// The follow of a session running on another device, as the live session's views read it. An
// adapter goes with the service it stands for (a QObject, so a view sees it go).
class RemoteSessionFollow : public QObject {
public:
    using QObject::QObject;
    // The followed session's cloud id; empty when none is followed.
    virtual QString followedSessionId() const = 0;
    // The followed session's transcript is being synced here.
    virtual bool syncing() const = 0;
    virtual bool followedPaused() const = 0;
    // Calls `onChange` (while `context` lives) whenever any of the above changes.
    virtual QMetaObject::Connection watch(QObject *context, std::function<void()> onChange) = 0;
};

class LiveSessionViewSources : public QObject {
    Q_OBJECT
public:
    // The App's one set.
    static LiveSessionViewSources &app();

    SessionController *sessionController() const;
    capture::LiveCapture *audioManager() const;
    InactivityMonitor *inactivityMonitor() const;
    ActiveSessionController *activeSessionGuard() const;
    RemoteSessionFollow *remoteFollow() const;

    void setSessionController(SessionController *session);
    void setAudioManager(capture::LiveCapture *audio);
    void setInactivityMonitor(InactivityMonitor *monitor);
    void setActiveSessionGuard(ActiveSessionController *guard);
    void setRemoteFollow(RemoteSessionFollow *follow);
    // Forgets every installed service.
    void clear();

signals:
    void changed();

private:
    LiveSessionViewSources() = default;

    QPointer<SessionController> session_;
    QPointer<capture::LiveCapture> audio_;
    QPointer<InactivityMonitor> monitor_;
    QPointer<ActiveSessionController> guard_;
    QPointer<RemoteSessionFollow> follow_;
};
