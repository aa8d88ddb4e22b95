#include "features/live_session/session_controller.h"

#include "features/cloud/firestore_service.h"

#include <firebase/firestore.h>

namespace {

firebase::Map endedBinding() {
    firebase::Map fields;
    fields.set(QStringLiteral("status"), firebase::Value(QStringLiteral("ended")));
    fields.set(QStringLiteral("updatedAt"), firebase::FieldValue::serverTimestamp());
    return fields;
}

}  // namespace

QCoro::Task<void> SessionController::endOmiBindingForLogout() {
    const QString uid = services_.currentUid ? services_.currentUid() : QString();
    if (uid.isEmpty()) co_return;
    const firebase::DocumentReference binding = FirestoreService::instance().doc(QStringLiteral("users/") + uid + QStringLiteral("/omi-binding/current"));
    QCoro::Task<void> writing = binding.update(endedBinding());
    co_await std::move(writing);
}
