#include "shell/quick_prompt_wiring.h"
#include "shell/cloud_wiring.h"

#include "features/cloud/cloud_sync_controller.h"
#include "features/cloud/personalization_store.h"
#include "features/cloud/regional_firestore_service.h"
#include "features/meeting_types/built_in_prompt_list_model.h"
#include "features/settings/picker_visibility_service.h"
#include "shell/shell_services.h"
#include "ui/theme/toast_service.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

namespace {

constexpr PersonalizationKind kKind = PersonalizationKind::CustomPrompt;

PersonalizationStore &store() {
    PersonalizationStore *s = ShellServicesHost::app().services().personalization;
    if (!s) throw std::runtime_error("PersonalizationStore is not registered");
    return *s;
}

QString signedInUid() {
    firebase::FirebaseApp *app = RegionalFirestoreService::app();
    return app ? app->auth().currentUid() : QString();
}

}  // namespace

CustomPromptController::Environment customPromptEnvironment() {
    CustomPromptController::Environment e;
    e.signedInUid = &signedInUid;
    e.read = [](QString uid) {
        std::vector<std::pair<QString, nlohmann::ordered_json>> out;
        for (PersonalizationRecord &r : store().read(uid, kKind)) out.emplace_back(r.recordId, std::move(r.payload));
        return out;
    };
    e.put = [](QString uid, QString id, nlohmann::ordered_json payload) { store().put(uid, kKind, id, payload); };
    e.remove = [](QString uid, QString id) { store().remove(uid, kKind, id); };
    e.reorder = [](QString uid, QStringList ids) { store().reorderPrompts(uid, ids); };
    e.isHydrated = [](QString uid) { return store().isHydrated(uid, kKind); };
    e.syncOn = [] { return cloudSyncInEffectForHydration(); };
    e.watch = [](QObject *context, std::function<void(QString)> changed) {
        return QObject::connect(&store(), &PersonalizationStore::changed, context,
                                [changed = std::move(changed)](const QString &uid, PersonalizationKind kind) {
                                    if (kind == kKind) changed(uid);
                                });
    };
    return e;
}

PromptUsageService::Environment promptUsageEnvironment() {
    PromptUsageService::Environment e;
    e.currentUid = &signedInUid;
    e.regionalDatabase = [](QString uid) -> firebase::Firestore * {
        if (uid.isEmpty() || !RegionalFirestoreService::isInitialized() || RegionalFirestoreService::initializedForUid() != uid)
            return nullptr;
        try {
            return RegionalFirestoreService::instance().firestore;
        } catch (const std::exception &) {
            return nullptr;
        }
    };
    e.watchAuth = [](QObject *context, std::function<void()> changed) {
        firebase::FirebaseApp *app = RegionalFirestoreService::app();
        if (!app) return QMetaObject::Connection();
        return QObject::connect(&app->auth(), &firebase::FirebaseAuth::authStateChanged, context, std::move(changed));
    };
    return e;
}

void installBuiltInPromptListEnvironment() {
    BuiltInPromptListModel::Environment e;
    e.meetingType = [](QString id) {
        for (const MeetingType &type : importedPrompts())
            if (type.meetingType == id) return type;
        return MeetingType{};
    };
    e.hiddenPromptsFor = [](QString typeId) { return PickerVisibilityService::instance().visibility().hiddenPromptsFor(typeId); };
    e.stablePromptId = [](QString typeId, QString shortPrompt) { return stablePromptId(typeId, shortPrompt); };
    e.currentUserId = &signedInUid;
    e.setPromptHidden = [](QString typeId, QString stableId, bool hidden) {
        return PickerVisibilityService::instance().setPromptHidden(typeId, stableId, hidden);
    };
    e.watchVisibility = [](QObject *context, std::function<void()> changed) {
        return QObject::connect(&PickerVisibilityService::instance(), &PickerVisibilityService::visibilityChanged, context,
                                std::move(changed));
    };
    e.successToast = [](QString title, QString actionLabel, std::function<void()> onAction) {
        ToastService::Options options;
        options.actionLabel = actionLabel;
        options.onAction = std::move(onAction);
        ToastService::showSuccess(title, std::move(options));
    };
    BuiltInPromptListModel::setAppEnvironment(std::move(e));
}
