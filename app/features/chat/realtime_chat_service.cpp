#include "features/chat/realtime_chat_service.h"

#include "runtime/clock.h"
#include "runtime/logger.h"

#include <QPointer>

#include <algorithm>
#include <stdexcept>

RealtimeChatService::RealtimeChatService(QObject *parent) : QObject(parent) { }

RealtimeChatService::RealtimeChatService(Environment environment, QObject *parent)
    : QObject(parent), env_(std::move(environment)) { }

RealtimeChatService::~RealtimeChatService() = default;

void RealtimeChatService::setLoading(bool loading) {
    if (isLoading_ == loading) return;
    isLoading_ = loading;
    emit isLoadingChanged();
}

QCoro::Task<void> RealtimeChatService::sendMessage(bool isUser, std::optional<firebase::Map> metadata,
                                                   std::optional<QString> sessionId, QString text) {
    QPointer<RealtimeChatService> self(this);
    try {
        if (lastSendTime_) {
            const qint64 since = lastSendTime_->msecsTo(Clock::instance().now());
            if (since < kSendSpacing.count()) {
                QCoro::Task<void> spacing = Clock::instance().sleep(std::chrono::milliseconds(kSendSpacing.count() - since));
                co_await std::move(spacing);
                if (!self) co_return;
            }
        }
        const QString uid = env_.currentUid ? env_.currentUid() : QString();
        if (uid.isEmpty()) throw std::runtime_error("No authenticated user");
        std::optional<QString> session = sessionId;
        if (!session || session->isEmpty()) session = env_.activeSessionId ? env_.activeSessionId() : std::nullopt;
        if (!session || session->isEmpty()) throw std::runtime_error("No active session");
        if (!env_.repository) throw std::runtime_error("No chat repository");
        QString deviceId;
        if (env_.deviceId) {
            QCoro::Task<QString> reading = env_.deviceId();
            deviceId = co_await std::move(reading);
            if (!self) co_return;
            if ((self->env_.currentUid ? self->env_.currentUid() : QString()) != uid) throw std::runtime_error("The signed-in user changed");
        }
        const QDateTime now = Clock::instance().now();
        ChatMessage message;
        message.text = text;
        message.isUser = isUser;
        message.timestamp = now;
        message.deviceId = deviceId;
        message.order = now.toMSecsSinceEpoch();
        message.metadata = std::move(metadata);
        firebase::Map update{{QStringLiteral("lastMessageTime"), firebase::FieldValue::serverTimestamp()},
                             {QStringLiteral("messageCount"), firebase::FieldValue::increment(qint64(1))}};
        std::shared_ptr<FirestoreChatRepository> repository = env_.repository;
        QCoro::Task<void> sending = repository->sendMessage(std::move(message), *session, std::move(update), uid);
        co_await std::move(sending);
        if (!self) co_return;
        lastSendTime_ = now;
        logger().i(QStringLiteral("RealtimeChatService: Message queued for Firestore commit"));
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error sending message"), e);
        if (self && self->env_.showSendFailure) self->env_.showSendFailure();
        throw;
    }
}

void RealtimeChatService::onActiveSessionIdChanged() {
    std::optional<QString> id = env_.activeSessionId ? env_.activeSessionId() : std::nullopt;
    if (id && id->isEmpty()) id.reset();
    if (id == subscribedSession_) return;
    if (!id) {
        unsubscribeFromMessages();
        return;
    }
    subscribeToMessages(*id);
}

void RealtimeChatService::subscribeToMessages(const QString &sessionId) {
    logger().i("RealtimeChatService: Subscribing to messages for session " + sessionId);
    unsubscribeFromMessages();
    subscribedSession_ = sessionId;
    setLoading(true);
    const QString uid = env_.currentUid ? env_.currentUid() : QString();
    if (uid.isEmpty() || !env_.repository) {
        logger().w(QStringLiteral("RealtimeChatService: No authenticated user"));
        setLoading(false);
        return;
    }
    QPointer<RealtimeChatService> self(this);
    try {
        subscription_ = env_.repository->watchMessages(
            uid, sessionId,
            [self](const firebase::QuerySnapshot &snapshot) {
                if (!self) return;
                std::vector<ChatMessage> documents;
                documents.reserve(snapshot.docs().size());
                for (const firebase::DocumentSnapshot &doc : snapshot.docs()) documents.push_back(ChatMessage::fromFirestore(doc));
                self->handleMessageSnapshot(documents);
            },
            [self](const firebase::FirestoreException &e) {
                logger().e(QStringLiteral("Error listening to messages"), e);
                if (self) self->setLoading(false);
            });
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error listening to messages"), e);
        setLoading(false);
    }
}

void RealtimeChatService::handleMessageSnapshot(const std::vector<ChatMessage> &documents) {
    setLoading(false);
    std::vector<ChatMessage> sorted = documents;
    std::stable_sort(sorted.begin(), sorted.end(), &ChatMessage::lessThan);
    messages_ = std::move(sorted);
    emit messagesChanged();
    logger().i("RealtimeChatService: Received " + QString::number(documents.size()) + " messages, total: " +
               QString::number(messages_.size()));
}

void RealtimeChatService::unsubscribeFromMessages() {
    subscription_.remove();
    subscribedSession_.reset();
    if (!messages_.empty()) {
        messages_.clear();
        emit messagesChanged();
    }
}

void RealtimeChatService::onClose() {
    unsubscribeFromMessages();
}

QCoro::Task<void> RealtimeChatService::resetUserData() {
    unsubscribeFromMessages();
    setLoading(false);
    lastSendTime_.reset();
    co_return;
}
