#pragma once

#include "features/chat/question_answer_model.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class RealtimeChatService;

// Writes the questions and finished answers of a chat as cloud chat messages, while a user is
// signed in and cloud sync is on.
class ConversationSyncService : public QObject {
    Q_OBJECT
public:
    struct Environment {
        // The signed-in uid; empty when signed out. May throw while the sign-in is not set up.
        std::function<QString()> currentUid;
        std::function<bool()> isCloudSyncEnabled;
    };

    ConversationSyncService(Environment environment, RealtimeChatService *realtimeChatService, QObject *parent = nullptr);

    // The question as asked (untrimmed), with its request id; nothing for an empty question.
    QCoro::Task<void> syncUserQuestion(QuestionAnswerModel item, std::optional<QString> sessionId = std::nullopt);
    // The trimmed answer of a finished exchange; nothing for a blank answer or one without request id.
    QCoro::Task<void> syncCompletedResponse(QuestionAnswerModel item, std::optional<QString> sessionId = std::nullopt);

private:
    bool shouldSync() const;

    Environment env_;
    QPointer<RealtimeChatService> realtime_;
};
