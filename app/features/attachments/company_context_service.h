#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>
#include "runtime/user_data_resettable.h"

// startup placeholder: the company context, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class CompanyContextService : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    explicit CompanyContextService(QObject *parent = nullptr) : QObject(parent) { }
    QCoro::Task<void> resetUserData() override { co_return; }
    // Reloads the signed-in organisation's company contexts (none are kept in this build).
    virtual QCoro::Task<void> refresh() { co_return; }
};
