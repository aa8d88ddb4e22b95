#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>
#include "runtime/user_data_resettable.h"

#include <QString>

#include <functional>

// startup placeholder: the AI processing choice, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class AiProcessingController : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    AiProcessingController(std::function<QCoro::Task<void>()> stopLocalAi, std::function<QCoro::Task<void>(QString uid, bool enabled)> setAiCloudProcessingForAccount, QObject *parent = nullptr) : QObject(parent) { Q_UNUSED(stopLocalAi); Q_UNUSED(setAiCloudProcessingForAccount); }
    QCoro::Task<void> resetUserData() override { co_return; }
    // Follows the account settings' AI-processing permission of the signed-in account.
    QCoro::Task<void> observePermissions(AccountSettingsController *accountSettings) {
        Q_UNUSED(accountSettings);
        co_return;
    }
};
