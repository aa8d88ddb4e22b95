#pragma once

// A session's chat as prompts read it: the scripted "Q:"/"A:" text (or a failure), with the pairs
// whose question is "System:" stripped on request; records each read. And the chat as the details
// overlay reaches it: scripted history deliveries, a live chat list, sends answered with scripted
// text (held on gates when set), topic contexts and conversation saves, all recorded.
#include "features/chat/ports.h"
#include "features/session_details/session_chat_services.h"
#include "runtime/async_event.h"

#include <algorithm>
#include <memory>

#include <QStringList>

#include <stdexcept>
#include <vector>

namespace rozi::test {

class ChatHistoryTwin : public session_chat::ChatHistorySource {
public:
    std::optional<QString> history;
    bool fail = false;
    struct Read {
        QString cloudId;
        std::optional<qint64> localId;
        bool includeSystemMessages;
    };
    std::vector<Read> reads;

    QCoro::Task<std::optional<QString>> historyAsQaString(QString cloudId, std::optional<qint64> localId,
                                                          bool includeSystemMessages) override {
        reads.push_back({cloudId, localId, includeSystemMessages});
        if (fail) throw std::runtime_error("chat store unavailable");
        co_return includeSystemMessages || !history ? history : std::optional<QString>(stripSystemMessages(*history));
    }
    QString stripSystemMessages(const QString &qa) const override {
        QStringList kept;
        for (const QString &pair : qa.split(QStringLiteral("\n\n")))
            if (!pair.startsWith(QStringLiteral("Q: System:"))) kept << pair;
        return kept.join(QStringLiteral("\n\n"));
    }
};

class SessionChatTwin final : public SessionChatServices {
public:
    SessionChatTwin() { live.owner = this; }
    // History watches: one per subscription, the latest one receives `deliver`.
    struct Watch {
        QString firestoreId;
        std::optional<qint64> localId;
        bool cancelled = false;
    };
    std::vector<std::shared_ptr<Watch>> watches;
    void deliver(std::vector<ChatExchange> list) {
        if (!watches.empty() && !watches.back()->cancelled && onList_) onList_(std::move(list));
    }
    std::function<void()> watchHistory(QString firestoreId, std::optional<qint64> localId,
                                       std::function<void(std::vector<ChatExchange>)> onList,
                                       std::function<void(QString)>) override {
        auto watch = std::make_shared<Watch>(Watch{firestoreId, localId, false});
        watches.push_back(watch);
        onList_ = std::move(onList);
        return [watch] { watch->cancelled = true; };
    }

    // The live chat list.
    struct LiveList final : ChatListPort {
        SessionChatTwin *owner = nullptr;
        std::vector<ChatExchange> list;
        std::vector<ChatExchange> &items() override { return list; }
        void refresh() override { emit owner->liveChatChanged(); }
    };
    LiveList live;
    ChatListPort &liveChat() override { return live; }

    // Sends: recorded; answered "Answer: <question>" with `followUps` unless `failSend`; each answer
    // waits for `answerGate` when set.
    std::vector<ChatMessageRequest> sent;
    int cancelledSends = 0;
    bool failSend = false;
    QStringList followUps;
    std::shared_ptr<AsyncEvent> answerGate;
    qint64 nextTimestampMs = 1'700'000'000'000;
    QCoro::Task<ChatExchange> sendMessage(ChatMessageRequest request, std::shared_ptr<ChatListPort> port) override {
        if (failSend) throw std::runtime_error("question sync failed");
        sent.push_back(request);
        ChatExchange exchange;
        exchange.question = request.displayQuestion;
        exchange.id = QStringLiteral("ex-%1").arg(sent.size());
        exchange.loading = exchange.streaming = true;
        exchange.timestampMs = nextTimestampMs++;
        for (ChatExchange &e : port->items()) e.followUps.clear();
        port->items().push_back(exchange);
        port->refresh();
        if (request.onQuestionAppended) request.onQuestionAppended(exchange);
        if (std::shared_ptr<AsyncEvent> gate = answerGate) co_await *gate;
        const auto at = std::find_if(port->items().begin(), port->items().end(), [&](const ChatExchange &e) { return e.id == exchange.id; });
        if (!request.isSendCurrent()) {
            ++cancelledSends;
            if (at != port->items().end()) at->loading = at->streaming = false;
            port->refresh();
            co_return exchange;
        }
        exchange.answer = QStringLiteral("Answer: ") + request.question;
        exchange.followUps = followUps;
        exchange.loading = exchange.streaming = false;
        if (at != port->items().end()) *at = exchange;
        port->refresh();
        co_return exchange;
    }

    // Topic contexts: `topic` for every question, after `topicGate` when set.
    TopicChatContext topic;
    std::shared_ptr<AsyncEvent> topicGate;
    int topicLookups = 0;
    // The session each lookup was for (cloud id, local id) and the other sessions it named.
    std::vector<std::pair<topics::SessionIds, std::vector<topics::SessionIds>>> topicLookupsFor;
    QCoro::Task<TopicChatContext> resolveTopicContext(QString firestoreId, QString, Json sessionId, std::optional<Json>, QString,
                                                      std::vector<topics::SessionIds> alsoWrittenTo) override {
        ++topicLookups;
        topics::SessionIds asked;
        if (!firestoreId.isEmpty()) asked.cloudId = firestoreId;
        if (sessionId.is_number_integer()) asked.localId = sessionId.get<qint64>();
        topicLookupsFor.emplace_back(asked, std::move(alsoWrittenTo));
        if (std::shared_ptr<AsyncEvent> gate = topicGate) co_await *gate;
        co_return topic;
    }

    // Conversation saves: recorded as (local id, exchanges); each waits for `saveGate` when set.
    struct Save {
        qint64 localId;
        size_t exchanges;
    };
    std::vector<Save> saves;
    int savesRunning = 0;
    int maxSavesRunning = 0;
    bool failSave = false;
    std::shared_ptr<AsyncEvent> saveGate;
    QCoro::Task<void> saveConversationHistory(qint64 localId, std::vector<ChatExchange> chat) override {
        maxSavesRunning = std::max(maxSavesRunning, ++savesRunning);
        if (std::shared_ptr<AsyncEvent> gate = saveGate) co_await *gate;
        --savesRunning;
        if (failSave) throw std::runtime_error("database is locked");
        saves.push_back({localId, chat.size()});
    }
    std::vector<std::pair<QString, std::optional<qint64>>> modernMarks;
    QCoro::Task<void> markSessionAsModernChat(QString firestoreId, std::optional<qint64> localId) override {
        modernMarks.emplace_back(firestoreId, localId);
        co_return;
    }

    // The live session's own topic.
    std::optional<CurrentTopic> current;
    std::optional<CurrentTopic> currentTopic() const override { return current; }
    bool cloudSync = true;
    bool cloudSyncEnabled() const override { return cloudSync; }
    std::optional<Json> lastFinished;
    std::optional<Json> lastFinishedSession() const override { return lastFinished; }
    std::optional<Json> liveSnapshot;
    std::optional<Json> liveCustomSessionTypeSnapshot() const override { return liveSnapshot; }
    // The scope of an own row with an integer id, as the chat store captures it.
    std::optional<std::pair<QString, qint64>> chatScopeFor(const Json &session, const QString &uid) const override {
        if (!session.is_object() || !session.contains("id") || !session["id"].is_number_integer()) return std::nullopt;
        if (!session.contains("user_id") || session["user_id"] != uid.toStdString()) return std::nullopt;
        return std::make_pair(uid, session["id"].get<qint64>());
    }

    // Prompts.
    QList<MeetingType> types;
    std::optional<std::vector<CustomPrompt>> prompts;
    std::vector<std::pair<QString, QString>> usages;  // (session type id, usage key)
    QList<MeetingType> meetingTypes() const override { return types; }
    MeetingType currentMeetingType() const override { return types.isEmpty() ? MeetingType{} : types.first(); }
    std::optional<std::vector<CustomPrompt>> customPrompts() const override { return prompts; }
    void recordUsage(QString typeId, QString key) override { usages.emplace_back(typeId, key); }
    QString language = QStringLiteral("en");
    std::optional<QList<PromptTranslation>> translations;
    std::optional<QList<GoalTranslation>> goals;
    QString interfaceLanguage() const override { return language; }
    std::optional<QList<PromptTranslation>> promptTranslations(const QString &, const QString &) const override { return translations; }
    std::optional<QList<GoalTranslation>> goalTranslations(const QString &, const QString &) const override { return goals; }

private:
    std::function<void(std::vector<ChatExchange>)> onList_;
};

}  // namespace rozi::test
