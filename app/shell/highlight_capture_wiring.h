#pragma once

#include "features/highlights/highlight_capture.h"

// What a highlight capture reaches in the running App: the session controller, the session store,
// the live engine's transcript, the analysis request, cloud sync, upload eligibility, analytics
// and webhooks, each looked up when used.
HighlightCaptureEnvironment highlightCaptureEnvironment();
