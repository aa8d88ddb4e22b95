// The live chat list mirrored from the active session's cloud messages: a debounced rebuild that
// keeps what only this device knows, and on a device following a session that runs elsewhere, the
// other device's answers revealed as if they were being written.
#include "features/chat/conversation_history_controller.h"

#include "runtime/clock.h"
#include "runtime/logger.h"

#include <QPointer>

#include <algorithm>
#include <map>

namespace {

QString metaText(const std::optional<firebase::Map> &metadata, const char *key) {
    if (!metadata) return QString();
    const firebase::Value *value = metadata->find(QString::fromLatin1(key));
    return value && value->isString() ? value->toString() : QString();
}

bool metaFlag(const std::optional<firebase::Map> &metadata, const char *key) {
    if (!metadata) return false;
    const firebase::Value *value = metadata->find(QString::fromLatin1(key));
    return value && value->type() == firebase::ValueType::Boolean && value->toBool();
}

// The longer of the live and the new text (trimmed lengths; ties keep the new text).
QString longerOf(const QString &live, const QString &incoming) {
    const QString liveTrimmed = live.trimmed();
    if (!liveTrimmed.isEmpty() && (incoming.trimmed().isEmpty() || incoming.trimmed().size() < liveTrimmed.size())) return live;
    return incoming;
}

}  // namespace

QCoro::Task<void> ConversationHistoryController::initializeDeviceId() {
    QPointer<ConversationHistoryController> self(this);
    try {
        QCoro::Task<QString> lookup = sources_->deviceId();
        const QString id = co_await std::move(lookup);
        if (!self) co_return;
        deviceId_ = id;
        logger().i(QStringLiteral("Device ID initialized: ") + id);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Failed to initialize device ID"), e);
    }
}

void ConversationHistoryController::clearRemoteSessionState() {
    initialRemoteLoadDone_ = false;
    displayedRemoteIds_.clear();
    recentlyCompletedRemoteIds_.clear();
    std::vector<QString> keys;
    for (const auto &[key, timer] : revealTimers_) keys.push_back(key);
    for (const QString &key : keys) cancelAndRemoveStreamingTimer(key);
    logger().i(QStringLiteral("Cleared remote session state"));
}

void ConversationHistoryController::onActiveSessionIdChanged() {
    if (closed_) return;
    const std::optional<QString> id = activeSessionId();
    if (id == mirroredSessionId_) return;
    mirroredSessionId_ = id;
    if (!id) {
        clearRemoteSessionState();
        return;
    }
    logger().i(QStringLiteral("🔄 Active session changed to: ") + *id);
    displayedRemoteIds_.clear();
    recentlyCompletedRemoteIds_.clear();
    std::vector<QString> keys;
    for (const auto &[key, timer] : revealTimers_) keys.push_back(key);
    for (const QString &key : keys) cancelAndRemoveStreamingTimer(key);
    bindHistoryToSession(*id);
    initialRemoteLoadDone_ = false;
    const std::optional<std::vector<ChatMessage>> messages = sources_->cloudMessages();
    if (messages && !messages->empty()) {
        logger().i(QStringLiteral("🔄 Messages already available, performing immediate sync"));
        performSync();
    } else {
        syncWithRealtimeMessages();
    }
}

void ConversationHistoryController::onCloudMessagesChanged() {
    if (closed_) return;
    logger().d(QStringLiteral("📨 Real-time messages updated, triggering sync"));
    syncWithRealtimeMessages();
}

void ConversationHistoryController::syncWithRealtimeMessages() {
    if (syncTimer_ && syncTimer_->isActive()) {
        syncTimer_->stop();
        syncScheduled_ = false;
    }
    if (syncScheduled_) {
        logger().d(QStringLiteral("Sync already scheduled, skipping"));
        return;
    }
    syncScheduled_ = true;
    logger().d(QStringLiteral("📅 Sync scheduled to run in 500ms"));
    if (!syncTimer_) {
        syncTimer_ = Clock::instance().createTimer(this);
        syncTimer_->setSingleShot(true);
        connect(syncTimer_, &ClockTimer::timeout, this, [this] {
            logger().d(QStringLiteral("⏰ Sync timer fired, executing sync now"));
            syncScheduled_ = false;
            performSync();
        });
    }
    syncTimer_->start(std::chrono::milliseconds(kSyncDebounceMs));
}

void ConversationHistoryController::performSync() {
    if (closed_) return;
    const std::optional<QString> session = activeSessionId();
    if (!session) return;
    bindHistoryToSession(*session);
    if (isSyncing_) {
        logger().d(QStringLiteral("Sync already in progress, skipping"));
        return;
    }
    // An answer still being written here: its cloud copy comes when it is complete.
    const bool streamingHere = std::any_of(items_.begin(), items_.end(), [](const ChatItemPtr &item) {
        return item->isStreaming && !item->isSystemMessage && !item->isWelcomeMessage;
    });
    if (streamingHere) {
        logger().d(QStringLiteral("Locally streaming LLM messages detected, postponing sync"));
        syncWithRealtimeMessages();
        return;
    }
    isSyncing_ = true;
    const std::optional<std::vector<ChatMessage>> cloud = sources_->cloudMessages();
    if (!cloud || cloud->empty()) {
        isSyncing_ = false;
        return;
    }
    try {
        logger().i(QStringLiteral("🔄 Syncing %1 messages from Firestore").arg(cloud->size()));
        ChatItemList list;
        for (const ChatItemPtr &item : items_)
            if (item->isWelcomeMessage) {
                list.push_back(item);
                break;
            }
        std::vector<const ChatMessage *> system, ungrouped;
        std::vector<QString> groupOrder;
        std::map<QString, std::vector<const ChatMessage *>> groups;
        for (const ChatMessage &message : *cloud) {
            if (metaFlag(message.metadata, "isSystemMessage")) {
                system.push_back(&message);
                continue;
            }
            const QString request = metaText(message.metadata, "requestId");
            if (request.isEmpty()) {
                ungrouped.push_back(&message);
                continue;
            }
            auto [it, added] = groups.try_emplace(request);
            if (added) groupOrder.push_back(request);
            it->second.push_back(&message);
        }
        for (const QString &request : groupOrder) {
            std::vector<const ChatMessage *> messages = groups[request];
            std::stable_sort(messages.begin(), messages.end(), [](const ChatMessage *a, const ChatMessage *b) { return a->order < b->order; });
            std::optional<QString> question, answer;
            std::optional<qint64> time, order;
            std::optional<QString> device, smartCompose;
            for (const ChatMessage *m : messages) {
                if (m->isUser) {
                    question = m->text;
                    time = m->timestamp.toMSecsSinceEpoch();
                    order = m->order;
                    device = m->deviceId;
                    const QString compose = metaText(m->metadata, "smartCompose");
                    smartCompose = compose.isEmpty() ? std::nullopt : std::optional<QString>(compose);
                } else {
                    answer = m->text;
                    if (!time) time = m->timestamp.toMSecsSinceEpoch();
                    if (!order) order = m->order;
                    if (!device) device = m->deviceId;
                }
            }
            if (!question && !answer) continue;
            auto item = std::make_shared<QuestionAnswerModel>(question, answer.value_or(QString()));
            item->isLoading = false;
            item->smartCompose = smartCompose;
            item->requestId = request;
            item->timestamp = time;
            item->order = order;
            item->deviceId = device;
            list.push_back(std::move(item));
        }
        for (const ChatMessage *m : system) {
            auto item = std::make_shared<QuestionAnswerModel>(std::nullopt, m->text);
            item->isLoading = false;
            const QString id = metaText(m->metadata, "messageId");
            if (!id.isEmpty()) item->requestId = id;
            item->timestamp = m->timestamp.toMSecsSinceEpoch();
            item->order = m->order;
            item->isSystemMessage = true;
            item->deviceId = m->deviceId;
            list.push_back(std::move(item));
        }
        for (const ChatMessage *m : ungrouped) {
            auto item = m->isUser ? std::make_shared<QuestionAnswerModel>(m->text, QString())
                                  : std::make_shared<QuestionAnswerModel>(std::nullopt, m->text);
            item->isLoading = false;
            item->timestamp = m->timestamp.toMSecsSinceEpoch();
            item->order = m->order;
            list.push_back(std::move(item));
        }
        // Reveals running or just finished keep their own item objects.
        for (const ChatItemPtr &live : items_) {
            if (!live->requestId) continue;
            const QString &id = *live->requestId;
            if (!revealTimers_.count(id) && !recentlyCompletedRemoteIds_.contains(id)) continue;
            for (ChatItemPtr &item : list)
                if (item->requestId == live->requestId) {
                    item = live;
                    logger().i(QStringLiteral("✅ Preserving streaming/recently completed message: ") + id);
                    break;
                }
        }
        if (recentlyCompletedRemoteIds_.size() > 10) recentlyCompletedRemoteIds_.clear();
        // Local system messages the cloud does not hold yet stay.
        QSet<QString> ids;
        for (const ChatItemPtr &item : list)
            if (item->requestId) ids.insert(*item->requestId);
        for (const ChatItemPtr &live : items_)
            if (live->isSystemMessage && !live->isWelcomeMessage && live->requestId && live->timestamp && !ids.contains(*live->requestId))
                list.push_back(live);
        preserveCommittedText(list);
        const auto sortKey = [](const ChatItemPtr &item) { return item->order ? *item->order : item->timestamp.value_or(0); };
        std::stable_sort(list.begin(), list.end(), [&sortKey](const ChatItemPtr &a, const ChatItemPtr &b) { return sortKey(a) > sortKey(b); });

        QSet<QString> newIds;
        int withId = 0;
        for (const ChatItemPtr &item : list)
            if (item->requestId) {
                newIds.insert(*item->requestId);
                ++withId;
            }
        int dropped = 0;
        int droppedInFlight = 0;
        for (const ChatItemPtr &live : items_) {
            if (live->isWelcomeMessage || std::find(list.begin(), list.end(), live) != list.end()) continue;
            if (!isInFlight(*live) && live->requestId && newIds.contains(*live->requestId)) continue;
            ++dropped;
            if (isInFlight(*live)) ++droppedInFlight;
        }
        if (dropped > 0) recordHistoryWipe(droppedInFlight, dropped, QStringLiteral("sync_replace"), std::nullopt, boundSessionId_);
        items_ = std::move(list);
        emit liveItemsChanged();
        if (newIds.size() < withId)
            logger().w(QStringLiteral("⚠️ Sync produced duplicate requestIds! total=%1, withId=%2, uniqueIds=%3")
                           .arg(items_.size())
                           .arg(withId)
                           .arg(newIds.size()));
        logger().i(QStringLiteral("✅ Sync completed: %1 total messages, %2 unique requestIds").arg(items_.size()).arg(newIds.size()));
        applyRemoteStreamingEffects(items_);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("❌ Error in sync"), e);
    }
    isSyncing_ = false;
}

void ConversationHistoryController::preserveCommittedText(ChatItemList &list) const {
    std::map<QString, ChatItemPtr> live;
    for (const ChatItemPtr &item : items_)
        if (item->requestId) live.try_emplace(*item->requestId, item);
    QSet<QString> listed;
    for (const ChatItemPtr &item : list) {
        if (!item->requestId) continue;
        listed.insert(*item->requestId);
        const auto found = live.find(*item->requestId);
        if (found == live.end() || found->second == item || isInFlight(*found->second)) continue;
        const QuestionAnswerModel &mine = *found->second;
        // Follow-ups and short messages never travel through the cloud.
        item->followUps = mine.followUps;
        item->shortMessage = mine.shortMessage;
        // An answer that failed or was stopped here never reached the cloud: its question comes back
        // alone, and the exchange stays failed rather than showing (and keeping) the error as an answer.
        if (mine.failureState && item->answer.trimmed().isEmpty()) item->failureState = mine.failureState;
        if (const QString answer = longerOf(mine.answer, item->answer); !answer.trimmed().isEmpty()) item->answer = answer;
        if (const QString question = longerOf(mine.question.value_or(QString()), item->question.value_or(QString()));
            !question.trimmed().isEmpty())
            item->question = question;
    }
    // Finished exchanges of this device the cloud does not hold (yet).
    for (const ChatItemPtr &mine : items_) {
        if (!mine->requestId || listed.contains(*mine->requestId)) continue;
        if (mine->isWelcomeMessage || mine->isSystemMessage || isInFlight(*mine)) continue;
        if (mine->answer.trimmed().isEmpty() && mine->question.value_or(QString()).trimmed().isEmpty()) continue;
        listed.insert(*mine->requestId);
        list.push_back(mine);
    }
}

void ConversationHistoryController::applyRemoteStreamingEffects(const ChatItemList &list) {
    if (!sources_->activeSessionIsRemote()) return;
    if (!initialRemoteLoadDone_) {
        // What was there when following began shows at once.
        for (const ChatItemPtr &item : list)
            if (const QString key = itemKey(*item); !key.isEmpty()) displayedRemoteIds_.insert(key);
        initialRemoteLoadDone_ = true;
        logger().i(QStringLiteral("Initial load complete - marked %1 messages as already displayed").arg(displayedRemoteIds_.size()));
        return;
    }
    for (const ChatItemPtr &item : list) {
        if (item->question && item->answer.isEmpty()) continue;  // looked at again when its answer comes
        if (item->isWelcomeMessage || item->isStreaming) continue;
        const QString key = itemKey(*item);
        if (key.isEmpty() || displayedRemoteIds_.contains(key)) continue;
        if (deviceId_ && item->deviceId == deviceId_) {
            logger().d(QStringLiteral("Skipping streaming for message created on this device: ") + key);
            displayedRemoteIds_.insert(key);
            continue;
        }
        if (item->answer.isEmpty() || (!item->isSystemMessage && !item->question)) continue;
        logger().i(QStringLiteral("🔶 Applying streaming effect to new remote message from device %1: %2 message, ID: %3")
                       .arg(item->deviceId.value_or(QString()), item->isSystemMessage ? QStringLiteral("system") : QStringLiteral("LLM"), key));
        streamRemoteMessage(item, item->answer, key);
        displayedRemoteIds_.insert(key);
    }
}

void ConversationHistoryController::streamRemoteMessage(ChatItemPtr item, QString text, QString key) {
    item->isLoading = true;
    item->revealedText = QString();
    item->answer = text;
    logger().i(QStringLiteral("🟡 Starting remote message streaming for: %1 (%2 chars)").arg(key).arg(text.size()));
    if (const auto earlier = revealTimers_.find(key); earlier != revealTimers_.end() && earlier->second) earlier->second->stop();
    ClockTimer *timer = Clock::instance().createTimer(this);
    timer->setSingleShot(false);
    revealTimers_[key] = timer;
    allRevealTimers_.push_back(timer);
    auto position = std::make_shared<qsizetype>(0);
    // The timer holds the item itself, so it never writes into another item.
    connect(timer, &ClockTimer::timeout, this, [this, item, text, key, position] {
        if (*position < text.size()) {
            *position = std::min<qsizetype>(text.size(), *position + kRevealChars);
            item->revealedText = text.left(*position);
            emit liveItemsChanged();
            return;
        }
        item->answer = text;
        item->revealedText.reset();
        item->isLoading = false;
        logger().i(QStringLiteral("🟢 Remote message streaming completed for: ") + key);
        cancelAndRemoveStreamingTimer(key);
        recentlyCompletedRemoteIds_.insert(key);
        emit liveItemsChanged();
        logger().d(QStringLiteral("Message ") + key + QStringLiteral(" moved to recently completed set"));
    });
    timer->start(std::chrono::milliseconds(kRevealStepMs));
}
