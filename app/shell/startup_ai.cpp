/*
 * Wires up the AI side of start-up: prompts, vocabulary, account settings, the AI processing
 * controller and the callbacks through which the cloud proxy, the local dispatch and the settings
 * read live state. Those callbacks look things up at each call, through guarded pointers or shared
 * holders, so they can be installed before the session or the import runs exist. startAiProcessing
 * reads fields that startAccounts and startAttachments fill, so it has to run after both. It never
 * waits itself; the permission watch it starts goes on by itself.
 */
#include "shell/startup_run.h"

#include "shell/account_wiring.h"
#include "features/assistant/ai_processing_settings_model.h"
#include "shell/file_context_wiring.h"
#include "shell/quick_prompt_wiring.h"
#include "shell/settings_wiring.h"
#include "features/accounts/account_settings_controller.h"
#include "features/assistant/ai_processing_controller.h"
#include "shell/ai_permission_feed.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/meeting_types/custom_prompt_controller.h"
#include "features/cloud/custom_vocabulary_controller.h"
#include "features/live_session/session_controller.h"
#include "features/assistant/apple_pcc_service.h"
#include "features/attachments/attachment_service.h"
#include "features/calendar/device_calendar_service.h"
#include "features/cloud/callable_service.h"
#include "features/settings/automation_settings_model.h"
#include "features/settings/personalization_settings_model.h"
#include "features/local_ai/local_llm_dispatch.h"
#include "features/meeting_prompts/calendar_meeting_prompter.h"
#include "features/notifications/fcm_token_service.h"
#include "features/notifications/mailer_send_service.h"
#include "features/cloud/personalization_store.h"
#include "features/attachments/reference_answer_service.h"
#include "features/accounts/account_screen_services.h"
#include "features/cloud/account_cloud.h"
#include "features/assistant/llm_service.h"
#include "features/assistant/firebase_proxy_service.h"
#include "core/config/platform_init.h"
#include "core/config/settings.h"
#include "firebase/firebase_app.h"
#include "features/accounts/user_repository.h"
#include "shell/whisper_engine_wiring.h"
#include "runtime/task_helpers.h"

#include <QPointer>

namespace startup {

namespace {

// Ends local AI work: reference answers, local generation and private cloud compute.
QCoro::Task<void> stopLocalAi(std::shared_ptr<const LocalAiWork> work) {
    // QCoro tasks start running when they are created, so both stops and the generation cancel are
    // under way before the first wait. Awaiting each stop where it is made would hold the later
    // ones back until the earlier had finished. A service that is not named yet, or already gone,
    // leaves the noop in place.
    QCoro::Task<void> referenceStop = noop();
    if (ReferenceAnswerService *reference = work->referenceAnswers.data()) referenceStop = reference->stop();
    LLMService::instance().cancelLocalGeneration();
    QCoro::Task<void> pccStop = noop();
    if (ApplePccService *pcc = work->pcc.data()) pccStop = pcc->cancelAll();
    co_await std::move(referenceStop);
    try {
        // Only the private cloud compute stop is guarded: its std::exception failures are logged
        // and the work still counts as stopped. An exception from the reference answers' stop goes
        // on to the caller.
        co_await std::move(pccStop);
    } catch (const std::exception &e) {
        logger().w("[PCC] cancellation cleanup incomplete", exceptionText(e));
    }
}

// What the cloud proxy client reads of the account and the cloud layer; the local dispatch's
// yield to `speech` and the settings' probe of `aiProcessing`.
void wireLlmGateway(UserRepository *userRepository, AiProcessingController *aiProcessing, std::shared_ptr<const SpeechWork> speech) {
    ProxyEnvironment env;
    env.app = [] { return firebase::FirebaseApp::instance(); };
    // No app and no signed-in user give the same empty answer here, while the token reader below
    // throws when there is no app, since a request can't go on without a token.
    env.signedInUid = []() -> std::optional<QString> {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        if (!app) return std::nullopt;
        const auto user = app->auth().currentUser();
        return user ? std::optional<QString>(user->uid) : std::nullopt;
    };
    env.idToken = []() -> QCoro::Task<QString> {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        if (!app) throw std::runtime_error("User not authenticated");
        co_return co_await app->auth().getIdToken();
    };
    // Answers only for the user signed in at this moment. If a request was begun for "a" and "b"
    // has signed in since, the uids differ and the result is empty, so b's region is never applied
    // to a's request. The region reader is made once and shared by the copies of this callback.
    env.storageRegionForUid = [region = std::make_shared<AppAccountRegion>()](
                                  const QString &uid) -> std::optional<DataProtectionRegion> {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        const auto user = app ? app->auth().currentUser() : std::nullopt;
        if (!user || user->uid != uid) return std::nullopt;
        return region->current();
    };
    // The account's own stored region keeps a non-EU storage account's AI calls in the EU when it asks so.
    env.storedDataProtectionRegion = storedDataProtectionRegionReader(userRepository);
    // The request metadata's languages: what the user repository holds for the signed-in account
    // (none before the account's languages are read).
    QPointer<UserRepository> users(userRepository);
    // An empty string stands both for a repository that is gone and for a language that isn't
    // cached yet; the caller can't tell the two apart.
    env.meetingLanguage = [users] { return users ? users->cachedMeetingLanguage().value_or(QString()) : QString(); };
    env.interfaceLanguage = [users] { return users ? users->cachedInterfaceLanguage().value_or(QString()) : QString(); };
    FirebaseProxyServiceBase::setEnvironment(std::move(env));
    // Local embedding work yields to speech work that owns the machine.
    LocalLlmDispatch::instance().setSpeechResourcesProbe([speech] {
        const SessionController *session = speech->session.data();
        if (session && session->isResuming()) return true;
        // A resuming session has already made the dispatch yield on every platform; these cases
        // count only where embedding during capture isn't supported. For example, a session that
        // no longer owns the engines but has 1 finalize phase in flight gives true there, while
        // elsewhere the answer falls to the import check below.
        if (session && !PlatformInit::isCaptureTimeEmbeddingSupported() &&
            (session->ownsCaptureEngines() || session->isStopping() || session->finalizeSpeechPhasesInFlight() > 0))
            return true;
        const ImportRunCoordinator *imports = speech->imports.data();
        return imports && imports->isExecuting();
    });
    // Empty means there is no controller to ask, which differs from a controller that answers "not
    // authorized".
    Settings::instance().setAiProcessingProbe([processing = QPointer<AiProcessingController>(aiProcessing)]() -> std::optional<AiProcessingState> {
        AiProcessingController *controller = processing.data();
        if (!controller) return std::nullopt;
        return AiProcessingState{controller->isAuthorized(), controller->mode()};
    });
}

QCoro::Task<void> observeAiPermissions(QPointer<AiProcessingController> controller,
                                       QPointer<AccountSettingsController> accountSettings) {
    try {
        // Both guarded pointers are parameters, so the coroutine frame keeps its own copies for as
        // long as the watch runs.
        if (controller) co_await controller->observePermissions(accountAiPermissionFeed(accountSettings));
    } catch (const std::exception &e) {
        logger().w("[AppInit] AI processing preference initialization failed", exceptionText(e));
    }
}

}  // namespace

// Prompts, vocabulary, private cloud compute, account settings and AI processing.
void startAiProcessing(StartupRun &made) {
    auto *callables = made.callables;
    const auto accountDatabase = made.accountDatabase;
    auto *userRepository = made.userRepository;
    auto *deviceCalendars = made.deviceCalendars;
    auto *calendarPrompter = made.calendarPrompter;
    const auto pushTokens = made.pushTokens;
    SpeechEngineServices &speechEnginesNamed = speechEngineServices();
    auto *mailer = made.mailer;
    auto *cloudSync = made.cloudSync;
    auto *sessionHistory = made.sessionHistory;
    auto *personalizationStore = made.personalizationStore;
    // startAttachments makes this holder, and the dereference needs it to exist. The account
    // settings are written into it further down, which is how the attachment work gets them.
    AttachmentNeighbours &attachmentNeighboursLater = *made.attachmentNeighbours;
    const auto attachmentService = made.attachmentService;

    // Prompts, vocabulary, private cloud compute, account settings and AI processing.
    auto *customPrompts = put<CustomPromptController>(Kind::Plain, customPromptStore());
    installBuiltInPromptListSources();
    auto *vocabulary = put<CustomVocabularyController>(Kind::Plain, personalizationStore, cloudSync);
    speechEnginesNamed.vocabulary = vocabulary;
    PersonalizationSettingsModel::setAppServices(settings_wiring::vocabulary(vocabulary));
    auto *pccService = put<ApplePccService>(Kind::Plain);
    // The reference answers are named once they are made, below.
    const auto localAiWork = std::make_shared<LocalAiWork>(LocalAiWork{.pcc = pccService});
    // The account wiring's services made after the account settings are named once they are made, below.
    const auto accountLater = std::make_shared<AccountLaterServices>();
    auto *accountSettings =
        put<AccountSettingsController>(Kind::Plain, accountSettingsServices(userRepository, callables, accountDatabase, mailer, accountLater));
    account_screen_services::nameAccountSettings(accountSettings);
    attachmentNeighboursLater.accountSettings = accountSettings;
    *made.accountSettingsLater = accountSettings;
    AutomationSettingsModel::setAppServices(
        AutomationSettingsModel::AppServices{.account = settings_wiring::accountSettings(accountSettings),
                                             .users = settings_wiring::userProfile(userRepository),
                                             .https = settings_wiring::apiHttps(),
                                             .region = std::make_shared<AppAccountRegion>()});
    QPointer<AccountSettingsController> accountSettingsGuard(accountSettings);
    // Set after construction, once the controller exists. The prompter is dereferenced and must be
    // there; the push tokens and the attachment service are passed as plain pointers read from
    // their guards at this moment.
    accountSettings->setDeletionSteps(accountDeletionSteps(
        {.cloudSync = appCloudSyncState(cloudSync),
         .calendars = deviceCalendars,
         .history = sessionListErasure(sessionHistory),
         .cloud = appAccountCloudErasure(personalizationStore)},
        *calendarPrompter, pushTokens.data(), attachmentService.data(), accountLater));
    // Both callbacks are plain functions that return a task made elsewhere, so no capture has to
    // outlive a suspension. When the account settings are gone, the second one returns a finished
    // task and the choice isn't stored with the account.
    auto *aiProcessing = put<AiProcessingController>(
        Kind::Plain, [localAiWork] { return stopLocalAi(localAiWork); },
        [accountSettingsGuard](QString uid, bool enabled) -> QCoro::Task<void> {
            if (!accountSettingsGuard) return noop();
            return accountSettingsGuard->setAiCloudProcessingForAccount(uid, enabled);
        });
    LLMService::setAppServices(LLMService::AppServices{.processing = aiProcessing, .pcc = pccService});
    AiProcessingSettingsModel::setAppChoice(aiProcessing, pccService);
    // The session controller and the import runs are named once they are made, below.
    const auto speechWork = std::make_shared<SpeechWork>();
    wireLlmGateway(userRepository, aiProcessing, speechWork);
    // The returned task is dropped on purpose: a QCoro coroutine keeps running without its handle.
    // It runs inside this call up to its first suspension, so it comes after the wiring above.
    observeAiPermissions(aiProcessing, accountSettings);  // started, failure logged

    // `localAiWork`, `accountLater` and `speechWork` are holders with empty places; later steps
    // fill them through these fields, and the callbacks installed above see the change.
    made.customPrompts = customPrompts;
    made.vocabulary = vocabulary;
    made.pccService = pccService;
    made.localAiWork = localAiWork;
    made.accountLater = accountLater;
    made.accountSettings = accountSettings;
    made.aiProcessing = aiProcessing;
    made.speechWork = speechWork;
}

}  // namespace startup
