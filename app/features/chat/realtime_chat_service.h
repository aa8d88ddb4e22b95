#pragma once

#include "features/chat/chat_message.h"
#include "features/chat/chat_repository.h"
#include "runtime/user_data_resettable.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <firebase/firestore.h>
#include <qcoro/qcorotask.h>

// Listens to the cloud chat messages of the active session (the newest 50, in message order) and
// sends new messages to it, at least 500 ms apart from this device, each carrying its device id
// and its creation time as "order".
class RealtimeChatService : public QObject, public UserDataResettable {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
public:
    struct Environment {
        // The signed-in uid; empty when signed out.
        std::function<QString()> currentUid;
        // The active session's cloud id; none when there is no active session.
        std::function<std::optional<QString>()> activeSessionId;
        // This installation's id.
        std::function<QCoro::Task<QString>()> deviceId;
        std::shared_ptr<FirestoreChatRepository> repository;
        // Shows the send failure to the user.
        std::function<void()> showSendFailure;
    };

    static constexpr std::chrono::milliseconds kSendSpacing{500};

    explicit RealtimeChatService(QObject *parent = nullptr);
    explicit RealtimeChatService(Environment environment, QObject *parent = nullptr);
    ~RealtimeChatService() override;

    const std::vector<ChatMessage> &messages() const { return messages_; }
    bool isLoading() const { return isLoading_; }

    // Sends one message to `sessionId`, or to the active session when none is given. Fails with
    // "No authenticated user" or "No active session", and passes on a failed send after showing it.
    QCoro::Task<void> sendMessage(bool isUser, std::optional<firebase::Map> metadata, std::optional<QString> sessionId, QString text);

    // Follows the active session id: called whenever it may have changed.
    void onActiveSessionIdChanged();
    void onClose();
    QCoro::Task<void> resetUserData() override;

    // One snapshot of the listened messages; public so a test can hand one over.
    void handleMessageSnapshot(const std::vector<ChatMessage> &documents);

signals:
    void messagesChanged();
    void isLoadingChanged();

private:
    void subscribeToMessages(const QString &sessionId);
    void unsubscribeFromMessages();
    void setLoading(bool loading);

    Environment env_;
    std::vector<ChatMessage> messages_;
    bool isLoading_ = false;
    firebase::ListenerRegistration subscription_;
    std::optional<QString> subscribedSession_;
    std::optional<QDateTime> lastSendTime_;
};
