/*
 * Adapts the personalization store, the signed-in account and the picker visibility service to the
 * interfaces that custom prompts, prompt usage and the built-in prompt lists work against. The
 * adapters hold no state: each call looks up its service again, so one registered later is picked
 * up by the next call. They differ when a service is absent: the custom prompt store throws, while
 * the other two answer with null, empty values or an empty connection.
 */
#include "shell/quick_prompt_wiring.h"
#include "shell/cloud_wiring.h"

#include "features/cloud/cloud_sync_controller.h"
#include "features/cloud/personalization_store.h"
#include "features/cloud/regional_firestore_service.h"
#include "features/meeting_types/built_in_prompt_list_model.h"
#include "features/settings/picker_visibility_service.h"
#include "shell/picker_visibility_wiring.h"
#include "shell/shell_services.h"
#include "ui/theme/toast_service.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

namespace {

constexpr PersonalizationKind kKind = PersonalizationKind::CustomPrompt;

PersonalizationStore &store() {
    PersonalizationStore *s = ShellServicesHost::app().services().personalization;
    // A missing store is an error here, not an empty result, so a write cannot be dropped silently
    // and a read cannot pass for an account without prompts. Callers of the adapter's store
    // methods must be ready for the exception.
    if (!s) throw std::runtime_error("PersonalizationStore is not registered");
    return *s;
}

QString signedInUid() {
    firebase::FirebaseApp *app = RegionalFirestoreService::app();
    return app ? app->auth().currentUid() : QString();
}

}  // namespace

namespace {

// The App's custom prompts: the personalization store's records of kind "customPrompt" for the
// signed-in account.
class AppCustomPromptStore final : public CustomPromptController::Store {
public:
    // The :: reaches the free function above; the bare name would call this member again.
    QString signedInUid() override { return ::signedInUid(); }
    std::vector<std::pair<QString, nlohmann::ordered_json>> read(QString uid) override {
        std::vector<std::pair<QString, nlohmann::ordered_json>> out;
        // Payloads are moved, not copied, into the result, which keeps the order in which the
        // store returned the records.
        for (PersonalizationRecord &r : store().read(uid, kKind)) out.emplace_back(r.recordId, std::move(r.payload));
        return out;
    }
    void put(QString uid, QString id, nlohmann::ordered_json payload) override { store().put(uid, kKind, id, payload); }
    void remove(QString uid, QString id) override { store().remove(uid, kKind, id); }
    void reorder(QString uid, QStringList ids) override { store().reorderPrompts(uid, ids); }
    bool isHydrated(QString uid) override { return store().isHydrated(uid, kKind); }
    QCoro::Task<bool> syncOn() override { return cloudSyncInEffectForHydration(); }
    QMetaObject::Connection watch(QObject *context, std::function<void(QString uid)> changed) override {
        return QObject::connect(&store(), &PersonalizationStore::changed, context,
                                [changed = std::move(changed)](const QString &uid, PersonalizationKind kind) {
                                    // The store signals changes for other kinds too, and only
                                    // custom prompts are passed on. The uid goes with the call, so
                                    // the listener can tell whose records changed.
                                    if (kind == kKind) changed(uid);
                                });
    }
};

}  // namespace

std::shared_ptr<CustomPromptController::Store> customPromptStore() { return std::make_shared<AppCustomPromptStore>(); }

namespace {

class AppPromptUsageAccount final : public PromptUsageService::Account {
public:
    QString currentUid() override { return signedInUid(); }
    firebase::Firestore *regionalDatabase(QString uid) override {
        // The regional database is set up for one user at a time. During a switch from account A
        // to B it may still belong to A; asking for B then gives null instead of A's data.
        if (uid.isEmpty() || !RegionalFirestoreService::isInitialized() || RegionalFirestoreService::initializedForUid() != uid)
            return nullptr;
        // An exception from fetching the instance also becomes null, so callers have one case to
        // handle for "no database".
        try {
            return RegionalFirestoreService::instance().firestore;
        } catch (const std::exception &) {
            return nullptr;
        }
    }
    QMetaObject::Connection watchAuth(QObject *context, std::function<void()> changed) override {
        firebase::FirebaseApp *app = RegionalFirestoreService::app();
        if (!app) return QMetaObject::Connection();
        return QObject::connect(&app->auth(), &firebase::FirebaseAuth::authStateChanged, context, std::move(changed));
    }
};

}  // namespace

std::shared_ptr<PromptUsageService::Account> promptUsageAccount() { return std::make_shared<AppPromptUsageAccount>(); }

namespace {

// The App's built-in prompt lists: the imported session types, the picker visibility record, the
// signed-in account and the success toast.
class AppBuiltInPromptSources final : public BuiltInPromptListSources {
public:
    MeetingType meetingType(QString id) override {
        // The first type with a matching id wins; an unknown id falls through to a
        // default-constructed type.
        for (const MeetingType &type : importedPrompts())
            if (type.meetingType == id) return type;
        return MeetingType{};
    }
    QStringList hiddenPromptsFor(QString typeId) override {
        PickerVisibilityService *pickers = picker_visibility_wiring::pickerVisibility();
        // Without the service the list is empty, so no prompt counts as hidden.
        return pickers ? pickers->visibility().hiddenPromptsFor(typeId) : QStringList();
    }
    QString stablePromptId(QString typeId, QString shortPrompt) override { return ::stablePromptId(typeId, shortPrompt); }
    QString currentUserId() override { return signedInUid(); }
    QCoro::Task<void> setPromptHidden(QString typeId, QString stableId, bool hidden) override {
        QPointer<PickerVisibilityService> pickers = picker_visibility_wiring::pickerVisibility();
        // With no service the task finishes normally and nothing is saved, so its completion alone
        // does not prove that the choice was stored.
        if (!pickers) co_return;
        QCoro::Task<void> saving = pickers->setPromptHidden(typeId, stableId, hidden);
        co_await std::move(saving);
    }
    QMetaObject::Connection watchVisibility(QObject *context, std::function<void()> changed) override {
        PickerVisibilityService *pickers = picker_visibility_wiring::pickerVisibility();
        // The empty connection tells the caller that no visibility change will be reported through
        // this call.
        if (!pickers) return {};
        return QObject::connect(pickers, &PickerVisibilityService::visibilityChanged, context, std::move(changed));
    }
    void successToast(QString title, QString actionLabel, std::function<void()> onAction) override {
        ToastService::Options options;
        options.actionLabel = actionLabel;
        options.onAction = std::move(onAction);
        ToastService::showSuccess(title, std::move(options));
    }
};

}  // namespace

// Sets the sources for the model class as a whole, not for one list, so it has to run before a
// list needs the App's data.
void installBuiltInPromptListSources() { BuiltInPromptListModel::setAppSources(std::make_shared<AppBuiltInPromptSources>()); }
