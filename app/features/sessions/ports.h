#pragma once

#include "core/models/session_context_snapshot.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

// What sibling features may use of the saved session contexts: the registered controller's
// library and selection, the snapshot a new session freezes, and the editor for a new context.
// Empty, none or nothing while no controller is registered.
namespace sessions {

struct ListedContext {
    QString id;
    QString title;
    bool isDefault = false;
};

// The library in the store's order (most recently updated first).
std::vector<ListedContext> listedSessionContexts();
QString selectedSessionContextId();
void setActiveSessionContext(QString id);
// The snapshot for a picked id ("" or blank: the none snapshot; an unknown id: none), or for the
// current selection when no id is given. None without a registered controller.
std::optional<SessionContextSnapshot> sessionContextSnapshotFor(std::optional<QString> id);
// Opens the context editor for a new context; the created context's id, or none when cancelled.
QCoro::Task<std::optional<QString>> createSessionContextInteractively();
// The App's context editor opener, for views that show its editors (its `dialogRequested`).
QObject *sessionContextEditorsObject();
// Calls `onChange` when the library or the selection changes while `context` lives.
std::vector<QMetaObject::Connection> watchSessionContexts(QObject *context, std::function<void()> onChange);

}  // namespace sessions
