// The saved contexts' view of the App: the controller start-up named behind the sessions ports, the
// context editor opener and the editors' and the list's neighbours.
#include "features/sessions/ports.h"

#include "features/sessions/session_context_controller.h"
#include "features/sessions/session_context_editors.h"
#include "features/sessions/session_context_list_model.h"
#include "l10n/localization_manager.h"
#include "ui/theme/toast_service.h"

#include <QPointer>

#include <memory>

namespace {

// Holds the named controller without owning it: the QPointer turns null by itself once the
// controller is destroyed, so callers look it up anew each time and check for null. It is returned
// by reference because nameAppController assigns through it.
QPointer<SessionContextController> &named() {
    static QPointer<SessionContextController> controller;
    return controller;
}

SessionContextController *controller() { return named(); }

// The named controller, the App's toasts and its current locale.
class AppEditorNeighbours final : public SessionContextEditorNeighbours {
public:
    // The leading :: matters: a plain controller() here would find this member and call itself
    // without end.
    SessionContextController *controller() override { return ::controller(); }
    void errorToast(QString title, QString text) override { ToastService::showError(title, ToastService::described(text)); }
    // Read on each call, so a change of locale shows at the next one; empty while no localization
    // manager exists.
    QString localeName() override { return LocalizationManager::current() ? LocalizationManager::current()->localeName() : QString(); }
};

class AppListNeighbours final : public SessionContextListNeighbours {
public:
    SessionContextController *controller() override { return ::controller(); }
    SessionContextEditors *editors() override { return &sessionContextEditors(); }
    void successToast(QString title, QString text) override { ToastService::showSuccess(title, ToastService::described(text)); }
    void errorToast(QString title, QString text) override { ToastService::showError(title, ToastService::described(text)); }
};

}  // namespace

SessionContextEditors &sessionContextEditors() {
    // Lives as long as the process: the main windows of every run show its editors.
    static auto *editors = new SessionContextEditors(std::make_shared<AppEditorNeighbours>());
    return *editors;
}

namespace sessions {

// Takes no ownership. Naming another controller replaces the first for later lookups, but
// connections made by watchSessionContexts stay with the former one.
void nameAppController(SessionContextController *controller) { named() = controller; }

// Contexts without an id are left out: of three with ids "a", none and "b", two are listed, in the
// controller's order. Without a controller the list is empty.
std::vector<ListedContext> listedSessionContexts() {
    std::vector<ListedContext> out;
    if (SessionContextController *c = controller())
        for (const SessionContext &context : c->contexts())
            if (context.id) out.push_back({*context.id, context.title, context.isDefault});
    return out;
}

QString selectedSessionContextId() {
    SessionContextController *c = controller();
    return c ? c->selectedContextId() : QString();
}

void setActiveSessionContext(QString id) {
    if (SessionContextController *c = controller()) c->setActiveContext(id);
}

std::optional<SessionContextSnapshot> sessionContextSnapshotFor(std::optional<QString> id) {
    SessionContextController *c = controller();
    if (!c) return std::nullopt;
    // Only an absent id means the current selection; an empty string counts as an id and is looked
    // up as one.
    return id ? c->snapshotForSelection(id) : c->snapshotForCurrentSelection();
}

QCoro::Task<std::optional<QString>> createSessionContextInteractively() {
    // QCoro tasks start at once, so open() runs up to its first suspension during the call, not
    // when the caller awaits the result.
    QCoro::Task<std::optional<QString>> editing = sessionContextEditors().open(std::nullopt);
    co_return co_await std::move(editing);
}

QObject *sessionContextEditorsObject() { return &sessionContextEditors(); }

// Binds to the controller named at this moment. With none the answer is empty and nothing is
// connected later, so a caller must come after nameAppController. The connections end with
// `context` or the controller, or earlier through the returned handles.
std::vector<QMetaObject::Connection> watchSessionContexts(QObject *context, std::function<void()> onChange) {
    SessionContextController *c = controller();
    if (!c) return {};
    return {QObject::connect(c, &SessionContextController::contextsChanged, context, [onChange] { onChange(); }),
            QObject::connect(c, &SessionContextController::selectionChanged, context, [onChange] { onChange(); })};
}

}  // namespace sessions

// A new object per call is fine, as it keeps no state and finds the controller at each use.
std::shared_ptr<SessionContextListNeighbours> SessionContextListModel::appNeighbours() { return std::make_shared<AppListNeighbours>(); }
