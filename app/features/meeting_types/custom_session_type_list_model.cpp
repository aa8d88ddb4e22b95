/*
 * Turns the controller's custom session types into rows QML can read and passes deletions back to
 * it. The constructor takes the controller from the sources once and forwards its two change
 * signals as its own, so nothing is cached here: a reader asks again after a signal and gets a
 * newly built list. The controller is held through a QPointer, so each method first handles its
 * absence.
 */
#include "features/meeting_types/custom_session_type_list_model.h"

#include "core/prompts/custom_session_type_icons.h"
#include "features/meeting_types/custom_session_type_controller.h"
#include "runtime/task_helpers.h"

#include <QVariantMap>

#include <stdexcept>

CustomSessionTypeListModel::CustomSessionTypeListModel(QObject *parent) : CustomSessionTypeListModel(appSources(), parent) {}

CustomSessionTypeListModel::CustomSessionTypeListModel(std::shared_ptr<CustomSessionTypeListSources> sources, QObject *parent)
    : QObject(parent) {
    if (!sources) throw std::invalid_argument("CustomSessionTypeListModel needs its sources");
    controller_ = sources->controller();
    // The controller is looked up only here, so a model built before one exists never connects to
    // a later one.
    if (!controller_) return;
    connect(controller_, &CustomSessionTypeController::customSessionTypesChanged, this, &CustomSessionTypeListModel::typesChanged);
    connect(controller_, &CustomSessionTypeController::isLoadingChanged, this, &CustomSessionTypeListModel::isLoadingChanged);
}

QVariantList CustomSessionTypeListModel::types() const {
    QVariantList out;
    if (!controller_) return out;
    for (const CustomSessionType &t : controller_->customSessionTypes()) {
        // Roles are plain map keys; iconGlyph is worked out from the stored iconKey on each read.
        out << QVariantMap{{QStringLiteral("id"), t.id},
                           {QStringLiteral("name"), t.name},
                           {QStringLiteral("description"), t.conversationDescription},
                           {QStringLiteral("baseSessionType"), t.baseSessionType},
                           {QStringLiteral("iconGlyph"), iconForCustomSessionType(t.iconKey)}};
    }
    return out;
}

bool CustomSessionTypeListModel::isLoading() const { return !controller_ || controller_->isLoading(); }

void CustomSessionTypeListModel::deleteType(const QString &id) {
    fireAndForget(remove(id), QStringLiteral("[CustomSessionTypeList] deleting failed"), FailureLogLevel::Warning);
}

// Takes the id by value because the coroutine may outlive the reference given to deleteType.
QCoro::Task<void> CustomSessionTypeListModel::remove(QString id) {
    if (!controller_) co_return;
    QCoro::Task<void> deleting = controller_->deleteSessionType(std::move(id));
    co_await std::move(deleting);
}
