#pragma once

// What sibling features may use of the media import: the import service itself (its transcript
// import, cancellation and progress), the meeting import runs that also block a new import, and
// the registry that hands a deep-linked OAuth redirect to its waiting sign-in.
#include "features/import/audio_import_service.h"
#include "features/import/import_run_coordinator.h"
#include "features/import/oauth_redirect_channels.h"
