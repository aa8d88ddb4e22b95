#include "shell/file_context_wiring.h"

#include "features/attachments/attachment_run_state.h"
#include "features/attachments/attachment_store.h"
#include "features/attachments/embedding_service.h"
#include "features/sessions/session_context_controller.h"
#include "features/topics/topic_controller.h"
#include "features/topics/topic_selection.h"
#include "runtime/service_registry.h"

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

namespace {

QString currentUid() {
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    return app ? app->auth().currentUid() : QString();
}

}  // namespace

ContextRetrievalService::Environment contextRetrievalEnvironment() {
    ContextRetrievalService::Environment e;
    e.store = [] { return registry().find<AttachmentStore>(); };
    e.runTokens = []() -> AttachmentRunTokens * { return registry().find<AttachmentRunState>(); };
    e.currentUserId = []() -> std::optional<QString> {
        const QString uid = currentUid();
        return uid.isEmpty() ? std::nullopt : std::optional<QString>(uid);
    };
    e.sessionContextExists = [](const QString &id) {
        auto *contexts = registry().find<SessionContextController>();
        if (!contexts) return false;
        for (const SessionContext &c : contexts->contexts())
            if (c.id && *c.id == id) return true;
        return false;
    };
    e.topicFileParentExists = [](const QString &id) {
        auto *topics = registry().find<TopicController>();
        if (!topics) return false;
        const QString uid = currentUid();
        for (const Topic &t : topics->topics())
            if (topic_selection::topicFileParentId(t, uid) == id) return true;
        return false;
    };
    // Company contexts are not kept in this build: none is visible.
    e.companyContextIds = [] { return QStringList(); };
    e.embeddings = [] { return registry().find<EmbeddingService>(); };
    return e;
}
