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

QString signedInUid() {
    firebase::FirebaseApp *app = RegionalFirestoreService::app();
    return app ? app->auth().currentUid() : QString();
}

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

SessionMerger::Environment sessionMergerEnvironment(const SessionMergerServices &services) {
    const QPointer<AiProcessingController> aiProcessing = services.aiProcessing;
    const QPointer<SessionHistoryController> store = services.store;
    const QPointer<SessionContextController> savedContexts = services.savedContexts;
    const QPointer<CloudSyncController> cloudSync = services.cloudSync;
    const QPointer<TopicController> topicList = services.topics;
    const QPointer<MailerSendService> mailers = services.mailer;
    const QPointer<SpeakerIdentificationService> speakerNaming = services.speakerNaming;
    const QPointer<MeetingSummaryService> summaries = services.summaries;
    const QPointer<MeetingMinutesService> minutes = services.minutes;
    const QPointer<SessionTracker> sessionTracker = services.tracker;
    SessionMerger::Environment e;
    e.signedInUid = &signedInUid;
    e.requireAiReady = [aiProcessing]() -> QCoro::Task<void> {
        QPointer<QObject> context = QGuiApplication::instance();
        QCoro::Task<void> checking = ::requireSelectedAiReady(aiProcessing.data(), context, settings().llmAPI(), true);
        co_await std::move(checking);
    };
    e.database = [store]() -> SQLite::Database * { return store && store->isDatabaseReady() ? &store->database() : nullptr; };
    e.fullSessionData = [store](std::optional<QVariant> localId,
                                std::optional<QString> cloudId) -> QCoro::Task<std::optional<nlohmann::ordered_json>> {
        QPointer<SessionHistoryController> history = store;
        if (!history) co_return std::nullopt;
        QCoro::Task<std::optional<SessionMap>> reading = history->getFullSessionData(std::move(localId), std::move(cloudId));
        co_return co_await std::move(reading);
    };
    e.savedContextSnapshot = [savedContexts](QString id) -> std::optional<SessionContextSnapshot> {
        if (!savedContexts) return std::nullopt;
        const std::optional<SessionContext> context = savedContexts->findById(id);
        if (!context) return std::nullopt;
        return SessionContextSnapshot::from(*context);
    };
    e.chat = session_chat::appMergeChatCopySource(chat_wiring::chatHistory());
    e.cloudSyncOn = [cloudSync] { return cloudSync && cloudSync->isCloudSyncEnabled(); };
    e.cloud = []() -> firebase::Firestore * {
        const QString uid = signedInUid();
        if (uid.isEmpty() || !RegionalFirestoreService::isInitialized() || RegionalFirestoreService::initializedForUid() != uid)
            return nullptr;
        try {
            return RegionalFirestoreService::instance().firestore;
        } catch (const std::exception &) {
            return nullptr;
        }
    };
    e.readUploadPermission = [store](QString owner, std::optional<qint64> localId, std::optional<QString> cloudId) -> QCoro::Task<bool> {
        QPointer<SessionHistoryController> history = store;
        if (!history) co_return false;
        QCoro::Task<bool> asking = history->uploadEligibility().mayUpload(std::move(owner), localId, std::move(cloudId));
        co_return co_await std::move(asking);
    };
    e.syncOffDocument = [](firebase::Map document) { return cloudSyncSessionDocument(document, false); };
    e.resolveTopic = [topicList](QString selection) -> std::optional<SessionMerger::MergeTopic> {
        if (!topicList) return std::nullopt;
        const std::optional<Topic> topic = topic_selection::resolveSelection(topicList->topics(), selection, team_topic_choice::assignmentTopics());
        if (!topic) return std::nullopt;
        return SessionMerger::MergeTopic{topic->id, topic->firestoreId, topic->orgId};
    };
    e.updateTopicStats = [topicList](qint64 topicLocalId) -> QCoro::Task<void> {
        QPointer<TopicController> controller = topicList;
        if (!controller) co_return;
        QCoro::Task<void> updating = controller->updateTopicStats(topicLocalId, true);
        co_await std::move(updating);
    };
    e.documentsDirectory = [] { return PathService::documentsDirectory(); };
    e.concatenateAudio = [](QString first, QString second, QString output) {
        return AudioChunkingUtility::concatenateAudioFiles(std::move(first), std::move(second), std::move(output));
    };
    e.nowMs = [] { return Clock::instance().now().toMSecsSinceEpoch(); };
    // The merged session's recap through the cloud mailer, as a session's own.
    e.sendRecapEmail = [mailers](nlohmann::ordered_json payload) -> QCoro::Task<std::optional<QString>> {
        QPointer<MailerSendService> mailer = mailers;
        if (!mailer) throw std::runtime_error("MailerSendService is not registered");
        QCoro::Task<MailerSendService::RecapSendOutcome> sending = mailer->sendRecapEmail(std::move(payload));
        const MailerSendService::RecapSendOutcome outcome = co_await std::move(sending);
        if (outcome.sent) co_return std::nullopt;
        co_return outcome.skippedReason;
    };
    e.beginGenerationBurst = []() -> std::function<void()> {
        std::function<void(bool)> end = LLMService::beginLocalGenerationBurst();
        return [end] {
            if (end) end(true);
        };
    };
    e.identifySpeakers = [speakerNaming](std::optional<QString> cloudId, QString purpose, QString key,
                                         QString transcript) -> QCoro::Task<SessionMerger::NamedTranscript> {
        QPointer<SpeakerIdentificationService> service = speakerNaming;
        if (!service) co_return SessionMerger::NamedTranscript{transcript, false, {}};
        SpeakerIdentificationService::Identify identify;
        identify.firestoreId = std::move(cloudId);
        identify.purpose = std::move(purpose);
        identify.sessionId = std::move(key);
        identify.transcript = transcript;
        QCoro::Task<SpeakerGenerationTranscript> naming = service->identifyForGenerationFailOpen(std::move(identify));
        const SpeakerGenerationTranscript named = co_await std::move(naming);
        co_return SessionMerger::NamedTranscript{named.transcript, named.identityResolutionAttempted, named.result.toJson()};
    };
    e.namedTranscript = [speakerNaming](std::optional<QString> cloudId, QString purpose, nlohmann::ordered_json identification,
                                        QString key, QString transcript) -> QCoro::Task<SessionMerger::NamedTranscript> {
        QPointer<SpeakerIdentificationService> service = speakerNaming;
        if (!service) co_return SessionMerger::NamedTranscript{transcript, false, {}};
        QCoro::Task<SpeakerGenerationTranscript> naming = service->transcriptForGenerationFailOpen(
            std::move(cloudId), std::move(purpose), SpeakerIdentificationResult::fromJson(identification), std::move(key), transcript);
        const SpeakerGenerationTranscript named = co_await std::move(naming);
        co_return SessionMerger::NamedTranscript{named.transcript, named.identityResolutionAttempted, named.result.toJson()};
    };
    e.generateSummary = [summaries](SessionMerger::GenerationRequest request) -> QCoro::Task<nlohmann::ordered_json> {
        QPointer<MeetingSummaryService> service = summaries;
        if (!service) throw std::runtime_error("MeetingSummaryService is not registered");
        QCoro::Task<nlohmann::ordered_json> generating = service->generateSummary(summaryRequest(request));
        co_return co_await std::move(generating);
    };
    e.generateMinutes = [minutes](SessionMerger::GenerationRequest request) -> QCoro::Task<QString> {
        QPointer<MeetingMinutesService> service = minutes;
        if (!service) throw std::runtime_error("MeetingMinutesService is not registered");
        QCoro::Task<QString> generating = service->generateMinutes(minutesRequest(request));
        co_return co_await std::move(generating);
    };
    e.isCancellation = [](const std::exception_ptr &error) { return LlmErrorMessageResolver::isCancellation(error); };
    e.syncCloudFields = [sessionTracker](SessionMerger::CloudFields fields) -> QCoro::Task<void> {
        QPointer<SessionTracker> tracker = sessionTracker;
        if (!tracker) co_return;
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
    };
    e.reloadSessions = [store]() -> QCoro::Task<void> {
        QPointer<SessionHistoryController> history = store;
        if (!history) co_return;
        QCoro::Task<void> loading = history->loadSessions();
        co_await std::move(loading);
    };
    e.mergedSuffix = [] { return LocalizationManager::currentOrEnglish().mergedSessionSuffix(); };
    return e;
}

namespace {

// The team topic the merge screen lists under `key`, if it is one.
std::optional<Topic> mergeTeamTopic(const QString &key) {
    for (const Topic &topic : team_topic_choice::assignmentTopics())
        if (topic_selection::selectionKey(topic) == key) return topic;
    return std::nullopt;
}

}  // namespace

MergeSessionsFlow::Environment mergeSessionsFlowEnvironment(const MergeScreenServices &services,
                                                            std::shared_ptr<topics::TeamTopicMergeGates> teamTopicGates) {
    const QPointer<SessionHistoryController> store = services.merger.store;
    const QPointer<DashboardController> dashboard = services.dashboard;
    const QPointer<TopicController> topicList = services.merger.topics;
    const QPointer<SessionContextController> savedContexts = services.merger.savedContexts;
    const QPointer<PickerVisibilityService> pickerVisibility = services.pickerVisibility;
    const QPointer<SharedTopicController> teamTopics = services.teamTopics;
    MergeSessionsFlow::Environment e;
    e.signedInUid = &signedInUid;
    e.sessions = [store]() -> std::vector<nlohmann::ordered_json> {
        return store ? store->sessions() : std::vector<nlohmann::ordered_json>{};
    };
    e.sessionTypes = [dashboard, pickerVisibility](QString selected) {
        std::vector<MergeSessionsFlow::Choice> out;
        if (!dashboard) return out;
        QStringList ids;
        for (const MeetingType &type : dashboard->meetingTypes()) ids << type.meetingType;
        if (pickerVisibility) ids = pickerVisibility->filterTypes(ids, selected);
        for (const MeetingType &type : dashboard->meetingTypes())
            if (ids.contains(type.meetingType) || type.meetingType == selected) out.emplace_back(type.meetingType, type.meetingTypeName);
        return out;
    };
    e.contexts = [] {
        std::vector<MergeSessionsFlow::Choice> out;
        for (const sessions::ListedContext &c : sessions::listedSessionContexts()) out.emplace_back(c.id, c.title);
        return out;
    };
    // The own topics keyed by their local id (the key the first session's `topic_id` preselects),
    // then the team's by their selection key.
    e.topics = [topicList] {
        std::vector<MergeSessionsFlow::Choice> out;
        if (!topicList) return out;
        for (const Topic &topic : topic_selection::assignmentTopics(topicList->topics(), team_topic_choice::assignmentTopics()))
            out.emplace_back(!topic.orgId && topic.id ? QString::number(*topic.id) : topic_selection::selectionKey(topic), topic.name);
        return out;
    };
    e.teamTopicKeys = [] {
        QSet<QString> keys;
        for (const Topic &topic : team_topic_choice::assignmentTopics()) keys.insert(topic_selection::selectionKey(topic));
        return keys;
    };
    e.prepareTeamTopic = [](QString key) -> QCoro::Task<bool> {
        const std::optional<Topic> topic = mergeTeamTopic(key);
        if (!topic) co_return false;
        QCoro::Task<bool> preparing = team_topic_choice::prepare(*topic);
        co_return co_await std::move(preparing);
    };
    e.teamTopicGates = std::move(teamTopicGates);
    e.refreshChoices = [savedContexts, topicList] {
        if (savedContexts)
            fireAndForget(savedContexts->loadContexts(), QStringLiteral("[MergeSessions] Loading the contexts failed"), FailureLogLevel::Warning);
        if (topicList)
            fireAndForget(topicList->loadTopics(), QStringLiteral("[MergeSessions] Loading the topics failed"), FailureLogLevel::Warning);
    };
    e.watch = [store, dashboard, topicList, teamTopics](QObject *context, std::function<void()> onChange) {
        std::vector<QMetaObject::Connection> out = sessions::watchSessionContexts(context, onChange);
        if (store) out.push_back(QObject::connect(store, &SessionHistoryController::sessionsChanged, context, [onChange] { onChange(); }));
        if (dashboard)
            out.push_back(QObject::connect(dashboard, &DashboardController::meetingTypesChanged, context, [onChange] { onChange(); }));
        if (topicList) out.push_back(QObject::connect(topicList, &TopicController::topicsChanged, context, [onChange] { onChange(); }));
        if (SharedTopicController *team = teamTopics.data()) {
            out.push_back(QObject::connect(team, &SharedTopicController::topicsChanged, context, [onChange] { onChange(); }));
            out.push_back(QObject::connect(team, &SharedTopicController::accessChanged, context, [onChange] { onChange(); }));
        }
        return out;
    };
    e.merge = [mergerServices = services.merger](QString contextId, nlohmann::ordered_json first, QString type,
                                                 nlohmann::ordered_json second, QString topic) -> QCoro::Task<QString> {
        // A fresh merger per merge, with the default error reporter.
        auto merger = std::make_unique<SessionMerger>(sessionMergerEnvironment(mergerServices));
        QCoro::Task<QString> merging = merger->mergeSessions(std::move(contextId), std::move(first), std::move(type), std::move(second),
                                                              std::move(topic));
        co_return co_await std::move(merging);
    };
    e.reloadSessions = [store]() -> QCoro::Task<void> {
        QPointer<SessionHistoryController> history = store;
        if (!history) co_return;
        QCoro::Task<void> loading = history->loadSessions();
        co_await std::move(loading);
    };
    e.selectSession = [store](nlohmann::ordered_json session) {
        if (store) store->setSelectedSession(std::move(session));
    };
    e.successToast = [](QString title, QString text) { ToastService::showSuccess(title, ToastService::described(text)); };
    e.errorToast = [](QString title, QString text) { ToastService::showError(title, ToastService::described(text)); };
    e.alreadyReported = [](const std::exception_ptr &error) {
        try {
            std::rethrow_exception(error);
        } catch (const LocalLlmNotReadyException &) {
            return true;
        } catch (...) {
            return false;
        }
    };
    return e;
}
