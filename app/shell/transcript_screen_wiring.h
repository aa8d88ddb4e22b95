#pragma once

#include "features/sessions/transcript_screen.h"

class ImportRunCoordinator;

// The Sessions screen's view of the App: the session history store, the live session controller,
// the active-session state of the account, the window layout, the dashboard's session types and
// start action, and the signed-in user's regional database.
TranscriptScreen::Environment transcriptScreenEnvironment();

// Lets the sessions screen recompose its list when the import tile shows or goes.
void followImportTile(ImportRunCoordinator *coordinator);
