/*
 * Gives QML the one C++-owned AttachmentDropScopes instance, so the engine never deletes it.
 */
#include "features/attachments/attachment_drop_scope_qml.h"

#include <QQmlEngine>

AttachmentDropScopes *AttachmentDropScopesForeign::create(QQmlEngine *, QJSEngine *) {
    AttachmentDropScopes *scopes = &AttachmentDropScopes::instance();
    QQmlEngine::setObjectOwnership(scopes, QQmlEngine::CppOwnership);
    return scopes;
}
