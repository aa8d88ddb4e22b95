// The session details overlay's sources over the App's services: the active-session controller,
// the session controller and its speech engine, the realtime follower, the session history store,
// the highlights, the settings store's layout mode, the dashboard's session types, AI processing and
// the signed-in user. A service that is not registered reads as empty.
#include "shell/session_details_wiring.h"

#include "features/session_details/session_details_sources.h"

#include "shell/session_webhook_export.h"
#include "core/config/settings.h"
#include "core/models/meeting_type.h"
#include "features/accounts/account_settings_controller.h"
#include "features/accounts/user_repository.h"
#include "features/assistant/ai_processing_controller.h"
#include "features/attachments/attachment_service.h"
#include "features/cloud/org_cloud_sync_policy_service.h"
#include "features/highlights/highlight_controller.h"
#include "features/history/realtime_sync_service.h"
#include "features/history/session_history_controller.h"
#include "features/meeting_ai/todo_export_service.h"
#include "features/live_session/active_session_controller.h"
#include "features/live_session/session_controller.h"
#include "features/local_ai/llama_engine_native.h"
#include "features/meeting_ai/meeting_minutes_service.h"
#include "features/meeting_ai/recap_draft_registry.h"
#include "features/recordings/icloud_audio_sync_service.h"
#include "features/meeting_types/custom_session_type_controller.h"
#include "features/periphery/rating_request_service.h"
#include "features/periphery/referral_prompt_service.h"
#include "features/sessions/session_context_controller.h"
#include "features/settings/help_links.h"
#include "features/settings/picker_visibility_service.h"
#include "features/topics/topic_controller.h"
#include "features/transcripts/transcript_cleaner_controller.h"
#include "features/speech/engines/whisper_engine.h"
#include "l10n/localization_manager.h"
#include "runtime/logger.h"
#include "shell/picker_visibility_wiring.h"
#include "shell/shell_services.h"
#include "runtime/task_helpers.h"
#include "shell/sharing_wiring.h"
#include "shell/chat_wiring.h"
#include "shell/dashboard_controller.h"
#include "shell/session_chat_wiring.h"
#include "shell/session_recap_wiring.h"
#include "shell/speaker_identification_wiring.h"
#include "shell/topic_assignment_wiring.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

#include <QPointer>
#include <QVariant>

#include <stdexcept>

namespace {

// A free coroutine with by-value parameters: they are moved or copied into its own frame, so the
// run depends neither on the caller's arguments nor on the sources object that started it. The
// service may be gone by the time the body starts, hence the check here as well as in the caller.
// The optional answer of the preparation is dropped; only an exception is reported, by the
// fireAndForget around it.
QCoro::Task<void> prepareAttachmentsOf(QPointer<AttachmentService> attachments, QString firestoreId, std::optional<QString> contextId) {
    if (!attachments) co_return;
    QCoro::Task<std::optional<bool>> preparing = attachments->prepareSession(std::move(firestoreId), std::move(contextId));
    co_await std::move(preparing);
}

// The one process-wide copy of the late services, made on the first call. The accessors below read
// it and installLateServices overwrites it; handing out a reference is what lets both work on the
// same object.
session_details_wiring::LateServices &installedLateServices() {
    static session_details_wiring::LateServices services;
    return services;
}

// The services the sources use but do not follow, as the latest start-up installed them. The topic
// list and the Whisper engine are looked up instead: the sources connect to them when made, which
// is before start-up ends.
struct Late {
    static TopicController *topics() { return ShellServicesHost::app().services().topics; }
    static WhisperEngine *whisper() { return ShellServicesHost::app().services().whisper; }
    // This accessor and those below fetch the pointer anew on each call, so sources that already
    // exist see what a later installation brings. A result may be null and is meant for use at
    // once. Code that suspends keeps it in a QPointer instead.
    static RatingRequestService *rating() { return installedLateServices().rating.data(); }
    static ReferralPromptService *referral() { return installedLateServices().referral.data(); }
    static AttachmentService *attachments() { return installedLateServices().attachments.data(); }
    static TodoExportService *todoExports() { return installedLateServices().todoExports.data(); }
    static UserRepository *users() { return installedLateServices().users.data(); }
    static MeetingMinutesService *minutes() { return installedLateServices().minutes.data(); }
    static AccountSettingsController *account() { return installedLateServices().account.data(); }
    static OrgCloudSyncPolicyService *teamPolicy() { return installedLateServices().teamPolicy.data(); }
    static TranscriptCleanerController *cleaner() { return installedLateServices().cleaner.data(); }
};

// Two kinds of service meet here. The ones held in members were handed over at construction and
// are followed through their signals; the ones read through Late are looked up at each use. Plain
// reads answer with an empty value, false or zero when their service is gone, while the awaited
// writes to the history store throw, so that the caller can tell a lost write from a done one.
// Coroutines hold a service in a local QPointer, which turns null if the object dies.
class AppSessionDetailsSources final : public SessionDetailsSources {
public:
    SessionChatServices *chatServices() override {
        // Made on the first request and kept for later ones. Because chat_ is a QPointer, it reads
        // as null again if the chat services are destroyed, and the next call then builds a new
        // set.
        if (!chat_) {
            // The picker store these sources follow (none while it has not registered itself).
            session_chat_wiring::SessionChatSources sources = session_chat_wiring::appSessionChatSources();
            sources.pickers = pickers_;
            // The overriding picker store has to be in place before this call, since the sources
            // are moved into it.
            chat_ = session_chat_wiring::createSessionChatServices(this, std::move(sources));
        }
        return chat_;
    }
    SessionWebhookExport *webhookExport() const override { return SessionWebhookExportHost::instance(); }
    void scheduleEngagementPrompts(QObject *owner) override {
        // The two prompts are independent: a missing rating service does not keep the referral
        // prompt from being scheduled, nor the other way round.
        if (auto *rating = Late::rating()) rating->scheduleAfterEngagement(owner);
        if (auto *referral = Late::referral()) referral->scheduleAfterEngagement(owner);
    }
    void prepareSessionAttachments(QString firestoreId, std::optional<QString> contextId) override {
        // A session without a cloud id has nothing to prepare under, so the call ends before any
        // service is looked up.
        if (firestoreId.isEmpty()) return;
        QPointer<AttachmentService> attachments = Late::attachments();
        if (!attachments) return;
        // The caller does not wait. A failure goes to the log as a warning and does not reach the
        // screen that asked.
        fireAndForget(prepareAttachmentsOf(attachments, std::move(firestoreId), std::move(contextId)),
                      QStringLiteral("[SessionDetails] Preparing the session's files failed"), FailureLogLevel::Warning);
    }
    // The constructor stores the services and then turns their signals into those of the base
    // class. Each service is optional and is tested before it is connected. The receiver is this
    // object in each connection, so Qt drops them when either end is destroyed.
    AppSessionDetailsSources(SessionDetailsServices services, QObject *parent)
        : SessionDetailsSources(parent), active_(services.active), live_(services.live), follower_(services.follower),
          store_(services.store), highlights_(services.highlights), ai_(services.ai), contexts_(services.contexts),
          types_(services.types), dashboard_(services.dashboard), pickers_(services.pickers) {
        // The topic list is connected here and nowhere else, so it must already be registered when
        // the sources are made. Later reads through Late::topics do look it up afresh.
        if (auto *topics = Late::topics())
            connect(topics, &TopicController::topicsChanged, this, &SessionDetailsSources::topicsChanged);
        if (auto *active = active_.data()) {
            // The controller has a single signal for its whole state, while the active id and the
            // remote flag are separate signals here. Both are sent on each change, so a listener
            // can be told of a value that is the same as before.
            connect(active, &ActiveSessionController::stateChanged, this, [this] {
                emit activeSessionIdChanged();
                emit remoteSessionChanged();
            });
        }
        if (auto *live = live_.data()) {
            // As above, one state change is announced as both active and paused, without checking
            // which of them moved.
            connect(live, &SessionController::stateChanged, this, [this] {
                emit sessionActiveChanged();
                emit sessionPausedChanged();
            });
            // The engine is bound again before the new generation is announced, so a listener that
            // reacts by reading the live transcript already has the renewed connection behind it.
            connect(live, &SessionController::speechEngineBindingChanged, this, [this] {
                bindEngine();
                emit engineGenerationChanged();
            });
            connect(live, &SessionController::processingChanged, this, &SessionDetailsSources::backgroundProcessingChanged);
            // The draft board may be absent. It is connected once, here, whereas
            // backgroundRecapDrafts asks the controller for it on each read.
            if (RecapDraftBoard *drafts = live->recapDrafts())
                connect(drafts, &RecapDraftBoard::draftsChanged, this, &SessionDetailsSources::backgroundRecapDraftsChanged);
        }
        // The first binding has to be made by hand, as the signal above reports only later
        // changes. It stands outside the block because the engine does not come from the live
        // controller: the transcript is followed even without one.
        bindEngine();
        if (auto *follower = follower_.data()) {
            // One signal of the follower stands for both the mode and the content of the followed
            // session, so both are announced.
            connect(follower, &RealtimeSyncService::changed, this, [this] {
                emit realtimeSyncModeChanged();
                emit followedSessionChanged();
            });
        }
        if (auto *store = store_.data()) {
            connect(store, &SessionHistoryController::sessionsChanged, this, &SessionDetailsSources::sessionsChanged);
            connect(store, &SessionHistoryController::currentSessionChanged, this, &SessionDetailsSources::currentSessionChanged);
            connect(store, &SessionHistoryController::selectedSessionChanged, this, &SessionDetailsSources::selectedSessionChanged);
        }
        // The signal's text argument is dropped: listeners here are told that highlights changed,
        // not for which session, and read them again.
        if (auto *highlights = highlights_.data())
            connect(highlights, &HighlightController::highlightsChanged, this, [this](const QString &) { emit highlightsChanged(); });
        connect(&settings(), &Settings::desktopLayoutModeChanged, this, &SessionDetailsSources::desktopLayoutModeChanged);
        connect(&settings(), &Settings::desktopChatFractionChanged, this, &SessionDetailsSources::desktopChatFractionChanged);
        if (auto *ai = ai_.data())
            connect(ai, &AiProcessingController::changed, this, &SessionDetailsSources::aiProcessingChanged);
        // The saved contexts, the custom session types, the dashboard's types and the picker
        // visibility all end in the same signal, because each of them alters what the settings
        // choices offer. A listener must therefore re-read all of these, not just one.
        if (auto *contexts = contexts_.data())
            connect(contexts, &SessionContextController::contextsChanged, this, &SessionDetailsSources::settingsChoicesChanged);
        if (auto *types = types_.data())
            connect(types, &CustomSessionTypeController::customSessionTypesChanged, this, &SessionDetailsSources::settingsChoicesChanged);
        if (auto *dashboard = dashboard_.data())
            connect(dashboard, &DashboardController::meetingTypesChanged, this, &SessionDetailsSources::settingsChoicesChanged);
        if (auto *pickers = pickers_.data())
            connect(pickers, &PickerVisibilityService::visibilityChanged, this, &SessionDetailsSources::settingsChoicesChanged);
    }

    // No value covers two cases alike: the controller is gone, or it reports no active session.
    std::optional<QString> activeSessionId() const override {
        auto *active = active_.data();
        return active ? active->activeSessionId() : std::nullopt;
    }
    bool isRemoteSession() const override {
        auto *active = active_.data();
        return active && active->isRemoteSession();
    }
    bool isSessionActive() const override {
        auto *live = live_.data();
        return live && live->isActive();
    }
    bool isSessionPaused() const override {
        auto *live = live_.data();
        return live && live->isPaused();
    }
    // Zero stands for a missing controller. Otherwise the number is the controller's own, to be
    // compared with an earlier reading to notice that the engine was bound anew.
    int engineGeneration() const override {
        auto *live = live_.data();
        return live ? live->speechEngineBindingGeneration() : 0;
    }
    // The two parts are passed in the order permanent, then temp, which the aggregate
    // initialisation relies on. With no engine both are left at their defaults.
    LiveTranscript liveTranscript() const override {
        SpeechEngine *engine = activeEngine();
        if (!engine) return {};
        const TranscriptParts &parts = engine->transcriptParts();
        return {parts.permanent, parts.temp};
    }
    bool isProcessingInBackground(const QString &sessionKey) const override {
        auto *live = live_.data();
        // The empty key must be turned away first: with no former session the controller's id is
        // empty too, and the comparison below would call an empty key busy.
        if (!live || sessionKey.isEmpty()) return false;
        // Two separate signs count as processing: being the session that was active last, or
        // having an entry in the status map. For example, key 42 is busy if the former id is 42
        // even when the map holds nothing for it.
        return live->formerActiveSessionId() == sessionKey || live->backgroundProcessingStatus().contains(sessionKey);
    }

    bool isRealtimeSyncMode() const override {
        auto *follower = follower_.data();
        return follower && follower->isSyncMode();
    }
    std::optional<Json> followedSession() const override {
        auto *follower = follower_.data();
        return follower ? follower->fullFollowedSession() : std::nullopt;
    }
    bool isRemotePaused() const override {
        auto *follower = follower_.data();
        return follower && follower->remoteIsPaused();
    }

    const SessionList &sessions() const override {
        // The method returns a reference, so the answer for a missing store must outlive the call.
        // The static empty list gives one that stays valid for any later reader.
        static const SessionList none;
        auto *store = store_.data();
        return store ? store->sessions() : none;
    }
    std::optional<Json> currentSession() const override {
        auto *store = store_.data();
        return store ? store->currentSession() : std::nullopt;
    }
    std::optional<Json> selectedSession() const override {
        auto *store = store_.data();
        return store ? store->selectedSession() : std::nullopt;
    }
    // Unlike the plain reads above, a missing store is an error here, as the return type has no
    // way to say that there is no row. The exception travels in the task and appears when the
    // caller awaits it.
    QCoro::Task<Json> getSession(qint64 localId) override {
        QPointer<SessionHistoryController> store = store_.data();
        if (!store) throw std::runtime_error("Session history is not available");
        auto read = store->getSession(localId);
        Json row = co_await std::move(read);
        co_return row;
    }
    QCoro::Task<std::optional<Json>> getFullSessionData(std::optional<Json> localId, std::optional<QString> cloudId,
                                                        std::optional<QString> sharedOwnerId) override {
        QPointer<SessionHistoryController> store = store_.data();
        // Here a missing store can be told as no data, so nothing is thrown.
        if (!store) co_return std::nullopt;
        // The store takes the local id as a QVariant that keeps its kind: the number 42 becomes a
        // qint64 and the text "42" stays a text. An absent id, or one of another kind such as
        // null, leaves it unset, and the cloud id and owner are passed on all the same.
        std::optional<QVariant> local;
        if (localId && (localId->is_number_integer() || localId->is_number_unsigned()))
            local = QVariant::fromValue(localId->get<qint64>());
        else if (localId && localId->is_string())
            local = QVariant(QString::fromStdString(localId->get<std::string>()));
        auto read = store->getFullSessionData(local, cloudId, sharedOwnerId);
        std::optional<Json> full = co_await std::move(read);
        co_return full;
    }

    bool hasHighlightsForSession(const QString &localId, const QString &cloudId) const override {
        auto *highlights = highlights_.data();
        if (!highlights) return false;
        // Callers write a missing id as an empty text, the highlight controller takes it as no
        // value. The conversion keeps an empty text from being used as an id.
        const auto local = localId.isEmpty() ? std::nullopt : std::optional<QString>(localId);
        const auto cloud = cloudId.isEmpty() ? std::nullopt : std::optional<QString>(cloudId);
        return !highlights->getHighlightsForSession(local, cloud).empty();
    }
    DesktopLayoutMode desktopLayoutMode() const override { return settings().desktopLayoutMode(); }
    double desktopChatFraction() const override { return settings().desktopChatFraction(); }
    void setDesktopChatFraction(double fraction) override { settings().updateDesktopChatFraction(fraction); }
    void setDesktopLayoutMode(DesktopLayoutMode mode) override { settings().updateDesktopLayoutMode(mode); }
    // A missing controller throws here, because returning quietly would look like a finished
    // change of the topic.
    QCoro::Task<void> updateActiveSessionTopicDetails(std::optional<qint64> localId, std::optional<QString> cloudId,
                                                      std::optional<QString> orgId) override {
        QPointer<SessionController> live = live_.data();
        if (!live) throw std::runtime_error("The live session is not available");
        auto write = live->updateActiveSessionTopicDetails(localId, cloudId, orgId);
        co_await std::move(write);
    }
    std::vector<session_details::MeetingTypeCandidate> meetingTypeCandidates() const override {
        auto *dashboard = dashboard_.data();
        // The built-in prompts stand in both when there is no dashboard and when its list is still
        // empty, so the candidates do not depend on the dashboard having loaded. The order of the
        // chosen list is kept.
        const QList<MeetingType> &types = dashboard && !dashboard->meetingTypes().isEmpty() ? dashboard->meetingTypes() : importedPrompts();
        std::vector<session_details::MeetingTypeCandidate> candidates;
        candidates.reserve(std::size_t(types.size()));
        for (const MeetingType &type : types) candidates.push_back({type.meetingType, type.meetingTypeName});
        return candidates;
    }
    bool isAiProcessingAuthorized() const override {
        auto *ai = ai_.data();
        return ai && ai->isAuthorized();
    }
    std::optional<QString> signedInUserId() const override {
        // Neither a missing Firebase app nor an empty user id counts as signed in. Both become no
        // value, so callers need only test the optional.
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        if (!app) return std::nullopt;
        const QString uid = app->auth().currentUid();
        if (uid.isEmpty()) return std::nullopt;
        return uid;
    }
    std::optional<QString> processingStep(const QString &sessionKey) const override {
        auto *live = live_.data();
        if (!live || sessionKey.isEmpty()) return std::nullopt;
        // The map is kept in a local so that the iterator and the end it is compared with belong
        // to the same container, which also stays alive until the text is taken from it.
        const QVariantMap steps = live->backgroundProcessingStatus();
        const auto it = steps.find(sessionKey);
        if (it == steps.end()) return std::nullopt;
        return it->toString();
    }

    QCoro::Task<void> updateUserTodos(Json sessionId, Json todos) override {
        QPointer<SessionHistoryController> store = store_.data();
        if (!store) throw std::runtime_error("Session history is not available");
        // The id is converted while the call is being built, so an id of the wrong kind throws
        // before the store is reached.
        auto write = store->updateUserTodos(todoId(sessionId), std::move(todos), std::nullopt, true);
        co_await std::move(write);
    }
    QCoro::Task<SessionSpeakerMap> applySpeakerMapUpdate(Json sessionId, SpeakerMapUpdate update) override {
        QPointer<SessionHistoryController> store = store_.data();
        if (!store) throw std::runtime_error("Session history is not available");
        auto write = store->applySpeakerMapUpdate(todoId(sessionId), std::move(update));
        co_return co_await std::move(write);
    }
    QCoro::Task<void> setTodoCompletion(Json sessionId, QString todoId, bool completed) override {
        QPointer<SessionHistoryController> store = store_.data();
        if (!store) throw std::runtime_error("Session history is not available");
        auto write = store->setTodoCompletion(this->todoId(sessionId), todoId, completed, true);
        co_await std::move(write);
    }
    QCoro::Task<void> clearTodoDueDateOverride(Json sessionId, QString todoId) override {
        QPointer<SessionHistoryController> store = store_.data();
        if (!store) throw std::runtime_error("Session history is not available");
        auto write = store->clearTodoDueDateOverride(this->todoId(sessionId), todoId);
        co_await std::move(write);
    }
    QCoro::Task<bool> exportSingleTodo(std::optional<QString> sessionFirestoreId, Json sessionId, Json todo, QString userId) override {
        // The export service is one of the late ones and is looked up for each export. When it is
        // absent the call throws, so the false of the return value stays the service's own answer.
        QPointer<TodoExportService> exports = Late::todoExports();
        if (!exports) throw std::runtime_error("The to-do export is not available");
        auto exporting = exports->exportSingleTodo(std::move(sessionFirestoreId), todoId(sessionId), std::move(todo), std::move(userId));
        co_return co_await std::move(exporting);
    }
    // The work is the live controller's, although the session may be a stored one. All arguments
    // are moved on, and the result is returned as it came: no value and an empty list remain
    // different answers.
    QCoro::Task<std::optional<Json>> regenerateTodosForSession(int durationMinutes, std::optional<QString> firestoreId,
                                                               std::optional<Json> contextSnapshot, Json sessionId,
                                                               QString transcript) override {
        QPointer<SessionController> live = live_.data();
        if (!live) throw std::runtime_error("The session controller is not available");
        auto run = live->regenerateTodosForSession(durationMinutes, std::move(firestoreId), std::move(contextSnapshot),
                                                   std::move(sessionId), std::move(transcript));
        std::optional<Json> todos = co_await std::move(run);
        co_return todos;
    }

    QCoro::Task<void> updateSession(Json identifier, SessionPatch update) override {
        QPointer<SessionHistoryController> store = store_.data();
        if (!store) throw std::runtime_error("Session history is not available");
        QVariant id;
        if (identifier.is_number_integer() || identifier.is_number_unsigned()) id = QVariant::fromValue(identifier.get<qint64>());
        else if (identifier.is_string()) id = QString::fromStdString(identifier.get<std::string>());
        // A settings edit's failure reaches the screen, which tells the user.
        update.rethrowOnError = true;
        co_await store->updateSession(id, std::move(update));
    }
    topics::TopicAssignmentPort *topicAssignment() const override {
        // The port is offered only while a topic list is registered, so callers must be ready for
        // null and should ask again instead of keeping an earlier answer.
        return Late::topics() ? appTopicAssignment() : nullptr;
    }

    // Finds the local topic of the session and has its figures recomputed. The session's own
    // topic_id is tried first and settles the matter if it is a number; otherwise the cloud
    // topicId is matched against the known topics. A session with neither ends without an error.
    QCoro::Task<void> refreshTopicStatsForSession(Json session) override {
        QPointer<TopicController> topics = Late::topics();
        if (!topics) co_return;
        // The key is tested first because operator[] on a non-const object would insert a null
        // entry for a missing one. The conditional yields a temporary, which the const reference
        // keeps alive until the coroutine ends.
        const Json &local = session.contains("topic_id") ? session["topic_id"] : Json();
        std::optional<qint64> localTopic;
        if (local.is_number_integer()) localTopic = local.get<qint64>();
        bool ok = false;
        // The local id may also be stored as text: " 12 " is trimmed and read as 12. Text such as
        // "abc" leaves ok false, so localTopic stays unset and the cloud id below is tried.
        if (local.is_string()) {
            const qint64 parsed = QString::fromStdString(local.get<std::string>()).trimmed().toLongLong(&ok);
            if (ok) localTopic = parsed;
        }
        if (localTopic) {
            co_await topics->updateTopicStats(*localTopic, true);
            co_return;
        }
        const Json &cloud = session.contains("topicId") ? session["topicId"] : Json();
        // The type is checked before the text is taken, since reading a string from another kind
        // of value would throw.
        if (!cloud.is_string() || cloud.get<std::string>().empty()) co_return;
        const QString cloudTopic = QString::fromStdString(cloud.get<std::string>());
        // The cloud id is matched against either of the two ids a topic carries. The lambda
        // captures by reference and reads the list afresh at each call, which is what makes the
        // second search below see newly loaded topics. It must run only while the topic controller
        // exists.
        const auto find = [&]() -> std::optional<qint64> {
            for (const Topic &topic : topics->topics())
                if (topic.firestoreId == cloudTopic || topic.syncDocId == cloudTopic) return topic.id;
            return std::nullopt;
        };
        std::optional<qint64> found = find();
        if (!found) {
            // A topic not found may simply not be loaded yet, so the list is loaded once and
            // searched again. The pointer must be tested after the wait, as the controller can be
            // destroyed while this coroutine is suspended and the search dereferences it.
            co_await topics->loadTopics();
            if (!topics) co_return;
            found = find();
        }
        // Only a positive local id is passed on. A topic that is still unknown after the reload,
        // or one whose id is zero or below, is left alone without an error.
        if (found && *found > 0) co_await topics->updateTopicStats(*found, true);
    }
    std::optional<std::vector<SessionContext>> savedSessionContexts() const override {
        auto *contexts = contexts_.data();
        // No value means that the contexts are unavailable; an empty vector means that the user
        // has saved none. Callers can rely on the difference, and the same holds for the custom
        // types below.
        if (!contexts) return std::nullopt;
        return std::vector<SessionContext>(contexts->contexts().begin(), contexts->contexts().end());
    }
    std::optional<std::vector<CustomSessionType>> customSessionTypes() const override {
        auto *types = types_.data();
        if (!types) return std::nullopt;
        return std::vector<CustomSessionType>(types->customSessionTypes().begin(), types->customSessionTypes().end());
    }

    // The details tab's recaps and detailed notes made on request.
    // Recaps and notes are written in the user's app language ("en" when it cannot be read).
    static QCoro::Task<QString> responseLanguage() {
        QPointer<UserRepository> users = Late::users();
        // Neither a missing service nor a failed read may stop a recap, so each path out of this
        // coroutine yields a language. A code that is empty or only blanks counts as none and
        // gives "en" too.
        if (!users) co_return QStringLiteral("en");
        try {
            QCoro::Task<QString> reading = users->getCurrentUserLanguage();
            const QString code = co_await std::move(reading);
            co_return code.trimmed().isEmpty() ? QStringLiteral("en") : code;
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("The user's language could not be read; using English"), e);
        }
        co_return QStringLiteral("en");
    }
    // The request is completed in steps before it is handed over: first the language, then the
    // transcript with the saved speaker names. Both replace what the caller put into the request,
    // so a language set by the caller has no effect.
    QCoro::Task<Json> generateManualRecap(MeetingSummaryRequest request) override {
        QCoro::Task<QString> language = responseLanguage();
        request.languageCode = co_await std::move(language);
        QCoro::Task<QString> naming = transcriptWithSavedSpeakerNames(request.firestoreId, request.sessionId,
                                                                      QStringLiteral("session_details_summary"), request.transcript);
        // The naming is awaited before the request is moved on, since the generation has to see
        // the finished transcript and the request is not to be used after the move.
        request.transcript = co_await std::move(naming);
        auto generating = session_recap::generateManualRecap(std::move(request));
        co_return co_await std::move(generating);
    }
    QCoro::Task<bool> saveManualRecap(Json sessionId, QString recap, std::optional<QString> title,
                                      std::optional<TeamArtifactTopic> team) override {
        // With a team given, the recap is stored under the team's session, topic and organisation
        // ids, and the sessionId argument is not used at all.
        if (team) {
            auto storing = session_recap::saveTeamManualRecap(team->sessionCloudId, team->topicCloudId, team->orgId, std::move(recap),
                                                              std::move(title));
            co_return co_await std::move(storing);
        }
        // A personal recap is addressed by an integer local id. The number 7 is passed on as 7,
        // while the text "7" or a null becomes no value, which is left to the save to deal with.
        const std::optional<qint64> localId = sessionId.is_number_integer() ? std::optional<qint64>(sessionId.get<qint64>()) : std::nullopt;
        auto saving = session_recap::savePersonalManualRecap(localId, std::move(recap), std::move(title));
        co_return co_await std::move(saving);
    }
    QCoro::Task<QString> generateMinutes(MeetingMinutesRequest request) override {
        QCoro::Task<QString> language = responseLanguage();
        request.languageCode = co_await std::move(language);
        QCoro::Task<QString> naming = transcriptWithSavedSpeakerNames(request.firestoreId, request.sessionId,
                                                                      QStringLiteral("session_details_minutes"), request.transcript);
        request.transcript = co_await std::move(naming);
        // The service is fetched only after both waits, so one that went away or was installed in
        // the meantime is judged by its state now and not by that of the start.
        QPointer<MeetingMinutesService> service = Late::minutes();
        if (!service) throw std::runtime_error("MeetingMinutesService not registered");
        auto generating = service->generateMinutes(std::move(request));
        co_return co_await std::move(generating);
    }
    QCoro::Task<MinutesSaveOutcome> saveMinutes(Json sessionId, QString minutes, std::optional<QString> firestoreId,
                                                std::optional<TeamArtifactTopic> team) override {
        // The service is checked before the id is converted and the scope made, so nothing is
        // begun when the notes cannot be saved. Without a team the scope is null.
        QPointer<MeetingMinutesService> service = Late::minutes();
        if (!service) throw std::runtime_error("Failed to save meeting minutes");
        // Notes that drew on the team's history go into its team topic (discarded once the session left it).
        std::shared_ptr<topics::TeamArtifactScope> scope =
            team ? session_recap::teamArtifactScope(team->sessionCloudId, team->topicCloudId, team->orgId) : nullptr;
        auto saving = service->saveMinutes(todoId(sessionId), std::move(minutes), std::move(firestoreId), std::move(scope));
        co_return co_await std::move(saving);
    }
    std::map<QString, QString> backgroundRecapDrafts() const override {
        std::map<QString, QString> out;
        auto *live = live_.data();
        // Both the controller and its board may be absent; either way there are no drafts. The map
        // returned is a snapshot with the drafts as text, unaffected by later changes to the
        // board.
        if (!live || !live->recapDrafts()) return out;
        const QVariantMap drafts = live->recapDrafts()->drafts();
        for (auto it = drafts.constBegin(); it != drafts.constEnd(); ++it) out.emplace(it.key(), it.value().toString());
        return out;
    }
    bool isGeneratingMinutesInBackground(qint64 localId) const override {
        auto *live = live_.data();
        return live && live->minutesGenerationSessionIds().contains(localId);
    }
    std::optional<QString> finalizingSessionKey() const override {
        auto *live = live_.data();
        // An empty id is the controller's way of saying that no session is being finished, and is
        // turned into no value so that it is not mistaken for a key.
        if (!live || live->formerActiveSessionId().isEmpty()) return std::nullopt;
        return live->formerActiveSessionId();
    }
    QString llmApi() const override { return settings().llmAPI(); }
    bool isLocalAiProcessReady() const override {
        try {
            // The engine offers a check that throws when the process is not ready. Here an
            // exception is an ordinary answer, not a failure, so it becomes false and is not
            // logged.
            LlamaEngine::requireProcessReady();
            return true;
        } catch (const std::exception &) {
            return false;
        }
    }
    void retryPostProcessing(qint64 localId) override {
        // Without a controller the retry is dropped silently; the call returns nothing, so the
        // caller cannot see from it whether a retry was started.
        if (auto *live = live_.data()) live->retryPostProcessingFor(localId);
    }
    std::optional<bool> aiCloudProcessingEnabled() const override {
        auto *account = Late::account();
        // Three answers are possible: on, off, and not known because the account settings are
        // absent. The automatic notes below have only two, and there an absent service counts as
        // off.
        if (!account) return std::nullopt;
        return account->aiCloudProcessingEnabled();
    }
    bool autoMinutesEnabled() const override {
        auto *account = Late::account();
        return account && account->autoMinutesEnabled();
    }
    std::vector<MeetingType> dashboardSessionTypes() const override {
        auto *dashboard = dashboard_.data();
        if (!dashboard) return {};
        return std::vector<MeetingType>(dashboard->meetingTypes().begin(), dashboard->meetingTypes().end());
    }
    QStringList filterPickerTypes(QStringList ids, QString selected) const override {
        // The picker store is looked up on each call and not taken from pickers_, so one
        // registered after these sources were made is used too. With none, the ids come back
        // unfiltered and in their order, and the selected one plays no part.
        PickerVisibilityService *pickers = picker_visibility_wiring::pickerVisibility();
        return pickers ? pickers->filterTypes(ids, selected) : ids;
    }
    void applyLiveSessionType(std::optional<QString> sessionType, std::optional<QString> customSessionTypeId,
                              std::optional<CustomSessionTypeSnapshot> snapshot) override {
        auto *live = live_.data();
        if (!live) return;
        // The type and the custom type are two separate settings of the running session and are
        // written together. An absent value is passed on as well, so a caller changing only one of
        // them still has to supply the other.
        live->updateCurrentSessionType(std::move(sessionType));
        live->updateCurrentCustomSessionType(std::move(customSessionTypeId), std::move(snapshot));
    }
    void applyLiveSessionContext(SessionContextSnapshot snapshot) override {
        if (auto *live = live_.data()) live->setCurrentSessionContextSnapshot(std::move(snapshot));
    }
    bool isSessionBeingSynced(const QString &cloudId) const override {
        auto *follower = follower_.data();
        return follower && follower->isSessionBeingSynced(cloudId);
    }
    void forceStopSync() override {
        if (auto *follower = follower_.data()) follower->forceStopSync();
    }
    void forceClearActiveSession() override {
        QPointer<ActiveSessionController> active = active_.data();
        // The clearing runs on its own after this method has returned. Callers must not read the
        // active session straight afterwards and expect it to be gone; a failure is reported under
        // the given text.
        if (active) fireAndForget(active->forceClearActiveSession(), QStringLiteral("Failed to clear the active session"));
    }
    QCoro::Task<Deletion> deleteLocalSession(qint64 localId) override {
        QPointer<SessionHistoryController> store = store_.data();
        if (!store) throw std::runtime_error("Session history is not available");
        // The store deletes lists of sessions, so this one goes in as a list of one and the answer
        // is the first outcome. An empty list of outcomes means that nothing was deleted; calling
        // front on it would be undefined, hence the test below.
        auto deleting = store->deleteSessionsWithConfirmation({localId});
        const std::vector<SessionHistoryController::DeletionOutcome> outcomes = co_await std::move(deleting);
        co_return outcomes.empty() ? Deletion::NotDeleted : deletionOf(outcomes.front());
    }
    QCoro::Task<Deletion> deleteCloudOnlySession(QString cloudId) override {
        QPointer<SessionHistoryController> store = store_.data();
        if (!store) throw std::runtime_error("Session history is not available");
        // This goes through the store's own path for sessions that exist only in the cloud, by
        // cloud id, and gives a single outcome instead of a list.
        auto deleting = store->deleteFirestoreSessionOnly(cloudId);
        const SessionHistoryController::DeletionOutcome outcome = co_await std::move(deleting);
        co_return deletionOf(outcome);
    }
    void openSettingsHelp(bool contexts) override {
        // Without a localization manager the locale is left empty, and the article is requested
        // all the same.
        const QString locale = LocalizationManager::current() ? LocalizationManager::current()->localeName() : QString();
        HelpLinks::openArticle(nullptr, locale,
                               contexts ? HelpArticle::managingCustomContexts : HelpArticle::understandingRoziSessionTypes);
    }
    void openCalendarContextHelp() override {
        const QString locale = LocalizationManager::current() ? LocalizationManager::current()->localeName() : QString();
        HelpLinks::openArticle(nullptr, locale, HelpArticle::calendarMeetingReminders);
    }
    std::vector<Highlight> highlightsForSession(const QString &localId, const QString &cloudId) const override {
        auto *highlights = highlights_.data();
        if (!highlights) return {};
        // As in hasHighlightsForSession, an empty id is passed as no value, so that the two
        // methods ask the same question and agree on the answer.
        return highlights->getHighlightsForSession(localId.isEmpty() ? std::nullopt : std::optional<QString>(localId),
                                                   cloudId.isEmpty() ? std::nullopt : std::optional<QString>(cloudId));
    }
    std::vector<Highlight> userHighlights() const override {
        auto *highlights = highlights_.data();
        return highlights ? highlights->highlights() : std::vector<Highlight>();
    }
    QCoro::Task<std::vector<StoredChatExchange>> storedChat(Json session) override {
        // The export read; when even the local rows cannot be read, the legacy text and web list alone.
        const std::shared_ptr<ChatHistoryRepository> reader = chat_wiring::chatHistory();
        std::vector<QuestionAnswerModel> history;
        try {
            // Everything that can fail in the stored read is inside the try block. The session is
            // this coroutine's own copy, so it is still there for the fallback after the wait.
            QCoro::Task<ChatCopyHistory> reading = reader->getExportHistory(session);
            history = (co_await std::move(reading)).history;
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("Session chat for the document unavailable"), e);
            const auto text = session.find("conversations");
            const auto web = session.find("webConversations");
            // The fallback gets an empty list of local rows and works from the session alone.
            // Missing or non-text conversations count as an empty text, and a missing
            // webConversations as a null value, so an old session with only one of them still
            // gives its chat.
            history = ChatHistoryRepository::combineLocalHistory(
                {}, text != session.end() && text->is_string() ? QString::fromStdString(text->get<std::string>()) : QString(),
                web != session.end() ? *web : Json());
        }
        std::vector<StoredChatExchange> out;
        out.reserve(history.size());
        // The exchanges are built by position, so the order of the values must follow the fields
        // of StoredChatExchange. The order of the history is kept.
        for (const QuestionAnswerModel &qa : history)
            out.push_back({qa.question, qa.answer, qa.isSystemMessage, qa.timestamp, qa.isWelcomeMessage});
        co_return out;
    }
    void deleteHighlight(Highlight highlight) override {
        auto *highlights = highlights_.data();
        if (!highlights) return;
        // The highlight is deleted in the background and the caller gets no result. A view learns
        // of the change through highlightsChanged.
        fireAndForget(highlights->deleteHighlight(std::move(highlight)), QStringLiteral("Failed to delete highlight"));
    }
    QCoro::Task<void> persistAudioFilePath(Json identifier, QString path) override {
        QPointer<SessionHistoryController> store = store_.data();
        if (!store) throw std::runtime_error("Session history is not available");
        // Only the audio path is filled in on a fresh update. The rethrow flag lets a failed write
        // reach the caller, who would otherwise take the path as stored.
        SessionHistoryController::SessionUpdate update;
        update.audioFilePath = path;
        update.rethrowOnError = true;
        co_await store->updateSession(todoId(identifier), std::move(update));
    }
    bool recapEmailAvailable() const override {
        auto *live = live_.data();
        return live && live->canSendRecapEmails();
    }
    bool shareLinksAvailable() const override { return shareLinksAvailableForAccount(); }
    bool teamShareAvailable() const override { return teamShareAvailableForAccount(); }
    bool recapEmailsDisabled() const override {
        auto *policy = Late::teamPolicy();
        // The policy service and its access state may both be absent, and either counts as not
        // disabled. The state must be tested before it is dereferenced.
        return policy && policy->accessState() && policy->accessState()->recapEmailsDisabled;
    }
    QCoro::Task<void> resendRecapEmail(Json session) override {
        QPointer<SessionController> live = live_.data();
        if (!live) throw std::runtime_error("The session controller is not available");
        auto sending = live->resendRecapEmail(std::move(session));
        co_await std::move(sending);
    }
    QCoro::Task<void> deleteAudioForSession(qint64 localId) override {
        QPointer<SessionHistoryController> store = store_.data();
        if (!store) throw std::runtime_error("Session history is not available");
        co_await store->deleteAudioForSession(localId);
    }
    QCoro::Task<void> deleteAudioForCurrentSession() override {
        // The recording of the current session belongs to the live controller, whereas that of a
        // stored session, above, is deleted by the history store through its local id.
        QPointer<SessionController> live = live_.data();
        if (!live) throw std::runtime_error("The session controller is not available");
        co_await live->deleteAudioForCurrentSession();
    }
    bool canCleanTranscript(const Json &session, bool sharedNotOwned) const override {
        // The rule is a static one and needs no service, so the question can be answered even
        // while the clean-up controller is absent; cleanTranscript then throws.
        return TranscriptCleanupGuard::canClean(session, sharedNotOwned);
    }
    bool isCleaningTranscript() const override {
        auto *cleaner = Late::cleaner();
        return cleaner && cleaner->isCleaning();
    }
    void showCleanupProgress() override {
        if (auto *cleaner = Late::cleaner()) cleaner->showProgress();
    }
    QCoro::Task<void> cleanTranscript(qint64 localId, std::optional<QString> cloudId, OnTranscriptCleaned onCleaned) override {
        // The cleaner is a late service, looked up when the clean-up is asked for. The callback is
        // moved into it along with the cloud id, so from here on it is the cleaner's to call.
        QPointer<TranscriptCleanerController> cleaner = Late::cleaner();
        if (!cleaner) throw std::runtime_error("The transcript clean-up is not available");
        co_await cleaner->cleanTranscript(localId, std::move(cloudId), std::move(onCleaned));
    }
    QCoro::Task<std::optional<QString>> downloadICloudAudio(QString cloudId, QString key) override {
        std::optional<QString> path = co_await ICloudAudioSyncService::downloadSessionAudio(std::move(cloudId), std::move(key));
        co_return path;
    }

private:
    // The pointers are const, so these sources stay with the services they were made with, but a
    // QPointer still turns null when its object is destroyed. That is why each method tests its
    // pointer anew.
    const QPointer<ActiveSessionController> active_;
    const QPointer<SessionController> live_;
    const QPointer<RealtimeSyncService> follower_;
    const QPointer<SessionHistoryController> store_;
    const QPointer<HighlightController> highlights_;
    const QPointer<AiProcessingController> ai_;
    const QPointer<SessionContextController> contexts_;
    const QPointer<CustomSessionTypeController> types_;
    const QPointer<DashboardController> dashboard_;
    const QPointer<PickerVisibilityService> pickers_;
    QPointer<SessionChatServices> chat_;
    // Reduces the store's outcomes to the three of the overlay. Only a reported failure is set
    // apart; any outcome other than deleted or failed counts as not deleted, including one added
    // to the store later.
    static Deletion deletionOf(SessionHistoryController::DeletionOutcome outcome) {
        switch (outcome) {
        case SessionHistoryController::DeletionOutcome::deleted: return Deletion::Deleted;
        case SessionHistoryController::DeletionOutcome::failed: return Deletion::FailedReported;
        default: return Deletion::NotDeleted;
        }
    }
    // A to-do write's session id as the history store takes it: an integer or a text.
    static QVariant todoId(const Json &id) {
        if (id.is_number_integer()) return QVariant::fromValue(id.get<qint64>());
        if (id.is_string()) return QVariant(QString::fromStdString(id.get<std::string>()));
        // Null, fractions, lists and objects cannot name a session. Throwing here keeps a write
        // from going out with an empty id; in the coroutines above the exception reaches whoever
        // awaits the task.
        throw std::invalid_argument("Invalid session ID type: Expected int or String");
    }
    // The live session's engine: on this build the streaming engines are gated off, so it is the
    // registered Whisper engine (as the live transcript of the live-session controls reads it).
    SpeechEngine *activeEngine() const { return Late::whisper(); }
    // Can be called any number of times. The old connection is cut first, because connecting again
    // to the same engine would add a second one: after two bindings, each change of the transcript
    // would be announced twice. On the first call the handle is still empty, which disconnect
    // accepts. Without an engine the sources are left unconnected.
    void bindEngine() {
        QObject::disconnect(engineConnection_);
        if (SpeechEngine *engine = activeEngine())
            engineConnection_ = connect(engine, &SpeechEngine::transcriptPartsChanged, this, &SessionDetailsSources::liveTranscriptChanged);
    }

    // The handle of the one transcript connection, kept so that bindEngine can cut exactly that
    // one and leave the others alone.
    QMetaObject::Connection engineConnection_;
};

}  // namespace

// The whole set is replaced, not merged: a service missing from the new set reads as absent
// afterwards, even if an earlier one had it. Existing sources see the new set at their next
// lookup.
void session_details_wiring::installLateServices(const LateServices &services) { installedLateServices() = services; }

// The sources belong to the given parent, which deletes them in the manner of Qt; with a null
// parent the caller has to. The topic list and the speech engine must be registered before this
// call, as they are connected during construction.
SessionDetailsSources *session_details_wiring::createSources(SessionDetailsServices services, QObject *parent) {
    return new AppSessionDetailsSources(std::move(services), parent);
}
