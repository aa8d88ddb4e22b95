#include "features/sharing/share_controller.h"

#include "runtime/service_registry.h"
#include "features/cloud/callable_service.h"
#include "runtime/logger.h"

#include <firebase/value.h>

#include <QPointer>

ShareController::ShareController(QObject *parent) : QObject(parent) {}

ShareController::~ShareController() = default;

void ShareController::refreshShares() {
    // No listener reports yet: the lists are known to be empty.
    publishLists({}, {}, {});
}

void ShareController::publishLists(std::vector<Share> mine, std::vector<Share> withMe, std::vector<ShareLink> links) {
    myShares_ = std::move(mine);
    sharedWithMe_ = std::move(withMe);
    shareLinks_ = std::move(links);
    listsReady_ = true;
    emit sharesChanged();
}

QCoro::Task<bool> ShareController::revokeShare(QString shareId) {
    return revoke(QStringLiteral("revokeShare"), QStringLiteral("shareId"), std::move(shareId));
}

QCoro::Task<bool> ShareController::revokeShareLink(QString linkId) {
    return revoke(QStringLiteral("revokeShareLink"), QStringLiteral("linkId"), std::move(linkId));
}

QCoro::Task<bool> ShareController::revoke(QString function, QString key, QString id) {
    QPointer<ShareController> self(this);
    ++running_;
    setBusy(true);
    bool revoked = false;
    try {
        QPointer<CallableService> callables = ServiceRegistry::instance().find<CallableService>();
        if (!callables) {
            if (!ownCallables_) ownCallables_ = std::make_unique<CallableService>();
            callables = ownCallables_.get();
        }
        QCoro::Task<firebase::Map> call = callables->call(function, firebase::Map{{key, firebase::Value(id)}});
        const firebase::Map answer = co_await std::move(call);
        const firebase::Value success = answer.value(u"success");
        revoked = success.type() == firebase::ValueType::Boolean && success.toBool();
        if (!revoked) logger().w(QStringLiteral("[ShareController] ") + function + QStringLiteral(" was not confirmed"));
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[ShareController] ") + function + QStringLiteral(" failed"), e);
    }
    if (!self) co_return revoked;
    errorText_ = revoked ? QString() : QStringLiteral("Failed to revoke access");
    if (--running_ == 0) setBusy(false);
    co_return revoked;
}

void ShareController::setBusy(bool busy) {
    if (busy_ == busy) return;
    busy_ = busy;
    emit busyChanged();
}

QCoro::Task<void> ShareController::resetUserData() {
    myShares_.clear();
    sharedWithMe_.clear();
    shareLinks_.clear();
    listsReady_ = false;
    errorText_.clear();
    emit sharesChanged();
    co_return;
}
