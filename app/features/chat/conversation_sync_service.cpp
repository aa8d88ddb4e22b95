#include "features/chat/conversation_sync_service.h"

#include "features/chat/realtime_chat_service.h"
#include "runtime/logger.h"

#include <stdexcept>

namespace {

firebase::Map exchangeMetadata(const QuestionAnswerModel &item, const char *messageType) {
    firebase::Map metadata;
    if (item.requestId) metadata.set(QStringLiteral("requestId"), firebase::Value(*item.requestId));
    if (item.smartCompose) metadata.set(QStringLiteral("smartCompose"), firebase::Value(*item.smartCompose));
    metadata.set(QStringLiteral("messageType"), firebase::Value(messageType));
    return metadata;
}

}  // namespace

ConversationSyncService::ConversationSyncService(std::shared_ptr<const ChatSyncAccount> account, RealtimeChatService *realtimeChatService,
                                                 QObject *parent)
    : QObject(parent), account_(std::move(account)), realtime_(realtimeChatService) {
    if (!account_) throw std::invalid_argument("The chat sync needs the account it writes for");
}

bool ConversationSyncService::shouldSync() const {
    QString uid;
    try {
        uid = account_->currentUid();
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Auth repository not ready; skipping chat sync"), e);
        return false;
    }
    if (uid.isEmpty()) {
        logger().w(QStringLiteral("Skipping chat sync: no authenticated user."));
        return false;
    }
    if (!account_->isCloudSyncEnabled()) {
        logger().d(QStringLiteral("Skipping chat sync: cloud sync disabled."));
        return false;
    }
    return true;
}

QCoro::Task<void> ConversationSyncService::syncUserQuestion(QuestionAnswerModel item, std::optional<QString> sessionId) {
    if (!shouldSync() || !item.question || item.question->isEmpty() || !realtime_) co_return;
    try {
        QCoro::Task<void> sending = realtime_->sendMessage(true, exchangeMetadata(item, "user_question"), sessionId, *item.question);
        co_await std::move(sending);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error syncing user question to Firestore"), e);
        throw;
    }
}

QCoro::Task<void> ConversationSyncService::syncCompletedResponse(QuestionAnswerModel item, std::optional<QString> sessionId) {
    if (!shouldSync() || !realtime_) co_return;
    const QString text = item.answer.trimmed();
    if (text.isEmpty()) co_return;
    if (!item.requestId || item.requestId->isEmpty()) {
        logger().w(QStringLiteral("Cannot sync LLM response without requestId"));
        co_return;
    }
    try {
        QCoro::Task<void> sending = realtime_->sendMessage(false, exchangeMetadata(item, "llm_response"), sessionId, text);
        co_await std::move(sending);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error syncing LLM response to Firestore"), e);
        throw;
    }
}
