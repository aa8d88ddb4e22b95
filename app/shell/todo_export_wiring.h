#pragma once

#include "features/meeting_ai/todo_export_service.h"

class SessionHistoryController;
class WebhookEventService;

// The to-do export over the session history store and the webhook events start-up made; a call
// that needs one absent or gone throws that it is not registered.
std::shared_ptr<TodoExportNeighbours> todoExportNeighbours(SessionHistoryController *store, WebhookEventService *webhookEvents);
