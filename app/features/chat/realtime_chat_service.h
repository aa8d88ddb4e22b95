#pragma once

#include "features/chat/chat_message.h"
#include "features/chat/chat_repository.h"
#include "runtime/user_data_resettable.h"

#include <QDateTime>
#include <QObject>
#include <QString>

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
    // What the service reads and tells of the App.
    class Sources {
    public:
        virtual ~Sources() = default;
        // The signed-in uid; empty when signed out.
        virtual QString currentUid() = 0;
        // The active session's cloud id; none when there is no active session.
        virtual std::optional<QString> activeSessionId() = 0;
        // This installation's id.
        virtual QCoro::Task<QString> deviceId() = 0;
        // Shows the send failure to the user.
        virtual void showSendFailure() = 0;
    };

    static constexpr std::chrono::milliseconds kSendSpacing{500};

    // Over the cloud chat messages of `repository`; neither may be null (std::invalid_argument).
    RealtimeChatService(std::shared_ptr<Sources> sources, std::shared_ptr<FirestoreChatRepository> repository, QObject *parent = nullptr);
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

    std::shared_ptr<Sources> sources_;
    std::shared_ptr<FirestoreChatRepository> repository_;
    std::vector<ChatMessage> messages_;
    bool isLoading_ = false;
    firebase::ListenerRegistration subscription_;
    std::optional<QString> subscribedSession_;
    std::optional<QDateTime> lastSendTime_;
};
