#pragma once

// What sibling features may use of the media import: the import service itself (its transcript
// import, cancellation and progress) and the meeting import runs that also block a new import.
#include "features/import/audio_import_service.h"
#include "features/import/import_run_coordinator.h"
