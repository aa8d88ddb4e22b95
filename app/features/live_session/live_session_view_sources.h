#pragma once

// The App's services that the live session's views QML makes read: the session controller, the
// audio manager, the inactivity monitor, the one-active-session guard and the follow service of a
// session on another device. Start-up installs each once it has made it; a view follows every
// install (one made before shows nothing of that service until then), and a service that goes
// away reads as none.
#include <QObject>
#include <QPointer>

class ActiveSessionController;
class AudioManager;
class InactivityMonitor;
class RealtimeSyncService;
class SessionController;

class LiveSessionViewSources : public QObject {
    Q_OBJECT
public:
    // The App's one set.
    static LiveSessionViewSources &app();

    SessionController *sessionController() const;
    AudioManager *audioManager() const;
    InactivityMonitor *inactivityMonitor() const;
    ActiveSessionController *activeSessionGuard() const;
    RealtimeSyncService *remoteFollow() const;

    void setSessionController(SessionController *session);
    void setAudioManager(AudioManager *audio);
    void setInactivityMonitor(InactivityMonitor *monitor);
    void setActiveSessionGuard(ActiveSessionController *guard);
    void setRemoteFollow(RealtimeSyncService *follow);
    // Forgets every installed service.
    void clear();

signals:
    void changed();

private:
    LiveSessionViewSources() = default;

    QPointer<SessionController> session_;
    QPointer<AudioManager> audio_;
    QPointer<InactivityMonitor> monitor_;
    QPointer<ActiveSessionController> guard_;
    QPointer<RealtimeSyncService> follow_;
};
