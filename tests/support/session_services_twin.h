/*
 * Stands in for the surroundings of the live session controller by laying optional callbacks over
 * a complete set of services. A test fills in callbacks on the twin and then converts it to
 * Services; the conversion copies them into one port object that serves all six port interfaces. A
 * call there generally goes to its callback if one is set and to the base otherwise. Callbacks
 * have to be set before the conversion, because the converted services hold their own copy. Five
 * shared objects bypass this scheme: they start as the base's and are handed over as plain fields.
 */
#pragma once

// The live session controller's ports, scripted operation by operation: a test sets the hooks it
// needs; an operation whose hook is unset answers as `base` does (by default: nothing around the
// controller, live_session::noServices()). The twin converts to the controller's Services.
#include "features/live_session/session_controller_services.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace rozi::test {

// Holds only callbacks, which lets Ports copy them without the rest of the twin. An empty function
// passes the question to the base, whereas a set one decides the answer even when that answer is
// null, false or empty: a sessionStore hook that returns nullptr yields nullptr, and the base's
// store is not consulted.
struct SessionServiceHooks {
    using Json = nlohmann::ordered_json;
    // ---- neighbours
    std::function<live_session::SessionStore *()> sessionStore;
    // The neighbour hooks hand out raw pointers which the twin never deletes, so the test keeps
    // the objects alive for as long as the controller may use them.
    std::function<live_session::SessionTracker *()> sessionTracker;
    std::function<live_session::ActiveSessionGuard *()> activeSessionGuard;
    std::function<live_session::SttProviders *()> sttProviders;
    std::function<live_session::SpeechDefault *()> speechDefault;
    std::function<live_session::ModelUpgradePrompt *()> modelUpgradePrompt;
    std::function<live_session::LiveActivityHandler *()> liveActivityHandler;
    std::function<SpeechEngine *()> speechEngine;
    std::function<live_session::MeetingSummary *()> meetingSummary;
    std::function<live_session::MeetingMinutes *()> meetingMinutes;
    std::function<live_session::SpeakerNaming *()> speakerNaming;
    // ---- settings
    std::function<QString()> currentUid;
    std::function<bool()> liveActivitiesEnabled;
    std::function<bool()> recordingEnabled;
    std::function<bool()> keepAudioCacheForStt;
    std::function<bool()> cloudSyncEnabled;
    // Asynchronous, unlike the settings around it: the hook must return a task, so a plain lambda
    // returning bool does not fit and it needs a co_return.
    std::function<QCoro::Task<bool>()> uploadAdmission;
    std::function<QString()> whisperModelTier;
    std::function<QStringList()> deletableAudioDirectories;
    std::function<QString()> selectedAiProvider;
    std::function<bool()> aiProcessingOff;
    // ---- engines
    std::function<std::optional<live_session::WhisperModelFiles>()> whisperModelFiles;
    std::function<QCoro::Task<bool>(QString name)> largeModelDownloaded;
    std::function<void(SpeechEngine *engine, live_session::WhisperNextInit how)> prepareWhisperNextInit;
    std::function<void()> holdLocalAiSession;
    std::function<void()> releaseLocalAiSessionHold;
    std::function<bool()> deviceSelfTestRunning;
    std::function<QCoro::Task<void>()> cancelDeviceSelfTest;
    std::function<bool()> localAiRestartRequired;
    std::function<bool()> mediaImportRunning;
    std::function<QCoro::Task<void>()> requireSelectedAiReady;
    // With no return value, a hook that refuses has to throw. Here the exception leaves the call
    // directly; from a coroutine hook such as requireSelectedAiReady it surfaces when the task is
    // awaited.
    std::function<void()> requireLocalAiProcessReady;
    // ---- attachments
    std::function<QCoro::Task<void>(QString firestoreId, std::optional<QString> contextId)> prepareLiveSessionAttachments;
    std::function<QCoro::Task<void>()> prepareLiveTopicAttachments;
    std::function<QCoro::Task<void>(std::optional<QString> firestoreId)> waitForLiveSessionAttachments;
    std::function<QCoro::Task<void>()> releaseEmbeddingForCapture;
    std::function<QCoro::Task<void>()> stopReferenceAnswers;
    // Set together with fileContextMaybeShow or not at all; a lone hook here is never called.
    std::function<QCoro::Task<bool>(QString referenceContextId, QString sessionId)> fileContextFilesInPlay;
    std::function<QCoro::Task<bool>(bool filesInPlay)> fileContextMaybeShow;
    // ---- follow-ups
    std::function<QCoro::Task<void>()> reloadSessionList;
    std::function<QCoro::Task<void>(PlannedSessionSnapshot plan, QString currentUid, QString startUid)> consumePlannedSession;
    std::function<void()> scheduleRatingPrompt;
    std::function<void()> scheduleReferralPrompt;
    std::function<QCoro::Task<bool>()> autoMinutesEnabled;
    std::function<QCoro::Task<bool>()> autoRecapEnabled;
    std::function<QCoro::Task<QString>()> userLanguage;
    std::function<Json()> liveStructuredConversations;
    std::function<QCoro::Task<QString>(std::optional<QString> firestoreId, std::optional<qint64> localId)> chatHistoryAsQa;
    std::function<QCoro::Task<Json>(std::optional<QString> firestoreId, std::optional<qint64> localId)> structuredChatHistory;
    std::function<live_session::TopicSuggestions *()> topicSuggestions;
    std::function<live_session::TopicOverview *()> topicOverview;
    std::function<void(Json session)> createSessionStartedEvent;
    // An absent topicData reaches the hook as an empty optional, which differs from an optional
    // holding a JSON null.
    std::function<void(Json completedSession, std::optional<Json> topicData)> createSessionEndedEvent;
    // Set: this build sends recap e-mails.
    std::function<QCoro::Task<live_session::RecapEmailOutcome>(Json payload)> sendRecapEmail;
    // Independent of exportTodos: scripting the export alone leaves this answer to the base, so a
    // test that relies on the switch sets both.
    std::function<bool()> autoExportTodos;
    std::function<QCoro::Task<live_session::TodoExportCounts>(Json todos, qint64 sessionId, QString firestoreId, QString uid)> exportTodos;
    std::function<QCoro::Task<void>(int completedCount, std::optional<QString> sessionType)> sessionMilestone;
    // Likewise separate from uploadSessionAudio, whose hook does not turn this on.
    std::function<bool()> icloudAudioSyncEnabled;
    std::function<QCoro::Task<bool>(QString firestoreId, QString path)> uploadSessionAudio;
    std::function<live_session::SessionAnalytics *()> analytics;
    // ---- notices
    std::function<void(bool show, QString title, QString body)> microphoneLostNotice;
    std::function<void(std::optional<AudioWarningKind> kind)> audioWarningKind;
    std::function<void(QString title, QString body)> sessionEndedNotice;
    std::function<void()> dismissSessionEndedNotice;
};

// Inherits the hooks, so a test assigns them directly on the twin. It can be converted more than
// once: each conversion makes a new port object from the hooks and fields of that moment, and
// services converted earlier keep what they had.
class SessionServicesTwin : public SessionServiceHooks {
public:
    // Delegates, so the five shared objects below also come from noServices() and not from their
    // own defaults.
    SessionServicesTwin() : SessionServicesTwin(live_session::noServices()) {}
    // To stack one twin on another, convert the first to Services explicitly. Passing a twin as it
    // stands selects the copy constructor, which duplicates its hooks instead of using it as the
    // base.
    explicit SessionServicesTwin(live_session::Services base)
        : audioManager(base.audioManager),
          appState(base.appState),
          accountDatabase(base.accountDatabase),
          omiTranscripts(base.omiTranscripts),
          whisperSeparations(base.whisperSeparations),
          base_(std::move(base)) {}

    // A QPointer does not own its object and turns null when that object is destroyed. These five
    // fields have no fallback: a test that clears one hands over null even if the base had an
    // object there.
    QPointer<capture::LiveCapture> audioManager;
    QPointer<AppStateController> appState;
    std::shared_ptr<AccountDatabase> accountDatabase;
    std::shared_ptr<speech::OmiTranscripts> omiTranscripts;
    std::shared_ptr<speech::LiveWhisperSeparations> whisperSeparations;

    // The hooks as they are now, behind the controller's ports.
    operator live_session::Services() const {
        // Passing *this copies only the SessionServiceHooks part of the twin. State that a hook
        // captures by value is copied too, so a counter inside the callback counts apart from the
        // twin's; capture by reference or pointer to read it from the test.
        auto ports = std::make_shared<Ports>(*this, base_);
        live_session::Services services;
        // One object stands behind all six ports, and each shared pointer keeps the whole of it
        // alive. The services can therefore outlive the twin, though not the test variables that
        // hooks capture by reference.
        services.neighbours = ports;
        services.settings = ports;
        services.engines = ports;
        services.attachments = ports;
        services.followUps = ports;
        services.notices = ports;
        // Taken from the twin's own fields rather than from base_, so a replacement assigned after
        // construction takes effect here.
        services.audioManager = audioManager;
        services.appState = appState;
        services.accountDatabase = accountDatabase;
        services.omiTranscripts = omiTranscripts;
        services.whisperSeparations = whisperSeparations;
        return services;
    }

private:
    // Implements all six interfaces over a single pair of members, the copied hooks and the base.
    // A new port operation needs a hook in SessionServiceHooks and an override here that forwards
    // to the base when the hook is empty.
    class Ports final : public live_session::Neighbours,
                        public live_session::SessionSettings,
                        public live_session::EngineGates,
                        public live_session::LiveAttachments,
                        public live_session::FollowUps,
                        public live_session::SessionNotices {
    public:
        // Every port in the given base must be non-null, because the fallbacks dereference them
        // without a check.
        Ports(SessionServiceHooks hooks, live_session::Services base) : h(std::move(hooks)), b(std::move(base)) {}

        // The hook runs anew at each call and nothing is cached, so it can return another object
        // later in the same session.
        live_session::SessionStore *sessionStore() override { return h.sessionStore ? h.sessionStore() : b.neighbours->sessionStore(); }
        live_session::SessionTracker *sessionTracker() override {
            return h.sessionTracker ? h.sessionTracker() : b.neighbours->sessionTracker();
        }
        live_session::ActiveSessionGuard *activeSessionGuard() override {
            return h.activeSessionGuard ? h.activeSessionGuard() : b.neighbours->activeSessionGuard();
        }
        live_session::SttProviders *sttProviders() override { return h.sttProviders ? h.sttProviders() : b.neighbours->sttProviders(); }
        live_session::SpeechDefault *speechDefault() override {
            return h.speechDefault ? h.speechDefault() : b.neighbours->speechDefault();
        }
        live_session::ModelUpgradePrompt *modelUpgradePrompt() override {
            return h.modelUpgradePrompt ? h.modelUpgradePrompt() : b.neighbours->modelUpgradePrompt();
        }
        live_session::LiveActivityHandler *liveActivityHandler() override {
            return h.liveActivityHandler ? h.liveActivityHandler() : b.neighbours->liveActivityHandler();
        }
        SpeechEngine *speechEngine() override { return h.speechEngine ? h.speechEngine() : b.neighbours->speechEngine(); }
        live_session::MeetingSummary *meetingSummary() override {
            return h.meetingSummary ? h.meetingSummary() : b.neighbours->meetingSummary();
        }
        live_session::MeetingMinutes *meetingMinutes() override {
            return h.meetingMinutes ? h.meetingMinutes() : b.neighbours->meetingMinutes();
        }
        live_session::SpeakerNaming *speakerNaming() override { return h.speakerNaming ? h.speakerNaming() : b.neighbours->speakerNaming(); }

        // Const methods can run the hooks because the call operator of std::function is const,
        // even when the lambda inside changes its own state.
        QString currentUid() const override { return h.currentUid ? h.currentUid() : b.settings->currentUid(); }
        bool liveActivitiesEnabled() const override {
            return h.liveActivitiesEnabled ? h.liveActivitiesEnabled() : b.settings->liveActivitiesEnabled();
        }
        bool recordingEnabled() const override { return h.recordingEnabled ? h.recordingEnabled() : b.settings->recordingEnabled(); }
        bool keepAudioCacheForStt() const override {
            return h.keepAudioCacheForStt ? h.keepAudioCacheForStt() : b.settings->keepAudioCacheForStt();
        }
        bool cloudSyncEnabled() const override { return h.cloudSyncEnabled ? h.cloudSyncEnabled() : b.settings->cloudSyncEnabled(); }
        // Returns the task of the hook or the base without awaiting it. As this method is not a
        // coroutine itself, it adds no suspension point of its own, and a plain function hook that
        // throws does so before any task exists.
        QCoro::Task<bool> uploadAdmission() override { return h.uploadAdmission ? h.uploadAdmission() : b.settings->uploadAdmission(); }
        QString whisperModelTier() const override { return h.whisperModelTier ? h.whisperModelTier() : b.settings->whisperModelTier(); }
        QStringList deletableAudioDirectories() const override {
            return h.deletableAudioDirectories ? h.deletableAudioDirectories() : b.settings->deletableAudioDirectories();
        }
        QString selectedAiProvider() const override {
            return h.selectedAiProvider ? h.selectedAiProvider() : b.settings->selectedAiProvider();
        }
        bool aiProcessingOff() const override { return h.aiProcessingOff ? h.aiProcessingOff() : b.settings->aiProcessingOff(); }

        std::optional<live_session::WhisperModelFiles> whisperModelFiles() override {
            return h.whisperModelFiles ? h.whisperModelFiles() : b.engines->whisperModelFiles();
        }
        QCoro::Task<bool> largeModelDownloaded(QString name) override {
            // The name is moved in both branches, yet only the chosen branch is evaluated, so it
            // is moved at most once. The same holds for the other forwarding methods.
            return h.largeModelDownloaded ? h.largeModelDownloaded(std::move(name)) : b.engines->largeModelDownloaded(std::move(name));
        }
        void prepareWhisperNextInit(SpeechEngine *engine, live_session::WhisperNextInit how) override {
            // The conditional serves as a statement here: both branches are void, which the
            // language allows. A hook type that returned a value would no longer match the base
            // call and would not compile.
            h.prepareWhisperNextInit ? h.prepareWhisperNextInit(engine, how) : b.engines->prepareWhisperNextInit(engine, how);
        }
        void holdLocalAiSession() override { h.holdLocalAiSession ? h.holdLocalAiSession() : b.engines->holdLocalAiSession(); }
        void releaseLocalAiSessionHold() override {
            h.releaseLocalAiSessionHold ? h.releaseLocalAiSessionHold() : b.engines->releaseLocalAiSessionHold();
        }
        bool deviceSelfTestRunning() const override {
            return h.deviceSelfTestRunning ? h.deviceSelfTestRunning() : b.engines->deviceSelfTestRunning();
        }
        QCoro::Task<void> cancelDeviceSelfTest() override {
            return h.cancelDeviceSelfTest ? h.cancelDeviceSelfTest() : b.engines->cancelDeviceSelfTest();
        }
        bool localAiRestartRequired() const override {
            return h.localAiRestartRequired ? h.localAiRestartRequired() : b.engines->localAiRestartRequired();
        }
        bool mediaImportRunning() const override { return h.mediaImportRunning ? h.mediaImportRunning() : b.engines->mediaImportRunning(); }
        QCoro::Task<void> requireSelectedAiReady() override {
            // A coroutine lambda keeps its captures in the closure, not in its frame. The closure
            // lives in h, so this port object must stay alive until a task from such a hook has
            // finished.
            return h.requireSelectedAiReady ? h.requireSelectedAiReady() : b.engines->requireSelectedAiReady();
        }
        void requireLocalAiProcessReady() override {
            h.requireLocalAiProcessReady ? h.requireLocalAiProcessReady() : b.engines->requireLocalAiProcessReady();
        }

        QCoro::Task<void> prepareLiveSession(QString firestoreId, std::optional<QString> contextId) override {
            // The hook's name is longer than the operation's, since the hooks of all ports share
            // one flat struct. The topic and wait operations below differ in the same way.
            return h.prepareLiveSessionAttachments ? h.prepareLiveSessionAttachments(std::move(firestoreId), std::move(contextId))
                                                   : b.attachments->prepareLiveSession(std::move(firestoreId), std::move(contextId));
        }
        QCoro::Task<void> prepareLiveTopic() override {
            return h.prepareLiveTopicAttachments ? h.prepareLiveTopicAttachments() : b.attachments->prepareLiveTopic();
        }
        QCoro::Task<void> waitForLiveSession(std::optional<QString> firestoreId) override {
            // Handing the id over by value matters for a hook that suspends: a coroutine taking it
            // by value holds it in its own frame, so it remains valid after this call has
            // returned.
            return h.waitForLiveSessionAttachments ? h.waitForLiveSessionAttachments(std::move(firestoreId))
                                                   : b.attachments->waitForLiveSession(std::move(firestoreId));
        }
        QCoro::Task<void> releaseEmbeddingForCapture() override {
            return h.releaseEmbeddingForCapture ? h.releaseEmbeddingForCapture() : b.attachments->releaseEmbeddingForCapture();
        }
        QCoro::Task<void> stopReferenceAnswers() override {
            return h.stopReferenceAnswers ? h.stopReferenceAnswers() : b.attachments->stopReferenceAnswers();
        }
        // The two halves of the file-context prompt come together: a twin with one of them asks neither.
        QCoro::Task<bool> fileContextFilesInPlay(QString referenceContextId, QString sessionId) override {
            // Converting to bool tests whether each hook is set and calls neither. With only
            // fileContextFilesInPlay set the comparison is true != false, so the answer is false
            // and the hook stays uncalled. With both set it is true != true, and the hook below
            // decides; with neither set, the base does.
            if (bool(h.fileContextFilesInPlay) != bool(h.fileContextMaybeShow)) return answer(false);
            return h.fileContextFilesInPlay ? h.fileContextFilesInPlay(std::move(referenceContextId), std::move(sessionId))
                                            : b.attachments->fileContextFilesInPlay(std::move(referenceContextId), std::move(sessionId));
        }
        QCoro::Task<bool> fileContextMaybeShow(bool filesInPlay) override {
            // Looks at its own hook alone, as the pairing test is made in fileContextFilesInPlay.
            // The flag is passed on unchanged.
            return h.fileContextMaybeShow ? h.fileContextMaybeShow(filesInPlay) : b.attachments->fileContextMaybeShow(filesInPlay);
        }

        QCoro::Task<void> reloadSessionList() override {
            return h.reloadSessionList ? h.reloadSessionList() : b.followUps->reloadSessionList();
        }
        QCoro::Task<void> consumePlannedSession(PlannedSessionSnapshot plan, QString currentUid, QString startUid) override {
            // Both user ids go through without being compared, so a hook sees exactly what the
            // controller passed and can check them itself.
            return h.consumePlannedSession ? h.consumePlannedSession(std::move(plan), std::move(currentUid), std::move(startUid))
                                           : b.followUps->consumePlannedSession(std::move(plan), std::move(currentUid), std::move(startUid));
        }
        void scheduleRatingPrompt() override { h.scheduleRatingPrompt ? h.scheduleRatingPrompt() : b.followUps->scheduleRatingPrompt(); }
        void scheduleReferralPrompt() override {
            h.scheduleReferralPrompt ? h.scheduleReferralPrompt() : b.followUps->scheduleReferralPrompt();
        }
        QCoro::Task<bool> autoMinutesEnabled() override {
            return h.autoMinutesEnabled ? h.autoMinutesEnabled() : b.followUps->autoMinutesEnabled();
        }
        QCoro::Task<bool> autoRecapEnabled() override { return h.autoRecapEnabled ? h.autoRecapEnabled() : b.followUps->autoRecapEnabled(); }
        QCoro::Task<QString> userLanguage() override { return h.userLanguage ? h.userLanguage() : b.followUps->userLanguage(); }
        Json liveStructuredConversations() override {
            return h.liveStructuredConversations ? h.liveStructuredConversations() : b.followUps->liveStructuredConversations();
        }
        QCoro::Task<QString> chatHistoryAsQa(std::optional<QString> firestoreId, std::optional<qint64> localId) override {
            // Either id may be empty and is forwarded that way; no lookup by the other one happens
            // here.
            return h.chatHistoryAsQa ? h.chatHistoryAsQa(std::move(firestoreId), localId) : b.followUps->chatHistoryAsQa(std::move(firestoreId), localId);
        }
        QCoro::Task<Json> structuredChatHistory(std::optional<QString> firestoreId, std::optional<qint64> localId) override {
            return h.structuredChatHistory ? h.structuredChatHistory(std::move(firestoreId), localId)
                                           : b.followUps->structuredChatHistory(std::move(firestoreId), localId);
        }
        live_session::TopicSuggestions *topicSuggestions() override {
            return h.topicSuggestions ? h.topicSuggestions() : b.followUps->topicSuggestions();
        }
        live_session::TopicOverview *topicOverview() override { return h.topicOverview ? h.topicOverview() : b.followUps->topicOverview(); }
        void createSessionStartedEvent(Json session) override {
            // The event JSON is handed over by value, so a hook may keep it for later assertions
            // without sharing data with the controller.
            h.createSessionStartedEvent ? h.createSessionStartedEvent(std::move(session)) : b.followUps->createSessionStartedEvent(std::move(session));
        }
        void createSessionEndedEvent(Json completedSession, std::optional<Json> topicData) override {
            h.createSessionEndedEvent ? h.createSessionEndedEvent(std::move(completedSession), std::move(topicData))
                                      : b.followUps->createSessionEndedEvent(std::move(completedSession), std::move(topicData));
        }
        // Derived from whether the hook is set, without calling it. Setting sendRecapEmail is thus
        // enough to report true, even over a base that reports false; to test a build without
        // recap e-mails, leave the hook unset and use a base that reports false.
        bool sendsRecapEmails() const override { return h.sendRecapEmail ? true : b.followUps->sendsRecapEmails(); }
        QCoro::Task<live_session::RecapEmailOutcome> sendRecapEmail(Json payload) override {
            return h.sendRecapEmail ? h.sendRecapEmail(std::move(payload)) : b.followUps->sendRecapEmail(std::move(payload));
        }
        bool autoExportTodos() const override { return h.autoExportTodos ? h.autoExportTodos() : b.followUps->autoExportTodos(); }
        QCoro::Task<live_session::TodoExportCounts> exportTodos(Json todos, qint64 sessionId, QString firestoreId, QString uid) override {
            // Runs whenever it is called and does not consult autoExportTodos; respecting that
            // switch is left to the caller.
            return h.exportTodos ? h.exportTodos(std::move(todos), sessionId, std::move(firestoreId), std::move(uid))
                                 : b.followUps->exportTodos(std::move(todos), sessionId, std::move(firestoreId), std::move(uid));
        }
        QCoro::Task<void> sessionMilestone(int completedCount, std::optional<QString> sessionType) override {
            return h.sessionMilestone ? h.sessionMilestone(completedCount, std::move(sessionType))
                                      : b.followUps->sessionMilestone(completedCount, std::move(sessionType));
        }
        bool icloudAudioSyncEnabled() const override {
            // Only reports the switch. uploadSessionAudio below does not check it, so a test can
            // observe an upload whatever this returns.
            return h.icloudAudioSyncEnabled ? h.icloudAudioSyncEnabled() : b.followUps->icloudAudioSyncEnabled();
        }
        QCoro::Task<bool> uploadSessionAudio(QString firestoreId, QString path) override {
            return h.uploadSessionAudio ? h.uploadSessionAudio(std::move(firestoreId), std::move(path))
                                        : b.followUps->uploadSessionAudio(std::move(firestoreId), std::move(path));
        }
        live_session::SessionAnalytics *analytics() override { return h.analytics ? h.analytics() : b.followUps->analytics(); }

        void microphoneLostNotice(bool show, QString title, QString body) override {
            // Showing and hiding share this one hook, so a test that counts notices has to look at
            // the show flag as well as the number of calls.
            h.microphoneLostNotice ? h.microphoneLostNotice(show, std::move(title), std::move(body))
                                   : b.notices->microphoneLostNotice(show, std::move(title), std::move(body));
        }
        void audioWarningKind(std::optional<AudioWarningKind> kind) override {
            // An empty kind is forwarded like any other value, so the hook must check the optional
            // before reading it.
            h.audioWarningKind ? h.audioWarningKind(kind) : b.notices->audioWarningKind(kind);
        }
        void sessionEndedNotice(QString title, QString body) override {
            h.sessionEndedNotice ? h.sessionEndedNotice(std::move(title), std::move(body)) : b.notices->sessionEndedNotice(std::move(title), std::move(body));
        }
        void dismissSessionEndedNotice() override {
            // A separate hook from sessionEndedNotice: scripting only one of the two sends the
            // other to the base.
            h.dismissSessionEndedNotice ? h.dismissSessionEndedNotice() : b.notices->dismissSessionEndedNotice();
        }

    private:
        // Wraps a plain value in a task. It has to be a function of its own, because a co_return
        // in fileContextFilesInPlay would make that method a coroutine, and it could then no
        // longer return the tasks of the hook or the base directly. Being static, it does not
        // depend on the port object's lifetime.
        static QCoro::Task<bool> answer(bool value) { co_return value; }
        SessionServiceHooks h;
        // Holding the whole base, not just its ports, keeps its shared pointers alive as long as
        // these ports are in use.
        live_session::Services b;
    };

    // Stays declared after the five public fields. Members are initialised in declaration order,
    // and the constructor moves base into this one; placed earlier, it would empty base before the
    // fields had copied their pointers from it.
    live_session::Services base_;
};

}  // namespace rozi::test
