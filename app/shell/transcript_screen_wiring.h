#pragma once

#include "features/sessions/transcript_screen.h"

#include <QPointer>

class ActiveSessionController;
class AppStateController;
class ImportRunCoordinator;
class LayoutService;
class SessionController;
class SessionHistoryController;

// The services the Sessions screen reads, as start-up built them before it (one that is missing
// shows nothing of its own).
struct TranscriptScreenServices {
    QPointer<SessionHistoryController> store;
    QPointer<SessionController> live;
    QPointer<ActiveSessionController> activeSessions;
    QPointer<LayoutService> layout;
    QPointer<AppStateController> appState;
};

// The Sessions screen's view of the App: the session history store, the live session controller,
// the active-session state of the account, the window layout, the dashboard's session types and
// start action, and the signed-in user's regional database.
TranscriptScreen::Environment transcriptScreenEnvironment(const TranscriptScreenServices &services);

// Lets the sessions screen recompose its list when the import tile shows or goes.
void followImportTile(ImportRunCoordinator *coordinator);
