#pragma once

// What the live session controller reaches in the running App: its registered neighbours (see
// SessionController::appServices), the prompts that may follow a finished session and the product
// analytics of sessions.
#include "features/live_session/session_controller_services.h"

class AccountDatabase;
class AccountSettingsController;
class ConversationHistoryController;
class MailerSendService;
class ProductAnalyticsService;
class SessionHistoryController;
class TopicOverviewService;
class UserRepository;
class WebhookEventService;

// The services built before the controller that what follows a session reaches: the live chat,
// the account's settings and language, the webhooks, the mailer, the topic overviews and the
// product analytics. Each may be none (that follow-up is then skipped).
struct SessionFollowUpSources {
    ConversationHistoryController *liveChat = nullptr;
    AccountSettingsController *accountSettings = nullptr;
    UserRepository *users = nullptr;
    WebhookEventService *webhooks = nullptr;
    MailerSendService *mailer = nullptr;
    TopicOverviewService *topicOverviews = nullptr;
    ProductAnalyticsService *analytics = nullptr;
    // The to-do exports' session store.
    SessionHistoryController *store = nullptr;
};

// `accountDatabase`: the signed-in account's document database, for the wearable's binding and
// transcript and the cross-device markers.
live_session::Services sessionControllerServices(std::shared_ptr<AccountDatabase> accountDatabase, const SessionFollowUpSources &sources);

class SessionController;
