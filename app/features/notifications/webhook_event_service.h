#pragma once

#include <QObject>
#include <QString>

#include <optional>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>
#include "runtime/user_data_resettable.h"

// startup placeholder: the webhook events, standing in until its own subsystem is built. It offers
// what start-up and sign-out call. No webhook settings exist in this build, so no user subscribes
// to any event and the event members queue nothing.
class WebhookEventService : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    explicit WebhookEventService(QObject *parent = nullptr) : QObject(parent) { }
    QCoro::Task<void> resetUserData() override { co_return; }

    // Whether the signed-in user's webhook settings want `event` ("suggestion.created", …): never here.
    bool isSubscribed(const QString &event) const {
        Q_UNUSED(event);
        return false;
    }

    // A shown live suggestion: queues "suggestion.created" for a subscribed user; nothing otherwise.
    QCoro::Task<void> createSuggestionEvent(std::optional<qint64> localSessionId, QString message, QString cloudSessionId,
                                            QString sessionType, QString suggestionId) {
        Q_UNUSED(localSessionId);
        Q_UNUSED(message);
        Q_UNUSED(cloudSessionId);
        Q_UNUSED(sessionType);
        Q_UNUSED(suggestionId);
        co_return;
    }

    // The "todo.exported" event of one to-do. True when it was queued and also when none is needed:
    // no webhook settings exist in this build, so no user subscribes and nothing is queued.
    QCoro::Task<bool> createTodoExportedEvent(bool checkUpload, QString dueDate, QString sessionId, QString todoId,
                                              QString text, QString userId) {
        (void)checkUpload;
        (void)dueDate;
        (void)sessionId;
        (void)todoId;
        (void)text;
        (void)userId;
        co_return true;
    }

    // The "highlight.created" event of an uploaded highlight (its local row form). No webhook
    // settings exist in this build, so no user subscribes to it and nothing is queued.
    QCoro::Task<void> createHighlightEvent(nlohmann::ordered_json highlightJson) {
        (void)highlightJson;
        co_return;
    }
};
