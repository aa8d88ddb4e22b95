#pragma once

#include "features/attachments/desktop_drop_routing.h"

#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// The process-wide count of attachment drop scopes, for the scopes' QML.
struct AttachmentDropScopesForeign {
    Q_GADGET
    QML_FOREIGN(AttachmentDropScopes)
    QML_NAMED_ELEMENT(AttachmentDropScopes)
    QML_SINGLETON
public:
    static AttachmentDropScopes *create(QQmlEngine *, QJSEngine *);
};
