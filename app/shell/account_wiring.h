#pragma once

#include "features/accounts/account_neighbour_ports.h"
#include "features/accounts/account_screen_services.h"
#include "features/accounts/account_settings_controller.h"
#include "features/attachments/attachment_service.h"
#include "features/notifications/fcm_token_service.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/accounts/authentication_repository.h"
#include "features/accounts/onboarding_analytics.h"
#include "core/config/data_protection_region.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class ActiveSessionController;
class AppLinksService;
class AudioManager;
class CalendarMeetingPrompter;
class CustomSessionTypeController;
class DashboardController;
class DesktopSpeechDefaultService;
class HighlightController;
class RealtimeSyncService;
class SessionContextController;
class SessionController;
class TopicController;
class CustomPromptController;
class CustomVocabularyController;
class FeedbackController;
class IntercomService;
class MailerSendService;
class ProductAnalyticsService;
class PersonalizationSync;
class PlannedSessionsController;
class TodayCalendarController;
class SessionHistoryController;
class CallableService;
class UserRepository;

// The services the account's wiring reaches that start-up makes after the account's own: start-up
// names each here once it has made it. One absent or gone reads as the service's absence (a load of
// the account's data whose keeper is missing fails).
struct AccountLaterServices {
    QPointer<SessionContextController> sessionContexts;
    QPointer<CustomSessionTypeController> sessionTypes;
    QPointer<TopicController> topics;
    QPointer<HighlightController> highlights;
    QPointer<SessionController> session;
    QPointer<DesktopSpeechDefaultService> speechDefault;
    QPointer<DashboardController> dashboard;
    QPointer<AppLinksService> appLinks;
    QPointer<RealtimeSyncService> realtimeFollow;
    QPointer<AudioManager> audio;
    QPointer<AuthenticationRepository> authentication;
};

// The keepers of the account's data that start-up makes before the authentication repository; each
// may be null or go first: its load then fails (prompts, vocabulary) or does nothing.
struct AccountDataKeepers {
    CustomPromptController *prompts = nullptr;
    CustomVocabularyController *vocabulary = nullptr;
    PlannedSessionsController *planned = nullptr;
    TodayCalendarController *today = nullptr;
};

// The authentication repository's neighbours in the App: `cloudSync`'s preference and choice,
// `sessionHistory`'s live activities, the push token and the support chat as start-up made them
// (each may be null or go first: its part does nothing); the dashboard's paused-session check and
// meeting-language refresh, the deep-link service's session opening and wearable link, and the
// loads of the account's data that follow the first screen: those of `keepers`, and the session
// contexts, custom types, topics and highlights of `later`.
AuthenticationRepository::Environment authenticationEnvironment(CloudSyncController *cloudSync, SessionHistoryController *sessionHistory,
                                                                FcmTokenService *pushTokens, IntercomService *supportChat,
                                                                const AccountDataKeepers &keepers,
                                                                std::shared_ptr<const AccountLaterServices> later);
// What the authentication repository's start and sign-out need of the live session, the session
// list and the meeting tools: `history` and `activeSession` as start-up made them (either may be
// null: its part is skipped, and the first session-list load fails), the session controller of
// `later` when the sign-out ends its wearable binding.
std::unique_ptr<AccountSessionNeighbours> authenticationSessionNeighbours(SessionHistoryController *history,
                                                                          ActiveSessionController *activeSession,
                                                                          std::shared_ptr<const AccountLaterServices> later);
// The session start and stop a link asks for: the live session's routing of outside actions.
std::unique_ptr<ExternalSessionActions> externalSessionActions();
// The first run's switch of `feedback`'s notifications (null or gone: nothing is switched).
std::unique_ptr<FeedbackNotifications> feedbackNotifications(FeedbackController *feedback);
// What an account deletion erases of `history` (null or gone: no sessions) and the speakers' fold order.
std::shared_ptr<SessionListErasure> sessionListErasure(SessionHistoryController *history);
// What the authentication repository needs of the cloud feature: `database`, and the cloud-sync
// switch and personalization sync start-up made (either may be null or go first: its part does nothing).
AuthenticationRepository::Cloud authenticationCloud(std::shared_ptr<AccountDatabase> database, CloudSyncController *sync,
                                                    PersonalizationSync *personalization);
// Where the authentication repository's start-up health events go: the crash-report service.
StartupHealthTelemetry authenticationStartupHealth();

// The cloud-sync switch's neighbours: `sessionHistory`'s reload (with the cloud) and `authentication`'s
// sign-out, which also cleans up this device (without a repository, the cloud session alone is
// signed out); the topics of `later`.
std::shared_ptr<CloudSyncController::Dependents> cloudSyncDependents(SessionHistoryController *sessionHistory,
                                                                     AuthenticationRepository *authentication,
                                                                     std::shared_ptr<const AccountLaterServices> later);

// Hands `signedInUserMeetingLanguage` over `users` (none: the user document alone) to the
// speech-to-text clients as their meeting-language source.
void connectSpeechMeetingLanguage(UserRepository *users);

// The account settings' neighbours in the App: `users`, `callables` and `database` as start-up made
// them; `mailer`'s notice to the old address of an e-mail change (none, or gone: the notice cannot
// be set up); the browser; the recording state, the sign-out and the dashboard of `later`.
std::unique_ptr<AccountSettingsServices> accountSettingsServices(UserRepository *users, CallableService *callables,
                                                                 std::shared_ptr<AccountDatabase> database, MailerSendService *mailer,
                                                                 std::shared_ptr<const AccountLaterServices> later);

// What an account deletion quiets and restores: the account settings' own steps over `neighbours`;
// the live following and the authentication repository's sign-out of `later`; `calendarPrompter`'s
// polling stopped for the deletion and started again when the deletion stops before the cloud began
// (only when it was polling); this device's push token, which takes no writes during the deletion
// and takes them again when it stops before the cloud began; and `attachmentService`, told the
// account is ready again once the writers are restored.
std::shared_ptr<AccountSettingsController::DeletionSteps> accountDeletionSteps(AccountSettingsController::DeletionNeighbours neighbours,
                                                                               CalendarMeetingPrompter &calendarPrompter,
                                                                               FcmTokenService *pushTokens, AttachmentService *attachmentService,
                                                                               std::shared_ptr<const AccountLaterServices> later);

// The stored data-protection region the cloud proxy's AI route reads: what `users` holds of the
// signed-in account's record, without waiting; none for any other uid, nobody signed in or no record held.
std::function<std::optional<DataProtectionRegion>(const QString &uid)> storedDataProtectionRegionReader(UserRepository *users);

// The onboarding funnel's events go to `analytics` (none, or gone: the event is dropped); nobody
// waits for them.
std::shared_ptr<OnboardingAnalytics::Sink> onboardingAnalyticsSink(ProductAnalyticsService *analytics);

// The accounts feature's keeper over the App's services: a service by type name is the registered
// one, and the first-run flow (kept until the App's services end) and the e-mail form are registered.
std::shared_ptr<account_screen_services::AppServices> accountScreenAppServices();
