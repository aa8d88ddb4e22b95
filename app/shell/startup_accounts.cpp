/*
 * Builds the account, calendar, push, inactivity and prompt services of one start-up run and hands
 * them on through the shared StartupRun. Services are made first and then passed to the section
 * models and environments that use them; where a dependency comes later, a holder shared by
 * pointer is filled in afterwards. The coroutine waits twice and goes on only while the run is
 * still current. The StartupRun fields are written at the very end, so startAttachments and
 * startAiProcessing, which read them, must come after this has finished.
 */
#include "shell/startup_run.h"

#include "shell/team_topic_choice_wiring.h"
#include "shell/planned_sessions_wiring.h"
#include "shell/context_attachments_wiring.h"
#include "shell/webhook_wiring.h"
#include "features/calendar/calendar_connect_controller.h"
#include "features/calendar/calendar_section_model.h"
#include "shell/calendar_wiring.h"
#include "features/calendar/calendar_connection_service.h"
#include "features/calendar/device_calendar_section_model.h"
#include "features/calendar/device_calendar_service.h"
#include "features/calendar/google_calendar_auth.h"
#include "features/cloud/callable_service.h"
#include "features/settings/picker_visibility_service.h"
#include "features/accounts/facebook_attribution_service.h"
#include "features/live_session/inactivity_monitor.h"
#include "features/meeting_prompts/calendar_meeting_prompter.h"
#include "features/meeting_types/meeting_types_service.h"
#include "features/notifications/fcm_message_handler.h"
#include "features/notifications/fcm_token_service.h"
#include "features/periphery/product_analytics_service.h"
#include "features/meeting_types/prompt_library.h"
#include "shell/prompt_translation_wiring.h"
#include "features/accounts/account_screen_services.h"
#include "features/cloud/account_cloud.h"
#include "features/live_session/live_session_view_sources.h"
#include "features/accounts/user_repository.h"
#include "runtime/task_helpers.h"

#include <QPointer>

namespace startup {

// The account and calendar services, push notifications, inactivity, session types and the prompt library.
QCoro::Task<void> startAccounts(std::shared_ptr<StartupRun> made) {
    // A reference into the StartupRun, valid across the waits below because the coroutine frame
    // holds its own shared_ptr `made`.
    const RunGeneration &run = made->run;
    auto *productAnalytics = made->productAnalytics;
    const auto dataProtectionDetection = made->dataProtectionDetection;

    // Account and calendar services; the calendar prompter starts later, with the meeting prompts.
    auto *callables = put<CallableService>(Kind::Plain);
    const auto accountDatabase = std::make_shared<AppAccountDatabase>();
    auto *userRepository = put<UserRepository>(Kind::Plain, accountDatabase, dataProtectionDetection);
    // The repository is also the context object, so the connection ends with it. The refresh is
    // not awaited: the signal returns while it may still be running, and a failure is logged
    // instead of reaching whoever saved the region.
    QObject::connect(userRepository, &UserRepository::dataProtectionRegionSaved, userRepository,
                     [dataProtectionDetection](DataProtectionRegion region) {
                         fireAndForget(FacebookAttributionService::refreshForRegion(region, dataProtectionDetection),
                                       QStringLiteral("[UserRepository] Failed to refresh Facebook tracking after region change"),
                                       FailureLogLevel::Warning);
                     });
    account_screen_services::nameUsers(userRepository);
    info("UserRepository registered");
    HeldPromptTranslationSources::app().name(nullptr, userRepository);
    GoogleCalendarAuth::setAppEnvironment(googleCalendarAuthEnvironment(callables));
    auto *googleCalendarAuth = put<GoogleCalendarAuth>(Kind::Permanent);
    auto *calendarConnections = put<CalendarConnectionService>(Kind::Permanent, calendarConnectionCloud());
    auto *deviceCalendars = put<DeviceCalendarService>(Kind::Permanent, deviceCalendarEnvironment());
    // Loading runs alongside start-up, so whatever is wired to the device calendars from here on
    // may see them before the load is done.
    fireAndForget(deviceCalendars->load(), QStringLiteral("DeviceCalendarService: could not load"), FailureLogLevel::Warning);
    DeviceCalendarSectionModel::setAppServices(deviceCalendars);
    // The connect flows' push tokens are named once they are made, below.
    const auto calendarConnectServices = std::make_shared<CalendarConnectServices>(CalendarConnectServices{
        .callables = callables, .connections = calendarConnections, .analytics = productAnalytics});
    // Refers to the same object the controller's environment is given on the next line; writing to
    // a copy instead would leave that environment without the push tokens.
    CalendarConnectServices &calendarConnectServicesLater = *calendarConnectServices;
    auto *calendarConnect = put<CalendarConnectController>(Kind::Permanent, calendarConnectControllerEnvironment(calendarConnectServices));
    CalendarSectionModel::setAppServices(calendarConnections, calendarConnect);
    installCalendarConnectCardEnvironment(calendarConnections, calendarConnect, productAnalytics);
    // The panel's controllers, topics, session and dashboard are named as they are made, below.
    const auto plannedSessionsServices = std::make_shared<PlannedSessionsServices>();
    installPlannedSessionsSectionEnvironment(plannedSessionsServices);
    // The files sections' attachment store and service are named as they are made, below.
    const auto contextAttachmentsServices = std::make_shared<ContextAttachmentsServices>();
    installContextAttachmentsSectionEnvironment(contextAttachmentsServices);
    auto *calendarPrompter = put<CalendarMeetingPrompter>(Kind::Permanent, static_cast<calendar::NextEventSource *>(googleCalendarAuth),
                                                          static_cast<calendar::CloudCalendarConnections *>(calendarConnections));
    co_await calendarPrompter->loadPersistedDismissals();
    // Another run may have taken over during the wait. A stale run leaves here without filling
    // `made`, so the caller has to check the run again before using those fields; nothing put so
    // far is taken back here.
    if (!run.isCurrent()) co_return;
    info("CalendarMeetingPrompter registered; start deferred until after SessionController");
    // A function rather than a pointer: each call reads the QPointer afresh. Once the service is
    // destroyed that gives null, and the cast keeps null as null, so the caller gets no source
    // instead of a dangling one.
    calendarPrompter->setDeviceCalendars([calendars = QPointer<DeviceCalendarService>(deviceCalendars)] {
        return static_cast<calendar::DeviceEventSource *>(calendars.data());
    });
    installStartSheetCalendar(*calendarPrompter, calendarConnections, deviceCalendars);
    team_topic_choice::installStartSheetTeamTopics();
    team_topic_choice::installAssignmentGate();

    // Push notifications, inactivity, session types and the prompt library.
    QPointer<FcmTokenService> pushTokens(put<FcmTokenService>(Kind::Permanent, fcmTokenPorts()));
    // Named before start(), so the connect flows already hold the token service when it begins to
    // run.
    calendarConnectServicesLater.pushTokens = pushTokens;
    pushTokens->start();
    put<FcmMessageHandler>(Kind::Permanent, desktopPushMessagingProbe())->start();
    info("FCM notification services registered");
    auto *inactivityMonitor = put<InactivityMonitor>(Kind::Permanent);
    LiveSessionViewSources::app().setInactivityMonitor(inactivityMonitor);
    info("InactivityMonitor registered");
    auto *meetingTypes = put<MeetingTypesService>(Kind::Permanent);
    info("MeetingTypesService registered");
    // The import fills the session types service, so that one has to exist first. This is the
    // second wait, hence the same check before anything is published.
    co_await PromptLibrary::importPrompts(meetingTypes);
    if (!run.isCurrent()) co_return;
    info("Prompts imported");

    // Reached only after both checks have passed. There is no wait between these assignments, so
    // other work on this thread sees either none or all of this step's results.
    made->callables = callables;
    made->accountDatabase = accountDatabase;
    made->userRepository = userRepository;
    made->googleCalendarAuth = googleCalendarAuth;
    made->calendarConnections = calendarConnections;
    made->deviceCalendars = deviceCalendars;
    made->plannedSessionsServices = plannedSessionsServices;
    made->contextAttachmentsServices = contextAttachmentsServices;
    made->calendarPrompter = calendarPrompter;
    made->pushTokens = pushTokens;
    made->inactivityMonitor = inactivityMonitor;
}

}  // namespace startup
