#include "shell/context_attachments_wiring.h"

#include "features/attachments/attachment_files.h"
#include "features/attachments/attachment_service.h"
#include "features/attachments/attachment_store.h"
#include "features/attachments/context_attachments_section_model.h"
#include "features/cloud/regional_firestore_service.h"
#include "runtime/service_registry.h"
#include "ui/theme/toast_service.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

#include <memory>

void installContextAttachmentsSectionEnvironment() {
    ContextAttachmentsSectionModel::Environment e;
    e.currentUid = [] {
        firebase::FirebaseApp *app = RegionalFirestoreService::app();
        return app ? app->auth().currentUid() : QString();
    };
    e.store = [] { return registry().find<AttachmentStore>(); };
    e.service = [] { return registry().find<AttachmentService>(); };
    auto files = std::make_shared<IoAttachmentFiles>();
    e.root = [files]() { return files->root(); };
    e.observeUser = [](QObject *context, std::function<void()> changed) {
        firebase::FirebaseApp *app = RegionalFirestoreService::app();
        if (!app) return QMetaObject::Connection();
        return QObject::connect(&app->auth(), &firebase::FirebaseAuth::authStateChanged, context, std::move(changed));
    };
    e.toast = [](ContextAttachmentsSectionModel::ToastKind kind, QString title, QString description) {
        ToastService::Options options;
        if (!description.isEmpty()) options.description = description;
        using Kind = ContextAttachmentsSectionModel::ToastKind;
        switch (kind) {
        case Kind::success: ToastService::showSuccess(title, std::move(options)); break;
        case Kind::info: (void)ToastService::showInfo(title, std::move(options)); break;
        case Kind::warning: ToastService::showWarning(title, std::move(options)); break;
        case Kind::error: (void)ToastService::showError(title, std::move(options)); break;
        }
    };
    ContextAttachmentsSectionModel::setAppEnvironment(std::move(e));
}
