/*
 * Supplies the files sections with the signed-in account, the attachment store and service, the
 * attachment root and the toasts. One sources object is installed for the whole App, and it reads
 * the shared services struct at each call, so a store or service named after installation is
 * picked up without installing again.
 */
#include "shell/context_attachments_wiring.h"

#include "features/attachments/attachment_files.h"
#include "features/attachments/attachment_service.h"
#include "features/attachments/attachment_store.h"
#include "features/attachments/context_attachments_section_model.h"
#include "features/cloud/regional_firestore_service.h"
#include "ui/theme/toast_service.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

#include <memory>
#include <stdexcept>

namespace {

class AppSectionSources final : public ContextAttachmentsSectionModel::Sources {
public:
    explicit AppSectionSources(std::shared_ptr<const ContextAttachmentsServices> services) : services_(std::move(services)) {}
    QString currentUid() const override {
        // The Firebase app may not exist yet; the empty uid then stands for nobody signed in.
        firebase::FirebaseApp *app = RegionalFirestoreService::app();
        return app ? app->auth().currentUid() : QString();
    }
    AttachmentStore *store() const override { return services_->store.data(); }
    AttachmentService *service() const override { return services_->service.data(); }
    QCoro::Task<std::optional<QString>> root() override {
        // The file helper answers a plain string and the return wraps it, so a root() that
        // completes always holds a value; a failure arrives as an exception.
        QCoro::Task<QString> rooting = files_.root();
        co_return co_await std::move(rooting);
    }
    QMetaObject::Connection observeUser(QObject *context, std::function<void()> changed) override {
        firebase::FirebaseApp *app = RegionalFirestoreService::app();
        // Without a Firebase app nothing is observed, and the invalid connection returned is the
        // caller's sign of it.
        if (!app) return QMetaObject::Connection();
        return QObject::connect(&app->auth(), &firebase::FirebaseAuth::authStateChanged, context, std::move(changed));
    }
    void toast(ContextAttachmentsSectionModel::ToastKind kind, QString title, QString description) override {
        ToastService::Options options;
        // An empty description leaves the option unset, so the toast has its title alone.
        if (!description.isEmpty()) options.description = description;
        using Kind = ContextAttachmentsSectionModel::ToastKind;
        switch (kind) {
        case Kind::success: ToastService::showSuccess(title, std::move(options)); break;
        case Kind::info: (void)ToastService::showInfo(title, std::move(options)); break;
        case Kind::warning: ToastService::showWarning(title, std::move(options)); break;
        case Kind::error: (void)ToastService::showError(title, std::move(options)); break;
        }
    }

private:
    std::shared_ptr<const ContextAttachmentsServices> services_;
    IoAttachmentFiles files_;
};

}  // namespace

void installContextAttachmentsSectionEnvironment(std::shared_ptr<const ContextAttachmentsServices> services) {
    // store() and service() dereference the struct without a test, so a null one is refused here,
    // before any section can read it.
    if (!services) throw std::invalid_argument("the files sections need the App's services");
    ContextAttachmentsSectionModel::setAppSources(std::make_shared<AppSectionSources>(std::move(services)));
}
