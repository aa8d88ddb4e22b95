#pragma once

#include "features/chat/ports.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class RealtimeChatService;

// What the chat's cloud writes ask of the account: who is signed in and whether cloud sync is on.
class ChatSyncAccount {
public:
    virtual ~ChatSyncAccount() = default;
    // The signed-in uid; empty when signed out. May throw while the sign-in is not set up.
    virtual QString currentUid() const = 0;
    virtual bool isCloudSyncEnabled() const = 0;
};

// Writes the questions and finished answers of a chat as cloud chat messages, while a user is
// signed in and cloud sync is on.
class ConversationSyncService : public QObject {
    Q_OBJECT
public:
    ConversationSyncService(std::shared_ptr<const ChatSyncAccount> account, RealtimeChatService *realtimeChatService, QObject *parent = nullptr);

    // The question as asked (untrimmed), with its request id; nothing for an empty question.
    QCoro::Task<void> syncUserQuestion(QuestionAnswerModel item, std::optional<QString> sessionId = std::nullopt);
    // The trimmed answer of a finished exchange; nothing for a blank answer or one without request id.
    QCoro::Task<void> syncCompletedResponse(QuestionAnswerModel item, std::optional<QString> sessionId = std::nullopt);

private:
    bool shouldSync() const;

    std::shared_ptr<const ChatSyncAccount> account_;
    QPointer<RealtimeChatService> realtime_;
};
