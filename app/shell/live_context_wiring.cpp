#include "shell/live_context_wiring.h"

#include "core/config/settings.h"
#include "features/accounts/user_repository.h"
#include "features/assistant/ai_processing_controller.h"
#include "features/attachments/attachment_run_state.h"
#include "features/attachments/attachment_store.h"
#include "features/cloud/regional_firestore_service.h"
#include "features/history/session_history_controller.h"
#include "features/live_session/session_controller.h"
#include "core/ai/llm_exception.h"
#include "features/local_ai/local_llm_controller.h"
#include "features/meeting_ai/meeting_summary_service.h"
#include "runtime/preferences_store.h"
#include "runtime/service_registry.h"
#include "shell/dashboard_controller.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

#include <QPointer>

namespace {

using Json = nlohmann::ordered_json;

QString signedInUid() {
    firebase::FirebaseApp *app = RegionalFirestoreService::app();
    return app ? app->auth().currentUid() : QString();
}

std::optional<Json> currentRow() {
    auto *history = registry().find<SessionHistoryController>();
    if (!history) return std::nullopt;
    return history->currentSession();
}

std::optional<QString> textOf(const Json &row, const char *key) {
    const auto it = row.find(key);
    if (it == row.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

QCoro::Task<void> storeState(QString stateText) {
    QPointer<SessionHistoryController> history = registry().find<SessionHistoryController>();
    if (!history) co_return;
    SessionHistoryController::CurrentSessionUpdate update;
    update.transcriptSummaryState = std::move(stateText);
    QCoro::Task<void> writing = history->updateCurrentSession(std::move(update));
    co_await std::move(writing);
}

QCoro::Task<QString> preferredLanguage() {
    QPointer<UserRepository> users = registry().find<UserRepository>();
    QString code = QStringLiteral("en");
    if (users) {
        QCoro::Task<QString> reading = users->getCurrentUserLanguage();
        code = co_await std::move(reading);
    }
    co_return meetingAiResponseLanguageName(code);
}

ReferenceScopeKey scopeKey() {
    ReferenceScopeKey key;
    if (const std::optional<Json> row = currentRow(); row && row->is_object()) {
        if (auto it = row->find("id"); it != row->end() && it->is_number_integer()) key.localId = it->get<qint64>();
        key.cloudId = textOf(*row, "firestore_id");
        key.sessionContextSnapshot = textOf(*row, "session_context_snapshot");
    }
    auto *session = registry().find<SessionController>();
    if (session && session->currentSessionType()) {
        key.sessionType = *session->currentSessionType();
    } else if (auto *dashboard = registry().find<DashboardController>(); dashboard && !dashboard->selectedMeetingType().isEmpty()) {
        key.sessionType = dashboard->selectedMeetingType().meetingType;
    } else {
        key.sessionType = QString::fromLatin1(SessionController::kDefaultSessionType);
    }
    if (session) {
        if (const auto &snapshot = session->currentCustomSessionTypeSnapshot()) key.customSessionTypeSnapshot = snapshot->toJsonString();
        key.active = session->isActive();
        key.paused = session->isPaused();
        key.resuming = session->isResuming();
        key.stopping = session->isStopping();
    }
    key.llmApi = Settings::instance().llmAPI();
    const PreferencesStore &prefs = PreferencesStore::instance();
    key.localSelectedModel = prefs.getString(QStringLiteral("local_llm_selected_model")).value_or(QString());
    key.localModelPath = prefs.getString(QStringLiteral("local_llm_model_path"));
    if (auto *processing = registry().find<AiProcessingController>()) {
        key.aiProcessingAccount = processing->uid();
        key.aiProcessingGeneration = qint64(processing->generation());
    }
    if (auto *local = registry().find<LocalLlmController>()) key.localModelSelection = local->selectedModel();
    return key;
}

}  // namespace

TranscriptSummaryService::Environment transcriptSummaryEnvironment() {
    TranscriptSummaryService::Environment e;
    e.currentSession = &currentRow;
    e.liveTranscript = [] {
        auto *session = registry().find<SessionController>();
        return session ? session->liveTranscriptText() : QString();
    };
    e.storeCurrentState = &storeState;
    e.preferredLanguage = &preferredLanguage;
    return e;
}

namespace {

class AppReferenceScopeSource final : public ReferenceAnswerService::ScopeSource {
public:
    QString userId() const override { return signedInUid(); }
    ReferenceScopeKey scopeKey() const override { return ::scopeKey(); }
    std::exception_ptr cancellationError() const override {
        return std::make_exception_ptr(LLMException::local(QStringLiteral("local_generation_cancelled")));
    }
};

}  // namespace

ReferenceAnswerService::ScopeSource &referenceScopeSource() {
    static AppReferenceScopeSource source;
    return source;
}

ReferenceAnswerService::Collaborators referenceAnswerCollaborators(AttachmentRunTokens &runTokens, AttachmentSourceChecks &sources) {
    return ReferenceAnswerService::Collaborators{.runTokens = runTokens, .sources = sources, .scope = referenceScopeSource()};
}
