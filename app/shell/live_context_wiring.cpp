/*
 * Answers questions about the running session from services that may disappear at any time.
 * LiveContextServices holds weak pointers, the adapter classes keep a copy of it, and the free
 * functions read through it at each call, so answers are current rather than captured at
 * construction. The summary adapter reads the row and transcript and writes its state back; the
 * scope adapter condenses session, model and account into a ReferenceScopeKey that an earlier one
 * must still match.
 */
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

std::optional<Json> currentRow(const LiveContextServices &services) {
    SessionHistoryController *history = services.history.data();
    if (!history) return std::nullopt;
    return history->currentSession();
}

// Missing and null both read as no value. A string comes back without quotes, while other JSON is
// serialised: "abc" gives abc, 42 gives 42 and an object gives its JSON text.
std::optional<QString> textOf(const Json &row, const char *key) {
    const auto it = row.find(key);
    if (it == row.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

// Takes the weak pointer by value, so the coroutine owns its copy. With the store gone the state
// is dropped without an error.
QCoro::Task<void> storeState(QPointer<SessionHistoryController> history, QString stateText) {
    if (!history) co_return;
    SessionHistoryController::CurrentSessionUpdate update;
    update.transcriptSummaryState = std::move(stateText);
    QCoro::Task<void> writing = history->updateCurrentSession(std::move(update));
    co_await std::move(writing);
}

// Falls back to "en" when the repository is gone, and returns the name that
// meetingAiResponseLanguageName() gives for the code, not the code itself.
QCoro::Task<QString> preferredLanguage(QPointer<UserRepository> users) {
    QString code = QStringLiteral("en");
    if (users) {
        QCoro::Task<QString> reading = users->getCurrentUserLanguage();
        code = co_await std::move(reading);
    }
    co_return meetingAiResponseLanguageName(code);
}

// A change that the key does not carry cannot be noticed when two keys are compared, so new state
// that can alter an answer has to be added here.
ReferenceScopeKey scopeKey(const LiveContextServices &services) {
    ReferenceScopeKey key;
    if (const std::optional<Json> row = currentRow(services); row && row->is_object()) {
        if (auto it = row->find("id"); it != row->end() && it->is_number_integer()) key.localId = it->get<qint64>();
        key.cloudId = textOf(*row, "firestore_id");
        key.sessionContextSnapshot = textOf(*row, "session_context_snapshot");
    }
    SessionController *session = services.session.data();
    // The type is resolved in order: the session's own, then the dashboard's selection, then the
    // default. A session that already has a type is thus not affected by a later pick on the
    // dashboard.
    if (session && session->currentSessionType()) {
        key.sessionType = *session->currentSessionType();
    } else if (DashboardController *dashboard = services.dashboard.data(); dashboard && !dashboard->selectedMeetingType().isEmpty()) {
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
    // The model choice comes from the settings, the stored preferences and the local model's
    // controller, so a switch in one of them alone already changes the key.
    key.llmApi = Settings::instance().llmAPI();
    const PreferencesStore &prefs = PreferencesStore::instance();
    key.localSelectedModel = prefs.getString(QStringLiteral("local_llm_selected_model")).value_or(QString());
    key.localModelPath = prefs.getString(QStringLiteral("local_llm_model_path"));
    if (AiProcessingController *processing = services.aiProcessing.data()) {
        key.aiProcessingAccount = processing->uid();
        key.aiProcessingGeneration = qint64(processing->generation());
    }
    if (LocalLlmController *local = services.localLlm.data()) key.localModelSelection = local->selectedModel();
    return key;
}

}  // namespace

namespace {

class AppSummaryLiveSession final : public TranscriptSummaryService::LiveSession {
public:
    explicit AppSummaryLiveSession(LiveContextServices services) : services_(std::move(services)) {}
    std::optional<nlohmann::ordered_json> currentSession() const override { return currentRow(services_); }
    QString liveTranscript() const override { return services_.session ? services_.session->liveTranscriptText() : QString(); }
    QCoro::Task<void> storeCurrentState(QString stateText) override { return storeState(services_.history, std::move(stateText)); }
    // The leading :: picks the free function above; the plain name would find this member first.
    QCoro::Task<QString> preferredLanguage() override { return ::preferredLanguage(services_.users); }

private:
    const LiveContextServices services_;
};

}  // namespace

std::shared_ptr<TranscriptSummaryService::LiveSession> transcriptSummaryLiveSession(LiveContextServices services) {
    return std::make_shared<AppSummaryLiveSession>(std::move(services));
}

namespace {

// A QObject so that the service it serves can own it (it goes with the service, after it).
class AppReferenceScopeSource final : public QObject, public ReferenceAnswerService::ScopeSource {
public:
    explicit AppReferenceScopeSource(LiveContextServices services) : services_(std::move(services)) {}
    QString userId() const override { return signedInUid(); }
    ReferenceScopeKey scopeKey() const override { return ::scopeKey(services_); }
    std::exception_ptr cancellationError() const override {
        return std::make_exception_ptr(LLMException::local(QStringLiteral("local_generation_cancelled")));
    }

private:
    const LiveContextServices services_;
};

}  // namespace

std::unique_ptr<ReferenceAnswerService::ScopeSource> referenceScopeSource(LiveContextServices services) {
    return std::make_unique<AppReferenceScopeSource>(std::move(services));
}

std::unique_ptr<ReferenceAnswerService> makeReferenceAnswerService(AttachmentRunTokens &runTokens, AttachmentSourceChecks &sources,
                                                                   LiveContextServices services) {
    // The service's collaborators refer to the scope, so it has to exist first. It is created
    // without an owner and gets the service as its QObject parent right after, which then deletes
    // it.
    auto *scope = new AppReferenceScopeSource(std::move(services));
    auto service = std::make_unique<ReferenceAnswerService>(
        ReferenceAnswerService::Collaborators{.runTokens = runTokens, .sources = sources, .scope = *scope});
    scope->setParent(service.get());
    return service;
}
