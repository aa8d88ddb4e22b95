#include "shell/cloud_wiring.h"

#include "features/cloud/cloud_sync_controller.h"
#include "features/cloud/custom_vocabulary_controller.h"
#include "features/history/earlier_sessions_upload_service.h"
#include "features/history/session_history_controller.h"
#include "shell/shell_services.h"
#include "shell/session_history_wiring.h"
#include "ui/theme/toast_service.h"

#include <QPointer>

namespace {

// The App's uploader: the earlier sessions upload over the App's neighbours.
class AppUploader final : public SessionCloudUploadSectionModel::Uploader {
public:
    AppUploader() : service_(session_history_wiring::earlierSessionsUploadEnvironment()) {}
    QCoro::Task<bool> isEligible(qint64 localId, QString firestoreId) override { return service_.isEligible(localId, std::move(firestoreId)); }
    QCoro::Task<void> upload(qint64 localId, QString firestoreId) override { return service_.upload(localId, std::move(firestoreId)); }

private:
    EarlierSessionsUploadService service_;
};

}  // namespace

SessionCloudUploadSectionModel::Environment sessionCloudUploadSectionEnvironment(CloudSyncController *cloudSync,
                                                                                 SessionHistoryController *history) {
    using Environment = SessionCloudUploadSectionModel::Environment;
    const QPointer<CloudSyncController> sync(cloudSync);
    const QPointer<SessionHistoryController> store(history);
    Environment e;
    e.switchKnown = [sync] { return !sync.isNull(); };
    e.isCloudSyncEnabled = [sync] { return sync && sync->isCloudSyncEnabled(); };
    e.watchCloudSync = [sync](QObject *context, std::function<void()> changed) {
        return sync ? QObject::connect(sync, &CloudSyncController::isCloudSyncEnabledChanged, context, std::move(changed))
                    : QMetaObject::Connection();
    };
    e.makeUploader = []() -> std::shared_ptr<SessionCloudUploadSectionModel::Uploader> { return std::make_shared<AppUploader>(); };
    e.successToast = [](QString title) { ToastService::showSuccess(title); };
    e.selectedSession = [store]() -> std::optional<Environment::Selected> {
        if (!store || !store->selectedSession()) return std::nullopt;
        const SessionMap &s = *store->selectedSession();
        Environment::Selected selected;
        if (const auto id = s.find("id"); id != s.end() && id->is_number_integer()) selected.localId = QVariant(id->get<qint64>());
        else if (id != s.end() && id->is_string()) selected.localId = QString::fromStdString(id->get<std::string>());
        if (const auto cloud = s.find("firestore_id"); cloud != s.end() && cloud->is_string()) selected.firestoreId = QString::fromStdString(cloud->get<std::string>());
        const auto allowed = s.find("cloud_upload_allowed");
        selected.uploadAllowed = allowed != s.end() && allowed->is_number_integer() && allowed->get<qint64>() == 1;
        return selected;
    };
    e.watchSelectedSession = [store](QObject *context, std::function<void()> changed) {
        return store ? QObject::connect(store, &SessionHistoryController::selectedSessionChanged, context, std::move(changed))
                     : QMetaObject::Connection();
    };
    return e;
}

QString vocabularyContextPrompt() {
    const CustomVocabularyController *vocabulary = ShellServicesHost::app().services().vocabulary;
    return vocabulary ? vocabulary->vocabularyContextPrompt() : QString();
}

QString vocabularyContextPrompt(const QString &contextDescription) {
    const CustomVocabularyController *vocabulary = ShellServicesHost::app().services().vocabulary;
    return vocabulary ? vocabulary->vocabularyContextPrompt(contextDescription) : QString();
}

QCoro::Task<bool> cloudSyncInEffectForHydration() {
    return CloudSyncController::effectiveStateForHydration(ShellServicesHost::app().services().cloudSync.data());
}
