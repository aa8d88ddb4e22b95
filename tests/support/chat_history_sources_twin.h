/*
 * Feeds the chat history reader from functions a test supplies, with no fallback to real sources.
 * The three store reads are coroutines that await the scripted function, or fail their task when
 * it is unset. The live state and the two watches answer at once with the scripted result or a
 * default-constructed value. Converting a Script copies it into a new shared twin, so it must be
 * filled before the conversion.
 */
#pragma once

// The chat history reader's sources, scripted with the old member names: each answer a test sets;
// an unset one answers as a missing neighbour did (the store reads throw, no live session, no
// notices). The script converts to the reader's sources.
#include "features/chat/chat_history_repository.h"

#include <functional>
#include <memory>
#include <stdexcept>

struct ChatHistorySourcesTwin final : ChatHistoryRepository::Sources {
    using Json = nlohmann::ordered_json;
    struct Script {
        // A plain value, not a function: null unless set, and the same object is handed out on
        // every call.
        std::shared_ptr<SessionHistoryAccount> account;
        std::function<QCoro::Task<std::optional<Json>>(std::optional<qint64> localId, std::optional<QString> cloudId)> fullSessionData;
        std::function<QCoro::Task<Json>(qint64 localId)> session;
        std::function<QCoro::Task<Json>(qint64 localId)> sessionChatInputs;
        std::function<ChatHistoryLiveState()> liveState;
        std::function<QMetaObject::Connection(QObject *receiver, std::function<void()> changed)> onSessionListChanged;
        std::function<QMetaObject::Connection(QObject *receiver, std::function<void()> changed)> onSignInChanged;
        operator std::shared_ptr<ChatHistoryRepository::Sources>() const { return std::make_shared<ChatHistorySourcesTwin>(*this); }
    };
    explicit ChatHistorySourcesTwin(Script script) : s(std::move(script)) {}

    std::shared_ptr<SessionHistoryAccount> account() override { return s.account; }
    QCoro::Task<std::optional<Json>> fullSessionData(std::optional<qint64> localId, std::optional<QString> cloudId) override {
        // An unset read and an empty result are different cases: a script that returns nullopt
        // passes it through, while no script throws. As this is a coroutine, the exception reaches
        // the caller on co_await.
        if (!s.fullSessionData) noStore();
        co_return co_await s.fullSessionData(localId, std::move(cloudId));
    }
    QCoro::Task<Json> session(qint64 localId) override {
        if (!s.session) noStore();
        co_return co_await s.session(localId);
    }
    QCoro::Task<Json> sessionChatInputs(qint64 localId) override {
        if (!s.sessionChatInputs) noStore();
        co_return co_await s.sessionChatInputs(localId);
    }
    ChatHistoryLiveState liveState() override { return s.liveState ? s.liveState() : ChatHistoryLiveState{}; }
    QMetaObject::Connection onSessionListChanged(QObject *receiver, std::function<void()> changed) override {
        // A default Connection is invalid and `changed` is dropped, so the receiver is never told
        // of a change unless the test scripts this.
        return s.onSessionListChanged ? s.onSessionListChanged(receiver, std::move(changed)) : QMetaObject::Connection();
    }
    QMetaObject::Connection onSignInChanged(QObject *receiver, std::function<void()> changed) override {
        return s.onSignInChanged ? s.onSignInChanged(receiver, std::move(changed)) : QMetaObject::Connection();
    }

    Script s;

private:
    // Marked noreturn because the reads call it as a guard and then use the function without a
    // second check.
    [[noreturn]] static void noStore() { throw std::runtime_error("SessionHistoryController not available when accessing ChatHistoryRepository"); }
};
