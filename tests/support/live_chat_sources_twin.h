/*
 * Adapts a plain struct of std::function members to the LiveChatSources interface.
 * scriptedLiveChatSources moves the struct into a LiveChatSourcesTwin, whose overrides look at the
 * matching member at call time and either forward their arguments to it or give a fixed answer.
 * Asynchronous answers for unset members come from three small coroutines at the end of the class,
 * so a caller gets a task to await either way. The struct is private once moved in, so a test
 * varies answers later through what its functions capture.
 */
#pragma once

// The live chat's sources scripted by tests: each operation a test sets runs its function; one a
// test leaves unset answers as an App without that neighbour would (signed out, "en", no session,
// no cloud chat, nothing synced or stored, no device id).
#include "features/chat/conversation_history_controller.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <type_traits>

struct LiveChatTwin {
    std::function<bool()> regionalReady;
    std::function<QString()> signedInUid;
    std::function<QString()> userDisplayName;
    std::function<QCoro::Task<QString>()> userLanguage;
    std::function<std::optional<QString>()> activeSessionId;
    std::function<bool()> activeSessionIsRemote;
    // Two layers of optional: an empty outer one means no stored session, while an empty inner one
    // still reports a session, with its string but without a number.
    std::function<std::optional<std::pair<std::optional<qint64>, QString>>()> currentStoredSession;
    std::function<bool()> cloudSyncEnabled;
    std::function<QCoro::Task<void>(bool isUser, firebase::Map metadata, QString sessionId, QString text)> sendCloudMessage;
    std::function<std::optional<std::vector<ChatMessage>>()> cloudMessages;
    std::function<QCoro::Task<void>(QuestionAnswerModel, QString sessionId)> syncUserQuestion;
    std::function<QCoro::Task<void>(QuestionAnswerModel, QString sessionId)> syncCompletedResponse;
    std::function<QCoro::Task<void>(QuestionAnswerModel)> recordSystemMessage;
    std::function<QCoro::Task<void>(qint64 localId, QString block)> appendConversationEntry;
    std::function<void(nlohmann::ordered_json data)> recordWipe;
    std::function<QCoro::Task<QString>()> deviceId;
};

class LiveChatSourcesTwin final : public LiveChatSources {
public:
    explicit LiveChatSourcesTwin(LiveChatTwin twin) : t_(std::move(twin)) { }

    // The member is tested before it is called because calling an empty std::function throws
    // std::bad_function_call; unset therefore reads as false.
    bool regionalReady() override { return t_.regionalReady && t_.regionalReady(); }
    QString signedInUid() override { return t_.signedInUid ? t_.signedInUid() : QString(); }
    QString userDisplayName() override { return t_.userDisplayName ? t_.userDisplayName() : QString(); }
    QCoro::Task<QString> userLanguage() override { return t_.userLanguage ? t_.userLanguage() : ready(QStringLiteral("en")); }
    bool cloudSyncEnabled() override { return t_.cloudSyncEnabled && t_.cloudSyncEnabled(); }
    // The failure travels in the returned task: the call itself returns normally and the
    // std::runtime_error surfaces when the caller awaits it.
    QCoro::Task<QString> deviceId() override { return t_.deviceId ? t_.deviceId() : absent<QString>("no device id"); }
    std::optional<QString> activeSessionId() override { return t_.activeSessionId ? t_.activeSessionId() : std::nullopt; }
    bool activeSessionIsRemote() override { return t_.activeSessionIsRemote && t_.activeSessionIsRemote(); }
    std::optional<std::pair<std::optional<qint64>, QString>> currentStoredSession() override {
        return t_.currentStoredSession ? t_.currentStoredSession() : std::nullopt;
    }
    QCoro::Task<void> sendCloudMessage(bool isUser, firebase::Map metadata, QString sessionId, QString text) override {
        if (t_.sendCloudMessage) return t_.sendCloudMessage(isUser, std::move(metadata), std::move(sessionId), std::move(text));
        return absent<void>("no realtime chat");
    }
    // Unset gives std::nullopt, which a caller can tell apart from a scripted empty vector.
    std::optional<std::vector<ChatMessage>> cloudMessages() override { return t_.cloudMessages ? t_.cloudMessages() : std::nullopt; }
    QCoro::Task<void> syncUserQuestion(QuestionAnswerModel item, QString sessionId) override {
        return t_.syncUserQuestion ? t_.syncUserQuestion(std::move(item), std::move(sessionId)) : nothing();
    }
    QCoro::Task<void> syncCompletedResponse(QuestionAnswerModel item, QString sessionId) override {
        return t_.syncCompletedResponse ? t_.syncCompletedResponse(std::move(item), std::move(sessionId)) : nothing();
    }
    QCoro::Task<void> recordSystemMessage(QuestionAnswerModel item) override {
        return t_.recordSystemMessage ? t_.recordSystemMessage(std::move(item)) : nothing();
    }
    QCoro::Task<void> appendConversationEntry(qint64 localId, QString block) override {
        return t_.appendConversationEntry ? t_.appendConversationEntry(localId, std::move(block)) : nothing();
    }
    void recordWipe(nlohmann::ordered_json data) override {
        if (t_.recordWipe) t_.recordWipe(std::move(data));
    }

private:
    static QCoro::Task<QString> ready(QString value) { co_return value; }
    static QCoro::Task<void> nothing() { co_return; }
    // The co_return after the throw is not reached, but it makes this function a coroutine;
    // without it the exception would leave at the call instead of at the await. The branch picks
    // the form that fits the promise, a bare co_return for void and a value for other types.
    template <typename T>
    static QCoro::Task<T> absent(const char *what) {
        throw std::runtime_error(what);
        if constexpr (std::is_void_v<T>) co_return;
        else co_return T();
    }

    // A scripted lambda that is itself a coroutine keeps its captures in the std::function held
    // here, not in its task, so this object has to outlive the tasks it hands out.
    LiveChatTwin t_;
};

// The live chat's sources over `twin`.
inline std::shared_ptr<LiveChatSources> scriptedLiveChatSources(LiveChatTwin twin = {}) {
    return std::make_shared<LiveChatSourcesTwin>(std::move(twin));
}
