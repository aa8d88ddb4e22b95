#pragma once

#include "features/highlights/highlight_capture.h"
#include "features/assistant/model_request_ports.h"
#include "features/meeting_ai/highlight_analysis_service.h"

#include <memory>

// What a highlight capture reaches in the running App: the session controller, the session store,
// the live engine's transcript, the analysis request (through `models`), cloud sync, upload
// eligibility, analytics and webhooks, each looked up when used.
HighlightCaptureEnvironment highlightCaptureEnvironment(std::shared_ptr<assistant::ModelRequests> models);

// The analysis prompt's context for the live session: its type, the vocabulary, the user-written
// text of the session's topic, the user's name and language.
QCoro::Task<HighlightAnalysisContext> highlightAnalysisContext(std::optional<QString> sessionFirestoreId, QString sessionId);
