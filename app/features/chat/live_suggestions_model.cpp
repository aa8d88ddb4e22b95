/*
 * Gives QML the chat controller's live items without welcome messages, filtering the controller's
 * list anew on each read and passing its change signal on as the model's own.
 */
#include "features/chat/live_suggestions_model.h"

#include "features/chat/conversation_history_controller.h"

LiveSuggestionsModel::Environment LiveSuggestionsModel::appEnvironment() {
    Environment e;
    e.chat = [] { return ConversationHistoryController::registeredInstance(); };
    return e;
}

LiveSuggestionsModel::LiveSuggestionsModel(QObject *parent) : LiveSuggestionsModel(appEnvironment(), parent) { }

LiveSuggestionsModel::LiveSuggestionsModel(Environment environment, QObject *parent) : QObject(parent), env_(std::move(environment)) {
    chat_ = env_.chat ? env_.chat() : nullptr;
    if (chat_)
        observer_ = connect(chat_.data(), &ConversationHistoryController::liveItemsChanged, this, &LiveSuggestionsModel::itemsChanged);
}

// The stored connection is cut here, though the environment decides which controller it belongs
// to.
LiveSuggestionsModel::~LiveSuggestionsModel() { QObject::disconnect(observer_); }

QVariantList LiveSuggestionsModel::items() const {
    // A controller that was absent or has since been destroyed gives an empty list.
    if (!chat_) return {};
    QVariantList out;
    for (const QVariant &item : chat_->liveItemsVariant())
        if (!item.toMap().value(QStringLiteral("isWelcome")).toBool()) out << item;
    return out;
}
