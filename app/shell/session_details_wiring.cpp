// The session details overlay's sources over the App's registered services: the active-session
// controller, the session controller and its speech engine, the realtime follower, the session history store, the
// highlights, the settings store's layout mode, the dashboard's session types, AI processing and
// the signed-in user. A service that is not registered reads as empty.
#include "features/session_details/session_details_sources.h"

#include "core/config/settings.h"
#include "core/models/meeting_type.h"
#include "features/assistant/ai_processing_controller.h"
#include "features/highlights/highlight_controller.h"
#include "features/history/realtime_sync_service.h"
#include "features/history/session_history_controller.h"
#include "features/live_session/active_session_controller.h"
#include "features/live_session/session_controller.h"
#include "features/recordings/icloud_audio_sync_service.h"
#include "features/meeting_types/custom_session_type_controller.h"
#include "features/sessions/session_context_controller.h"
#include "features/topics/topic_controller.h"
#include "features/transcripts/transcript_cleaner_controller.h"
#include "features/speech/engines/whisper_engine.h"
#include "runtime/service_registry.h"
#include "runtime/task_helpers.h"
#include "shell/dashboard_controller.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

#include <QPointer>
#include <QVariant>

#include <stdexcept>

namespace {

class AppSessionDetailsSources final : public SessionDetailsSources {
public:
    explicit AppSessionDetailsSources(QObject *parent) : SessionDetailsSources(parent) {
        if (auto *active = registry().find<ActiveSessionController>()) {
            connect(active, &ActiveSessionController::stateChanged, this, [this] {
                emit activeSessionIdChanged();
                emit remoteSessionChanged();
            });
        }
        if (auto *live = registry().find<SessionController>()) {
            connect(live, &SessionController::stateChanged, this, [this] {
                emit sessionActiveChanged();
                emit sessionPausedChanged();
            });
            connect(live, &SessionController::speechEngineBindingChanged, this, [this] {
                bindEngine();
                emit engineGenerationChanged();
            });
            connect(live, &SessionController::processingChanged, this, &SessionDetailsSources::backgroundProcessingChanged);
        }
        bindEngine();
        if (auto *follower = registry().find<RealtimeSyncService>()) {
            connect(follower, &RealtimeSyncService::changed, this, [this] {
                emit realtimeSyncModeChanged();
                emit followedSessionChanged();
            });
        }
        if (auto *store = registry().find<SessionHistoryController>()) {
            connect(store, &SessionHistoryController::sessionsChanged, this, &SessionDetailsSources::sessionsChanged);
            connect(store, &SessionHistoryController::currentSessionChanged, this, &SessionDetailsSources::currentSessionChanged);
            connect(store, &SessionHistoryController::selectedSessionChanged, this, &SessionDetailsSources::selectedSessionChanged);
        }
        if (auto *highlights = registry().find<HighlightController>())
            connect(highlights, &HighlightController::highlightsChanged, this, [this](const QString &) { emit highlightsChanged(); });
        connect(&settings(), &Settings::desktopLayoutModeChanged, this, &SessionDetailsSources::desktopLayoutModeChanged);
        if (auto *ai = registry().find<AiProcessingController>())
            connect(ai, &AiProcessingController::changed, this, &SessionDetailsSources::aiProcessingChanged);
    }

    std::optional<QString> activeSessionId() const override {
        auto *active = registry().find<ActiveSessionController>();
        return active ? active->activeSessionId() : std::nullopt;
    }
    bool isRemoteSession() const override {
        auto *active = registry().find<ActiveSessionController>();
        return active && active->isRemoteSession();
    }
    bool isSessionActive() const override {
        auto *live = registry().find<SessionController>();
        return live && live->isActive();
    }
    bool isSessionPaused() const override {
        auto *live = registry().find<SessionController>();
        return live && live->isPaused();
    }
    int engineGeneration() const override {
        auto *live = registry().find<SessionController>();
        return live ? live->speechEngineBindingGeneration() : 0;
    }
    LiveTranscript liveTranscript() const override {
        SpeechEngine *engine = activeEngine();
        if (!engine) return {};
        const TranscriptParts &parts = engine->transcriptParts();
        return {parts.permanent, parts.temp};
    }
    bool isProcessingInBackground(const QString &sessionKey) const override {
        auto *live = registry().find<SessionController>();
        if (!live || sessionKey.isEmpty()) return false;
        return live->formerActiveSessionId() == sessionKey || live->backgroundProcessingStatus().contains(sessionKey);
    }

    bool isRealtimeSyncMode() const override {
        auto *follower = registry().find<RealtimeSyncService>();
        return follower && follower->isSyncMode();
    }
    std::optional<Json> followedSession() const override {
        auto *follower = registry().find<RealtimeSyncService>();
        return follower ? follower->fullFollowedSession() : std::nullopt;
    }
    bool isRemotePaused() const override {
        auto *follower = registry().find<RealtimeSyncService>();
        return follower && follower->remoteIsPaused();
    }

    const std::vector<Json> &sessions() const override {
        static const std::vector<Json> none;
        auto *store = registry().find<SessionHistoryController>();
        return store ? store->sessions() : none;
    }
    std::optional<Json> currentSession() const override {
        auto *store = registry().find<SessionHistoryController>();
        return store ? store->currentSession() : std::nullopt;
    }
    std::optional<Json> selectedSession() const override {
        auto *store = registry().find<SessionHistoryController>();
        return store ? store->selectedSession() : std::nullopt;
    }
    QCoro::Task<Json> getSession(qint64 localId) override {
        QPointer<SessionHistoryController> store = registry().find<SessionHistoryController>();
        if (!store) throw std::runtime_error("Session history is not available");
        auto read = store->getSession(localId);
        Json row = co_await std::move(read);
        co_return row;
    }
    QCoro::Task<std::optional<Json>> getFullSessionData(std::optional<Json> localId, std::optional<QString> cloudId,
                                                        std::optional<QString> sharedOwnerId) override {
        QPointer<SessionHistoryController> store = registry().find<SessionHistoryController>();
        if (!store) co_return std::nullopt;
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
        auto *highlights = registry().find<HighlightController>();
        if (!highlights) return false;
        const auto local = localId.isEmpty() ? std::nullopt : std::optional<QString>(localId);
        const auto cloud = cloudId.isEmpty() ? std::nullopt : std::optional<QString>(cloudId);
        return !highlights->getHighlightsForSession(local, cloud).empty();
    }
    DesktopLayoutMode desktopLayoutMode() const override { return settings().desktopLayoutMode(); }
    std::vector<session_details::MeetingTypeCandidate> meetingTypeCandidates() const override {
        auto *dashboard = registry().find<DashboardController>();
        const QList<MeetingType> &types = dashboard && !dashboard->meetingTypes().isEmpty() ? dashboard->meetingTypes() : importedPrompts();
        std::vector<session_details::MeetingTypeCandidate> candidates;
        candidates.reserve(std::size_t(types.size()));
        for (const MeetingType &type : types) candidates.push_back({type.meetingType, type.meetingTypeName});
        return candidates;
    }
    bool isAiProcessingAuthorized() const override {
        auto *ai = registry().find<AiProcessingController>();
        return ai && ai->isAuthorized();
    }
    std::optional<QString> signedInUserId() const override {
        firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
        if (!app) return std::nullopt;
        const QString uid = app->auth().currentUid();
        if (uid.isEmpty()) return std::nullopt;
        return uid;
    }
    std::optional<QString> processingStep(const QString &sessionKey) const override {
        auto *live = registry().find<SessionController>();
        if (!live || sessionKey.isEmpty()) return std::nullopt;
        const QVariantMap steps = live->backgroundProcessingStatus();
        const auto it = steps.find(sessionKey);
        if (it == steps.end()) return std::nullopt;
        return it->toString();
    }

    QCoro::Task<void> updateUserTodos(Json sessionId, Json todos) override {
        QPointer<SessionHistoryController> store = registry().find<SessionHistoryController>();
        if (!store) throw std::runtime_error("Session history is not available");
        auto write = store->updateUserTodos(todoId(sessionId), std::move(todos), std::nullopt, true);
        co_await std::move(write);
    }
    QCoro::Task<void> setTodoCompletion(Json sessionId, QString todoId, bool completed) override {
        QPointer<SessionHistoryController> store = registry().find<SessionHistoryController>();
        if (!store) throw std::runtime_error("Session history is not available");
        auto write = store->setTodoCompletion(this->todoId(sessionId), todoId, completed, true);
        co_await std::move(write);
    }
    QCoro::Task<void> clearTodoDueDateOverride(Json sessionId, QString todoId) override {
        QPointer<SessionHistoryController> store = registry().find<SessionHistoryController>();
        if (!store) throw std::runtime_error("Session history is not available");
        auto write = store->clearTodoDueDateOverride(this->todoId(sessionId), todoId);
        co_await std::move(write);
    }
    QCoro::Task<std::optional<Json>> regenerateTodosForSession(int durationMinutes, std::optional<QString> firestoreId,
                                                               std::optional<Json> contextSnapshot, Json sessionId,
                                                               QString transcript) override {
        QPointer<SessionController> live = registry().find<SessionController>();
        if (!live) throw std::runtime_error("The session controller is not available");
        auto run = live->regenerateTodosForSession(durationMinutes, std::move(firestoreId), std::move(contextSnapshot),
                                                   std::move(sessionId), std::move(transcript));
        std::optional<Json> todos = co_await std::move(run);
        co_return todos;
    }

    QCoro::Task<void> updateSession(Json identifier, SessionSettingsUpdate edit) override {
        QPointer<SessionHistoryController> store = registry().find<SessionHistoryController>();
        if (!store) throw std::runtime_error("Session history is not available");
        QVariant id;
        if (identifier.is_number_integer() || identifier.is_number_unsigned()) id = QVariant::fromValue(identifier.get<qint64>());
        else if (identifier.is_string()) id = QString::fromStdString(identifier.get<std::string>());
        SessionHistoryController::SessionUpdate update;
        update.title = edit.title;
        update.date = edit.date;
        update.calendarContextJson = edit.calendarContextJson;
        update.sessionType = edit.sessionType;
        update.sessionContextSnapshot = edit.sessionContextSnapshot;
        update.customSessionTypeId = edit.customSessionTypeId;
        update.customSessionTypeSnapshot = edit.customSessionTypeSnapshot;
        update.clearCustomSessionType = edit.clearCustomSessionType;
        update.rethrowOnError = true;
        co_await store->updateSession(id, std::move(update));
    }
    QCoro::Task<void> refreshTopicStatsForSession(Json session) override {
        QPointer<TopicController> topics = registry().find<TopicController>();
        if (!topics) co_return;
        const Json &local = session.contains("topic_id") ? session["topic_id"] : Json();
        std::optional<qint64> localTopic;
        if (local.is_number_integer()) localTopic = local.get<qint64>();
        bool ok = false;
        if (local.is_string()) {
            const qint64 parsed = QString::fromStdString(local.get<std::string>()).trimmed().toLongLong(&ok);
            if (ok) localTopic = parsed;
        }
        if (localTopic) {
            co_await topics->updateTopicStats(*localTopic, true);
            co_return;
        }
        const Json &cloud = session.contains("topicId") ? session["topicId"] : Json();
        if (!cloud.is_string() || cloud.get<std::string>().empty()) co_return;
        const QString cloudTopic = QString::fromStdString(cloud.get<std::string>());
        const auto find = [&]() -> std::optional<qint64> {
            for (const Topic &topic : topics->topics())
                if (topic.firestoreId == cloudTopic || topic.syncDocId == cloudTopic) return topic.id;
            return std::nullopt;
        };
        std::optional<qint64> found = find();
        if (!found) {
            co_await topics->loadTopics();
            if (!topics) co_return;
            found = find();
        }
        if (found && *found > 0) co_await topics->updateTopicStats(*found, true);
    }
    std::optional<std::vector<SessionContext>> savedSessionContexts() const override {
        auto *contexts = registry().find<SessionContextController>();
        if (!contexts) return std::nullopt;
        return std::vector<SessionContext>(contexts->contexts().begin(), contexts->contexts().end());
    }
    std::optional<std::vector<CustomSessionType>> customSessionTypes() const override {
        auto *types = registry().find<CustomSessionTypeController>();
        if (!types) return std::nullopt;
        return std::vector<CustomSessionType>(types->customSessionTypes().begin(), types->customSessionTypes().end());
    }

    std::vector<Highlight> highlightsForSession(const QString &localId, const QString &cloudId) const override {
        auto *highlights = registry().find<HighlightController>();
        if (!highlights) return {};
        return highlights->getHighlightsForSession(localId.isEmpty() ? std::nullopt : std::optional<QString>(localId),
                                                   cloudId.isEmpty() ? std::nullopt : std::optional<QString>(cloudId));
    }
    void deleteHighlight(Highlight highlight) override {
        auto *highlights = registry().find<HighlightController>();
        if (!highlights) return;
        fireAndForget(highlights->deleteHighlight(std::move(highlight)), QStringLiteral("Failed to delete highlight"));
    }
    QCoro::Task<void> persistAudioFilePath(Json identifier, QString path) override {
        QPointer<SessionHistoryController> store = registry().find<SessionHistoryController>();
        if (!store) throw std::runtime_error("Session history is not available");
        SessionHistoryController::SessionUpdate update;
        update.audioFilePath = path;
        update.rethrowOnError = true;
        co_await store->updateSession(todoId(identifier), std::move(update));
    }
    QCoro::Task<void> deleteAudioForSession(qint64 localId) override {
        QPointer<SessionHistoryController> store = registry().find<SessionHistoryController>();
        if (!store) throw std::runtime_error("Session history is not available");
        co_await store->deleteAudioForSession(localId);
    }
    QCoro::Task<void> deleteAudioForCurrentSession() override {
        QPointer<SessionController> live = registry().find<SessionController>();
        if (!live) throw std::runtime_error("The session controller is not available");
        co_await live->deleteAudioForCurrentSession();
    }
    bool canCleanTranscript(const Json &session, bool sharedNotOwned) const override {
        return TranscriptCleanupGuard::canClean(session, sharedNotOwned);
    }
    bool isCleaningTranscript() const override {
        auto *cleaner = registry().find<TranscriptCleanerController>();
        return cleaner && cleaner->isCleaning();
    }
    void showCleanupProgress() override {
        if (auto *cleaner = registry().find<TranscriptCleanerController>()) cleaner->showProgress();
    }
    QCoro::Task<void> cleanTranscript(qint64 localId, std::optional<QString> cloudId, OnTranscriptCleaned onCleaned) override {
        QPointer<TranscriptCleanerController> cleaner = registry().find<TranscriptCleanerController>();
        if (!cleaner) throw std::runtime_error("The transcript clean-up is not available");
        co_await cleaner->cleanTranscript(localId, std::move(cloudId), std::move(onCleaned));
    }
    QCoro::Task<std::optional<QString>> downloadICloudAudio(QString cloudId, QString key) override {
        std::optional<QString> path = co_await ICloudAudioSyncService::downloadSessionAudio(std::move(cloudId), std::move(key));
        co_return path;
    }

private:
    // A to-do write's session id as the history store takes it: an integer or a text.
    static QVariant todoId(const Json &id) {
        if (id.is_number_integer()) return QVariant::fromValue(id.get<qint64>());
        if (id.is_string()) return QVariant(QString::fromStdString(id.get<std::string>()));
        throw std::invalid_argument("Invalid session ID type: Expected int or String");
    }
    // The live session's engine: on this build the streaming engines are gated off, so it is the
    // registered Whisper engine (as the live transcript of the live-session controls reads it).
    SpeechEngine *activeEngine() const { return registry().find<WhisperEngine>(); }
    void bindEngine() {
        QObject::disconnect(engineConnection_);
        if (SpeechEngine *engine = activeEngine())
            engineConnection_ = connect(engine, &SpeechEngine::transcriptPartsChanged, this, &SessionDetailsSources::liveTranscriptChanged);
    }

    QMetaObject::Connection engineConnection_;
};

}  // namespace

SessionDetailsSources *SessionDetailsSources::createForApp(QObject *parent) { return new AppSessionDetailsSources(parent); }
