#include "shell/session_recap_wiring.h"

#include "features/history/session_history_controller.h"
#include "features/live_session/session_controller.h"
#include "features/meeting_ai/meeting_summary_service.h"
#include "runtime/service_registry.h"

#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

SessionHistoryController *historyStore() { return registry().find<SessionHistoryController>(); }

QString textOf(const Json &session, const char *key) {
    const auto it = session.find(key);
    return it != session.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

QCoro::Task<std::optional<SessionRecapStandInModel::Stored>> loadStored(SessionRecapStandInModel::Selected session) {
    SessionHistoryController *store = historyStore();
    if (!store) co_return std::nullopt;
    std::optional<QVariant> localId = session.localId ? std::optional<QVariant>(QVariant(*session.localId)) : std::nullopt;
    std::optional<QString> cloudId = session.firestoreId.isEmpty() ? std::nullopt : std::optional<QString>(session.firestoreId);
    auto reading = store->getFullSessionData(std::move(localId), std::move(cloudId));
    const std::optional<SessionMap> row = co_await std::move(reading);
    if (!row || !row->is_object()) co_return std::nullopt;
    SessionRecapStandInModel::Stored stored;
    stored.recap = textOf(*row, "recap");
    stored.minutes = textOf(*row, "meeting_minutes");
    if (const auto todos = row->find("user_todos"); todos != row->end()) stored.todos = *todos;
    co_return stored;
}

QCoro::Task<Json> generateRecap(MeetingSummaryRequest request) {
    MeetingSummaryService *service = registry().find<MeetingSummaryService>();
    if (!service) throw std::runtime_error("MeetingSummaryService not registered");
    auto generating = service->generateSummary(std::move(request));
    co_return co_await std::move(generating);
}

QCoro::Task<bool> savePersonalRecap(QVariant sessionId, QString recap, std::optional<QString> title) {
    MeetingSummaryService *service = registry().find<MeetingSummaryService>();
    if (!service) throw std::runtime_error("MeetingSummaryService not registered");
    bool isLocalId = false;
    const qint64 localId = sessionId.toLongLong(&isLocalId);
    if (!isLocalId) throw std::runtime_error("The session has no local id to store its recap under");
    // Team topics are not built: every session stores through the personal road.
    auto saving = service->saveManualRecap(localId, std::move(recap), nullptr, std::move(title));
    co_await std::move(saving);
    co_return true;
}

}  // namespace

SessionRecapStandInModel::Environment sessionRecapStandInEnvironment() {
    SessionRecapStandInModel::Environment e;
    e.selectedSession = []() -> std::optional<SessionRecapStandInModel::Selected> {
        SessionHistoryController *store = historyStore();
        if (!store || !store->selectedSession() || !store->selectedSession()->is_object()) return std::nullopt;
        const SessionMap &s = *store->selectedSession();
        SessionRecapStandInModel::Selected selected;
        if (const auto id = s.find("id"); id != s.end() && id->is_number_integer()) selected.localId = id->get<qint64>();
        selected.firestoreId = textOf(s, "firestore_id");
        return selected;
    };
    e.watchSelectedSession = [](QObject *context, std::function<void()> changed) {
        SessionHistoryController *store = historyStore();
        return store ? QObject::connect(store, &SessionHistoryController::selectedSessionChanged, context, std::move(changed))
                     : QMetaObject::Connection();
    };
    e.watchStoredSessions = [](QObject *context, std::function<void()> changed) {
        SessionHistoryController *store = historyStore();
        return store ? QObject::connect(store, &SessionHistoryController::sessionsChanged, context, std::move(changed))
                     : QMetaObject::Connection();
    };
    e.loadSession = &loadStored;
    e.backgroundDrafts = []() -> RecapDraftRegistry * {
        SessionController *session = registry().find<SessionController>();
        return session ? session->recapDrafts() : nullptr;
    };
    return e;
}

void installSessionRecapStandInEnvironment() { SessionRecapStandInModel::setAppEnvironment(sessionRecapStandInEnvironment()); }

ManualRecapRegeneration::Environment manualRecapRegenerationEnvironment() {
    ManualRecapRegeneration::Environment e;
    e.generate = &generateRecap;
    e.save = &savePersonalRecap;
    return e;
}
