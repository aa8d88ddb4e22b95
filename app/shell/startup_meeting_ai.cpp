/*
 * Builds the rating and referral prompts, the meeting AI, chat sending, transcript cleaning, live
 * suggestions, session merging and sharing, and connects them to the screens' models.
 * startMeetingAi takes the session controller and its settings from the shared StartupRun, so
 * startSessionController must have finished. New services are also written into holders that
 * earlier services share. One more holder, suggestionLater, links the suggestion service with the
 * feedback controller made after it; both holder and controller go back into the run for
 * startDesktop, which adds the alerts. After a co_await the run is checked, and an outdated one
 * stops.
 */
#include "shell/startup_run.h"

#include "shell/team_topic_choice_wiring.h"
#include "shell/account_wiring.h"
#include "features/assistant/ai_processing_settings_model.h"
#include "shell/dashboard_wiring.h"
#include "shell/live_context_wiring.h"
#include "shell/file_context_wiring.h"
#include "shell/chat_wiring.h"
#include "shell/session_chat_wiring.h"
#include "shell/topic_chat_wiring.h"
#include "shell/live_session_wiring.h"
#include "shell/session_history_cloud_wiring.h"
#include "shell/meeting_minutes_wiring.h"
#include "shell/live_suggestion_wiring.h"
#include "shell/live_topic_context.h"
#include "shell/shell_services.h"
#include "shell/meeting_ai_wiring.h"
#include "shell/session_context_wiring.h"
#include "shell/session_details_wiring.h"
#include "shell/session_merger_wiring.h"
#include "shell/topic_details_wiring.h"
#include "shell/session_controller_wiring.h"
#include "shell/engagement_prompt_wiring.h"
#include "shell/prompt_cloud_wiring.h"
#include "shell/settings_wiring.h"
#include "shell/transcripts_wiring.h"
#include "features/accounts/account_settings_controller.h"
#include "features/live_session/active_session_controller.h"
#include "features/assistant/ai_processing_controller.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/cloud/org_cloud_sync_policy_service.h"
#include "features/chat/conversation_history_controller.h"
#include "features/meeting_types/custom_prompt_controller.h"
#include "features/meeting_types/custom_session_type_controller.h"
#include "features/cloud/custom_vocabulary_controller.h"
#include "shell/dashboard_controller.h"
#include "features/chat/feedback_controller.h"
#include "features/assistant/llm_controller.h"
#include "features/assistant/llm_model_requests.h"
#include "features/local_ai/local_llm_controller.h"
#include "features/live_session/local_session_settings_controller.h"
#include "features/meeting_types/prompt_translation_controller.h"
#include "features/sessions/session_context_controller.h"
#include "features/live_session/session_controller.h"
#include "features/sharing/share_controller.h"
#include "features/sharing/share_dialog_model.h"
#include "features/sharing/share_management_model.h"
#include "features/topics/shared_topic_controller.h"
#include "features/topics/topic_controller.h"
#include "features/transcripts/transcript_cleaner_controller.h"
#include "features/attachments/app_services.h"
#include "features/attachments/attachment_run_state.h"
#include "features/attachments/attachment_service.h"
#include "features/attachments/attachment_store.h"
#include "features/chat/chat_history_repository.h"
#include "features/chat/message_service.h"
#include "features/attachments/context_retrieval_service.h"
#include "features/periphery/periphery_qml.h"
#include "features/settings/meeting_settings_model.h"
#include "features/settings/picker_visibility_service.h"
#include "features/attachments/embedding_service.h"
#include "features/chat/feedback_service.h"
#include "features/meeting_ai/meeting_minutes_service.h"
#include "features/meeting_ai/meeting_summary_service.h"
#include "features/notifications/mailer_send_service.h"
#include "features/notifications/webhook_event_service.h"
#include "features/cloud/personalization_store.h"
#include "features/periphery/product_analytics_service.h"
#include "features/meeting_types/prompt_translation_service.h"
#include "shell/prompt_translation_wiring.h"
#include "features/meeting_types/prompt_usage_service.h"
#include "features/periphery/rating_request_service.h"
#include "features/cloud/regional_firestore_service.h"
#include "features/attachments/reference_answer_service.h"
#include "features/periphery/referral_prompt_service.h"
#include "features/sessions/session_merger.h"
#include "features/attachments/session_notes_cloud_fill.h"
#include "features/attachments/session_notes_embedding_queue.h"
#include "features/attachments/session_notes_index.h"
#include "features/live_session/session_tracker.h"
#include "features/sharing/share_service.h"
#include "features/meeting_ai/speaker_identification_service.h"
#include "shell/speaker_identification_wiring.h"
#include "features/speech/cloud/stt_provider_manager.h"
#include "shell/todo_export_wiring.h"
#include "features/transcripts/transcript_cleaner_service.h"
#include "features/meeting_ai/transcript_summary_service.h"
#include "features/accounts/account_screen_services.h"
#include "features/capture/audio_manager.h"
#include "core/config/settings.h"
#include "firebase/firebase_app.h"
#include "features/accounts/user_repository.h"
#include "features/speech/engines/whisper_engine.h"
#include "shell/history_session_edit_writer.h"
#include "shell/picker_visibility_wiring.h"
#include "features/transcripts/transcript_view_services.h"

#include <QPointer>

namespace startup {

namespace {


// The transcript edit screen's view of this device's live session.
class LiveSessionPauseMarker final : public PausedSessionMarker {
public:
    // Holds the controller in a QPointer, so the marker may outlive it. With the controller gone
    // the session counts as not paused and an edit mark is dropped without an error.
    explicit LiveSessionPauseMarker(SessionController *session) : session_(session) {}
    bool isSessionPaused() const override { return session_ && session_->isPaused(); }
    void markTranscriptEditedWhilePaused(qint64 sessionId) override {
        if (session_) session_->markTranscriptEditedWhilePaused(sessionId);
    }

private:
    QPointer<SessionController> session_;
};

// The one throttle of the engagement prompts, for the life of the process (registrations of a
// later run share it).
PromptThrottle &appPromptThrottle() {
    static PromptThrottle throttle;
    return throttle;
}

// The prompts' neighbours: the App's features and its cloud, the window's prompt host.
std::shared_ptr<PromptEnvironment> appPromptEnvironment() {
    // The sources are passed by address, and they are a function-local static, so that pointer
    // stays valid for the life of the process.
    return engagement_prompt_wiring::appEnvironment(&installedPromptSources(), &appPromptCloud());
}

QCoro::Task<std::unique_ptr<RatingRequestService>> buildRatingRequests() {
    RatingRequestService::Dependencies dependencies;
    // Set before the surface, which is built from it, so the service and its surface work with one
    // environment. The function is a plain forwarder that returns the task of buildAndInit, the
    // form putAsync takes.
    dependencies.environment = appPromptEnvironment();
    dependencies.surface =
        engagement_prompt_wiring::appRatingSurface(&installedPromptSources(), &appPromptCloud(), dependencies.environment);
    return buildAndInit<RatingRequestService>(appPromptThrottle(), dependencies);
}

// Follows buildRatingRequests, but the referral surface is made from the cloud and the
// environment, without the prompt sources.
QCoro::Task<std::unique_ptr<ReferralPromptService>> buildReferralPrompts() {
    ReferralPromptService::Dependencies dependencies;
    dependencies.environment = appPromptEnvironment();
    dependencies.surface = engagement_prompt_wiring::appReferralSurface(&appPromptCloud(), dependencies.environment);
    return buildAndInit<ReferralPromptService>(appPromptThrottle(), dependencies);
}

}  // namespace

// Defined outside the unnamed namespace, so code elsewhere can reach the same object whose address
// the prompt builders above pass on. It is created on the first call.
AppPromptSources &installedPromptSources() {
    static AppPromptSources sources;
    return sources;
}

// Rating and referral prompts, meeting AI, transcripts, feedback and sharing.
QCoro::Task<void> startMeetingAi(std::shared_ptr<StartupRun> made) {
    auto &reg = registry();
    const RunGeneration &run = made->run;
    auto *productAnalytics = made->productAnalytics;
    auto *userRepository = made->userRepository;
    auto *sttManager = made->sttManager;
    auto *mailer = made->mailer;
    auto *teamPolicy = made->teamPolicy;
    auto *cloudSync = made->cloudSync;
    SessionHistoryServices &historyServices = SessionHistoryServices::app();
    auto *tracker = made->tracker;
    auto *activeSessions = made->activeSessions;
    auto *sessionHistory = made->sessionHistory;
    auto *personalizationStore = made->personalizationStore;
    auto *attachmentRunState = made->attachmentRunState;
    const auto stagedAttachments = made->stagedAttachments;
    const auto notesEmbeddings = made->notesEmbeddings;
    auto *attachmentStore = made->attachmentStore;
    auto *notesIndex = made->notesIndex;
    auto *notesCloudFill = made->notesCloudFill;
    // This and the other holders taken by reference here come from earlier steps and are
    // dereferenced at once, so none of them may be null.
    AttachmentNeighbours &attachmentNeighboursLater = *made->attachmentNeighbours;
    auto *retrieval = made->retrieval;
    auto *notesEmbedding = made->notesEmbedding;
    const auto attachmentService = made->attachmentService;
    auto *customPrompts = made->customPrompts;
    auto *vocabulary = made->vocabulary;
    const auto localAiWork = made->localAiWork;
    AccountLaterServices &accountLaterNamed = *made->accountLater;
    auto *accountSettings = made->accountSettings;
    auto *aiProcessing = made->aiProcessing;
    auto *topicController = made->topicController;
    auto *teamTopics = made->teamTopics;
    auto *llm = made->llm;
    SessionLaterServices &sessionLaterNamed = *made->sessionLater;
    TopicDetailsServices &topicDetailsLater = *made->topicDetails;
    auto *audio = made->audio;
    auto *localLlm = made->localLlm;
    auto *whisper = made->whisper;
    auto *liveChat = made->liveChat;
    auto *chatHistory = made->chatHistory;
    auto *topicChats = made->topicChats;
    auto *webhookEvents = made->webhookEvents;
    auto *sessionController = made->sessionController;
    auto *localSessionSettings = made->localSessionSettings;
    const auto sharingServices = made->sharingServices;
    auto *sessionTypes = made->sessionTypes;
    DashboardServices &dashboardServicesLater = *made->dashboardServices;
    auto *dashboard = made->dashboard;
    auto *promptUsage = made->promptUsage;

    // Rating and referral prompts, meeting AI, transcripts, feedback and sharing.
    auto *ratings = co_await reg.putAsync<RatingRequestService>(buildRatingRequests);
    SupportActionsQml::setAppRatings(ratings);
    if (!run.isCurrent()) co_return;
    auto *referrals = co_await reg.putAsync<ReferralPromptService>(buildReferralPrompts);
    if (!run.isCurrent()) co_return;
    // The session controller's services got this holder in startSessionController, before the
    // prompts existed; they can reach both through it from here on.
    sessionLaterNamed.ratings = ratings;
    sessionLaterNamed.referrals = referrals;
    // The language-model gateway of the user's AI choice, for the meeting AI and the transcripts.
    const std::shared_ptr<assistant::ModelRequests> models = assistant::makeLlmModelRequests();
    const MeetingAiServices meetingAi{.history = sessionHistory, .dashboard = dashboard, .cloudSync = cloudSync};
    // The one `models` object also goes to the minutes, speaker naming, transcript cleaning and
    // transcript summary services, so their requests go through a single gateway. The meetingAi
    // bundle is likewise used again for the minutes.
    auto *summaries = put<MeetingSummaryService>(Kind::Plain, models, meetingSummaryEnvironment(meetingAi));
    {
        ShellServices &shell = ShellServicesHost::app().naming();
        shell.summaries = summaries;
        ShellServicesHost::app().named();
    }
    // Made ahead of the chat sources below, since the topic chats and the session chats both take
    // this one message service.
    auto *messages = put<MessageService>(Kind::Plain, chat_wiring::chatSenderSources(chat_wiring::MessageServices{
                                                           .llm = llm, .session = sessionController, .sessionTypes = sessionTypes,
                                                           .users = userRepository, .stt = sttManager, .store = sessionHistory}));
    // The topic chat panes and the details chats the screens make.
    const TopicNotesSources topicNotes{.index = notesIndex, .cloudFill = notesCloudFill, .embedding = notesEmbedding, .retrieval = retrieval};
    // The screens make the chats later on, so what a chat needs is installed as one shared bundle.
    // topicNotes is copied into this bundle and into the next one, so both kinds of chat use the
    // same notes services.
    installTopicChatSources(std::make_shared<TopicChatSources>(TopicChatSources{
        .store = topicChats, .notes = topicNotes, .messages = messages, .dashboard = dashboard, .prompts = customPrompts, .promptUsage = promptUsage}));
    session_chat_wiring::installSessionChatSources(std::make_shared<session_chat_wiring::SessionChatSources>(session_chat_wiring::SessionChatSources{
        .liveChat = liveChat, .messages = messages, .chatHistory = chatHistory, .store = sessionHistory, .session = sessionController,
        .cloudSync = cloudSync, .topics = topicController, .prompts = customPrompts, .dashboard = dashboard, .promptUsage = promptUsage,
        .notes = topicNotes}));
    auto *minutes = put<MeetingMinutesService>(Kind::Plain, models, meetingMinutesEnvironment(meetingAi));
    auto *speakerNaming = put<SpeakerIdentificationService>(Kind::Plain, models, speakerIdentificationEnvironment(sessionHistory, aiProcessing));
    // More fields of the holder the session controller already has. speakerNaming also goes to the
    // history services, which are reached through SessionHistoryServices::app() and not through
    // the run.
    sessionLaterNamed.summaries = summaries;
    sessionLaterNamed.minutes = minutes;
    sessionLaterNamed.speakerNaming = speakerNaming;
    historyServices.speakerNaming = speakerNaming;
    // Comes before the cleanup controller, which is given *cleaner. sessionHistory is dereferenced
    // for both, so it has to be non-null.
    auto *cleaner =
        put<TranscriptCleanerService>(Kind::Plain, models,
                                      transcripts_wiring::serviceSources(vocabulary, *sessionHistory));
    auto *cleanups = put<TranscriptCleanerController>(Kind::Plain, transcripts_wiring::cleanupSessions(*sessionHistory), *cleaner,
                                                      transcripts_wiring::controllerNeighbours());
    // Takes its two helpers as unique_ptr: the writer for edits to stored sessions and the marker
    // for the live one.
    auto *transcriptViews = put<TranscriptViewServices>(Kind::Plain,
                                std::make_unique<HistorySessionEditWriter>(sessionHistory,
                                                                           [] {
                                                                               // Looked up on each call, so the writer gets the
                                                                               // account signed in at that moment; without a
                                                                               // regional app the id is an empty QString.
                                                                               firebase::FirebaseApp *app = RegionalFirestoreService::app();
                                                                               return app ? app->auth().currentUid() : QString();
                                                                           }),
                                std::make_unique<LiveSessionPauseMarker>(sessionController));
    // Named once the three objects exist, so a reader of the host gets the views, the cleanup
    // controller and the cleaner as one set.
    TranscriptViewsHost::app().name(TranscriptViewsNamed{.views = transcriptViews, .cleanups = cleanups, .cleaner = cleaner});
    transcripts_wiring::forwardNotesConflictLosses();
    // Dereferences personalizationStore, so the run must hold one. The finished controller is then
    // made known to the sessions feature, the shell, the attachment neighbours and the account
    // holder, and the merger takes it further down.
    auto *savedContexts = put<SessionContextController>(Kind::Plain, makeSessionContextSources(*personalizationStore, attachmentService));
    sessions::nameAppController(savedContexts);
    {
        ShellServices &shell = ShellServicesHost::app().naming();
        shell.contexts = savedContexts;
        ShellServicesHost::app().named();
    }
    attachmentNeighboursLater.savedContexts = savedContexts;
    accountLaterNamed.sessionContexts = savedContexts;
    auto *promptTranslationService = put<PromptTranslationService>(Kind::Plain);
    // The controller below is built on this service, so init() finishes first; a run that went out
    // of date meanwhile leaves without a translation controller.
    co_await promptTranslationService->init();
    if (!run.isCurrent()) co_return;
    // The dashboard already exists and is one of this controller's sources, so the controller
    // cannot be an argument to the dashboard's construction; the holder carries it back instead.
    dashboardServicesLater.translations = put<PromptTranslationController>(Kind::Permanent, promptTranslationService,
                                                                       promptTranslationSources(userRepository, dashboard));
    HeldPromptTranslationSources::app().name(dashboardServicesLater.translations, userRepository);
    auto *todoExports = put<TodoExportService>(Kind::Plain, todoExportNeighbours(sessionHistory, webhookEvents));
    topicDetailsLater.todoExports = todoExports;
    // Installed at this point because it needs services made in this step: ratings, referrals,
    // minutes, to-do exports and cleanups. The field called cleaner takes the
    // TranscriptCleanerController here, whereas in TranscriptViewsNamed above cleaner is the
    // TranscriptCleanerService.
    session_details_wiring::installLateServices(session_details_wiring::LateServices{
        .rating = ratings, .referral = referrals, .attachments = attachmentService,
        .todoExports = todoExports, .users = userRepository, .minutes = minutes, .account = accountSettings,
        .teamPolicy = teamPolicy, .cleaner = cleanups});
    // Used twice, for the transcript summary and for the reference answers, so both work over the
    // same session controller, history and user.
    const LiveContextServices liveContext{.session = sessionController, .history = sessionHistory, .users = userRepository,
                                          .dashboard = dashboard, .aiProcessing = aiProcessing, .localLlm = localLlm};
    meeting_ai::nameAppTranscriptSummary(put<TranscriptSummaryService>(Kind::Plain, models, transcriptSummaryLiveSession(liveContext)));
    // The suggestions' settings controller and the alerts are named once made, below.
    const auto suggestionLater = std::make_shared<live_suggestion_wiring::SuggestionLaterServices>();
    // The reference is for filling fields, while the shared pointer goes to the two services below
    // and into the run, where startDesktop finds it and sets alerts.
    live_suggestion_wiring::SuggestionLaterServices &suggestionLaterNamed = *suggestionLater;
    // FeedbackService and FeedbackController need each other. The service is built first with the
    // holder, the controller then takes the service as an argument, and the assignment to
    // suggestionLaterNamed.settings closes the circle. Until that line the settings field is
    // unset, so nothing in between may count on it.
    auto *suggestions = put<FeedbackService>(
        Kind::Plain, live_session_wiring::liveSession(),
        live_suggestion_wiring::liveSuggestionSources(live_suggestion_wiring::SuggestionServices{
            .session = sessionController, .store = sessionHistory, .whisper = whisper, .speechProviders = sttManager,
            .users = userRepository, .topics = topicController, .teamTopics = teamTopics, .liveChat = liveChat,
            .analytics = productAnalytics, .webhookEvents = webhookEvents, .later = suggestionLater}));
    // Dereferences the run state and the attachment store, which earlier steps must have put in
    // the run. The service then goes to the local AI work, the shell, the attachments feature and
    // the feedback controller.
    auto *referenceAnswers = reg.put<ReferenceAnswerService>(
        makeReferenceAnswerService(*attachmentRunState, *attachmentStore, liveContext), Kind::Permanent);
    localAiWork->referenceAnswers = referenceAnswers;
    {
        ShellServices &shell = ShellServicesHost::app().naming();
        shell.referenceAnswers = referenceAnswers;
        // data() yields the plain pointer the shared holder has now; an object put into the holder
        // later would not reach these shell fields by itself.
        shell.attachments = stagedAttachments->data();
        shell.embedding = notesEmbeddings->data();
        ShellServicesHost::app().named();
    }
    attachments::installReferenceAnswers(referenceAnswers);
    auto *feedback = put<FeedbackController>(
        Kind::Plain, live_session_wiring::liveSession(),
        live_suggestion_wiring::suggestionTimerSources(live_suggestion_wiring::SuggestionTimerServices{
            .session = sessionController, .audio = audio, .whisper = whisper, .speechProviders = sttManager,
            .suggestions = suggestions, .referenceAnswers = referenceAnswers, .aiProcessing = aiProcessing,
            .later = suggestionLater}));
    // From here the suggestion service can reach its settings controller; alerts still waits for
    // the notification service in startDesktop.
    suggestionLaterNamed.settings = feedback;
    account_screen_services::installFeedbackNotifications(feedbackNotifications(feedback));  // the first run's switch
    // Needs the session settings from startSessionController and the feedback controller just
    // made, so the model cannot be given its services sooner.
    MeetingSettingsModel::setAppServices(
        MeetingSettingsModel::AppServices{.dashboard = settings_wiring::dashboardChoice(dashboard),
                                          .sessionSettings = settings_wiring::sessionPreferences(localSessionSettings),
                                          .feedback = settings_wiring::suggestionSettings(feedback),
                                          .users = settings_wiring::userProfile(userRepository),
                                          .voiceDetection = settings_wiring::voiceDetection(sttManager),
                                          .pickers = picker_visibility_wiring::pickerVisibility()});
    AiProcessingSettingsModel::setLiveSuggestions(live_suggestion_wiring::liveSuggestionSwitch(feedback));
    live_suggestion_wiring::startLiveChatPerSession(sessionController, liveChat, activeSessions);
    live_topic_context::preloadPerSession(sessionController);
    // Settings is a singleton that can outlive this controller, so the provider holds a QPointer
    // and returns null once the controller is gone. The other end is a suggestion card's menu:
    // startSessionController routes its changes to Settings::handleSuggestionPreferenceChange.
    Settings::instance().setSuggestionPreferenceTargetProvider(
        [suggestionSettings = QPointer<FeedbackController>(feedback)]() -> SuggestionPreferenceTarget * { return suggestionSettings.data(); });
    // One bundle serves the registered merger and, copied into the lambda below, the merge screen.
    // It comes this late because the saved contexts, speaker naming, summaries and minutes are
    // made in this function.
    const SessionMergerServices mergerServices{.aiProcessing = aiProcessing, .store = sessionHistory, .savedContexts = savedContexts,
                                               .cloudSync = cloudSync, .topics = topicController, .mailer = mailer,
                                               .speakerNaming = speakerNaming, .summaries = summaries, .minutes = minutes,
                                               .tracker = tracker};
    put<SessionMerger>(Kind::Plain, makeSessionMergeSources(mergerServices));
    // The merge's team-topic gates are the pickers' gate: a session kept only on this device
    // refuses team topics.
    MergeSessionsFlow::setAppSources([gates = TeamTopicAssignmentGate::mergeGates(team_topic_choice::assignmentGateEnvironment()),
                                      screen = MergeScreenServices{.merger = mergerServices, .dashboard = dashboard,
                                                                   .pickerVisibility = {}, .teamTopics = teamTopics}] {
        // The lambda's captures are const, so it works on a copy. pickerVisibility is left empty
        // at capture and asked for on each call, so a merge opened later gets what applies at that
        // moment, while `gates` was made once and is shared by the calls. This `made` is not the
        // StartupRun of the outer function.
        MergeScreenServices made = screen;
        made.pickerVisibility = picker_visibility_wiring::pickerVisibility();
        return makeMergeSessionsSources(made, gates);
    });
    // The service comes before the controller that takes it, and both before the calls that
    // install them for the screens. sharingServices, taken from the run, is also what the link
    // route below is built from.
    auto *shareService = put<ShareService>(Kind::Plain, shareServiceEnvironment(sharingServices));
    auto *shareController = put<ShareController>(Kind::Plain, shareService, shareControllerEnvironment(sharingServices));
    installShareService(shareService, shareController);
    ShareDialogModel::setController(shareController);
    ShareLinkRouteModel::setSources(shareLinkRouteSources(sharingServices));
    ShareManagementModel::setAppSources(shareManagementSources());

    // Reached when no check above ended the run. startDesktop dereferences suggestionLater and
    // passes feedback to the suggestion menu, so it has to start after this step has finished, not
    // beside it.
    made->suggestionLater = suggestionLater;
    made->feedback = feedback;
}

}  // namespace startup
