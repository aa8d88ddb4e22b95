/*
 * Keeps an in-memory copy of one session's cloud messages and sends new ones to the cloud. A
 * change of active session drops the old listener and opens a new one; each snapshot then replaces
 * the whole list, and the signals tell observers to read it again. Sending does not touch that
 * list: a sent message shows up only once a snapshot brings it. Sending suspends several times, so
 * it holds a guarded pointer to the service and checks it after each wait before using members.
 */
#include "features/chat/realtime_chat_service.h"

#include "runtime/clock.h"
#include "runtime/logger.h"

#include <QPointer>

#include <algorithm>
#include <stdexcept>

RealtimeChatService::RealtimeChatService(std::shared_ptr<Sources> sources, std::shared_ptr<FirestoreChatRepository> repository, QObject *parent)
    : QObject(parent), sources_(std::move(sources)), repository_(std::move(repository)) {
    if (!sources_) throw std::invalid_argument("RealtimeChatService needs its sources");
    if (!repository_) throw std::invalid_argument("RealtimeChatService needs its chat repository");
}

RealtimeChatService::~RealtimeChatService() = default;

void RealtimeChatService::setLoading(bool loading) {
    // Observers are notified only on a real change, so callers may set the same value repeatedly.
    if (isLoading_ == loading) return;
    isLoading_ = loading;
    emit isLoadingChanged();
}

QCoro::Task<void> RealtimeChatService::sendMessage(bool isUser, std::optional<firebase::Map> metadata,
                                                   std::optional<QString> sessionId, QString text) {
    QPointer<RealtimeChatService> self(this);
    try {
        if (lastSendTime_) {
            // The gap is measured from the stamp of the last successful send. If that was 200 ms
            // ago, this send sleeps for the remaining 300 ms; after 500 ms or more it goes on at
            // once.
            const qint64 since = lastSendTime_->msecsTo(Clock::instance().now());
            if (since < kSendSpacing.count()) {
                QCoro::Task<void> spacing = Clock::instance().sleep(std::chrono::milliseconds(kSendSpacing.count() - since));
                co_await std::move(spacing);
                // The service may have been destroyed during the sleep, and reading any member
                // after that would be invalid.
                if (!self) co_return;
            }
        }
        const QString uid = sources_->currentUid();
        if (uid.isEmpty()) throw std::runtime_error("No authenticated user");
        std::optional<QString> session = sessionId;
        if (!session || session->isEmpty()) session = sources_->activeSessionId();
        if (!session || session->isEmpty()) throw std::runtime_error("No active session");
        QCoro::Task<QString> reading = sources_->deviceId();
        const QString deviceId = co_await std::move(reading);
        if (!self) co_return;
        // The message is addressed with the uid read before the wait, so a change of account in
        // between has to stop the send.
        if (self->sources_->currentUid() != uid) throw std::runtime_error("The signed-in user changed");
        const QDateTime now = Clock::instance().now();
        ChatMessage message;
        message.text = text;
        message.isUser = isUser;
        message.timestamp = now;
        message.deviceId = deviceId;
        // Taken from the same instant as the timestamp, so both fields agree.
        message.order = now.toMSecsSinceEpoch();
        message.metadata = std::move(metadata);
        firebase::Map update{{QStringLiteral("lastMessageTime"), firebase::FieldValue::serverTimestamp()},
                             {QStringLiteral("messageCount"), firebase::FieldValue::increment(qint64(1))}};
        // This local reference keeps the repository alive until the send ends, even if the service
        // is destroyed meanwhile.
        std::shared_ptr<FirestoreChatRepository> repository = self->repository_;
        QCoro::Task<void> sending = repository->sendMessage(std::move(message), *session, std::move(update), uid);
        co_await std::move(sending);
        if (!self) co_return;
        // Set only after success, so a failed send does not delay the next attempt.
        lastSendTime_ = now;
        logger().i(QStringLiteral("RealtimeChatService: Message queued for Firestore commit"));
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error sending message"), e);
        if (self) self->sources_->showSendFailure();
        throw;
    }
}

void RealtimeChatService::onActiveSessionIdChanged() {
    std::optional<QString> id = sources_->activeSessionId();
    // An empty id counts as no session, which makes the comparison below treat both forms alike.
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
    // Must come before the next assignment, because it also clears the remembered session id.
    unsubscribeFromMessages();
    subscribedSession_ = sessionId;
    setLoading(true);
    const QString uid = sources_->currentUid();
    if (uid.isEmpty()) {
        logger().w(QStringLiteral("RealtimeChatService: No authenticated user"));
        setLoading(false);
        return;
    }
    QPointer<RealtimeChatService> self(this);
    try {
        subscription_ = repository_->watchMessages(
            uid, sessionId,
            [self](const firebase::QuerySnapshot &snapshot) {
                // A snapshot may arrive after the service is gone; it is then ignored.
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
    // Messages that compare as equal keep the order in which the snapshot delivered them.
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
    // Unsubscribing leaves the loading flag as it is, so it is cleared here.
    setLoading(false);
    lastSendTime_.reset();
    co_return;
}
