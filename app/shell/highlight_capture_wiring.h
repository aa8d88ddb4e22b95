#pragma once

#include "features/highlights/highlight_capture.h"
#include "features/meeting_ai/highlight_analysis_service.h"

// What a highlight capture reaches in the running App: the session controller, the session store,
// the live engine's transcript, the analysis request, cloud sync, upload eligibility, analytics
// and webhooks, each looked up when used.
HighlightCaptureEnvironment highlightCaptureEnvironment();

// The analysis prompt's context for the live session: its type, the vocabulary, the user-written
// text of the session's topic, the user's name and language.
QCoro::Task<HighlightAnalysisContext> highlightAnalysisContext(std::optional<QString> sessionFirestoreId, QString sessionId);
