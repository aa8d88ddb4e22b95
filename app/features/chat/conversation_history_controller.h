#pragma once

// The live chat of the active session: one list of exchanges, newest first, with its welcome
// message, system messages, automatic suggestions revealed a few characters at a time, the
// Whisper primers of the welcome texts, and the clearing and binding of the list per session.
#include "features/chat/chat_message.h"
#include "features/chat/ports.h"
#include "runtime/registered_service.h"
#include "runtime/user_data_resettable.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <firebase/value.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

class ClockTimer;

// A chat list as the list holds it: each item shared, so a running reveal or answer writes into
// its own item and never through a position that may have moved.
using ChatItemPtr = std::shared_ptr<QuestionAnswerModel>;
using ChatItemList = std::vector<ChatItemPtr>;

// What a sender of chat questions needs of a chat list: the live chat, or a stored session's chat.
class ConversationHistoryPort {
public:
    virtual ~ConversationHistoryPort() = default;
    // The list, newest first.
    virtual ChatItemList &conversationHistory() = 0;
    // Tells the list's observers that items changed in place.
    virtual void refreshHistory() = 0;
    // Inserts the item at the head of the list (no follow-up clearing, no cloud write).
    virtual void addToHistory(ChatItemPtr item) = 0;
    virtual QCoro::Task<void> sendUserMessageForSession(QuestionAnswerModel item, QString cloudSessionId) = 0;
    virtual QCoro::Task<void> sendCompletedLLMResponse(QuestionAnswerModel item) = 0;
    virtual QCoro::Task<void> sendCompletedMessageForSession(QuestionAnswerModel item, QString cloudSessionId) = 0;
};

// What the live chat reads and writes elsewhere: the signed-in account, the active session and
// the history store's current one, the cloud chat and the local records. The App's is made by the
// shell; tests script their own.
class LiveChatSources {
public:
    virtual ~LiveChatSources() = default;

    // ---- the account
    // The regional cloud database is initialised (clears wait for it).
    virtual bool regionalReady() = 0;
    // The signed-in uid; empty when signed out.
    virtual QString signedInUid() = 0;
    virtual QString userDisplayName() = 0;
    // The signed-in user's language code ("en" when unknown).
    virtual QCoro::Task<QString> userLanguage() = 0;
    virtual bool cloudSyncEnabled() = 0;
    // This device's installation id; throws when it cannot be known.
    virtual QCoro::Task<QString> deviceId() = 0;

    // ---- the sessions
    // The active session's cloud id, none without an active session.
    virtual std::optional<QString> activeSessionId() = 0;
    // The active session runs on another device.
    virtual bool activeSessionIsRemote() = 0;
    // The history store's current session: its local id and cloud id, when there is one.
    virtual std::optional<std::pair<std::optional<qint64>, QString>> currentStoredSession() = 0;

    // ---- the cloud chat
    // One cloud chat message of `sessionId` (the realtime chat's send); throws without the realtime chat.
    virtual QCoro::Task<void> sendCloudMessage(bool isUser, firebase::Map metadata, QString sessionId, QString text) = 0;
    // The listened cloud chat messages of the active session, when the realtime chat is there.
    virtual std::optional<std::vector<ChatMessage>> cloudMessages() = 0;
    // The cloud copies of questions and finished answers (nothing without the chat sync).
    virtual QCoro::Task<void> syncUserQuestion(QuestionAnswerModel item, QString sessionId) = 0;
    virtual QCoro::Task<void> syncCompletedResponse(QuestionAnswerModel item, QString sessionId) = 0;

    // ---- the local records
    // The local chat row of a system message, for the session live on this device.
    virtual QCoro::Task<void> recordSystemMessage(QuestionAnswerModel item) = 0;
    // Appends one block to the legacy conversation text of local session `localId`.
    virtual QCoro::Task<void> appendConversationEntry(qint64 localId, QString block) = 0;
    // The session-health record of a wipe of the list.
    virtual void recordWipe(nlohmann::ordered_json data) = 0;
};

class ConversationHistoryController : public QObject, public RegisteredService, public UserDataResettable {
    Q_OBJECT
    // The live chat for QML, newest first: {id, question, answer, shownText, followups, isWelcome, revealing}.
    Q_PROPERTY(QVariantList liveItems READ liveItemsVariant NOTIFY liveItemsChanged)
public:
    using Json = nlohmann::ordered_json;

    static constexpr int kRevealChars = 4;
    static constexpr int kRevealStepMs = 20;
    static constexpr int kAuthDebounceMs = 300;
    static constexpr int kCloudSaveDelayMs = 50;
    static constexpr int kSyncDebounceMs = 500;

    // Throws std::invalid_argument without sources.
    explicit ConversationHistoryController(std::shared_ptr<LiveChatSources> sources, QObject *parent = nullptr);
    ~ConversationHistoryController() override;

    void onInit() override;
    void onClose() override;
    QCoro::Task<void> resetUserData() override;

    // ---- the list
    ChatItemList &conversationHistory() { return items_; }
    const ChatItemList &conversationHistory() const { return items_; }
    void refreshHistory() { emit liveItemsChanged(); }
    QVariantList liveItemsVariant() const;
    std::optional<QString> boundSessionId() const { return boundSessionId_; }

    // Empties the list (with a wipe record) and adds the welcome message; waits for the regional
    // database. Ordinary errors are logged and swallowed.
    QCoro::Task<void> clearHistory(QString trigger);
    Q_INVOKABLE void onRegionalServiceReady();
    // The signed-in user may have changed: settles 300 ms after the last change.
    void onSignedInUserChanged();
    // Binds the list to a session; a later session drops the earlier one's items.
    void bindHistoryToSession(const QString &sessionId);

    // A question: newest item, the only one keeping follow-ups; its question goes to the cloud.
    void addToHistory(ChatItemPtr item);
    void removeWelcomeMessage();
    void addSystemMessage(const QString &text);
    // An automatic suggestion, revealed 4 characters every 20 ms; completes with its id.
    QCoro::Task<QString> addSystemMessageStreaming(QString text, QStringList followUps, std::optional<QString> shortMessage);

    QString getConversationHistoryString() const;
    QVariantList getConversationHistoryStructured() const;
    // The id and text of the newest finished automatic suggestion of this device or of the cloud.
    std::optional<std::pair<QString, QString>> latestCompletedTip() const;

    // To the account's active session; with `allowedSessionIds` (an answer built with the history
    // of those sessions) only when the active session is one of them.
    QCoro::Task<void> sendCompletedLLMResponse(QuestionAnswerModel item, std::optional<QStringList> allowedSessionIds = std::nullopt);
    QCoro::Task<void> sendUserMessageForSession(QuestionAnswerModel item, QString cloudSessionId);
    QCoro::Task<void> sendCompletedMessageForSession(QuestionAnswerModel item, QString cloudSessionId);

    // The welcome text of a language code (the English one for codes without their own), and its
    // first paragraph as the primer of on-device transcription.
    static QString localWelcomePrompt(const QString &code);
    static QString getWhisperInitialPromptForLanguage(const QString &code);

    // ---- the mirror of the active session's cloud messages (here and on a following device)
    // The active session changed: a new id starts a fresh mirror bound to it; none forgets it.
    void onActiveSessionIdChanged();
    // The listened cloud messages changed: one merge 500 ms after the last change.
    void onCloudMessagesChanged();
    // Looks this device's id up once per start; a failure leaves it unknown.
    QCoro::Task<void> initializeDeviceId();
    void clearRemoteSessionState();
    // Rebuilds the live list from the cloud messages, keeping what only this device knows.
    void performSync();

    // The registered controller, which the chat views read; the shell sets it at registration.
    static ConversationHistoryController *registeredInstance();
    static void setRegisteredInstance(ConversationHistoryController *controller);

signals:
    void liveItemsChanged();

private:
    static bool isInFlight(const QuestionAnswerModel &item);
    static QString itemKey(const QuestionAnswerModel &item);
    bool keptForText(const QuestionAnswerModel &item) const;
    void emptyList();
    void streamSystemMessage(ChatItemPtr item, QString text, QString id);
    void cancelAndRemoveStreamingTimer(const QString &id);
    QCoro::Task<bool> saveSystemMessageToFirestore(QString text, QString messageId, QString messageType);
    void persistSystemMessageLocally(const QuestionAnswerModel &item);
    void recordHistoryWipe(int droppedInFlight, int droppedRows, const QString &trigger,
                           std::optional<QString> previousSessionId = std::nullopt, std::optional<QString> newSessionId = std::nullopt);
    std::optional<QString> activeSessionId() const;

    void syncWithRealtimeMessages();
    void preserveCommittedText(ChatItemList &list) const;
    void applyRemoteStreamingEffects(const ChatItemList &list);
    void streamRemoteMessage(ChatItemPtr item, QString text, QString key);

    std::shared_ptr<LiveChatSources> sources_;
    ChatItemList items_;
    std::map<QString, QString> welcomePrompts_;
    QSet<QString> ownSuggestionIds_;
    std::optional<QString> userDisplayName_;
    std::optional<QString> boundSessionId_;
    bool skipNextWelcome_ = false;
    bool closed_ = false;
    std::map<QString, QPointer<ClockTimer>> revealTimers_;
    std::vector<QPointer<ClockTimer>> allRevealTimers_;
    QPointer<ClockTimer> authDebounceTimer_;
    // The mirror.
    QPointer<ClockTimer> syncTimer_;
    bool isSyncing_ = false;
    bool syncScheduled_ = false;
    QSet<QString> displayedRemoteIds_;
    bool initialRemoteLoadDone_ = false;
    QSet<QString> recentlyCompletedRemoteIds_;
    std::optional<QString> deviceId_;
    std::optional<QString> mirroredSessionId_;  // the active session id the mirror last saw
    std::optional<QString> lastAuthUid_;
};

// The live list as a port: questions go into the live list, sends go to the controller.
class ConversationHistoryControllerAdapter final : public ConversationHistoryPort {
public:
    explicit ConversationHistoryControllerAdapter(ConversationHistoryController *controller) : controller_(controller) { }
    ChatItemList &conversationHistory() override;
    void refreshHistory() override;
    void addToHistory(ChatItemPtr item) override;
    QCoro::Task<void> sendUserMessageForSession(QuestionAnswerModel item, QString cloudSessionId) override;
    QCoro::Task<void> sendCompletedLLMResponse(QuestionAnswerModel item) override;
    QCoro::Task<void> sendCompletedMessageForSession(QuestionAnswerModel item, QString cloudSessionId) override;

private:
    QPointer<ConversationHistoryController> controller_;
    ChatItemList empty_;
};

// A stored session's own chat list as a port; sends still go to the controller.
class LocalConversationHistoryAdapter final : public ConversationHistoryPort {
public:
    LocalConversationHistoryAdapter(ConversationHistoryController *controller, std::function<void()> onRefresh = {})
        : controller_(controller), onRefresh_(std::move(onRefresh)) { }
    ChatItemList &conversationHistory() override { return items_; }
    void refreshHistory() override {
        if (onRefresh_) onRefresh_();
    }
    void addToHistory(ChatItemPtr item) override { items_.insert(items_.begin(), std::move(item)); }
    QCoro::Task<void> sendUserMessageForSession(QuestionAnswerModel item, QString cloudSessionId) override;
    QCoro::Task<void> sendCompletedLLMResponse(QuestionAnswerModel item) override;
    QCoro::Task<void> sendCompletedMessageForSession(QuestionAnswerModel item, QString cloudSessionId) override;

private:
    QPointer<ConversationHistoryController> controller_;
    std::function<void()> onRefresh_;
    ChatItemList items_;
};
