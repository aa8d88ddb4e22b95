#include "features/chat/conversation_history_controller.h"

#include "runtime/clock.h"

#include <QPointer>
#include <QUuid>
#include <QVariantMap>

#include <algorithm>

namespace {
QPointer<ConversationHistoryController> &registered() {
    static QPointer<ConversationHistoryController> instance;
    return instance;
}
}  // namespace

ConversationHistoryController *ConversationHistoryController::registeredInstance() { return registered().data(); }
void ConversationHistoryController::setRegisteredInstance(ConversationHistoryController *controller) { registered() = controller; }

ConversationHistoryController::ConversationHistoryController(QObject *parent) : QObject(parent) { }

ConversationHistoryController::~ConversationHistoryController() = default;

QCoro::Task<void> ConversationHistoryController::resetUserData() {
    clearLiveItems();
    co_return;
}

void ConversationHistoryController::clearLiveItems() {
    if (revealTimer_) revealTimer_->stop();
    if (items_.empty()) return;
    items_.clear();
    emit liveItemsChanged();
}

QVariantList ConversationHistoryController::liveItemsVariant() const {
    QVariantList out;
    for (const LiveChatItem &item : items_) {
        out << QVariantMap{{QStringLiteral("id"), item.id},
                           {QStringLiteral("question"), item.question},
                           {QStringLiteral("answer"), item.answer},
                           {QStringLiteral("shownText"), item.answer.left(item.revealed)},
                           {QStringLiteral("followups"), item.followups},
                           {QStringLiteral("isWelcome"), item.isWelcomeMessage},
                           {QStringLiteral("revealing"), item.revealed < item.answer.size()}};
    }
    return out;
}

QCoro::Task<QString> ConversationHistoryController::addSystemMessageStreaming(QString message, QStringList followups,
                                                                              std::optional<QString> shortText) {
    for (LiveChatItem &earlier : items_) earlier.followups.clear();
    LiveChatItem item;
    item.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    item.answer = message;
    item.followups = followups;
    item.shortText = shortText;
    const QString id = item.id;
    items_.insert(items_.begin(), std::move(item));
    if (!revealTimer_) {
        revealTimer_ = Clock::instance().createTimer(this);
        revealTimer_->setSingleShot(false);
        connect(revealTimer_, &ClockTimer::timeout, this, &ConversationHistoryController::revealStep);
    }
    if (!revealTimer_->isActive()) revealTimer_->start(std::chrono::milliseconds(kRevealStepMs));
    emit liveItemsChanged();
    co_return id;
}

void ConversationHistoryController::revealStep() {
    bool revealing = false;
    for (LiveChatItem &item : items_) {
        if (item.revealed >= item.answer.size()) continue;
        item.revealed = std::min<qsizetype>(item.answer.size(), item.revealed + kRevealChars);
        // Never end a step inside a surrogate pair.
        if (item.revealed < item.answer.size() && item.answer.at(item.revealed - 1).isHighSurrogate()) ++item.revealed;
        revealing = revealing || item.revealed < item.answer.size();
    }
    if (!revealing && revealTimer_) revealTimer_->stop();
    emit liveItemsChanged();
}
