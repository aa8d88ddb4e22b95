/*
 * Connects the cloud features to the App's services through small interfaces. The section's
 * sources and the account deletion view hold guarded pointers and test them on every call, so a
 * service that is absent or destroyed reads as off, as no selection or as no deletion running. The
 * free functions at the end look their service up in ShellServicesHost when called, so their
 * answer follows whatever is registered at that moment.
 */
#include "shell/cloud_wiring.h"

#include "features/accounts/account_settings_controller.h"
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

// The section's sources over the App's cloud-sync switch and session store; either may be gone.
class AppUploadSectionSources final : public SessionCloudUploadSectionModel::Sources {
public:
    // Null is accepted for both. The QPointer members also turn null by themselves when a
    // controller is destroyed, which is why each method tests its pointer before using it.
    AppUploadSectionSources(CloudSyncController *cloudSync, SessionHistoryController *history) : sync_(cloudSync), store_(history) {}

    // Tells a missing switch from one that is off: isCloudSyncEnabled() answers false in both
    // cases.
    bool switchKnown() const override { return !sync_.isNull(); }
    bool isCloudSyncEnabled() const override { return sync_ && sync_->isCloudSyncEnabled(); }
    QMetaObject::Connection watchCloudSync(QObject *context, std::function<void()> changed) override {
        // Without the controller a default connection is returned, which tests false, and
        // `changed` is not called.
        return sync_ ? QObject::connect(sync_, &CloudSyncController::isCloudSyncEnabledChanged, context, std::move(changed))
                     : QMetaObject::Connection();
    }
    std::shared_ptr<SessionCloudUploadSectionModel::Uploader> makeUploader() override { return std::make_shared<AppUploader>(); }
    void successToast(QString title) override { ToastService::showSuccess(title); }
    std::optional<Selected> selectedSession() const override {
        if (!store_ || !store_->selectedSession()) return std::nullopt;
        const SessionMap &s = *store_->selectedSession();
        Selected selected;
        // The local id keeps the type it has in the store: an integer 42 becomes a qint64 in the
        // QVariant, a text id becomes a QString. With any other type, or no id, localId stays as
        // Selected initialises it.
        if (const auto id = s.find("id"); id != s.end() && id->is_number_integer()) selected.localId = QVariant(id->get<qint64>());
        else if (id != s.end() && id->is_string()) selected.localId = QString::fromStdString(id->get<std::string>());
        if (const auto cloud = s.find("firestore_id"); cloud != s.end() && cloud->is_string()) selected.firestoreId = QString::fromStdString(cloud->get<std::string>());
        const auto allowed = s.find("cloud_upload_allowed");
        // Only the integer 1 permits the upload. A missing entry, null, 0, the text "1" and a JSON
        // true all count as not allowed.
        selected.uploadAllowed = allowed != s.end() && allowed->is_number_integer() && allowed->get<qint64>() == 1;
        return selected;
    }
    QMetaObject::Connection watchSelectedSession(QObject *context, std::function<void()> changed) override {
        return store_ ? QObject::connect(store_, &SessionHistoryController::selectedSessionChanged, context, std::move(changed))
                      : QMetaObject::Connection();
    }

private:
    QPointer<CloudSyncController> sync_;
    QPointer<SessionHistoryController> store_;
};

class AppAccountDeletion final : public PersonalizationSync::AccountDeletion {
public:
    explicit AppAccountDeletion(std::shared_ptr<const QPointer<AccountSettingsController>> settings) : settings_(std::move(settings)) {}
    bool inProgress() const override {
        // Two things can be absent: the shared holder itself and the controller it names. The
        // holder is shared rather than copied, so a controller put into it after this object was
        // made is seen by the next call.
        const AccountSettingsController *settings = settings_ ? settings_->data() : nullptr;
        return settings && settings->isDeletingAccount();
    }

private:
    const std::shared_ptr<const QPointer<AccountSettingsController>> settings_;
};

}  // namespace

std::shared_ptr<const PersonalizationSync::AccountDeletion> personalizationAccountDeletion(
    std::shared_ptr<const QPointer<AccountSettingsController>> settings) {
    return std::make_shared<AppAccountDeletion>(std::move(settings));
}

std::shared_ptr<SessionCloudUploadSectionModel::Sources> sessionCloudUploadSectionSources(CloudSyncController *cloudSync,
                                                                                         SessionHistoryController *history) {
    return std::make_shared<AppUploadSectionSources>(cloudSync, history);
}

QString vocabularyContextPrompt() {
    // A null lookup gives an empty string, so callers can append the result without a test.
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
