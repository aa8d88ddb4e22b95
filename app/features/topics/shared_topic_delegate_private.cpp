// The member's private overview and chat of a team topic, and the wipe of what a stale delegate
// handed out.
#include "features/topics/shared_topic_delegate.h"

#include "core/models/tolerant_snapshot_read.h"
#include "features/topics/shared_topic_controller.h"
#include "features/topics/shared_topic_service.h"
#include "features/topics/team_prompt_text_ports.h"
#include "features/topics/topic_context_text.h"

#include <exception>

// Lets one delegate load, read and store the member's private overview and chat through the
// controller, and wipes the screen once the topic is pruned. The coroutines that load, save or
// read context first ask isCurrent(), then hold `self` by value, so the delegate outlives each
// wait. The loaded state lives in the controller; the delegate keeps just the shared load, the
// listed session keys and the prune callbacks. bindOverlayPruning() registers with the controller,
// onPruned() drops the cached state and runs the wipe, and disposePruning() undoes the
// registration, at the latest from this destructor.
SharedTopicDelegate::~SharedTopicDelegate() { disposePruning(); }

QCoro::Task<void> SharedTopicDelegate::loadPrivateState(std::shared_ptr<SharedTopicDelegate> self) {
    if (!self || !self->isCurrent()) co_return;
    if (!self->privateStateLoad_.isValid()) {
        // A finished successful load stays here, so later calls complete from it without another
        // read until a prune clears it.
        self->privateStateLoad_ = SharedTask<void>(self->controller_->loadPrivateState(self->topic_.topicId));
        ++self->privateStateLoadId_;
    }
    // The local copy keeps this caller waiting on the load it joined, even if a prune empties the
    // member meanwhile.
    const SharedTask<void> load = self->privateStateLoad_;
    const quint64 loadId = self->privateStateLoadId_;
    try {
        QCoro::Task<void> waiting = load.get();
        co_await std::move(waiting);
    } catch (...) {
        // The next call reads again, unless a prune or a later load replaced this one meanwhile.
        if (self->privateStateLoadId_ == loadId) self->privateStateLoad_ = {};
        throw;
    }
}

bool SharedTopicDelegate::overviewMatchesSessions() const {
    if (!sessionKeys_ || !controller_) return false;
    const auto &overviews = controller_->overviews();
    const auto found = overviews.find(topic_.topicId);
    if (found == overviews.end() || !found->second.sessionKeys) return false;
    // Order counts as well as content: stored keys "a/1", "b/2" do not match listed keys "b/2",
    // "a/1". Two empty lists do match, while a list that was never set was already answered with
    // false above.
    return found->second.sessionKeys->join(QLatin1Char('\n')) == sessionKeys_->join(QLatin1Char('\n'));
}

QCoro::Task<SharedTopicDelegate::ChatContext> SharedTopicDelegate::chatContext(std::shared_ptr<SharedTopicDelegate> self) {
    // A vanished topic is refused here too: the controller only sees the account's generation.
    if (!self || !self->isCurrent()) throw SharedTopicStateError(SharedTopicController::kUnavailable);
    // Copied before the wait, because a new listing or a prune during the read can replace or
    // reset sessionKeys_.
    const std::optional<QStringList> keys = self->sessionKeys_;
    QCoro::Task<SharedTopicContext> reading = self->controller_->context(self->topic_.topicId, self->accountGeneration_);
    const SharedTopicContext shared = co_await std::move(reading);
    ChatContext out;
    out.sessionKeys = keys;
    out.instructions = shared.contextText;
    out.sessions.reserve(shared.sessions.size());
    for (const firebase::Map &row : shared.sessions) out.sessions.push_back(tolerant_snapshot_read::plainJson(firebase::Value(row)));
    co_return out;
}

// Each text goes through teamPromptText() or teamPromptSession() before it is joined, so a new
// field added here needs the same step. A blank overview is left out altogether. limitContext()
// gets the sessions and the overview; instructions, description and name are joined to its result
// afterwards.
QString topics::teamTopicPromptContext(const TeamTopicChatContext &context, const Topic &topic, const std::optional<QString> &overview) {
    using SessionMap = nlohmann::ordered_json;
    using topics::TeamTextKind;
    using topics::teamPromptText;
    // Everything here was written by teammates, or by the model from what they wrote.
    std::optional<QString> shownOverview;
    if (overview && !overview->trimmed().isEmpty()) shownOverview = teamPromptText(*overview, TeamTextKind::body);
    std::vector<SessionMap> sessions;
    sessions.reserve(context.sessions.size());
    for (const SessionMap &row : context.sessions) sessions.push_back(topics::teamPromptSession(row));
    const QString background = topic_context_text::limitContext(std::move(sessions), std::nullopt, shownOverview);
    return topic_context_text::combine(background,
                                       teamPromptText(context.instructions.value_or(topic.topicContext.value_or(QString())), TeamTextKind::note),
                                       teamPromptText(topic.description.value_or(QString()), TeamTextKind::note),
                                       teamPromptText(topic.name, TeamTextKind::name));
}

QCoro::Task<void> SharedTopicDelegate::saveOverview(std::shared_ptr<SharedTopicDelegate> self, QString text, QDateTime updatedAt,
                                                    std::optional<QStringList> sessionKeys) {
    if (!self || !self->isCurrent()) co_return;
    // The generation handed over is the one captured by this delegate, not the controller's
    // present one, so the controller can tell a save begun under an earlier account.
    QCoro::Task<void> saving = self->controller_->saveOverview(self->topic_.topicId, std::move(text), std::move(updatedAt),
                                                               self->accountGeneration_, std::move(sessionKeys));
    co_await std::move(saving);
}

std::vector<TopicChatItem> SharedTopicDelegate::messages() const {
    if (!controller_) return {};
    return controller_->chatItems(topic_.topicId);
}

QMetaObject::Connection SharedTopicDelegate::watchMessages(QObject *context, std::function<void()> changed) const {
    if (!controller_ || !context) return {};
    const QString topicId = topic_.topicId;
    // The signal reports changes of whichever topic's chat, hence the id test. The lambda holds
    // copies and not `this`, since `context` can outlive the delegate; Qt drops the connection
    // when `context` is destroyed.
    return QObject::connect(controller_.data(), &SharedTopicController::chatItemsChanged, context, [topicId, changed](const QString &id) {
        if (id == topicId && changed) changed();
    });
}

QCoro::Task<void> SharedTopicDelegate::persistChat(std::shared_ptr<SharedTopicDelegate> self, TopicChatItem item) {
    if (!self || !self->isCurrent()) co_return;
    QCoro::Task<void> saving = self->controller_->persistChat(self->topic_.topicId, std::move(item), self->accountGeneration_);
    co_await std::move(saving);
}

// ---- pruning

void SharedTopicDelegate::registerPrune(const std::shared_ptr<SharedTopicDelegate> &self) {
    // One registration serves the delegate until disposePruning(), however often a wipe is bound
    // or a session is hydrated.
    if (!self || self->pruneRegistered_ || !self->controller_) return;
    self->pruneRegistered_ = true;
    // A strong pointer in the controller's callback would keep the delegate alive and its
    // destructor from ever taking the callback back. The lock inside the callback keeps it alive
    // until onPruned() returns.
    std::weak_ptr<SharedTopicDelegate> weak = self;
    self->unregisterPrune_ = self->controller_->onTopicPruned(self->topic_.topicId, [weak] {
        if (const std::shared_ptr<SharedTopicDelegate> delegate = weak.lock()) delegate->onPruned();
    });
}

void SharedTopicDelegate::onPruned() {
    lastSessionDate_.reset();
    sessionKeys_.reset();
    privateStateLoad_ = {};
    // Moves the id on so that a load still running cannot clear its successor when it fails: load
    // 1 runs, the prune makes the id 2, the next load makes it 3, and the failing load 1 finds 1
    // != 3 and leaves the new one alone.
    ++privateStateLoadId_;
    // The wipe may drop the screen, and with it this delegate's last owner.
    if (const std::function<void()> wipe = overlayPrune_) wipe();
}

void SharedTopicDelegate::bindOverlayPruning(std::shared_ptr<SharedTopicDelegate> self, std::function<void()> wipe) {
    if (!self) return;
    // A later wipe simply replaces the earlier one; onPruned() looks the member up when it runs,
    // so no new registration is needed.
    self->overlayPrune_ = std::move(wipe);
    registerPrune(self);
}

void SharedTopicDelegate::pruneStaleOverlay() {
    if (isCurrent() || !overlayPrune_) return;
    // Runs on a copy because the wipe may call disposePruning(), which empties overlayPrune_
    // during the call. The member is not cleared here, so a wipe must bear being run again.
    if (const std::function<void()> wipe = overlayPrune_) wipe();
}

void SharedTopicDelegate::disposePruning() {
    if (unregisterPrune_) {
        // Moved out and emptied before the call, so a nested or second disposal finds nothing left
        // to unregister.
        std::function<void()> unregister = std::move(unregisterPrune_);
        unregisterPrune_ = nullptr;
        unregister();
    }
    overlayPrune_ = nullptr;
    pruneRegistered_ = false;
}
