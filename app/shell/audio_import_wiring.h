#pragma once

#include "features/import/audio_import_service.h"
#include "features/import/import_run_coordinator.h"

// The media import's reach into the App: the signed-in account, the AI readiness gate, the session
// store, the cloud upload of a local row and the live session controller's finalization, each
// found when used.
AudioImportService::Environment audioImportEnvironment();

// The App's environments of the Sessions screen's top bars and of the transcript import dialog.
void installSessionsTopBarEnvironments();

// The import run coordinator's reach into the App: the session list it reloads after a run.
ImportRunCoordinator::Actions importRunActions();
