#pragma once

#include <QObject>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>
#include "runtime/user_data_resettable.h"

// startup placeholder: the webhook events, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call.
class WebhookEventService : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    explicit WebhookEventService(QObject *parent = nullptr) : QObject(parent) { }
    QCoro::Task<void> resetUserData() override { co_return; }
    // The "highlight.created" event of an uploaded highlight (its local row form). No webhook
    // settings exist in this build, so no user subscribes to it and nothing is queued.
    QCoro::Task<void> createHighlightEvent(nlohmann::ordered_json highlightJson) {
        (void)highlightJson;
        co_return;
    }
};
