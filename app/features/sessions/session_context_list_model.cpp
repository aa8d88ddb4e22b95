/*
 * Turns the controller's saved contexts into sorted rows for QML and runs the row actions. Any
 * controller signal leads to one changed signal, after which rows() builds the whole list afresh.
 * Adding and editing are passed to the editor opener, while the default and delete actions run as
 * coroutines that wait for the controller and then report through toasts.
 */
#include "features/sessions/session_context_list_model.h"

#include "features/sessions/session_context_controller.h"
#include "features/sessions/session_context_editors.h"
#include "l10n/localization_manager.h"
#include "runtime/task_helpers.h"

#include <algorithm>
#include <stdexcept>

namespace {
const QString kFailureLog = QStringLiteral("[SessionContexts] Context action failed");
AppLocalizations texts() { return LocalizationManager::currentOrEnglish(); }
}

SessionContextListModel::SessionContextListModel(QObject *parent) : SessionContextListModel(appNeighbours(), parent) {}

SessionContextListModel::SessionContextListModel(std::shared_ptr<SessionContextListNeighbours> neighbours, QObject *parent)
    : QObject(parent), neighbours_(std::move(neighbours)) {
    if (!neighbours_) throw std::invalid_argument("SessionContextListModel needs its neighbours");
    controller_ = neighbours_->controller();
    // Without a controller nothing is connected, rows() stays empty and the row actions return
    // early.
    if (!controller_) return;
    // The three signals fit one list only because their member pointers have the same type; a
    // signal with other parameters needs its own connect.
    for (auto signal : {&SessionContextController::contextsChanged, &SessionContextController::selectionChanged,
                        &SessionContextController::isLoadingChanged})
        connect(controller_, signal, this, &SessionContextListModel::changed);
}

bool SessionContextListModel::isLoading() const { return controller_ && controller_->isLoading(); }

QObject *SessionContextListModel::editorsObject() const { return neighbours_->editors(); }

QVariantList SessionContextListModel::rows() const {
    QVariantList out;
    if (!controller_) return out;
    QList<SessionContext> sorted = controller_->contexts();
    // Titles equal but for case keep the controller's order: "beta", "Alpha", "ALPHA" comes out as
    // "Alpha", "ALPHA", "beta".
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const SessionContext &a, const SessionContext &b) { return a.title.toLower() < b.title.toLower(); });
    for (const SessionContext &c : sorted) {
        // A context without an id gets "" and can't count as selected, even if the controller's
        // selected id is empty too.
        const QString id = c.id.value_or(QString());
        const bool selected = !id.isEmpty() && id == controller_->selectedContextId();
        QString label;
        // Only the selected row carries a label, and the star in front appears when that row is
        // also the default.
        if (selected) label = (c.isDefault ? QStringLiteral("★ ") : QString()) + texts().contextUsedForNewSessions();
        out << QVariantMap{{QStringLiteral("id"), id},
                           {QStringLiteral("title"), c.title},
                           {QStringLiteral("content"), c.content},
                           {QStringLiteral("isDefault"), c.isDefault},
                           {QStringLiteral("isSelected"), selected},
                           {QStringLiteral("usageLabel"), label},
                           {QStringLiteral("starTooltip"), c.isDefault ? texts().contextStopUsingForNewSessions() : texts().contextUseForNewSessions()}};
    }
    return out;
}

void SessionContextListModel::addContext() {
    if (SessionContextEditors *editors = neighbours_->editors()) editors->openNew();
}

void SessionContextListModel::editContext(const QString &id) {
    if (SessionContextEditors *editors = neighbours_->editors()) editors->openEdit(id);
}

void SessionContextListModel::toggleDefault(const QString &id) { fireAndForget(runToggleDefault(id), kFailureLog); }

void SessionContextListModel::deleteContext(const QString &id) { fireAndForget(runDelete(id), kFailureLog); }

QCoro::Task<void> SessionContextListModel::runToggleDefault(QString id) {
    QPointer self(this);
    QPointer<SessionContextController> controller = controller_;
    if (!controller) co_return;
    // This copy outlives the wait below, so the toast can name the title even if the context has
    // changed by then.
    const std::optional<SessionContext> shown = controller->findById(id);
    if (!shown) co_return;
    // Decided on the row as it was shown.
    const bool makeDefault = !shown->isDefault;
    bool ok = false;
    try {
        if (makeDefault) {
            QCoro::Task<bool> updating = controller->updateContext(id, true);
            ok = co_await std::move(updating);
        } else {
            // Clearing passes no id: the controller drops its default instead of changing this
            // row.
            QCoro::Task<bool> clearing = controller->clearDefaultContext();
            ok = co_await std::move(clearing);
        }
    } catch (const std::exception &) {
        ok = false;
    }
    // The model can be destroyed during the wait, and neighbours_ is a member, so this check comes
    // before either toast.
    if (!self) co_return;
    if (!ok) {
        neighbours_->errorToast(QStringLiteral("Error"), texts().sessionContextUpdateError());
        co_return;
    }
    neighbours_->successToast(QStringLiteral("Success"),
                              makeDefault ? texts().contextNowDefaultToast(shown->title) : texts().contextNoDefaultToast());
}

QCoro::Task<void> SessionContextListModel::runDelete(QString id) {
    QPointer self(this);
    QPointer<SessionContextController> controller = controller_;
    if (!controller) co_return;
    bool ok = false;
    try {
        QCoro::Task<bool> deleting = controller->deleteContext(id);
        ok = co_await std::move(deleting);
    } catch (const std::exception &) {
        ok = false;
    }
    // A successful deletion is silent here; a false answer and an exception share the one error
    // toast.
    if (!self || ok) co_return;
    neighbours_->errorToast(QStringLiteral("Error"), texts().sessionContextDeleteError());
}
