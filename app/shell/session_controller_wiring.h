#pragma once

// What the live session controller reaches in the running App: the neighbours start-up made
// before it and those it names once made (see sessionControllerAppServices), the prompts that may
// follow a finished session and the product analytics of sessions.
#include "core/config/quit_session_hooks.h"
#include "features/live_session/session_controller_services.h"

#include <QPointer>

#include <memory>

class AccountDatabase;
class AccountSettingsController;
class ActiveSessionController;
class AiProcessingController;
class AudioImportService;
class CloudSyncController;
class ConversationHistoryController;
class DesktopSpeechDefaultService;
class ImportRunCoordinator;
class MailerSendService;
class MeetingMinutesService;
class MeetingSummaryService;
class ModelUpgradePromptService;
class ProductAnalyticsService;
class RatingRequestService;
class ReferralPromptService;
class STTProviderManager;
class SessionController;
class SessionHistoryController;
class SessionLiveActivityHandler;
class SessionTracker;
class SpeakerIdentificationService;
class TopicOverviewService;
class UserRepository;
class WebhookEventService;
class WhisperEngine;

// The services built before the controller that its neighbours, settings and engine gates reach.
// Each may be none (that neighbour is then absent); without the cloud tracker a session gets its
// cloud id from a local stand-in and stays local.
struct SessionNeighbourServices {
    SessionHistoryController *history = nullptr;
    SessionTracker *tracker = nullptr;
    ActiveSessionController *activeSessions = nullptr;
    STTProviderManager *providers = nullptr;
    ModelUpgradePromptService *modelUpgrade = nullptr;
    SessionLiveActivityHandler *liveActivity = nullptr;
    WhisperEngine *whisper = nullptr;
    CloudSyncController *cloudSync = nullptr;
    AiProcessingController *aiProcessing = nullptr;
};

// What start-up makes after the controller (the controller too, for quitting, which is set up
// before it), named here once made. One not named yet, or gone, reads as absent.
struct SessionLaterServices {
    QPointer<SessionController> session;
    QPointer<DesktopSpeechDefaultService> speechDefault;  // only where the platform has it
    QPointer<MeetingSummaryService> summaries;
    QPointer<MeetingMinutesService> minutes;
    QPointer<SpeakerIdentificationService> speakerNaming;
    QPointer<ImportRunCoordinator> imports;
    QPointer<AudioImportService> fileImports;
    QPointer<RatingRequestService> ratings;
    QPointer<ReferralPromptService> referrals;
};

// The App's ports of the controller over those services: its neighbours, the App's settings, the
// engine gates, the live attachments, the session list's follow-ups (the list reload and the plan's
// consumption only) and the desktop's notices. A null `later` is refused (std::invalid_argument).
live_session::Services sessionControllerAppServices(const SessionNeighbourServices &neighbours,
                                                    std::shared_ptr<const SessionLaterServices> later);

// Quitting's view of the controller named in `later` (none named: no session). A null `later` is
// refused (std::invalid_argument).
QuitSessionHooks sessionQuitHooks(std::shared_ptr<const SessionLaterServices> later);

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

// The App's whole composition: sessionControllerAppServices with every follow-up of `sources` and
// the rating and referral prompts of `later`. `accountDatabase`: the signed-in account's document
// database, for the wearable's binding and transcript and the cross-device markers.
live_session::Services sessionControllerServices(std::shared_ptr<AccountDatabase> accountDatabase, const SessionFollowUpSources &sources,
                                                 const SessionNeighbourServices &neighbours,
                                                 std::shared_ptr<const SessionLaterServices> later);
