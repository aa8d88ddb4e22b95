/*
 * Adapts the services built at start-up to two source interfaces: the one a SessionMerger reads
 * and writes through, and the one the merge screen uses to list choices, run a merge and show its
 * outcome. A merge starts in the screen's sources, which build a new merger over a new set of
 * merger sources; those pass each step on to the history store, the cloud or an AI service. Both
 * classes hold copies of QPointers and own none of the services, so a method tests its pointer
 * when called. Depending on the step, a missing service gives an empty value, a quiet return or an
 * exception.
 */
#include "shell/session_merger_wiring.h"

#include "shell/chat_wiring.h"

#include "core/files/path_service.h"
#include "features/assistant/llm_service.h"
#include "core/audio/audio_chunking_utility.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/cloud/regional_firestore_service.h"
#include "features/cloud/sync_off_session_ports.h"
#include "features/history/session_history_controller.h"
#include "features/history/session_upload_eligibility.h"
#include "features/live_session/session_tracker.h"
#include "core/ai/llm_exception.h"
#include "features/assistant/ai_processing_controller.h"
#include "features/assistant/ai_readiness_gates.h"
#include "features/meeting_ai/meeting_minutes_service.h"
#include "features/meeting_ai/meeting_summary_service.h"
#include "features/meeting_ai/speaker_identification_service.h"
#include "features/notifications/mailer_send_service.h"
#include "features/sessions/ports.h"
#include "features/sessions/session_context_controller.h"
#include "core/ai/local_llm_readiness.h"
#include "features/settings/picker_visibility_service.h"
#include "features/topics/shared_topic_controller.h"
#include "features/topics/topic_controller.h"
#include "features/topics/topic_selection.h"
#include "shell/dashboard_controller.h"
#include "shell/team_topic_choice_wiring.h"
#include "ui/theme/toast_service.h"
#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "runtime/task_helpers.h"
#include "core/config/settings.h"

#include <QGuiApplication>
#include <QPointer>

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

namespace {

// Gives an empty string when there is no Firebase app, so callers test isEmpty() and need no
// separate case for that.
QString signedInUid() {
    firebase::FirebaseApp *app = RegionalFirestoreService::app();
    return app ? app->auth().currentUid() : QString();
}

// Copies the merger's request field by field into the summary service's own type, so a field added
// to one side reaches the other only when it is also added here. The duration is converted to int,
// which drops any fraction: 42.9 would become 42.
MeetingSummaryRequest summaryRequest(const SessionMerger::GenerationRequest &r) {
    MeetingSummaryRequest out;
    out.transcript = r.transcript;
    out.customSessionTypeSnapshot = r.customSessionTypeSnapshot;
    out.durationMinutes = int(r.durationMinutes);
    out.firestoreId = r.firestoreId;
    out.meetingTypeId = r.meetingTypeId;
    out.sessionContextSnapshot = r.sessionContextSnapshot;
    out.date = r.date;
    out.sessionId = r.sessionId;
    out.chatHistory = r.chatHistory;
    out.identityResolutionAttempted = r.identityResolutionAttempted;
    return out;
}

// The same mapping for the minutes service, but without a duration. A change to the fields both
// requests share has to be made in both functions.
MeetingMinutesRequest minutesRequest(const SessionMerger::GenerationRequest &r) {
    MeetingMinutesRequest out;
    out.transcript = r.transcript;
    out.date = r.date;
    out.customSessionTypeSnapshot = r.customSessionTypeSnapshot;
    out.firestoreId = r.firestoreId;
    out.meetingTypeId = r.meetingTypeId;
    out.sessionContextSnapshot = r.sessionContextSnapshot;
    out.sessionId = r.sessionId;
    out.chatHistory = r.chatHistory;
    out.identityResolutionAttempted = r.identityResolutionAttempted;
    return out;
}

}  // namespace

namespace {

// The App's merge sources over the services start-up built; a service that went away is skipped or
// fails the step that needs it.
class AppSessionMergeSources final : public SessionMergeSources {
public:
    // The chat copy source is made once, from the chat history present at construction, and lasts
    // as long as this object. The services differ: their pointers are tested again at each use.
    explicit AppSessionMergeSources(const SessionMergerServices &services)
        : s_(services), chat_(session_chat::appMergeChatCopySource(chat_wiring::chatHistory())) { }

    // The leading :: reaches the free function above. Without it the name would find this member
    // first and the call would recurse.
    QString signedInUid() override { return ::signedInUid(); }
    QCoro::Task<void> requireAiReady() override {
        QPointer<QObject> context = QGuiApplication::instance();
        // The API setting is read at this moment, so a change of the selected AI counts from the
        // next check. An exception from the check passes through the co_await to the caller.
        QCoro::Task<void> checking = ::requireSelectedAiReady(s_.aiProcessing.data(), context, settings().llmAPI(), true);
        co_await std::move(checking);
    }
    // Null both when the store is gone and when its database is not ready yet. The pointer refers
    // to the store's own database, so it must not be kept beyond the store's lifetime.
    SQLite::Database *database() override { return s_.store && s_.store->isDatabaseReady() ? &s_.store->database() : nullptr; }
    QCoro::Task<std::optional<Json>> fullSessionData(std::optional<QVariant> localId, std::optional<QString> cloudId) override {
        // The pointer is copied into the coroutine's frame and tested before use. After the
        // co_await neither this object nor s_ is touched, a pattern the other asynchronous methods
        // here keep too.
        QPointer<SessionHistoryController> history = s_.store;
        // A missing store gives the same nullopt the read itself can give, so the caller cannot
        // tell the two cases apart.
        if (!history) co_return std::nullopt;
        QCoro::Task<std::optional<SessionMap>> reading = history->getFullSessionData(std::move(localId), std::move(cloudId));
        co_return co_await std::move(reading);
    }
    QCoro::Task<void> reloadSessions() override {
        QPointer<SessionHistoryController> history = s_.store;
        // Without a store the task completes normally, so a finished reload does not prove that
        // the list was read again.
        if (!history) co_return;
        QCoro::Task<void> loading = history->loadSessions();
        co_await std::move(loading);
    }
    // Looks the context up by id and turns it into a snapshot. Nullopt stands for both a missing
    // contexts service and an unknown id.
    std::optional<SessionContextSnapshot> savedContextSnapshot(QString id) override {
        if (!s_.savedContexts) return std::nullopt;
        const std::optional<SessionContext> context = s_.savedContexts->findById(id);
        if (!context) return std::nullopt;
        return SessionContextSnapshot::from(*context);
    }
    std::shared_ptr<session_chat::MergeChatCopySource> chat() override { return chat_; }

    // A missing controller counts as sync being off.
    bool cloudSyncOn() override { return s_.cloudSync && s_.cloudSync->isCloudSyncEnabled(); }
    // Hands out the database only when it belongs to the account signed in now. If the service was
    // initialized for user A and user B has since signed in, the uids differ and the result is
    // null. The checks run left to right, so initializedForUid() is asked only after
    // isInitialized() holds.
    firebase::Firestore *cloud() override {
        const QString uid = ::signedInUid();
        if (uid.isEmpty() || !RegionalFirestoreService::isInitialized() || RegionalFirestoreService::initializedForUid() != uid)
            return nullptr;
        // A std::exception from instance() becomes null as well, so callers have one way to see
        // that the cloud is unavailable. The returned pointer stays owned by the regional service.
        try {
            return RegionalFirestoreService::instance().firestore;
        } catch (const std::exception &) {
            return nullptr;
        }
    }
    QCoro::Task<bool> readUploadPermission(QString owner, std::optional<qint64> localId, std::optional<QString> cloudId) override {
        QPointer<SessionHistoryController> history = s_.store;
        // Without the store that holds the eligibility rules the answer is no, so a missing
        // service never grants an upload.
        if (!history) co_return false;
        QCoro::Task<bool> asking = history->uploadEligibility().mayUpload(std::move(owner), localId, std::move(cloudId));
        co_return co_await std::move(asking);
    }
    // Passes a fixed false and does not look at cloudSyncOn(); choosing when this form of the
    // document is wanted is left to the caller.
    firebase::Map syncOffDocument(firebase::Map document) override { return cloudSyncSessionDocument(document, false); }
    QCoro::Task<void> syncCloudFields(SessionMergeCloudFields fields) override {
        QPointer<SessionTracker> tracker = s_.tracker;
        if (!tracker) co_return;
        // Only the fields assigned below are filled from the merge; any other member of the upload
        // keeps its default. A new cloud field therefore has to be added both to
        // SessionMergeCloudFields and to this list.
        SessionTracker::FullSessionUpload upload;
        upload.firestoreId = fields.firestoreId;
        upload.duration = fields.duration;
        upload.conversations = fields.conversations;
        upload.customSessionTypeId = fields.customSessionTypeId;
        upload.customSessionTypeSnapshot = fields.customSessionTypeSnapshot;
        upload.recap = fields.recap;
        upload.sessionContextSnapshot = fields.sessionContextSnapshot;
        upload.sessionType = fields.sessionType;
        upload.title = fields.title;
        upload.transcript = fields.transcript;
        upload.userTodos = fields.userTodos;
        upload.meetingMinutes = fields.meetingMinutes;
        QCoro::Task<void> syncing = tracker->syncSpecificSessionToFirestore(std::move(upload));
        co_await std::move(syncing);
    }

    // Resolves the selection against the own topics and the team's together, and passes on just
    // the three ids a merge needs. The own topic controller is required even for a team topic:
    // without it the result is nullopt.
    std::optional<SessionMergeTopic> resolveTopic(QString selection) override {
        if (!s_.topics) return std::nullopt;
        const std::optional<Topic> topic = topic_selection::resolveSelection(s_.topics->topics(), selection, team_topic_choice::assignmentTopics());
        if (!topic) return std::nullopt;
        return SessionMergeTopic{topic->id, topic->firestoreId, topic->orgId};
    }
    QCoro::Task<void> updateTopicStats(qint64 topicLocalId) override {
        QPointer<TopicController> controller = s_.topics;
        // Skipped quietly when the controller is gone, so the caller sees a normal completion with
        // no statistics updated.
        if (!controller) co_return;
        QCoro::Task<void> updating = controller->updateTopicStats(topicLocalId, true);
        co_await std::move(updating);
    }

    QString documentsDirectory() override { return PathService::documentsDirectory(); }
    // Not a coroutine itself: it returns the utility's task directly, so a failure in the join
    // reaches whoever awaits that task.
    QCoro::Task<void> concatenateAudio(QString first, QString second, QString output) override {
        return AudioChunkingUtility::concatenateAudioFiles(std::move(first), std::move(second), std::move(output));
    }
    qint64 nowMs() override { return Clock::instance().now().toMSecsSinceEpoch(); }

    // Begins the burst at once and returns the callable that ends it, so the caller has to keep
    // that callable and run it when its generations are over.
    std::function<void()> beginGenerationBurst() override {
        std::function<void(bool)> end = LLMService::beginLocalGenerationBurst();
        return [end] {
            // The test matters because calling an empty std::function throws
            // std::bad_function_call.
            if (end) end(true);
        };
    }
    QCoro::Task<std::optional<SessionMergeNamedTranscript>> identifySpeakers(std::optional<QString> cloudId, QString purpose, QString key,
                                                                             QString transcript) override {
        QPointer<SpeakerIdentificationService> service = s_.speakerNaming;
        // Naming is optional for a merge: without the service the transcript goes on unchanged,
        // marked as not attempted and with an empty result. Both returns of this method carry a
        // value, so the optional it gives back is never empty.
        if (!service) co_return SessionMergeNamedTranscript{transcript, false, {}};
        SpeakerIdentificationService::Identify identify;
        identify.firestoreId = std::move(cloudId);
        identify.purpose = std::move(purpose);
        identify.sessionId = std::move(key);
        // Copied, while the other arguments are moved.
        identify.transcript = transcript;
        QCoro::Task<SpeakerGenerationTranscript> naming = service->identifyForGenerationFailOpen(std::move(identify));
        const SpeakerGenerationTranscript named = co_await std::move(naming);
        co_return SessionMergeNamedTranscript{named.transcript, named.identityResolutionAttempted, named.result.toJson()};
    }
    // Applies an identification that already exists instead of making a new one. It arrives as
    // JSON, the form identifySpeakers() puts in the last field of its result, and is parsed back
    // before the service gets it.
    QCoro::Task<SessionMergeNamedTranscript> namedTranscript(std::optional<QString> cloudId, QString purpose, Json identification, QString key,
                                                             QString transcript) override {
        QPointer<SpeakerIdentificationService> service = s_.speakerNaming;
        // Here the identification passed in is not handed back: the transcript is unchanged and
        // the result is empty.
        if (!service) co_return SessionMergeNamedTranscript{transcript, false, {}};
        QCoro::Task<SpeakerGenerationTranscript> naming = service->transcriptForGenerationFailOpen(
            std::move(cloudId), std::move(purpose), SpeakerIdentificationResult::fromJson(identification), std::move(key), transcript);
        const SpeakerGenerationTranscript named = co_await std::move(naming);
        co_return SessionMergeNamedTranscript{named.transcript, named.identityResolutionAttempted, named.result.toJson()};
    }
    QCoro::Task<Json> generateSummary(SessionMergeGenerationRequest request) override {
        QPointer<MeetingSummaryService> service = s_.summaries;
        // Unlike speaker naming, a summary has no substitute, so a missing service is an error.
        // Because this is a coroutine, the exception is stored in the task and appears when the
        // caller awaits it.
        if (!service) throw std::runtime_error("MeetingSummaryService is not registered");
        QCoro::Task<Json> generating = service->generateSummary(summaryRequest(request));
        co_return co_await std::move(generating);
    }
    QCoro::Task<QString> generateMinutes(SessionMergeGenerationRequest request) override {
        QPointer<MeetingMinutesService> service = s_.minutes;
        // Fails in the same way as the summary when its service is gone.
        if (!service) throw std::runtime_error("MeetingMinutesService is not registered");
        QCoro::Task<QString> generating = service->generateMinutes(minutesRequest(request));
        co_return co_await std::move(generating);
    }
    bool isCancellation(const std::exception_ptr &error) override { return LlmErrorMessageResolver::isCancellation(error); }
    bool sendsRecapEmails() override { return true; }
    // The merged session's recap through the cloud mailer, as a session's own.
    QCoro::Task<std::optional<QString>> sendRecapEmail(Json payload) override {
        QPointer<MailerSendService> mailer = s_.mailer;
        if (!mailer) throw std::runtime_error("MailerSendService is not registered");
        QCoro::Task<MailerSendService::RecapSendOutcome> sending = mailer->sendRecapEmail(std::move(payload));
        const MailerSendService::RecapSendOutcome outcome = co_await std::move(sending);
        // The sense is easy to misread: nullopt means the mail was sent, while a value is the
        // reason it was skipped. Failures are not reported this way; they arrive as exceptions.
        if (outcome.sent) co_return std::nullopt;
        co_return outcome.skippedReason;
    }
    QString mergedSuffix() override { return LocalizationManager::currentOrEnglish().mergedSessionSuffix(); }

private:
    // Const fixes which services are meant, not whether they still exist: a QPointer turns null by
    // itself when its object is destroyed.
    const SessionMergerServices s_;
    const std::shared_ptr<session_chat::MergeChatCopySource> chat_;
};

}  // namespace

std::shared_ptr<SessionMergeSources> makeSessionMergeSources(const SessionMergerServices &services) {
    return std::make_shared<AppSessionMergeSources>(services);
}

namespace {

// The team topic the merge screen lists under `key`, if it is one.
std::optional<Topic> mergeTeamTopic(const QString &key) {
    // Compares each team topic's selection key with the wanted one and returns the first match as
    // a copy, which stays valid after the list is gone.
    for (const Topic &topic : team_topic_choice::assignmentTopics())
        if (topic_selection::selectionKey(topic) == key) return topic;
    return std::nullopt;
}

// The App's merge-flow sources over the services start-up built; a service that went away lists
// nothing and is skipped.
class AppMergeSessionsSources final : public MergeSessionsSources {
public:
    // The gates may be null, the default of the factory's parameter, and are handed on as they are
    // by teamTopicGates().
    AppMergeSessionsSources(const MergeScreenServices &services, std::shared_ptr<topics::TeamTopicMergeGates> teamTopicGates)
        : s_(services), gates_(std::move(teamTopicGates)) { }

    QString signedInUid() override { return ::signedInUid(); }
    std::vector<Json> sessions() override { return s_.merger.store ? toJsonList(s_.merger.store->sessions()) : std::vector<Json>{}; }
    // Builds the list in two passes: the first collects the type ids and lets the picker
    // visibility filter them, the second walks the dashboard's types again to attach names in the
    // dashboard's order. Without a visibility service all types stay.
    std::vector<Choice> sessionTypes(QString selected) override {
        std::vector<Choice> out;
        if (!s_.dashboard) return out;
        QStringList ids;
        for (const MeetingType &type : s_.dashboard->meetingTypes()) ids << type.meetingType;
        if (s_.pickerVisibility) ids = s_.pickerVisibility->filterTypes(ids, selected);
        // The selected type is kept even if the filter dropped it. With types A, B and C, a filter
        // that leaves only A and C selected, the list is A, C.
        for (const MeetingType &type : s_.dashboard->meetingTypes())
            if (ids.contains(type.meetingType) || type.meetingType == selected) out.emplace_back(type.meetingType, type.meetingTypeName);
        return out;
    }
    std::vector<Choice> contexts() override {
        std::vector<Choice> out;
        for (const sessions::ListedContext &c : sessions::listedSessionContexts()) out.emplace_back(c.id, c.title);
        return out;
    }
    // The own topics keyed by their local id (the key the first session's `topic_id` preselects),
    // then the team's by their selection key.
    std::vector<Choice> topics() override {
        std::vector<Choice> out;
        // The own topic controller is needed for the whole list: without it the team's topics are
        // not offered either.
        if (!s_.merger.topics) return out;
        // An own topic with local id 7 gets the key "7". A topic with an orgId, or one that has no
        // local id yet, gets its selection key instead.
        for (const Topic &topic : topic_selection::assignmentTopics(s_.merger.topics->topics(), team_topic_choice::assignmentTopics()))
            out.emplace_back(!topic.orgId && topic.id ? QString::number(*topic.id) : topic_selection::selectionKey(topic), topic.name);
        return out;
    }
    // Uses the same key function as topics() does for entries with an orgId, so a listed choice
    // can be recognised as a team topic by looking its key up in this set.
    QSet<QString> teamTopicKeys() override {
        QSet<QString> keys;
        for (const Topic &topic : team_topic_choice::assignmentTopics()) keys.insert(topic_selection::selectionKey(topic));
        return keys;
    }
    QCoro::Task<bool> prepareTeamTopic(QString key) override {
        // The team's list is read again here, so a topic that has left it since the screen was
        // filled gives false, as does the key of an own topic.
        const std::optional<Topic> topic = mergeTeamTopic(key);
        if (!topic) co_return false;
        QCoro::Task<bool> preparing = team_topic_choice::prepare(*topic);
        co_return co_await std::move(preparing);
    }
    std::shared_ptr<topics::TeamTopicMergeGates> teamTopicGates() override { return gates_; }
    void refreshChoices() override {
        // Both loads are started without being awaited, so this returns before the lists are
        // fresh, and a failure goes to the log instead of the caller.
        if (s_.merger.savedContexts)
            fireAndForget(s_.merger.savedContexts->loadContexts(), QStringLiteral("[MergeSessions] Loading the contexts failed"),
                          FailureLogLevel::Warning);
        if (s_.merger.topics)
            fireAndForget(s_.merger.topics->loadTopics(), QStringLiteral("[MergeSessions] Loading the topics failed"), FailureLogLevel::Warning);
    }
    // Connects one callback to every source the screen's choices come from and returns the
    // handles, so the caller can disconnect them. Qt also drops these connections when `context`
    // is destroyed. A service missing now is not connected later, even if one appears.
    std::vector<QMetaObject::Connection> watch(QObject *context, std::function<void()> onChange) override {
        std::vector<QMetaObject::Connection> out = sessions::watchSessionContexts(context, onChange);
        // Each lambda holds its own copy of onChange, so the callback outlives this call.
        if (SessionHistoryController *store = s_.merger.store.data())
            out.push_back(QObject::connect(store, &SessionHistoryController::sessionsChanged, context, [onChange] { onChange(); }));
        if (DashboardController *dashboard = s_.dashboard.data())
            out.push_back(QObject::connect(dashboard, &DashboardController::meetingTypesChanged, context, [onChange] { onChange(); }));
        if (TopicController *topicList = s_.merger.topics.data())
            out.push_back(QObject::connect(topicList, &TopicController::topicsChanged, context, [onChange] { onChange(); }));
        // Two signals lead to the same callback, so onChange must cope with being called more than
        // once for what the user sees as one change.
        if (SharedTopicController *team = s_.teamTopics.data()) {
            out.push_back(QObject::connect(team, &SharedTopicController::topicsChanged, context, [onChange] { onChange(); }));
            out.push_back(QObject::connect(team, &SharedTopicController::accessChanged, context, [onChange] { onChange(); }));
        }
        return out;
    }
    QCoro::Task<QString> merge(QString contextId, Json first, QString type, Json second, QString topic) override {
        // A fresh merger per merge, with the default error reporter.
        auto merger = std::make_unique<SessionMerger>(makeSessionMergeSources(s_.merger));
        // The merger is a local of this coroutine, so it stays alive in the frame until the
        // awaited merge has finished or thrown.
        QCoro::Task<QString> merging = merger->mergeSessions(std::move(contextId), std::move(first), std::move(type), std::move(second),
                                                              std::move(topic));
        co_return co_await std::move(merging);
    }
    QCoro::Task<void> reloadSessions() override {
        QPointer<SessionHistoryController> history = s_.merger.store;
        if (!history) co_return;
        QCoro::Task<void> loading = history->loadSessions();
        co_await std::move(loading);
    }
    // Without a store the selection is dropped quietly.
    void selectSession(Json session) override {
        if (s_.merger.store) s_.merger.store->setSelectedSession(std::move(session));
    }
    void successToast(QString title, QString text) override { ToastService::showSuccess(title, ToastService::described(text)); }
    void errorToast(QString title, QString text) override { ToastService::showError(title, ToastService::described(text)); }
    // Rethrows the stored exception to learn its type, which an exception_ptr does not reveal
    // otherwise. The pointer must not be null, since rethrowing a null one is undefined.
    bool alreadyReported(const std::exception_ptr &error) override {
        try {
            std::rethrow_exception(error);
        } catch (const LocalLlmNotReadyException &) {
            return true;
        } catch (...) {
            return false;
        }
    }

private:
    const MergeScreenServices s_;
    const std::shared_ptr<topics::TeamTopicMergeGates> gates_;
};

}  // namespace

std::shared_ptr<MergeSessionsSources> makeMergeSessionsSources(const MergeScreenServices &services,
                                                               std::shared_ptr<topics::TeamTopicMergeGates> teamTopicGates) {
    return std::make_shared<AppMergeSessionsSources>(services, std::move(teamTopicGates));
}
