/*
 * Holds one process-wide set of pointers to the live session's services, which start-up code fills
 * and views read. The pointers are QPointers and own nothing, so a service destroyed elsewhere
 * reads back as null. Each setter stores its pointer and emits the same changed signal, which does
 * not say what changed, so a listener has to read again whatever it uses. The destruction of a
 * service emits nothing here.
 */
#include "features/live_session/live_session_view_sources.h"

#include "features/capture/ports.h"
#include "features/live_session/active_session_controller.h"
#include "features/live_session/inactivity_monitor.h"
#include "features/live_session/session_controller.h"

LiveSessionViewSources &LiveSessionViewSources::app() {
    // Held through a pointer that is never deleted, so no destructor runs at exit while other
    // objects may still read it.
    static LiveSessionViewSources *sources = new LiveSessionViewSources();  // lives as long as the process
    return *sources;
}

SessionController *LiveSessionViewSources::sessionController() const { return session_.data(); }
capture::LiveCapture *LiveSessionViewSources::audioManager() const { return audio_.data(); }
InactivityMonitor *LiveSessionViewSources::inactivityMonitor() const { return monitor_.data(); }
ActiveSessionController *LiveSessionViewSources::activeSessionGuard() const { return guard_.data(); }
RemoteSessionFollow *LiveSessionViewSources::remoteFollow() const { return follow_.data(); }

void LiveSessionViewSources::setSessionController(SessionController *session) {
    session_ = session;
    emit changed();
}

void LiveSessionViewSources::setAudioManager(capture::LiveCapture *audio) {
    audio_ = audio;
    emit changed();
}

void LiveSessionViewSources::setInactivityMonitor(InactivityMonitor *monitor) {
    monitor_ = monitor;
    emit changed();
}

void LiveSessionViewSources::setActiveSessionGuard(ActiveSessionController *guard) {
    guard_ = guard;
    emit changed();
}

void LiveSessionViewSources::setRemoteFollow(RemoteSessionFollow *follow) {
    follow_ = follow;
    emit changed();
}

void LiveSessionViewSources::clear() {
    // All five pointers are emptied before the single signal, so a listener never sees a
    // half-cleared set.
    session_ = nullptr;
    audio_ = nullptr;
    monitor_ = nullptr;
    guard_ = nullptr;
    follow_ = nullptr;
    emit changed();
}
