/*
 * Connects the custom session types to the application through three parts: a store adapter over
 * the personalization store, a setup adapter that sends requests to the language-model gateway,
 * and one dialog opener shared by the whole process. Callers get the adapters from factory
 * functions and see only their interfaces. The dialogs outlive a single run, so they reach the
 * controller and dashboard through a process-wide pair of weak pointers. Start-up fills that pair
 * with installCustomSessionTypeDialogNeighbours; before that, and once those objects are
 * destroyed, both read as null.
 */
#include "shell/meeting_types_wiring.h"
#include "shell/cloud_wiring.h"

#include "features/accounts/user_repository.h"
#include "features/assistant/llm_service.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/cloud/personalization_store.h"
#include "features/cloud/regional_firestore_service.h"
#include "core/models/meeting_type.h"
#include "core/session/session_custom_type_helpers.h"
#include "shell/dashboard_controller.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

#include <QPointer>

#include <memory>
#include <stdexcept>

namespace {

// Reads, writes, removals and the change filter all use this one kind, which keeps records of
// other kinds in the same store out of the list.
constexpr PersonalizationKind kKind = PersonalizationKind::CustomSessionType;

// The custom session types in the personalization store, for the regional database's signed-in user.
class AppCustomSessionTypeStore final : public CustomSessionTypeController::Store {
public:
    explicit AppCustomSessionTypeStore(PersonalizationStore &store) : store_(&store) {}

    // Asked afresh on each call instead of being kept, so a change of user shows at the next call.
    // Empty while the regional app does not exist or nobody is signed in.
    QString signedInUid() const override {
        firebase::FirebaseApp *app = RegionalFirestoreService::app();
        return app ? app->auth().currentUid() : QString();
    }
    // Reads synchronously and never suspends. If the store is gone, the exception from store() is
    // held in the task and reaches the caller when it awaits the result.
    QCoro::Task<std::vector<CustomSessionTypeController::StoredRecord>> readRecords(QString uid) override {
        std::vector<CustomSessionTypeController::StoredRecord> out;
        for (PersonalizationRecord &record : store().read(uid, kKind)) out.emplace_back(record.recordId, std::move(record.payload));
        co_return out;
    }
    void putRecord(QString uid, QString id, firebase::Map payload) override {
        store().put(uid, kKind, id, personalizationJsonSafe(payload));
    }
    void removeRecord(QString uid, QString id) override { store().remove(uid, kKind, id); }
    QMetaObject::Connection watch(QObject *context, QString uid, std::function<void()> onChange) override {
        // The store has one signal for all users and kinds, so the lambda filters by both: a
        // change of another kind for the same uid is dropped. With `context` as receiver, the
        // connection ends when that object is destroyed.
        return QObject::connect(&store(), &PersonalizationStore::changed, context,
                                [uid, onChange](const QString &changedUid, PersonalizationKind kind) {
                                    if (changedUid == uid && kind == kKind) onChange();
                                });
    }
    QCoro::Task<bool> cloudSyncInEffect() override { return cloudSyncInEffectForHydration(); }
    bool isHydrated(QString uid) const override { return store().isHydrated(uid, kKind); }

private:
    PersonalizationStore &store() const {
        if (!store_) throw std::runtime_error("PersonalizationStore is gone");
        return *store_;
    }

    // A use after the App closed the store fails instead of touching it.
    QPointer<PersonalizationStore> store_;
};

// The interpreter over the language-model gateway in the user's interface language, and the App's
// dialog for a new type.
class AppCustomSessionTypeSetup final : public CustomSessionTypeController::Setup {
public:
    explicit AppCustomSessionTypeSetup(UserRepository *users) : users_(users) {}

    QString interfaceLanguage() const override { return users_ ? users_->currentLanguage() : QString(); }
    QCoro::Task<QString> sendSetupRequest(CustomSessionTypeInterpreter::Request request, QString intent) override {
        return sendSessionTypeSetupRequest(std::move(request), std::move(intent));
    }
    CustomSessionTypeInterpreter::BuiltInTypes builtInTypes() const override {
        return CustomSessionTypeInterpreter::defaultBuiltInTypes();
    }
    QCoro::Task<std::optional<QString>> openCreateDialog() override { return customSessionTypeDialogs().open(std::nullopt); }

private:
    QPointer<UserRepository> users_;
};

}  // namespace

QCoro::Task<QString> sendSessionTypeSetupRequest(CustomSessionTypeInterpreter::Request request, QString intent) {
    QCoro::Task<std::shared_ptr<LLMService>> creating = LLMService::create();
    // Held in a local so that the gateway stays alive across the second await, until the whole
    // answer has arrived.
    const std::shared_ptr<LLMService> gateway = co_await std::move(creating);
    Request wire;
    wire.maxTokens = request.maxTokens;
    wire.stream = request.stream;
    for (const auto &message : request.messages) wire.messages.push_back({message.role, message.content});
    // Ownership is shared with the gateway, which fills the buffer while it runs. The text is
    // complete only after the await below; if that await throws, a partly filled buffer is not
    // returned.
    auto buffer = std::make_shared<QString>();
    QCoro::Task<void> sending = gateway->sendRequest(buffer, [] {}, std::move(intent), std::move(wire));
    co_await std::move(sending);
    co_return *buffer;
}

std::unique_ptr<CustomSessionTypeController::Store> customSessionTypeStore(PersonalizationStore &store) {
    return std::make_unique<AppCustomSessionTypeStore>(store);
}

std::unique_ptr<CustomSessionTypeController::Setup> customSessionTypeSetup(UserRepository *users) {
    return std::make_unique<AppCustomSessionTypeSetup>(users);
}

namespace {

// What the process-long dialogs read of the current run: its controller and dashboard.
struct DialogNeighbours {
    QPointer<CustomSessionTypeController> types;
    QPointer<DashboardController> dashboard;
};

DialogNeighbours &dialogNeighbours() {
    static DialogNeighbours neighbours;
    return neighbours;
}

}  // namespace

void installCustomSessionTypeDialogNeighbours(CustomSessionTypeController *types, DashboardController *dashboard) {
    dialogNeighbours().types = types;
    dialogNeighbours().dashboard = dashboard;
}

namespace {

class AppDialogNeighbours final : public CustomSessionTypeDialogState::Neighbours {
public:
    CustomSessionTypeController *controller() override { return dialogNeighbours().types.data(); }
    // Offers two name lists to the helper: the dashboard's types and the built-in prompts. Without
    // a dashboard the first list stays empty, leaving only the built-in names to match.
    QString baseTypeName(QString id) override {
        std::vector<SessionCustomTypeHelpers::MeetingTypeName> shown;
        if (DashboardController *board = dialogNeighbours().dashboard) {
            for (const MeetingType &t : board->meetingTypes()) shown.emplace_back(t.meetingType, t.meetingTypeName);
        }
        std::vector<SessionCustomTypeHelpers::MeetingTypeName> builtIn;
        for (const MeetingType &t : importedPrompts()) builtIn.emplace_back(t.meetingType, t.meetingTypeName);
        return SessionCustomTypeHelpers::baseSessionTypeName(id, shown, builtIn);
    }
};

}  // namespace

std::shared_ptr<CustomSessionTypeDialogState::Neighbours> customSessionTypeDialogNeighbours() {
    return std::make_shared<AppDialogNeighbours>();
}

// Allocated once and never destroyed, so the reference stays valid between runs and no destructor
// runs during static teardown, when Qt's application object may already be gone.
CustomSessionTypeDialogs &customSessionTypeDialogs() {
    // Lives as long as the process: the main windows of every run show its dialogs.
    static auto *dialogs = new CustomSessionTypeDialogs(customSessionTypeDialogNeighbours());
    return *dialogs;
}
