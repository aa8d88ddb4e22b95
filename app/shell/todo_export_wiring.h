#pragma once

#include "features/meeting_ai/todo_export_service.h"

// The to-do export over the session history store and the webhook events, both found in the
// registry when a call needs them.
TodoExportService::Environment todoExportEnvironment();
