// The chat copy of a merge: the merged messages of two chats, their cloud and local forms, and the
// App's readers of a session's chat for a merge and for prompts.
#include "features/chat/ports.h"

#include "features/chat/chat_history_repository.h"
#include "features/chat/session_chat_store.h"

#include <algorithm>

namespace session_chat {

namespace {

using Json = nlohmann::ordered_json;

class AppMergeChatCopySource final : public MergeChatCopySource {
public:
    explicit AppMergeChatCopySource(std::shared_ptr<ChatHistoryRepository> repository) : repository_(std::move(repository)) { }

    QCoro::Task<std::vector<CopiedExchange>> loadCopyHistoryOrThrow(nlohmann::ordered_json session) override {
        // The coroutine frame keeps its own reference, so the repository outlives the wait even if
        // this source is destroyed while the history loads.
        const std::shared_ptr<ChatHistoryRepository> repository = repository_;
        QCoro::Task<ChatCopyHistory> loading = repository->loadCopyHistoryOrThrow(std::move(session), false);
        ChatCopyHistory copy = co_await std::move(loading);
        std::vector<CopiedExchange> out;
        out.reserve(copy.history.size());
        for (const QuestionAnswerModel &qa : copy.history) out.push_back({qa.question, qa.answer, qa.timestamp, qa.isSystemMessage});
        co_return out;
    }

private:
    std::shared_ptr<ChatHistoryRepository> repository_;
};

// A session's chat for prompts, read through the chat history reader.
class AppChatHistorySource final : public ChatHistorySource {
public:
    explicit AppChatHistorySource(std::shared_ptr<ChatHistoryRepository> repository) : repository_(std::move(repository)) { }

    QCoro::Task<std::optional<QString>> historyAsQaString(QString cloudId, std::optional<qint64> localId, bool includeSystemMessages) override {
        const std::shared_ptr<ChatHistoryRepository> repository = repository_;
        std::optional<QString> id;
        // An empty cloud id becomes an absent one, so the repository sees "no id" instead of an id
        // without characters; the local id is passed on unchanged.
        if (!cloudId.isEmpty()) id = cloudId;
        QCoro::Task<std::optional<QString>> reading = repository->getHistoryAsQaString(id, localId, includeSystemMessages);
        co_return co_await std::move(reading);
    }
    QString stripSystemMessages(const QString &qa) const override {
        // No result from the repository is flattened to an empty string, so callers cannot tell
        // the two apart.
        return ChatHistoryRepository::stripSystemMessagesFromQaString(qa).value_or(QString());
    }

private:
    std::shared_ptr<ChatHistoryRepository> repository_;
};

}  // namespace

// The request id is stored under "messageId" for a system message and under "requestId" otherwise.
// Text goes out untrimmed here, unlike in the local row.
firebase::Map MergedChatMessage::toFirestoreMap() const {
    using firebase::Value;
    firebase::Map metadata;
    if (isSystemMessage) {
        metadata.set(QStringLiteral("isSystemMessage"), Value(true));
        metadata.set(QStringLiteral("messageId"), Value(requestId));
    } else {
        metadata.set(QStringLiteral("requestId"), Value(requestId));
    }
    return firebase::Map{{QStringLiteral("text"), Value(text)},
                         {QStringLiteral("isUser"), Value(isUser)},
                         {QStringLiteral("timestamp"), Value(firebase::Timestamp::fromMilliseconds(timeMs))},
                         {QStringLiteral("order"), Value(order)},
                         {QStringLiteral("metadata"), Value(metadata)}};
}

nlohmann::ordered_json MergedChatMessage::toLocalRow() const {
    SessionChatRow row;
    // The user flag is tested first, so it wins should both flags be set.
    row.role = isUser ? QStringLiteral("user") : isSystemMessage ? QStringLiteral("system") : QStringLiteral("assistant");
    // Question and answer of one exchange share a request id, so the role keeps their row ids
    // apart: "mrg-0-3:user" and "mrg-0-3:assistant".
    row.id = requestId + u':' + row.role;
    row.text = text.trimmed();
    row.orderValue = order;
    row.timestampMs = timeMs;
    row.requestId = requestId;
    // Holds the same keys as the cloud metadata; a change to one form belongs in the other too.
    Json metadata = isSystemMessage ? Json{{"isSystemMessage", true}, {"messageId", requestId.toStdString()}}
                                    : Json{{"requestId", requestId.toStdString()}};
    row.metadataJson = QString::fromStdString(metadata.dump());
    return row.toJson();
}

// Appends the second chat after the first without interleaving by time, splitting each exchange
// into up to two messages whose times strictly increase.
std::vector<MergedChatMessage> buildMergedChatMessages(const std::vector<CopiedExchange> &first,
                                                       const std::vector<CopiedExchange> &second) {
    std::vector<MergedChatMessage> out;
    qint64 previous = 0;
    const auto add = [&](MergedChatMessage m, qint64 time) {
        // A time that does not advance is moved to one past the previous one. With a question at
        // 5000, its answer at the same time gets 5001, and a second chat starting at 3000
        // continues at 5002. The very first message keeps its own time.
        if (!out.empty() && time <= previous) time = previous + 1;
        m.timeMs = time;
        previous = time;
        // Read before the push, so the order is the message's zero-based position across both
        // chats, without gaps.
        m.order = qint64(out.size());
        out.push_back(std::move(m));
    };
    const std::vector<CopiedExchange> *sources[] = {&first, &second};
    for (int source = 0; source < 2; ++source) {
        const auto &history = *sources[source];
        for (std::size_t index = 0; index < history.size(); ++index) {
            const CopiedExchange &e = history[index];
            // Numbered by source and by position in that source's history, so exchanges of the two
            // chats never share an id. A skipped exchange still uses up its index.
            const QString request = QStringLiteral("mrg-%1-%2").arg(source).arg(index);
            // A missing time or one below 1 counts as 0, which add() then raises past the previous
            // message; only as the first message does it stay 0.
            const qint64 time = e.timestampMs && *e.timestampMs >= 1 ? *e.timestampMs : 0;
            const QString question = e.question.value_or(QString());
            // Trimming only decides whether the text is blank; the message keeps the original
            // text. The two zeros are filled in by add().
            if (!question.trimmed().isEmpty())
                add({request + QStringLiteral("-q"), question, true, false, 0, 0, request}, time);
            if (!e.answer.trimmed().isEmpty())
                add({request + QStringLiteral("-a"), e.answer, false, e.isSystemMessage, 0, 0, request}, time);
        }
    }
    return out;
}

// Unlike the message list, an exchange with one blank half stays whole here: an answer "Hi"
// without a question gives "Q: \nA: Hi".
QString mergedChatAsQaString(const std::vector<CopiedExchange> &first, const std::vector<CopiedExchange> &second) {
    QStringList blocks;
    for (const auto *history : {&first, &second})
        for (const CopiedExchange &e : *history) {
            const QString question = e.question.value_or(QString());
            if (question.trimmed().isEmpty() && e.answer.trimmed().isEmpty()) continue;
            blocks << QStringLiteral("Q: ") + question + QStringLiteral("\nA: ") + e.answer;
        }
    return blocks.join(QStringLiteral("\n\n"));
}

std::shared_ptr<MergeChatCopySource> appMergeChatCopySource(std::shared_ptr<ChatHistoryRepository> repository) {
    return std::make_shared<AppMergeChatCopySource>(std::move(repository));
}

std::shared_ptr<ChatHistorySource> appChatHistorySource(std::shared_ptr<ChatHistoryRepository> repository) {
    return std::make_shared<AppChatHistorySource>(std::move(repository));
}

// Converts all messages before the single insert call and writes through the caller's database
// handle; no transaction is opened or committed here.
void insertMergedChatRows(SQLite::Database &transaction, const QString &userId, qint64 sessionLocalId,
                          const std::vector<MergedChatMessage> &messages) {
    std::vector<nlohmann::ordered_json> rows;
    rows.reserve(messages.size());
    for (const MergedChatMessage &m : messages) rows.push_back(m.toLocalRow());
    SessionChatStore::insertRows(transaction, SessionChatScope{userId, sessionLocalId}, rows);
}

}  // namespace session_chat
