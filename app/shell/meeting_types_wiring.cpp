#include "shell/meeting_types_wiring.h"
#include "shell/cloud_wiring.h"

#include "features/accounts/user_repository.h"
#include "features/assistant/llm_service.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/cloud/personalization_store.h"
#include "features/cloud/regional_firestore_service.h"
#include "core/models/meeting_type.h"
#include "core/session/session_custom_type_helpers.h"
#include "runtime/service_registry.h"
#include "shell/dashboard_controller.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

#include <QPointer>

#include <stdexcept>

namespace {

constexpr PersonalizationKind kKind = PersonalizationKind::CustomSessionType;

PersonalizationStore &store() {
    auto *found = registry().find<PersonalizationStore>();
    if (!found) throw std::runtime_error("PersonalizationStore is not registered");
    return *found;
}

QCoro::Task<std::vector<CustomSessionTypeController::StoredRecord>> readRecords(QString uid) {
    std::vector<CustomSessionTypeController::StoredRecord> out;
    for (PersonalizationRecord &record : store().read(uid, kKind)) out.emplace_back(record.recordId, std::move(record.payload));
    co_return out;
}

}  // namespace

QCoro::Task<QString> sendSessionTypeSetupRequest(CustomSessionTypeInterpreter::Request request, QString intent) {
    QCoro::Task<std::shared_ptr<LLMService>> creating = LLMService::create();
    const std::shared_ptr<LLMService> gateway = co_await std::move(creating);
    Request wire;
    wire.maxTokens = request.maxTokens;
    wire.stream = request.stream;
    for (const auto &message : request.messages) wire.messages.push_back({message.role, message.content});
    auto buffer = std::make_shared<QString>();
    QCoro::Task<void> sending = gateway->sendRequest(buffer, [] {}, std::move(intent), std::move(wire));
    co_await std::move(sending);
    co_return *buffer;
}

CustomSessionTypeController::Environment customSessionTypeEnvironment() {
    CustomSessionTypeController::Environment e;
    e.signedInUid = [] {
        firebase::FirebaseApp *app = RegionalFirestoreService::app();
        return app ? app->auth().currentUid() : QString();
    };
    e.readRecords = &readRecords;
    e.putRecord = [](QString uid, QString id, firebase::Map payload) {
        store().put(uid, kKind, id, personalizationJsonSafe(payload));
    };
    e.removeRecord = [](QString uid, QString id) { store().remove(uid, kKind, id); };
    e.watch = [](QObject *context, QString uid, std::function<void()> onChange) {
        return QObject::connect(&store(), &PersonalizationStore::changed, context,
                                [uid, onChange](const QString &changedUid, PersonalizationKind kind) {
                                    if (changedUid == uid && kind == kKind) onChange();
                                });
    };
    e.cloudSyncInEffect = [] { return cloudSyncInEffectForHydration(); };
    e.isHydrated = [](QString uid) { return store().isHydrated(uid, kKind); };
    e.interfaceLanguage = [] {
        auto *users = registry().find<UserRepository>();
        return users ? users->currentLanguage() : QString();
    };
    e.llmCall = &sendSessionTypeSetupRequest;
    e.builtInTypes = &CustomSessionTypeInterpreter::defaultBuiltInTypes;
    e.openCreateDialog = []() -> QCoro::Task<std::optional<QString>> {
        QCoro::Task<std::optional<QString>> dialog = customSessionTypeDialogs().open(std::nullopt);
        co_return co_await std::move(dialog);
    };
    return e;
}

CustomSessionTypeDialogState::Environment customSessionTypeDialogEnvironment() {
    CustomSessionTypeDialogState::Environment e;
    e.controller = [] { return registry().find<CustomSessionTypeController>(); };
    e.baseTypeName = [](QString id) {
        std::vector<SessionCustomTypeHelpers::MeetingTypeName> shown;
        if (auto *board = registry().find<DashboardController>()) {
            for (const MeetingType &t : board->meetingTypes()) shown.emplace_back(t.meetingType, t.meetingTypeName);
        }
        std::vector<SessionCustomTypeHelpers::MeetingTypeName> builtIn;
        for (const MeetingType &t : importedPrompts()) builtIn.emplace_back(t.meetingType, t.meetingTypeName);
        return SessionCustomTypeHelpers::displaySessionTypeName(nlohmann::ordered_json{{"session_type", id.toStdString()}}, shown,
                                                                builtIn);
    };
    return e;
}

CustomSessionTypeDialogs &customSessionTypeDialogs() {
    // Lives as long as the process: the main windows of every run show its dialogs.
    static auto *dialogs = new CustomSessionTypeDialogs(customSessionTypeDialogEnvironment());
    return *dialogs;
}
