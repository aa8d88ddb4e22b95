/*
 * Connects the session history store, the realtime follow and the upload of earlier sessions to
 * the App's other services through small adapter classes. Services that exist early are handed in
 * and held as QPointers; those made later are looked up in SessionHistoryServices::app() when a
 * method runs, so an adapter can be built before them. The store's neighbours also start an upload
 * themselves when a session moves to a team topic. A missing service usually gives an empty answer
 * or a finished task, but topicCloudIdForLocalId, refreshTopicAfterDeletion and callFunction
 * throw.
 */
#include "shell/session_history_wiring.h"

#include "features/attachments/attachment_sync.h"
#include "features/attachments/ports.h"
#include "features/chat/chat_history_repository.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/cloud/firestore_service.h"
#include "features/cloud/callable_service.h"
#include "features/highlights/highlight_controller.h"
#include "features/history/earlier_sessions_upload_service.h"
#include "features/history/ports.h"
#include "features/history/session_history_controller.h"
#include "features/live_session/active_session_controller.h"
#include "features/live_session/session_controller.h"
#include "features/live_session/session_live_activity_handler.h"
#include "features/live_session/session_tracker.h"
#include "features/local_ai/llama_engine_native.h"
#include "features/meeting_ai/speaker_identification_service.h"
#include "features/periphery/device_info_service.h"
#include "features/periphery/modal_prompt_host.h"
#include "features/recordings/icloud_audio_sync_service.h"
#include "features/sessions/session_list_delete_audio_question.h"
#include "features/topics/topic_controller.h"
#include "shell/session_history_cloud_wiring.h"
#include "runtime/task_helpers.h"
#include "ui/theme/toast_service.h"

#include <QPointer>

#include <stdexcept>

namespace session_history_wiring {

using Json = nlohmann::ordered_json;

namespace {

// A task that is already finished. It gives the conditionals below a second arm of the same type,
// so callers can await the result whether or not the service exists.
QCoro::Task<void> nothing() { co_return; }

// The services the App builds after the store and its sync services, as start-up named them.
TopicController *laterTopics() { return SessionHistoryServices::app().topics; }
HighlightController *laterHighlights() { return SessionHistoryServices::app().highlights; }
// A null result covers both a service not named yet and one already destroyed; callers here treat
// the two alike.
SpeakerIdentificationService *laterSpeakerNaming() { return SessionHistoryServices::app().speakerNaming; }
// Only on platforms with live activities.
SessionLiveActivityHandler *laterLiveActivities() { return SessionHistoryServices::app().liveActivities; }
AttachmentSync *laterAttachmentSync() { return SessionHistoryServices::app().attachmentSync; }

// The topic controller start-up named: it is built after the store.
class AppTopicList final : public session_history::TopicList {
public:
    // Null means no controller, while an empty list means a controller without topics. The pointer
    // leads to the controller's own list, not to a copy, so it must not be kept beyond the
    // controller's life.
    const std::vector<Topic> *topics() const override {
        TopicController *topics = find();
        return topics ? &topics->topics() : nullptr;
    }
    bool hasCompletedInitialLoad() const override {
        TopicController *topics = find();
        // Without a controller both this and isLoading() answer false, so "not loading" alone does
        // not mean that the topics are there.
        return topics && topics->hasCompletedInitialLoad();
    }
    bool isLoading() const override {
        TopicController *topics = find();
        return topics && topics->isLoading();
    }
    QCoro::Task<void> initialLoad() override {
        TopicController *topics = find();
        // Hands the controller's own task on, so its result and its exceptions reach the awaiter
        // directly.
        return topics ? topics->initialLoad() : nothing();
    }
    QCoro::Task<void> loadTopics() override {
        TopicController *topics = find();
        return topics ? topics->loadTopics() : nothing();
    }
    QCoro::Task<void> updateTopicStats(qint64 topicId, bool clearOverview) override {
        TopicController *topics = find();
        return topics ? topics->updateTopicStats(topicId, clearOverview) : nothing();
    }

private:
    static TopicController *find() { return laterTopics(); }
};

// The highlight controller start-up named.
class AppHighlightList final : public session_history::HighlightList {
public:
    // Lets a caller tell a missing controller from a finished deletion, because the two delete
    // methods complete without an error in both cases.
    bool isAvailable() const override { return find() != nullptr; }
    QCoro::Task<void> deleteHighlightsForSession(qint64 localSessionId) override {
        HighlightController *highlights = find();
        return highlights ? highlights->deleteHighlightsForSession(localSessionId) : nothing();
    }
    QCoro::Task<void> deleteHighlightsForCloudSession(QString sessionCloudId) override {
        HighlightController *highlights = find();
        return highlights ? highlights->deleteHighlightsForFirestoreSession(std::move(sessionCloudId)) : nothing();
    }

private:
    static HighlightController *find() { return laterHighlights(); }
};

// The speaker identification service start-up named.
class AppSpeakerNaming final : public session_history::SpeakerNaming {
public:
    void speakerCorrectionSaved(std::optional<QString> cloudId, qint64 localId) override {
        // The correction is already the caller's to keep; without the service this notice is
        // simply dropped.
        if (auto *naming = laterSpeakerNaming()) naming->speakerCorrectionSaved(std::move(cloudId), localId);
    }
};

// The local model engine's own health check.
class AppLocalModelEngine final : public session_history::LocalModelEngine {
public:
    void recheckProcessHealth() override { LlamaEngine::recheckProcessHealth(); }
};

}  // namespace

SessionHistoryPorts storePorts() {
    // The order is fixed by SessionHistoryPorts: topics, highlights, speaker naming, local model.
    // The adapters hold no state, so separate calls give equivalent ports.
    return {std::make_shared<AppTopicList>(), std::make_shared<AppHighlightList>(), std::make_shared<AppSpeakerNaming>(),
            std::make_shared<AppLocalModelEngine>()};
}

namespace {

// The App's neighbours of the store: the tracker, active-session controller and cloud functions
// built before it, the live session controller attached once it exists, and the services built
// after it as start-up named them.
class AppStoreNeighbours final : public StoreNeighbours {
public:
    // The arguments may be null and stay owned by the caller. `session_` is not among them: it
    // starts null and is set by attachSessionController().
    AppStoreNeighbours(SessionTracker *tracker, ActiveSessionController *activeSessions, CallableService *callables,
                       DeviceInfoService *deviceInfo)
        : tracker_(tracker), active_(activeSessions), callables_(callables), deviceInfo_(deviceInfo) {}

    // A later call replaces the earlier controller, and null detaches it. Until the first call,
    // deletePausedSession() answers false and forgetLiveActivityMeeting() does nothing.
    void attachSessionController(SessionController *controller) override { session_ = controller; }

    // The live session's cloud document id, so its row and its cloud copy share one id; without
    // the tracker, or signed out, none, and the store makes its own.
    std::optional<QString> liveSessionCloudId(const QString &) override {
        if (!tracker_) return std::nullopt;
        try {
            QString id = tracker_->getSessionId();
            // Trimming serves the test only: an id of two spaces counts as none, while an id with
            // a space at its end is returned unchanged, as it has to equal the cloud document's id
            // exactly.
            if (id.trimmed().isEmpty()) return std::nullopt;
            return id;
        } catch (const std::exception &) {
            // A tracker that throws is treated like one without an id, so starting a session does
            // not fail here.
            return std::nullopt;
        }
    }
    std::optional<QString> topicCloudIdForLocalId(qint64 topicId) override {
        TopicController *topics = laterTopics();
        // Keeps three outcomes apart: a missing controller throws, an unknown topic gives nullopt,
        // and a known one gives its stored `firestoreId`. Returning nullopt here too would make a
        // controller that is not there look like a topic that does not exist.
        if (!topics) throw std::runtime_error("TopicController is not registered");
        for (const Topic &topic : topics->topics()) {
            if (topic.id == topicId) return topic.firestoreId;
        }
        return std::nullopt;
    }
    QCoro::Task<bool> deletePausedSession(qint64 localId, bool deleteAudio) override {
        // False tells the caller that no session controller handled the deletion, so the row is
        // still there to be dealt with.
        QPointer<SessionController> session = session_;
        if (!session) co_return false;
        auto routing = session->deletePausedSessionIfMatching(localId, deleteAudio);
        co_return co_await std::move(routing);
    }
    QCoro::Task<bool> endLiveActivities() override {
        QPointer<SessionLiveActivityHandler> handler = laterLiveActivities();
        if (!handler) co_return false;
        // The result says that a handler was there and finished its check, not that an activity
        // was really ended. An exception from the handler passes through instead of becoming
        // false.
        auto ensure = handler->ensureLiveActivityConsistency(false);
        co_await std::move(ensure);
        co_return true;
    }
    void forgetLiveActivityMeeting() override {
        if (session_) session_->resetLiveActivityCache();
    }
    QCoro::Task<std::optional<bool>> askShouldDeleteAudioFiles() override {
        return session_list_delete_audio_question::ask(&ModalPromptHost::instance());
    }
    QCoro::Task<void> endLiveActivityForSession(std::optional<QString> cloudId, qint64 localId) override {
        QPointer<SessionLiveActivityHandler> handler = laterLiveActivities();
        if (!handler) co_return;
        // A session without a cloud id is passed as an empty string, which leaves the local id to
        // identify it.
        auto ending = handler->terminateIfMatchingSession(cloudId.value_or(QString()), localId);
        co_await std::move(ending);
    }
    // The session live on some device, which a deletion of that session clears first.
    std::optional<QString> activeSessionCloudId() override {
        if (!active_) return std::nullopt;
        return active_->activeSessionId();
    }
    QCoro::Task<void> clearActiveSession() override {
        // Without the controller there is nothing to clear and the task completes, so a deletion
        // awaiting it can go on.
        QPointer<ActiveSessionController> active = active_;
        if (!active) co_return;
        auto clearing = active->forceClearActiveSession();
        co_await std::move(clearing);
    }
    void sessionAttachmentsDeleted(QString cloudId, QString uid) override {
        // Runs detached: deleting the session does not wait for its attachments, and a failure
        // there ends as a warning in the log rather than as an error of the deletion.
        fireAndForget(attachments::sessionDeleted(cloudId, uid), QStringLiteral("Failed to delete the attachments of a deleted session"),
                      FailureLogLevel::Warning);
    }
    // A deleted session's topic gets its statistics again, and its cached overview goes.
    QCoro::Task<void> refreshTopicAfterDeletion(qint64 topicId) override {
        QPointer<TopicController> topics = laterTopics();
        // Unlike AppTopicList::updateTopicStats(), which quietly completes without a controller,
        // this reports the missing one. The exception is stored in the task and surfaces when the
        // caller awaits it.
        if (!topics) throw std::runtime_error("TopicController is not registered");
        // `true` is the clearOverview argument, which drops the cached overview along with the
        // recount.
        auto updating = topics->updateTopicStats(topicId, true);
        co_await std::move(updating);
    }
    bool canUploadSessionForTeamTopic() const override { return true; }
    // A session filed under a team topic goes to the cloud first.
    QCoro::Task<void> uploadSessionForTeamTopic(qint64 localId, QString cloudId) override {
        // The service is a local of this coroutine and has to live until its upload ends.
        // Returning the upload's task without awaiting it here would destroy the service while the
        // task still uses it. Each upload gets a new environment, so it works with the services
        // named at that time.
        EarlierSessionsUploadService upload(earlierSessionsUploadEnvironment());
        QCoro::Task<void> uploading = upload.upload(localId, std::move(cloudId));
        co_await std::move(uploading);
    }
    // Recordings waiting for iCloud go up when the App returns.
    void retryPendingICloudUploads() override {
        if (ICloudAudioSyncService::isEnabled())
            fireAndForget(ICloudAudioSyncService::retryPendingUploads(), QStringLiteral("iCloud upload retry failed"), FailureLogLevel::Warning);
    }
    // New sessions and topic repairs name this device.
    std::optional<QString> deviceId() override {
        // An empty id becomes nullopt, so callers do not write an empty device name into a session
        // or topic.
        if (!deviceInfo_ || deviceInfo_->deviceId().isEmpty()) return std::nullopt;
        return deviceInfo_->deviceId();
    }
    QCoro::Task<firebase::Value> callFunction(QString name, firebase::Value data) override {
        QPointer<CallableService> callable = callables_;
        // Being in a coroutine, the throw reaches the caller at its co_await, the same place where
        // a failed call would show up.
        if (!callable) throw std::runtime_error("No callable service");
        auto call = callable->callValue(name, std::move(data));
        co_return co_await std::move(call);
    }

private:
    QPointer<SessionTracker> tracker_;
    QPointer<ActiveSessionController> active_;
    QPointer<CallableService> callables_;
    QPointer<DeviceInfoService> deviceInfo_;
    // Set after construction, because the live session controller comes later than the store that
    // holds these neighbours.
    QPointer<SessionController> session_;
};

}  // namespace

std::shared_ptr<StoreNeighbours> storeNeighbours(SessionTracker *tracker, ActiveSessionController *activeSessions, CallableService *callables,
                                                 DeviceInfoService *deviceInfo) {
    // Ownership is shared so that the caller can keep the neighbours to attach the session
    // controller while the store holds them as well.
    return std::make_shared<AppStoreNeighbours>(tracker, activeSessions, callables, deviceInfo);
}

// Takes over `neighbours` as given, null included, and fills in the App's cloud seams, table steps
// and ports. Options not set here keep their defaults.
SessionHistoryController::Options storeOptions(std::shared_ptr<SessionHistoryNeighbours> neighbours) {
    SessionHistoryController::Options options;
    options.cloud = SessionHistoryCloudAccess::appDefaults();
    options.sharedStores = SessionHistoryController::appTableSteps();
    options.neighbours = std::move(neighbours);
    options.ports = storePorts();
    return options;
}

namespace {

// The follow's neighbours in the App: the store, the highlights and the active-session controller
// built before it (null when missing), and the window's toasts.
class AppFollowNeighbours final : public RealtimeSyncService::Neighbours {
public:
    // All three may be null or go away later. The methods test the pointer on use, so the follow
    // can outlast any of them.
    AppFollowNeighbours(SessionHistoryController *store, HighlightController *highlights, ActiveSessionController *active)
        : store_(store), highlights_(highlights), active_(active) {}

    QCoro::Task<std::optional<Json>> hydrate(QString cloudId) override {
        QPointer<SessionHistoryController> store = store_;
        if (!store) co_return std::nullopt;
        // Stays empty when no row matches; the read then has only the cloud id to go by.
        std::optional<QVariant> localId;
        for (const SessionListRow &s : store->sessions()) {
            // Finds the local row of a cloud session by its cloud id or by the id it has in the
            // list. The loop contains no suspension point, so the rows are read in one go before
            // the awaiting read starts.
            if (session_record::hasCloudId(s, cloudId) || session_record::listIdOf(s) == cloudId) {
                // The numeric local id is preferred and the text id is the fallback: a row with
                // local id 12 gives the number 12, one with only the text id "a1" gives "a1". If a
                // row has neither, `localId` stays empty.
                if (const std::optional<qint64> id = session_record::localIdOf(s)) localId = QVariant(*id);
                else if (const std::optional<QString> id = session_record::idTextOf(s)) localId = QVariant(*id);
                // The first matching row decides, even when it had no usable id.
                break;
            }
        }
        auto reading = store->getFullSessionData(localId, cloudId);
        co_return co_await std::move(reading);
    }
    QCoro::Task<void> applySnapshot(QString cloudId, Json session) override {
        QPointer<SessionHistoryController> store = store_;
        if (!store) co_return;
        // The snapshot can be large and is not needed here again, so it is moved on. Without a
        // store it is discarded.
        auto applying = store->applyRealtimeSessionSnapshot(cloudId, std::move(session));
        co_await std::move(applying);
    }
    void updateRemoteHighlights(QString sessionId, std::vector<Highlight> list) override {
        // Remote highlights that arrive while there is no controller are dropped, not queued.
        if (highlights_) highlights_->updateRemoteHighlights(sessionId, std::move(list));
    }
    void showWarningToast(QString title, QString description) override {
        ToastService::Options options;
        options.description = description;
        ToastService::showWarning(title, options);
    }
    std::optional<QString> activeSessionId() const override { return active_ ? active_->activeSessionId() : std::nullopt; }
    // Without a controller no session counts as remote, in line with activeSessionId() giving
    // nullopt.
    bool isRemoteSession() const override { return active_ && active_->isRemoteSession(); }
    QMetaObject::Connection watchActiveSession(QObject *context, std::function<void()> changed) override {
        // A default-constructed connection is invalid: it tests as false, and disconnecting it
        // does nothing, so the caller can treat it like a real one.
        if (!active_) return {};
        return QObject::connect(active_, &ActiveSessionController::stateChanged, context, std::move(changed));
    }
    void followExplicitUpdates(std::shared_ptr<session_history::ExplicitSessionUpdates> follower) override {
        // The store receives a share of `follower`, and explicit updates reach the follow through
        // it. If the store is missing, no link is made and the call is not repeated here.
        if (store_) store_->setExplicitSessionUpdates(std::move(follower));
    }

private:
    QPointer<SessionHistoryController> store_;
    QPointer<HighlightController> highlights_;
    QPointer<ActiveSessionController> active_;
};

}  // namespace

RealtimeSyncService::Environment realtimeSyncEnvironment(SessionHistoryController *sessionStore, HighlightController *highlightList,
                                                         ActiveSessionController *activeSessions) {
    // Only the account is taken from the cloud defaults; the switch and the kept-back edits made
    // with it are released again.
    return {SessionHistoryCloudAccess::appDefaults().account,
            std::make_shared<AppFollowNeighbours>(sessionStore, highlightList, activeSessions)};
}

namespace {

// The text under `key`, as the upload reads a stored row.
QString textAt(const Json &row, const char *key) {
    // Gives one text form for differing JSON values: a missing key and null become an empty
    // string, "abc" becomes abc, and the number 42 becomes 42. Strings need their own branch, as
    // dump() would put quotes around them and comparisons with plain ids would fail.
    const auto it = row.find(key);
    if (it == row.end() || it->is_null()) return {};
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

}  // namespace

namespace {

// The upload's neighbours in the App: the cloud-sync switch, store and live session, highlights,
// topics and attachment sync start-up named, and the chat store over the account.
class AppEarlierUploadNeighbours final : public EarlierSessionsUploadService::Neighbours {
public:
    explicit AppEarlierUploadNeighbours(std::shared_ptr<SessionHistoryAccount> account)
        : account_(account), chatHistory_(std::make_shared<ChatHistoryRepository>(std::move(account))) {}

    bool isCloudSyncEnabled() const override {
        CloudSyncController *c = SessionHistoryServices::app().cloudSync;
        return c && c->isCloudSyncEnabled();
    }
    SQLite::Database *database() const override {
        SessionHistoryController *store = SessionHistoryServices::app().store;
        // The store can exist before its database is open, so both are tested; null tells the
        // upload that there are no local rows to read.
        return store && store->isDatabaseReady() ? &store->database() : nullptr;
    }
    firebase::Firestore *cloud() override { return &FirestoreService::instance(); }
    bool isLive(const QString &firestoreId) const override {
        const SessionController *live = SessionHistoryServices::app().session;
        SessionHistoryController *store = SessionHistoryServices::app().store;
        // A session is live only if a controller is active and the store has a current session.
        // The row's id then decides: with "a1" stored in `firestore_id`, only the question for
        // "a1" answers true.
        if (!live || !live->isActive() || !store || !store->currentSession()) return false;
        return textAt(*store->currentSession(), "firestore_id") == firestoreId;
    }
    QCoro::Task<ChatCopyHistory> loadCopyHistory(Json row) override { return chatHistory_->loadCopyHistoryOrThrow(std::move(row), true); }
    std::vector<PromotedChatMessage> buildPromoted(std::vector<QuestionAnswerModel> history, std::vector<Json> rows, QString date) override {
        // A static helper of the repository that works on its arguments alone, so `chatHistory_`
        // is not involved.
        return ChatHistoryRepository::buildPromotedChatMessages(history, rows, date);
    }
    QCoro::Task<std::vector<QuestionAnswerModel>> loadCompleteHistory(Json row, QString owner) override {
        return chatHistory_->loadCompleteHistoryOrThrow(std::move(row), std::move(owner));
    }
    void stampHighlightInMemory(QString highlightId, QString cloudId, QString sessionCloudId) override {
        HighlightController *highlights = laterHighlights();
        if (!highlights) return;
        // A reference to the controller's own list, not a copy, which matters once
        // replaceHighlight() runs below.
        const auto &list = highlights->highlights();
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].localId == highlightId) {
                // The stamped copy is complete before the controller replaces the entry at index
                // `i`. The method returns right after, so `list` is not read again once it may
                // have changed. A highlight that is not loaded is passed over without an error.
                highlights->replaceHighlight(i, list[i].copyWith(std::nullopt, cloudId, sessionCloudId));
                return;
            }
        }
    }
    std::optional<QString> topicStoreUid() const override {
        // Nullopt stands for a missing topic controller, an empty string for no signed-in user,
        // and the upload receives the two as different answers.
        if (!laterTopics()) return std::nullopt;
        return account_->currentUid();
    }
    QCoro::Task<void> updateTopicStats(qint64 topicId) override {
        TopicController *topics = laterTopics();
        // Clears the cached overview as well, since the uploaded session changes what the topic
        // contains. Without a controller the task is finished at once.
        return topics ? topics->updateTopicStats(topicId, true) : nothing();
    }
    QCoro::Task<void> updateTopicStatsByFirestoreId(QString topicCloudId) override {
        TopicController *topics = laterTopics();
        return topics ? topics->updateTopicStatsByFirestoreId(std::move(topicCloudId), true) : nothing();
    }
    QCoro::Task<void> pushPendingAttachments(QString uid) override {
        AttachmentSync *sync = laterAttachmentSync();
        // Without an attachment sync nothing is sent, yet the upload sees a completed task and
        // carries on.
        return sync ? sync->pushPending(std::move(uid)) : nothing();
    }

private:
    // Must stay ahead of `chatHistory_`, because the constructor depends on this order.
    std::shared_ptr<SessionHistoryAccount> account_;
    std::shared_ptr<ChatHistoryRepository> chatHistory_;
};

}  // namespace

EarlierSessionsUploadService::Environment earlierSessionsUploadEnvironment() {
    EarlierSessionsUploadService::Environment env;
    env.account = SessionHistoryCloudAccess::appDefaults().account;
    // Reads `env.account`, so the account has to be set first; the environment and its neighbours
    // then share one account object. In the other order the neighbours would hold a null account,
    // and topicStoreUid() would call through it.
    env.neighbours = std::make_shared<AppEarlierUploadNeighbours>(env.account);
    return env;
}

}  // namespace session_history_wiring
