#include "features/import/meeting_import_credential_store.h"

#include "runtime/secure_storage.h"
#include "runtime/task_helpers.h"
#include "runtime/logger.h"

namespace {

QCoro::Task<void> deleteEach() {
    for (const char *key : MeetingImportCredentialStore::kKeys) {
        try {
            QCoro::Task<void> removing = withTimeout(SecureStorage::instance().remove(QString::fromLatin1(key)),
                                                     MeetingImportCredentialStore::kDeleteLimit);
            co_await std::move(removing);
        } catch (...) {
            logger().w(QStringLiteral("Meeting import credentials: delete_failed"));
        }
    }
}

}  // namespace

QCoro::Task<void> MeetingImportCredentialStore::deleteAllForSignOut() {
    try {
        QCoro::Task<void> deleting = withTimeout(deleteEach(), kTotalLimit);
        co_await std::move(deleting);
    } catch (...) {
        logger().w(QStringLiteral("Meeting import credentials: delete_timeout"));
    }
}
