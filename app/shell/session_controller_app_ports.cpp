// The App's ports of the live session controller: its neighbours (the services start-up made
// before it and those it names once made, each followed while it lives, behind the adapters of
// session_controller_app_services.cpp, and a local stand-in tracker without the cloud one), the
// App's settings, the engine gates of the speech engines and the local model, the live
// attachments, the session list's follow-ups and the desktop's notices; and the quit hooks that
// reach the controller once it is named.
#include "shell/session_controller_wiring.h"

#include "features/live_session/session_controller.h"

#include "core/config/settings.h"
#include "core/files/path_service.h"
#include "features/assistant/ai_processing_controller.h"
#include "features/assistant/ai_readiness_gates.h"
#include "features/assistant/llm_service.h"
#include "features/assistant/ports.h"
#include "features/attachments/ports.h"
#include "features/calendar/ports.h"
#include "features/capture/audio_manager.h"
#include "features/cloud/account_cloud.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/history/session_history_controller.h"
#include "features/import/audio_import_service.h"
#include "features/import/import_run_coordinator.h"
#include "features/live_session/active_session_controller.h"
#include "features/live_session/session_controller_app_services.h"
#include "features/live_session/session_live_activity_handler.h"
#include "features/live_session/session_tracker.h"
#include "features/local_ai/llama_engine_native.h"
#include "features/local_ai/local_llm_dispatch.h"
#include "features/meeting_ai/meeting_minutes_service.h"
#include "features/meeting_ai/meeting_summary_service.h"
#include "features/meeting_ai/speaker_identification_service.h"
#include "features/notifications/ports.h"
#include "features/speech/cloud/omi_transcript_source.h"
#include "features/speech/cloud/stt_provider_manager.h"
#include "features/speech/engines/whisper_engine.h"
#include "features/speech/engines/whisper_live_separation.h"
#include "features/speech/engines/whisper_offline_diarization_runner.h"
#include "features/speech/models/desktop_speech_default_service.h"
#include "features/speech/models/model_upgrade_prompt_service.h"
#include "firebase/auth.h"
#include "firebase/firebase_app.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <QPointer>
#include <QUuid>

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// A missing engine answers false, the same as a model that is not downloaded. The pointer comes by
// value because a coroutine keeps its by-value parameters in its own frame, so the caller's copy
// may change while the check is suspended.
QCoro::Task<bool> largeModelDownloaded(QPointer<WhisperEngine> whisper) {
    if (!whisper) co_return false;
    QCoro::Task<bool> asking = whisper->isLargeModelDownloaded();
    co_return co_await std::move(asking);
}

// Empty when there is no Firebase app instance, so callers have to treat an empty uid as "no
// account".
QString signedInUid() {
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    return app ? app->auth().currentUid() : QString();
}

}  // namespace

namespace {

// An adapter over the service named now (none while none is). A service named anew gets a new
// adapter; the earlier ones stay alive (an operation may still hold one) and answer as gone.
template <class Service, class Adapter>
class Followed {
public:
    using Make = std::unique_ptr<Adapter> (*)(Service &);
    // `Make` is a plain function pointer, so only free functions, static members and lambdas
    // without captures fit, and the factory carries no state of its own.
    explicit Followed(Make make) : make_(make) {}
    // Returns the adapter for `named`, building it on first use. With services A and B: over(A)
    // builds a1, over(A) again returns a1, over(B) retires a1 and builds b1, and a later over(A)
    // retires b1 and builds a fresh a2, since retired adapters are not looked up again. Passing
    // null returns null but leaves the current adapter in place.
    Adapter *over(Service *named) {
        if (!named) return nullptr;
        // `target_` is a QPointer and turns null when its service is destroyed. A new service that
        // happens to get the same address therefore still compares as different and gets its own
        // adapter, which a raw pointer would miss.
        if (!adapter_ || target_ != named) {
            // Moving the old adapter into the list, instead of overwriting it, keeps raw pointers
            // handed out earlier valid. The list is not trimmed, so it grows by one for each
            // replacement until this object is destroyed.
            if (adapter_) retired_.push_back(std::move(adapter_));
            adapter_ = make_(*named);
            // Recorded after the adapter is built: if `make_` throws, `adapter_` is already empty
            // and the next call tries again.
            target_ = named;
        }
        // Ownership stays here; callers borrow the pointer and must not delete it or keep it
        // beyond this object's life.
        return adapter_.get();
    }

private:
    Make make_;
    QPointer<Service> target_;
    std::unique_ptr<Adapter> adapter_;
    std::vector<std::unique_ptr<Adapter>> retired_;
};

// The registered live-activity handler behind the controller's narrow view of it.
class LiveActivityAdapter final : public live_session::LiveActivityHandler {
public:
    explicit LiveActivityAdapter(SessionLiveActivityHandler *handler) : handler_(handler) {}
    // No value means either that the handler is gone or that it reports no meeting; the caller
    // cannot tell the two apart.
    std::optional<QString> meetingId() const override { return handler_ ? handler_->meetingId() : std::nullopt; }
    // The session callbacks of this class share one pattern: a vanished handler makes the call
    // finish at once without an error, and otherwise the handler's task is awaited, so its
    // exceptions reach the caller. The handler pointer is not read again after the wait.
    QCoro::Task<void> onSessionStarted(std::optional<QString> tip, QString meetingId, qint64 startEpochMs) override {
        if (!handler_) co_return;
        QCoro::Task<void> call = handler_->onSessionStarted(std::move(tip), std::move(meetingId), startEpochMs);
        co_await std::move(call);
    }
    QCoro::Task<void> onSessionPaused(QString meetingId, qint64 pausedAtEpochMs, qint64 totalPausedMs) override {
        if (!handler_) co_return;
        QCoro::Task<void> call = handler_->onSessionPaused(std::move(meetingId), pausedAtEpochMs, totalPausedMs);
        co_await std::move(call);
    }
    QCoro::Task<void> onSessionResumed(QString meetingId, qint64 resumedAtEpochMs, qint64 totalPausedMs) override {
        if (!handler_) co_return;
        QCoro::Task<void> call = handler_->onSessionResumed(std::move(meetingId), resumedAtEpochMs, totalPausedMs);
        co_await std::move(call);
    }
    QCoro::Task<void> onSessionEnded(QString meetingId) override {
        if (!handler_) co_return;
        QCoro::Task<void> call = handler_->onSessionEnded(std::move(meetingId));
        co_await std::move(call);
    }

private:
    QPointer<SessionLiveActivityHandler> handler_;
};

// Until start-up has registered the cloud session tracker: the session gets its cloud id here and
// stays local.
class LocalOnlyTracker final : public live_session::SessionTracker {
public:
    // Keeps an id that already exists, so repeated calls within one session are harmless, and
    // ignores the upload admission because nothing is uploaded from here. Id128 writes a UUID as
    // 32 hex digits without braces or dashes; of "0123456789abcdef0123456789abcdef" the first 20
    // remain, "0123456789abcdef0123".
    void prepareSessionId(bool) override {
        if (sessionId_.isEmpty()) sessionId_ = QUuid::createUuid().toString(QUuid::Id128).left(20);
    }
    // Makes the id on demand, so it works without an earlier prepareSessionId. The same id comes
    // back until endSession or resetUserData clears it.
    QString getSessionId() override {
        prepareSessionId(false);
        return sessionId_;
    }
    // Accepts and drops all the start data. The id is left as it was, so one read before the start
    // still names the session afterwards.
    QCoro::Task<void> startSession(QString, std::optional<QString>, std::optional<CustomSessionTypeSnapshot>, std::optional<QString>,
                                   std::optional<QString>, std::optional<QString>, QString, std::optional<SessionContextSnapshot>) override {
        co_return;
    }
    void setTranscriptCircuitEngineId(QString) override {}
    void markPaused(QDateTime) override {}
    void setPausedState() override {}
    // Transcript updates are dropped here; this class keeps no text, and its id is its only state.
    QCoro::Task<void> updateTranscript(QString, bool) override { co_return; }
    QCoro::Task<void> endSession() override {
        // Clearing the id is what separates sessions: without it the next getSessionId would
        // return the finished session's id again.
        sessionId_.clear();
        co_return;
    }
    // The session named here was left by another run, so the id of the present one must stay
    // untouched.
    QCoro::Task<void> endSessionLeftByGoneRun(QString, std::chrono::seconds) override { co_return; }
    QCoro::Task<void> resetUserData() override {
        // Drops the id as well, so a session begun after the reset does not carry on under the old
        // one.
        sessionId_.clear();
        co_return;
    }

private:
    QString sessionId_;
};

// The other devices' live session, through the registered guard.
class CloudGuard final : public live_session::ActiveSessionGuard {
public:
    explicit CloudGuard(ActiveSessionController *guard) : guard_(guard) {}
    // An empty answer covers both "no other session found" and "the guard is gone", so a missing
    // guard does not hold up a start.
    QCoro::Task<std::optional<QVariantMap>> checkForActiveSession() override {
        if (!guard_) co_return std::nullopt;
        QCoro::Task<std::optional<ActiveSessionCheck>> checking = guard_->checkForActiveSession();
        // asMap is a member that runs after the wait and reads `guard_` again, so this adapter has
        // to be alive by then. Followed provides for that by retiring replaced adapters instead of
        // deleting them.
        co_return asMap(co_await std::move(checking));
    }
    // Returns the start lock in the same map shape as checkForActiveSession, so both answers can
    // be read by the same keys.
    QCoro::Task<std::optional<QVariantMap>> checkForStartLock() override {
        if (!guard_) co_return std::nullopt;
        QCoro::Task<std::optional<ActiveSessionCheck>> checking = guard_->checkForStartLock();
        co_return asMap(co_await std::move(checking));
    }
    // With the guard gone nothing is cleared and the call still completes normally.
    QCoro::Task<void> forceClearActiveSession() override {
        if (!guard_) co_return;
        QCoro::Task<void> clearing = guard_->forceClearActiveSession();
        co_await std::move(clearing);
    }

private:
    // Flattens the typed check into a map with fixed keys. The key names are the contract with the
    // reader: a renamed key compiles, but looks up as an invalid QVariant on the other side.
    std::optional<QVariantMap> asMap(const std::optional<ActiveSessionCheck> &check) const {
        if (!check) return std::nullopt;
        // The guard is tested again because it may have been destroyed while the check was
        // pending; the session then counts as belonging to another device.
        return QVariantMap{{QStringLiteral("sessionId"), check->sessionId},
                           {QStringLiteral("deviceType"), check->deviceType},
                           {QStringLiteral("isStale"), check->isStale},
                           {QStringLiteral("isThisDevice"), guard_ && guard_->isThisDevice(*check)}};
    }
    QPointer<ActiveSessionController> guard_;
};

// The services start-up made before the controller and those it names once made, each followed
// while it lives; the local stand-in tracker without the cloud one.
class AppNeighbours final : public live_session::Neighbours {
public:
    // The two sources are treated differently. The services in `services` are copied into
    // QPointers once, here, so a later change to that struct is not seen. The shared `later_`
    // holder is read again on each call, so a service named after construction shows up at the
    // next request.
    AppNeighbours(const SessionNeighbourServices &services, std::shared_ptr<const SessionLaterServices> later)
        : later_(std::move(later)),
          history_(services.history),
          tracker_(services.tracker),
          activeSessions_(services.activeSessions),
          providerManager_(services.providers),
          modelUpgrade_(services.modelUpgrade),
          liveActivityHandler_(services.liveActivity),
          whisper_(services.whisper) {}

    // Each getter that goes through a Followed member returns a borrowed pointer, or null without
    // the service. The pointer is valid at most as long as this object lives.
    live_session::SessionStore *sessionStore() override { return store_.over(history_); }
    // The only getter here with a fallback, so it does not return null. `tracker_` is set once in
    // the constructor, so the switch goes one way: after the cloud tracker has gone, the local one
    // answers from then on, with an id of its own.
    live_session::SessionTracker *sessionTracker() override {
        if (live_session::SessionTracker *cloud = cloudTracker_.over(tracker_)) return cloud;
        return &localTracker_;
    }
    live_session::ActiveSessionGuard *activeSessionGuard() override { return guard_.over(activeSessions_); }
    live_session::SttProviders *sttProviders() override { return providers_.over(providerManager_); }
    // Reads the holder at call time, so the answer can change from null to an adapter once
    // start-up has named the service.
    live_session::SpeechDefault *speechDefault() override { return speechDefault_.over(later_->speechDefault); }
    live_session::ModelUpgradePrompt *modelUpgradePrompt() override { return upgrade_.over(modelUpgrade_); }
    live_session::LiveActivityHandler *liveActivityHandler() override { return liveActivity_.over(liveActivityHandler_); }
    // The engine already is a SpeechEngine, so it is handed out directly instead of through an
    // adapter; the result is null once it has been destroyed.
    SpeechEngine *speechEngine() override { return whisper_; }
    live_session::MeetingSummary *meetingSummary() override { return summary_.over(later_->summaries); }
    live_session::MeetingMinutes *meetingMinutes() override { return minutes_.over(later_->minutes); }
    live_session::SpeakerNaming *speakerNaming() override { return naming_.over(later_->speakerNaming); }

private:
    // Followed wants a function that takes a reference, while the adapter's constructor takes a
    // pointer; these two static functions bridge that difference.
    static std::unique_ptr<live_session::ActiveSessionGuard> makeGuard(ActiveSessionController &guard) {
        return std::make_unique<CloudGuard>(&guard);
    }
    static std::unique_ptr<live_session::LiveActivityHandler> makeLiveActivity(SessionLiveActivityHandler &handler) {
        return std::make_unique<LiveActivityAdapter>(&handler);
    }
    std::shared_ptr<const SessionLaterServices> later_;
    QPointer<SessionHistoryController> history_;
    // The leading `::` picks the global tracker class. The interface of the same name lives in
    // `live_session`, and the two must not be mixed up in the declarations below.
    QPointer<::SessionTracker> tracker_;
    QPointer<ActiveSessionController> activeSessions_;
    QPointer<STTProviderManager> providerManager_;
    QPointer<ModelUpgradePromptService> modelUpgrade_;
    QPointer<SessionLiveActivityHandler> liveActivityHandler_;
    QPointer<WhisperEngine> whisper_;
    Followed<SessionHistoryController, live_session::SessionStore> store_{live_session::historyStoreAdapter};
    // Held by value because there is no service to follow: its address stays the same and its
    // session id survives from one call to the next.
    LocalOnlyTracker localTracker_;
    Followed<::SessionTracker, live_session::SessionTracker> cloudTracker_{live_session::sessionTrackerAdapter};
    Followed<ActiveSessionController, live_session::ActiveSessionGuard> guard_{makeGuard};
    Followed<STTProviderManager, live_session::SttProviders> providers_{live_session::providerManagerAdapter};
    Followed<DesktopSpeechDefaultService, live_session::SpeechDefault> speechDefault_{live_session::speechDefaultAdapter};
    Followed<ModelUpgradePromptService, live_session::ModelUpgradePrompt> upgrade_{live_session::modelUpgradePromptAdapter};
    Followed<SessionLiveActivityHandler, live_session::LiveActivityHandler> liveActivity_{makeLiveActivity};
    Followed<MeetingSummaryService, live_session::MeetingSummary> summary_{live_session::meetingSummaryAdapter};
    Followed<MeetingMinutesService, live_session::MeetingMinutes> minutes_{live_session::meetingMinutesAdapter};
    Followed<SpeakerIdentificationService, live_session::SpeakerNaming> naming_{live_session::speakerNamingAdapter};
};

// The App's settings, the signed-in account and the cloud sync switch.
class AppSessionSettings final : public live_session::SessionSettings {
public:
    // Both controllers are followed weakly. The queries below that need one give a fixed answer
    // when it is missing, while the rest read the settings at call time and hold no cached copy.
    AppSessionSettings(CloudSyncController *cloudSync, AiProcessingController *aiProcessing)
        : cloudSync_(cloudSync), aiProcessing_(aiProcessing) {}
    QString currentUid() const override { return signedInUid(); }
    bool liveActivitiesEnabled() const override { return settings().liveActivitiesEnabled(); }
    bool recordingEnabled() const override { return settings().audioRecordingEnabled(); }
    bool keepAudioCacheForStt() const override { return settings().keepAudioCacheForStt(); }
    // Without the sync controller the answer is false, so uploads are refused rather than assumed.
    bool cloudSyncEnabled() const override { return cloudSync_ && cloudSync_->isCloudSyncEnabled(); }
    // Gives the state of the switch at the moment of the call and has nothing to wait for.
    QCoro::Task<bool> uploadAdmission() override { co_return cloudSyncEnabled(); }
    // The stored form is "WindowsModelType.small"; the tier name is what follows the dot.
    QString whisperModelTier() const override {
        // For "WindowsModelType.small" the sections split at the dot are 0 "WindowsModelType" and
        // 1 "small", and everything from section 1 on is returned. A text without a dot has no
        // section 1 and gives an empty string.
        return enumText(kWindowsModelTypeText, settings().windowsSelectedModel()).section(QLatin1Char('.'), 1);
    }
    QStringList deletableAudioDirectories() const override {
        return QStringList{PathService::documentsDirectory(), AudioManager::sttCacheDirectory()};
    }
    QString selectedAiProvider() const override { return settings().llmAPI(); }
    // A missing controller reads as "not off", so only an explicit Off mode reports the processing
    // as switched off.
    bool aiProcessingOff() const override { return aiProcessing_ && aiProcessing_->mode() == AiProcessingMode::Off; }

private:
    QPointer<CloudSyncController> cloudSync_;
    QPointer<AiProcessingController> aiProcessing_;
};

// The Whisper engine, the local model's hold, its device self-test and runtime, the media imports
// and the AI readiness gates.
class AppEngineGates final : public live_session::EngineGates {
public:
    AppEngineGates(WhisperEngine *whisper, AiProcessingController *aiProcessing, std::shared_ptr<const SessionLaterServices> later)
        : whisper_(whisper), aiProcessing_(aiProcessing), later_(std::move(later)) {}
    // No value means there is no engine. Otherwise both models and the folder are read from the
    // same engine in one go, as a snapshot that does not follow later changes.
    std::optional<live_session::WhisperModelFiles> whisperModelFiles() override {
        QPointer<WhisperEngine> whisper = whisper_;
        if (!whisper) return std::nullopt;
        live_session::WhisperModelFiles files;
        files.model = whisper->whisperModel();
        files.shortContextModel = whisper->whisperModelShortContext();
        // The engine's working copies live in its own folder (sized there when missing).
        files.bundledDirectory = whisper->workingDirectory();
        return files;
    }
    // The argument is ignored, as the question always concerns the one engine held here.
    QCoro::Task<bool> largeModelDownloaded(QString) override {
        // The leading `::` is needed: inside this member the plain name would find the member
        // itself and hide the free function.
        QCoro::Task<bool> asking = ::largeModelDownloaded(whisper_);
        co_return co_await std::move(asking);
    }
    void prepareWhisperNextInit(SpeechEngine *engine, live_session::WhisperNextInit how) override {
        // The cast gives null both for a null engine and for one of another kind, so calling this
        // for a non-Whisper engine changes nothing.
        auto *whisper = qobject_cast<WhisperEngine *>(engine);
        if (!whisper) return;
        // Only autoDowngrade is tested, and every other value takes the branch that bypasses the
        // memory check. A new enumerator needs its own case here, or it would silently bypass the
        // check too.
        if (how == live_session::WhisperNextInit::autoDowngrade) whisper->approveAutoDowngradeForNextInit();
        else whisper->bypassVramCheckForNextInit();
    }
    // A live session keeps the local model loaded; once no session is live, the model is freed as
    // soon as queued local work has finished.
    void holdLocalAiSession() override { LLMService::setSessionHoldsLocalEngine(true); }
    // The hold is lifted before the disposal is requested. QCoro tasks start running as soon as
    // they are called, so in the reverse order the disposal could still find the hold set. The
    // call returns without waiting for the model to be freed, and a failure ends up in the log as
    // a warning.
    void releaseLocalAiSessionHold() override {
        LLMService::setSessionHoldsLocalEngine(false);
        fireAndForget(LLMService::disposeLocalEngineAfterIdleWork(),
                      QStringLiteral("[SessionController] Freeing the local model after the session failed"),
                      FailureLogLevel::Warning);
    }
    bool deviceSelfTestRunning() const override { return LocalLlmDispatch::instance().isDeviceSelfTestRunning(); }
    QCoro::Task<void> cancelDeviceSelfTest() override { co_await LocalLlmDispatch::instance().cancelDeviceSelfTest(); }
    bool localAiRestartRequired() const override { return LlamaEngine::hasUnresolvedNativeOwnership(); }
    // A sign-out sets the import gate idle at once, while a file import may still decode on the
    // speech engine until its step ends: the engines stay the import's until it has let them go.
    // Both import services are made after the controller, so they are read once named.
    bool mediaImportRunning() const override {
        // Either pointer is null until start-up has named its service, and a missing service
        // counts as not importing. With the gate idle and the file import still running, the
        // second half makes the result true.
        ImportRunCoordinator *imports = later_->imports;
        AudioImportService *fileImport = later_->fileImports;
        return (imports && imports->isExecuting()) || (fileImport && fileImport->isFileImportRunning());
    }
    QCoro::Task<void> requireSelectedAiReady() override {
        // Read from the holder at this point because the controller is made after this object;
        // before it is named the context is null.
        QPointer<QObject> context = later_->session.data();
        // The `::` avoids calling this member recursively. The provider is read from the settings
        // now, so the check concerns the present selection, and what it throws passes through the
        // wait to the caller.
        QCoro::Task<void> checking = ::requireSelectedAiReady(aiProcessing_.data(), context, settings().llmAPI(), true);
        co_await std::move(checking);
    }
    void requireLocalAiProcessReady() override { LlamaEngine::requireProcessReady(); }

private:
    QPointer<WhisperEngine> whisper_;
    QPointer<AiProcessingController> aiProcessing_;
    std::shared_ptr<const SessionLaterServices> later_;
};

// The live session's attachments and reference answers.
class AppLiveAttachments final : public live_session::LiveAttachments {
public:
    QCoro::Task<void> prepareLiveSession(QString firestoreId, std::optional<QString> contextId) override {
        // Called ahead of the preparation and not awaited, so the session's start does not depend
        // on a result from it.
        attachments::refreshCompanyContextsIfStale();
        QCoro::Task<void> preparing = attachments::prepareLiveSession(std::move(firestoreId), std::move(contextId));
        co_await std::move(preparing);
    }
    // Hands on the port's task directly, without a coroutine of its own; the caller awaits the
    // port's work and receives its errors.
    QCoro::Task<void> prepareLiveTopic() override { return attachments::prepareLiveSessionTopic(); }
    QCoro::Task<void> waitForLiveSession(std::optional<QString> firestoreId) override {
        QCoro::Task<void> waiting = attachments::waitForLiveSession(std::move(firestoreId));
        co_await std::move(waiting);
    }
    QCoro::Task<void> releaseEmbeddingForCapture() override { return attachments::releaseEmbeddingForCapture(); }
    QCoro::Task<void> stopReferenceAnswers() override { return attachments::stopReferenceScopes(); }
    QCoro::Task<bool> fileContextFilesInPlay(QString referenceContextId, QString sessionId) override {
        return attachments::fileContextFilesInPlay(std::move(referenceContextId), std::move(sessionId));
    }
    QCoro::Task<bool> fileContextMaybeShow(bool filesInPlay) override { return attachments::maybeShowFileContextPrompt(filesInPlay); }
};

// What the neighbours give after a session by themselves: the session list reload and the
// consumption of the plan it came from; nothing else follows (the App's start-up adds the rest,
// sessionControllerServices).
class ListFollowUps final : public live_session::NoFollowUps {
public:
    explicit ListFollowUps(SessionHistoryController *history) : history_(history) {}
    QCoro::Task<void> reloadSessionList() override {
        // The local copy is tested and used within the coroutine, so this object is not read after
        // the wait.
        QPointer<SessionHistoryController> history = history_;
        if (!history) {
            // A missing history controller is logged and the step completes normally, so whatever
            // follows in the caller still runs.
            logger().w(QStringLiteral("[BackgroundFinalize] SessionHistoryController not registered; the list is not refreshed"));
            co_return;
        }
        QCoro::Task<void> loading = history->loadSessions();
        co_await std::move(loading);
    }
    // Independent of the history controller, so a plan can still be consumed when the list cannot
    // be reloaded. Both uids are handed on unchanged; no comparison between them is made here.
    QCoro::Task<void> consumePlannedSession(PlannedSessionSnapshot plan, QString currentUid, QString startUid) override {
        return calendar::consumePlannedSession(std::move(plan), std::move(currentUid), std::move(startUid));
    }

private:
    QPointer<SessionHistoryController> history_;
};

// The microphone-lost and session-ended notices are sticky warning cards in the desktop's
// notification window, withdrawn by their ids; the audio warning is the window's banner setting.
class DesktopSessionNotices final : public live_session::SessionNotices {
public:
    // Returns before the card has appeared or gone. Failures are logged as warnings and do not
    // reach the session code. Title and text matter only when `show` is true, since withdrawing
    // needs neither.
    void microphoneLostNotice(bool show, QString title, QString body) override {
        if (show) {
            fireAndForget(notifications::showMicrophoneLostCard(title, body),
                          QStringLiteral("Error showing microphone lost notification"), FailureLogLevel::Warning);
        } else {
            fireAndForget(notifications::dismissMicrophoneLostCard(),
                          QStringLiteral("Error withdrawing microphone lost notification"), FailureLogLevel::Warning);
        }
    }
    // An empty kind is passed on like any other value, so this is also the path for clearing the
    // warning; no card is involved.
    void audioWarningKind(std::optional<AudioWarningKind> kind) override { settings().updateAudioWarningKind(kind); }
    // Not awaited either, so the end of a session does not wait for its notice.
    void sessionEndedNotice(QString title, QString body) override {
        fireAndForget(notifications::showSessionEndedCard(title, body), QStringLiteral("Error showing session ended notice"),
                      FailureLogLevel::Warning);
    }
    void dismissSessionEndedNotice() override {
        fireAndForget(notifications::dismissSessionEndedCard(), QStringLiteral("Error withdrawing session ended notice"),
                      FailureLogLevel::Warning);
    }
};

}  // namespace

// Builds the port objects and returns them by value. Neighbours and engine gates share the same
// `later` holder, so a service that start-up names afterwards becomes visible to both without
// rebuilding anything.
live_session::Services sessionControllerAppServices(const SessionNeighbourServices &neighbours,
                                                    std::shared_ptr<const SessionLaterServices> later) {
    // Refused up front because the ports dereference the holder without testing it; a null one
    // would otherwise fail much later, at the first getter that reads it.
    if (!later) throw std::invalid_argument("sessionControllerAppServices: no holder of the later services");
    live_session::Services s;
    s.neighbours = std::make_shared<AppNeighbours>(neighbours, later);
    s.settings = std::make_shared<AppSessionSettings>(neighbours.cloudSync, neighbours.aiProcessing);
    s.engines = std::make_shared<AppEngineGates>(neighbours.whisper, neighbours.aiProcessing, later);
    s.attachments = std::make_shared<AppLiveAttachments>();
    s.followUps = std::make_shared<ListFollowUps>(neighbours.history);
    s.notices = std::make_shared<DesktopSessionNotices>();
    // The process's account database; start-up passes the one it built (sessionControllerServices).
    s.accountDatabase = std::make_shared<AppAccountDatabase>();
    // Built over the account database assigned just above, so these two lines must keep their
    // order; placed earlier it would be given an empty pointer.
    s.omiTranscripts = std::make_shared<OmiTranscriptSource>(s.accountDatabase);
    s.whisperSeparations = std::make_shared<WhisperLiveSeparations>(WhisperOfflineDiarizationModels::instance());
    return s;
}

// Quitting is set up before the controller exists: each hook reads the controller named when it runs.
QuitSessionHooks sessionQuitHooks(std::shared_ptr<const SessionLaterServices> later) {
    // The hooks read the holder without a test of their own, so a null one is rejected before any
    // is made. Each hook captures the shared pointer, which keeps the holder alive as long as a
    // hook exists.
    if (!later) throw std::invalid_argument("sessionQuitHooks: no holder of the later services");
    QuitSessionHooks hooks;
    hooks.hasOngoingSession = [later] {
        SessionController *session = later->session;
        // With no controller named, or after it has gone, quitting sees no session to ask about.
        return session && session->hasOngoingSession();
    };
    hooks.runningFinalizeJobs = [later] {
        SessionController *session = later->session;
        return session ? session->runningFinalizeJobs() : 0;
    };
    hooks.stopSessionForQuit = [later]() -> QCoro::Task<void> {
        // The outer lambda is no coroutine; it only starts the inner one. A coroutine lambda's
        // captures live in the closure object, not in the coroutine frame, so the inner one
        // captures nothing and takes the controller as a parameter, which the frame does keep.
        // Quitting can then continue even if the hook object is destroyed during the wait.
        return [](QPointer<SessionController> session) -> QCoro::Task<void> {
            // Thrown inside the coroutine, so it arrives where the task is awaited, not where the
            // hook is called. The other two hooks answer a missing controller with false or 0
            // instead.
            if (!session) throw std::runtime_error("no session controller");
            QCoro::Task<void> stopping = session->stopSessionForQuit();
            co_await std::move(stopping);
        }(later->session);
    };
    return hooks;
}
