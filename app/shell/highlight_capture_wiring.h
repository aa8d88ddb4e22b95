#pragma once

#include "features/highlights/highlight_capture.h"
#include "features/assistant/model_request_ports.h"
#include "features/meeting_ai/highlight_analysis_service.h"

#include <QPointer>

#include <memory>

class CloudSyncController;
class DashboardController;
class ProductAnalyticsService;
class SessionController;
class SessionHistoryController;
class UserRepository;
class WebhookEventService;
class WhisperEngine;

// The App's services a highlight capture reaches. The start-up names each one once it is built (the
// capture is wired before the session controller, the live engine, the webhooks and the dashboard
// exist); one not named, or gone, reads as absent.
struct HighlightCaptureServices {
    QPointer<SessionController> session;
    QPointer<SessionHistoryController> history;
    QPointer<WhisperEngine> whisper;
    QPointer<CloudSyncController> cloudSync;
    QPointer<ProductAnalyticsService> analytics;
    QPointer<WebhookEventService> webhooks;
    QPointer<DashboardController> dashboard;
    QPointer<UserRepository> users;
};

// What a highlight capture reaches in the running App through `services`: the session controller,
// the session store, the live engine's transcript, the analysis request (through `models`), cloud
// sync, upload eligibility, analytics and webhooks.
std::shared_ptr<HighlightCaptureSources> highlightCaptureSources(std::shared_ptr<const HighlightCaptureServices> services,
                                                                 std::shared_ptr<assistant::ModelRequests> models);

// The analysis prompt's context for the live session: its type, the vocabulary, the user-written
// text of the session's topic, the user's name and language.
QCoro::Task<HighlightAnalysisContext> highlightAnalysisContext(std::shared_ptr<const HighlightCaptureServices> services,
                                                               std::optional<QString> sessionFirestoreId, QString sessionId);
