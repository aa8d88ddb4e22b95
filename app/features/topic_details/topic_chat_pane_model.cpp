/*
 * Runs the chat of one topic: it shows the history, sends questions and streams the answers into
 * the list. setTopic() fixes which topic is shown and subscribe() attaches its history, from a
 * team visit or from the store's watch. sendMessage() puts the question and a loading placeholder
 * into items_, builds the request, and lets callbacks fill the placeholder until persistItem()
 * stores it. items_ is kept newest first, and streaming_ holds the live state of unfinished
 * answers by id. topicGeneration_ goes up when the topic or account changes, and work that
 * captured an older value drops its result.
 */
#include "features/topic_details/topic_chat_pane_model.h"

#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"
#include "ui/theme/toast_service.h"


#include <algorithm>
#include <stdexcept>

namespace {

bool hasUploadableMark(const TopicChatItem &item) { return item.isUploadable(); }

QString orEmpty(const std::optional<QString> &text) { return text.value_or(QString()); }

}  // namespace

// translations_ is built from env_, not from the moved parameter, so env_ has to stay declared
// before it in the class.
TopicChatPaneModel::TopicChatPaneModel(Environment environment, QObject *parent)
    : QObject(parent), env_(std::move(environment)), translations_(env_.translations) {
    if (!env_.sources) throw std::invalid_argument("The topic chat pane needs the App's sources");
    src().followSignIn(this, [this] { onSignInChanged(); });
    src().followTranslations(this, [this] { emit promptsChanged(); });
}

TopicChatPaneModel::~TopicChatPaneModel() {
    if (cancelWatch_) cancelWatch_();
    QObject::disconnect(teamWatch_);
}

void TopicChatPaneModel::wipe() {
    QObject::disconnect(teamWatch_);
    // The store watch is not cancelled here, but its callback compares the generation it captured
    // with this one, so lists arriving later are dropped too.
    ++topicGeneration_;  // sends still running stop
    streaming_.clear();
    failedIds_.clear();
    followUps_.clear();
    followUpSourceId_.reset();
    items_.clear();
    emit messagesChanged();
}

namespace {

// Takes whatever the refresh throws and logs just its type. The chat does not depend on the
// outcome, so a failed refresh ends here.
QCoro::Task<void> refreshingNotes(QCoro::Task<void> refresh) {
    try {
        co_await std::move(refresh);
    } catch (...) {
        logger().w(QStringLiteral("[TopicNotes] chat-open refresh failed (") + LogError::typeNameOf(std::current_exception()) + QStringLiteral(")"));
    }
}

}  // namespace

void TopicChatPaneModel::prepareNotes() {
    if (!personal() || endedForAccount_) return;
    fireAndForget(refreshingNotes(src().refreshNotes(topic_)), QStringLiteral("[TopicNotes] chat-open refresh failed"),
                  FailureLogLevel::Warning);
}

void TopicChatPaneModel::prepareFiles() {
    // Set before the early return below, so setTopic() does not start over on each call for a
    // topic whose files cannot be prepared; it tries again when the parent id differs.
    filesPrepared_ = true;
    preparedParentId_ = src().fileParentId(topic_);
    // Dropped before the checks, so that an early return leaves no task of an earlier parent for
    // sendMessage() to wait on.
    filesPreparation_ = SharedTask<void>();
    const QString uid = src().currentUid();
    if (endedForAccount_ || uid.isEmpty() || !preparedParentId_) return;
    filesPreparation_ = src().prepareFiles(*preparedParentId_);
}

bool TopicChatPaneModel::personal() const {
    return !team_ && !inviteShared_ && !topic_.isShared && !(topic_.orgId && !topic_.orgId->isEmpty());
}

void TopicChatPaneModel::setTopic(const Topic &topic, bool inviteShared) {
    // A missing and an empty cloud id compare as equal here. The same topic passed again, for
    // instance with a new title, is therefore no change of topic and keeps its watch and its
    // running answers.
    const bool sameIdentity = hasTopic_ && topic_.id == topic.id && orEmpty(topic_.firestoreId) == orEmpty(topic.firestoreId) &&
                              inviteShared_ == inviteShared;
    // The same local topic given its cloud id (its upload finished): its chat is watched anew, and
    // answers still coming belong to it all the same.
    const bool gainedCloudId = hasTopic_ && !sameIdentity && topic_.id && topic_.id == topic.id && inviteShared_ == inviteShared &&
                               orEmpty(topic_.firestoreId).isEmpty() && !orEmpty(topic.firestoreId).isEmpty();
    // Stored even when the identity is unchanged, because prompts and later sends read the topic's
    // current content. That is also why promptsChanged() is emitted before the identity is tested.
    topic_ = topic;
    inviteShared_ = inviteShared;
    hasTopic_ = true;
    emit promptsChanged();
    if (!endedForAccount_ && (!filesPrepared_ || src().fileParentId(topic_) != preparedParentId_))
        prepareFiles();
    if (sameIdentity) return;
    if (endedForAccount_) {  // put away for another account: watched again only when its own account is back
        ++topicGeneration_;
        emit topicChanged();
        return;
    }
    // Example: topic 7 without a cloud id comes back as topic 7 with one. The generation and
    // streaming_ stay as they are, so a running answer passes its current() test and setItems()
    // carries it into the newly watched list.
    if (gainedCloudId) {
        emit topicChanged();
        subscribe();
        prepareNotes();
        return;
    }
    // Raised before subscribe(), which captures the number for its callback. streaming_ is also
    // emptied first, or setItems() would carry unfinished answers of the earlier topic into the
    // new list.
    ++topicGeneration_;
    streaming_.clear();
    failedIds_.clear();
    followUps_.clear();
    followUpSourceId_.reset();
    emit topicChanged();
    subscribe();
    prepareNotes();
}

const std::vector<TopicChatPaneModel::Json> &TopicChatPaneModel::sessions() const {
    // The function returns a reference, so the empty case needs a list that outlives the call.
    static const std::vector<Json> none;
    return sessionsSource_ ? sessionsSource_() : none;
}

void TopicChatPaneModel::subscribe() {
    if (cancelWatch_) {
        // The member is cleared before the cancel function runs, so code that comes back into this
        // object during the call finds no watch to cancel a second time.
        std::function<void()> cancel = std::move(cancelWatch_);
        cancelWatch_ = nullptr;
        cancel();
    }
    QObject::disconnect(teamWatch_);
    // The account this chat belongs to from now on. sendMessage() refuses to send for another one,
    // and onSignInChanged() compares against it.
    openedUid_ = src().currentUid();
    endedForAccount_ = false;
    if (const std::shared_ptr<topics::TeamTopicVisit> team = team_) {
        // A team topic that went away (or another account's) shows no chat again.
        if (!team->isCurrent()) {
            setItems({});
            return;
        }
        // The member's private chat as the team topic controller holds it, read in once.
        teamWatch_ = team->watchMessages(this, [this] {
            if (team_) setItems(team_->messages());
        });
        setItems(team->messages());
        // The coroutine lambda captures nothing and takes the visit as a parameter. Parameters are
        // copied into the coroutine's frame, while captures would die with the temporary lambda at
        // the first wait.
        fireAndForget(
            [](std::shared_ptr<topics::TeamTopicVisit> team) -> QCoro::Task<void> {
                try {
                    QCoro::Task<void> loading = team->loadPrivateState();
                    co_await std::move(loading);
                } catch (const std::exception &e) {
                    logger().w(QStringLiteral("Team Topic private history unavailable: ") + LogError::typeNameOf(e));
                }
            }(team),
            QStringLiteral("Team Topic private history unavailable"));
        return;
    }
    if (inviteShared_ || teamWithoutDelegate()) {  // a topic shared by invitation keeps no chat
        setItems({});
        return;
    }
    // Either id is enough to find a history: the local number or a non-empty cloud id.
    const bool hasId = topic_.id || (topic_.firestoreId && !topic_.firestoreId->isEmpty());
    if (!hasId) {
        logger().w(QStringLiteral("Cannot subscribe to topic chat history: no valid topic ID."));
        setItems({});
        return;
    }
    QPointer<TopicChatPaneModel> self(this);
    // Captured by value for the callback, which can run long after this call. The generation
    // rejects lists for a topic no longer shown, and the uid rejects lists that arrive once the
    // account has changed but before that change was handled here.
    const int generation = topicGeneration_;
    const QString uid = openedUid_;
    std::optional<QString> cloudId = topic_.firestoreId && !topic_.firestoreId->isEmpty() ? topic_.firestoreId : std::nullopt;
    cancelWatch_ = src().watchHistory(
        topic_.id, cloudId,
        [self, generation, uid](std::vector<TopicChatItem> items) {
            if (!self || self->topicGeneration_ != generation) return;
            const QString now = self->src().currentUid();
            if (now != uid) return;  // a list read for the earlier account
            self->setItems(std::move(items));
        },
        [](const QString &error) { logger().e("Topic chat history stream error: " + error); });
}

void TopicChatPaneModel::onSignInChanged() {
    if (!hasTopic_) return;
    const QString now = src().currentUid();
    if (now == openedUid_) {
        if (endedForAccount_) {  // the topic's own account is back
            // subscribe() must come first, as it clears endedForAccount_; prepareFiles() returns
            // without starting anything while that flag is set.
            subscribe();
            prepareFiles();
        }
        return;
    }
    // The chat was already put away at the first change of account, so going on to a third account
    // has nothing left to clear.
    if (endedForAccount_) return;
    // Stays set until the opening account returns or wipes away nothing more: with A's topic open,
    // signing in as B empties the pane, and signing in as A again reaches subscribe() above.
    endedForAccount_ = true;
    QObject::disconnect(teamWatch_);
    if (cancelWatch_) {
        std::function<void()> cancel = std::move(cancelWatch_);
        cancelWatch_ = nullptr;
        cancel();
    }
    ++topicGeneration_;  // sends made for the earlier account stop
    streaming_.clear();
    failedIds_.clear();
    followUps_.clear();
    followUpSourceId_.reset();
    items_.clear();
    emit messagesChanged();
}

// A stored list replaces the shown one; answers still streaming here are not stored yet, so they
// stay (by id) where the new list lacks them.
void TopicChatPaneModel::setItems(std::vector<TopicChatItem> items) {
    for (const TopicChatItem &shown : items_) {
        // Shown items that are not streaming get no such protection: if the new list lacks them,
        // they disappear.
        if (!streaming_.count(shown.id)) continue;
        const bool listed = std::any_of(items.begin(), items.end(), [&](const TopicChatItem &i) { return i.id == shown.id; });
        if (listed) continue;
        // The list runs newest first, so the place is before the first item that is not newer. An
        // answer from 10:05 goes between items from 10:06 and 10:04; if everything listed is
        // newer, it goes to the end.
        const auto at = std::find_if(items.begin(), items.end(), [&](const TopicChatItem &i) { return i.timestamp <= shown.timestamp; });
        items.insert(at, shown);
    }
    items_ = std::move(items);
    emit messagesChanged();
}

// Changes the item in place and reports whether it was found; without a match no signal goes out,
// and callers that need one emit it themselves. The change function must not add or remove items,
// since it works on a reference into items_.
bool TopicChatPaneModel::update(const QString &id, const std::function<void(TopicChatItem &)> &change) {
    for (TopicChatItem &item : items_)
        if (item.id == id) {
            change(item);
            emit messagesChanged();
            return true;
        }
    return false;
}

void TopicChatPaneModel::remove(const QString &id) {
    const auto before = items_.size();
    items_.erase(std::remove_if(items_.begin(), items_.end(), [&](const TopicChatItem &i) { return i.id == id; }), items_.end());
    if (items_.size() != before) emit messagesChanged();
}

QVariantList TopicChatPaneModel::messagesView() const {
    QVariantList out;
    out.reserve(qsizetype(items_.size()));
    for (const TopicChatItem &item : items_) {
        QVariantMap row;
        const bool isUser = item.sender == ChatItemSender::user;
        // For an answer still streaming, the live entry takes precedence over the item for text
        // and loading state. Once the entry is erased, the same row falls back to the item, so the
        // callbacks erase it before they signal the final state.
        const auto live = isUser ? streaming_.end() : streaming_.find(item.id);
        row[QStringLiteral("id")] = item.id;
        row[QStringLiteral("isUser")] = isUser;
        row[QStringLiteral("question")] = isUser ? item.message : QString();
        row[QStringLiteral("answer")] = isUser ? QString() : (live != streaming_.end() ? live->second.answer : item.message);
        row[QStringLiteral("loading")] = live != streaming_.end() ? live->second.loading : item.isLoading;
        row[QStringLiteral("failed")] = failedIds_.contains(item.id);
        row[QStringLiteral("timestamp")] = item.timestamp.toMSecsSinceEpoch();
        row[QStringLiteral("unsent")] = isUser && !item.isSent;
        if (live != streaming_.end() && live->second.retryAttempt) {
            row[QStringLiteral("retryAttempt")] = *live->second.retryAttempt;
            row[QStringLiteral("maxRetries")] = live->second.maxRetries.value_or(5);
        }
        out.push_back(row);
    }
    return out;
}

void TopicChatPaneModel::setInputText(const QString &text) {
    // Setting the same text again emits nothing, which keeps a text field bound in both directions
    // from looping.
    if (text == inputText_) return;
    inputText_ = text;
    emit inputTextChanged();
}

QVariantList TopicChatPaneModel::quickPromptsView() const {
    QVariantList out;
    if (!hasTopic_) return out;
    const QList<QuickPromptOption> options = src().quickPrompts(topic_, sessions());
    // The index is a position in the list as computed now. chooseQuickPrompt() asks the source for
    // the list again and checks the range, because it may have become shorter since the view was
    // built.
    for (int i = 0; i < options.size(); ++i)
        out.push_back(QVariantMap{{QStringLiteral("label"), options[i].shortText.isEmpty() ? options[i].displayText : options[i].shortText},
                                  {QStringLiteral("index"), i}});
    return out;
}

QStringList TopicChatPaneModel::shownFollowUps() const {
    if (!followUpSourceId_) return {};
    // The newest finished answer with text must be the one that produced them.
    for (const TopicChatItem &item : items_) {
        if (item.sender != ChatItemSender::ai) continue;
        const auto live = streaming_.find(item.id);
        const bool loading = live != streaming_.end() ? live->second.loading : item.isLoading;
        // Unfinished and empty answers are passed over. A failed answer whose text is an error
        // message does count, so it hides follow-ups that came from an older answer.
        if (loading || item.message.isEmpty()) continue;
        return item.id == *followUpSourceId_ ? followUps_ : QStringList();
    }
    return {};
}

void TopicChatPaneModel::send() { fireAndForget(sendMessage(std::nullopt, std::nullopt), QStringLiteral("Topic chat send failed")); }

void TopicChatPaneModel::chooseQuickPrompt(int index) {
    if (!hasTopic_) return;
    const QList<QuickPromptOption> options = src().quickPrompts(topic_, sessions());
    if (index < 0 || index >= options.size()) return;
    const QuickPromptOption option = options[index];
    // The input has to be filled before sendMessage(), which takes the visible question from
    // there. The option's sendText travels separately as the prompt, so the chat shows the display
    // text while the model gets the other wording.
    setInputText(option.displayText);
    fireAndForget(sendMessage(std::nullopt, option.sendText), QStringLiteral("Topic chat send failed"));
    src().recordUsage(option.meetingTypeId, option.promptKey);
}

QVariantList TopicChatPaneModel::customPromptsView() const {
    QVariantList out;
    for (const CustomPrompt &p : src().customPrompts())
        out.push_back(QVariantMap{{QStringLiteral("id"), p.id}, {QStringLiteral("prompt"), p.prompt}});
    return out;
}

// An empty result stands for no topic or no known meeting type.
QString TopicChatPaneModel::promptsTypeId() const {
    if (!hasTopic_) return {};
    const std::optional<MeetingType> type = src().meetingType(topic_);
    return type ? type->meetingType : QString();
}

void TopicChatPaneModel::showPromptsSheet() {
    if (promptsSheetOpen_) return;
    promptsSheetOpen_ = true;
    emit promptsSheetOpenChanged();
}

void TopicChatPaneModel::closePromptsSheet() {
    if (!promptsSheetOpen_) return;
    promptsSheetOpen_ = false;
    emit promptsSheetOpenChanged();
}

QString TopicChatPaneModel::goalTitle(int goalIndex, const QString &english) const {
    return translations_.goalTitle(promptsTypeId(), goalIndex, english);
}

QString TopicChatPaneModel::promptRowText(int goalIndex, int promptIndex, const QString &english) const {
    return translations_.shortPrompt(promptsTypeId(), goalIndex, promptIndex, english);
}

void TopicChatPaneModel::chooseBuiltInPrompt(int goalIndex, int promptIndex) {
    if (!hasTopic_) return;
    const std::optional<MeetingType> type = src().meetingType(topic_);
    // The indices come from the sheet, and the type may have changed since it was drawn, so both
    // levels are checked before use.
    if (!type || goalIndex < 0 || goalIndex >= type->goals.size()) return;
    const QList<Prompt> &prompts = type->goals[goalIndex].prompts;
    if (promptIndex < 0 || promptIndex >= prompts.size()) return;
    const Prompt prompt = prompts[promptIndex];
    // As with quick prompts, the friendly wording becomes the visible question and longPrompt goes
    // to the model.
    setInputText(translations_.friendlyPrompt(type->meetingType, goalIndex, promptIndex, prompt.friendlyPrompt));
    closePromptsSheet();
    fireAndForget(sendMessage(std::nullopt, prompt.longPrompt), QStringLiteral("Topic chat send failed"));
    // The key records positions, not text: the fourth prompt of the first goal is "v11:0:3".
    // Reordering goals or prompts would make recorded keys point at other entries.
    src().recordUsage(type->meetingType, QStringLiteral("v11:%1:%2").arg(goalIndex).arg(promptIndex));
}

void TopicChatPaneModel::chooseCustomPrompt(const QString &id) {
    for (const CustomPrompt &p : src().customPrompts()) {
        if (p.id != id) continue;
        const QString typeId = promptsTypeId();
        setInputText(p.prompt);
        closePromptsSheet();
        // No separate prompt is passed, so the user's own text serves both as the visible question
        // and as what the model gets. An id that matches nothing falls through the loop without
        // sending.
        fireAndForget(sendMessage(std::nullopt, std::nullopt), QStringLiteral("Topic chat send failed"));
        src().recordUsage(typeId, QStringLiteral("custom:") + p.id);
        return;
    }
}

void TopicChatPaneModel::chooseFollowUp(const QString &question) {
    // The question is passed directly instead of through the input, so text the user is still
    // typing is left alone.
    fireAndForget(sendMessage(question, std::nullopt), QStringLiteral("Topic chat send failed"));
}

// Picks finished question and answer pairs, walking from oldest to newest. An answer counts if the
// item just before it is a question, so unanswered questions drop out. For A2, Q2, Q1 (newest
// first) the walk sees Q1, Q2, A2, takes Q2 with A2 and skips Q1. The final reversal gives A2, Q2:
// newest pair first, with the answer ahead of its question, the order sendMessage() relies on.
std::vector<TopicChatItem> TopicChatPaneModel::selectPromptHistory(const std::vector<TopicChatItem> &itemsNewestFirst, bool uploadableOnly) {
    std::vector<TopicChatItem> taken;  // oldest first while walking
    const TopicChatItem *previous = nullptr;
    for (auto it = itemsNewestFirst.rbegin(); it != itemsNewestFirst.rend(); ++it) {
        const TopicChatItem &item = *it;
        // With uploadableOnly both halves must carry the mark; one unmarked half leaves the whole
        // pair out.
        if (item.sender == ChatItemSender::ai && !item.isLoading && previous && previous->sender == ChatItemSender::user &&
            (!uploadableOnly || (hasUploadableMark(item) && hasUploadableMark(*previous)))) {
            taken.push_back(*previous);
            taken.push_back(item);
        }
        previous = &item;
    }
    std::reverse(taken.begin(), taken.end());
    return taken;
}

bool TopicChatPaneModel::teamWithoutDelegate() const { return !team_ && topic_.orgId.has_value(); }

// Stores one item by one of three routes: the team visit, no storage for an invited topic, or the
// store of the user's own topics. Failures reach the caller as exceptions, and the caller decides
// what the pane shows.
QCoro::Task<void> TopicChatPaneModel::persistItem(TopicChatItem item) {
    // A team topic's chat is the member's private one, kept only through its delegate: never in
    // the store of their own topics.
    if (teamWithoutDelegate()) throw std::runtime_error("The team topic's chat is not available");
    if (const std::shared_ptr<topics::TeamTopicVisit> team = team_) {
        // The controller's list takes it, and the pane follows that list.
        QCoro::Task<void> saving = team->persistChat(std::move(item));
        co_await std::move(saving);
        co_return;
    }
    if (inviteShared_) {  // nothing is kept; the item only counts as sent
        update(item.id, [](TopicChatItem &i) { i.isSent = true; });
        co_return;
    }
    QPointer<TopicChatPaneModel> self(this);
    // Built before the wait, because the catch block may run after the pane is gone and must not
    // read topic_ then.
    const QString topicId = topic_.id ? QString::number(*topic_.id) : QStringLiteral("null");
    const int generation = topicGeneration_;
    try {
        QCoro::Task<TopicChatItem> saving = src().saveItem(std::move(item));
        TopicChatItem saved = co_await std::move(saving);
        if (!self || self->topicGeneration_ != generation) co_return;
        // The stored version replaces the shown one. If a newly watched list has meanwhile dropped
        // the item, it is put back at its place by time.
        if (!self->update(saved.id, [&saved](TopicChatItem &i) { i = saved; })) {
            const auto at = std::find_if(self->items_.begin(), self->items_.end(),
                                         [&](const TopicChatItem &i) { return i.timestamp <= saved.timestamp; });
            self->items_.insert(at, saved);
            emit self->messagesChanged();
        }
    } catch (const std::exception &e) {
        // Logged here and passed on, so the pane shows an unsaved question as unsent.
        logger().e("Error persisting topic chat item for topic " + topicId + ": " + QString::fromUtf8(e.what()));
        throw;
    }
}

QCoro::Task<void> TopicChatPaneModel::storeQuestion(TopicChatItem item, std::function<bool()> current) {
    // Copied first, since the item is moved away below and the id is needed for marking.
    const QString id = item.id;
    bool stored = true;
    try {
        QCoro::Task<void> persisting = persistItem(std::move(item));
        co_await std::move(persisting);
    } catch (const std::exception &e) {
        // The failure ends here, so sendMessage() goes on to ask the question even when it could
        // not be stored; the question is then shown as unsent.
        stored = false;
        logger().e("Failed to persist user chat item: " + QString::fromUtf8(e.what()));
    }
    // `current` holds the pane weakly: a pane gone, another topic or account shown, or a stale
    // team topic takes no mark.
    if (!current()) co_return;
    update(id, [stored](TopicChatItem &i) { i.isSent = stored; });
}

// Carries one question from the input to the running answer. Without `question` the text comes
// from the input, which is then cleared; without `llmPrompt` the model gets the visible text. The
// pane can vanish or change topic at each wait, so current() or self is tested afterwards before
// members are used.
QCoro::Task<void> TopicChatPaneModel::sendMessage(std::optional<QString> question, std::optional<QString> llmPrompt) {
    QPointer<TopicChatPaneModel> self(this);
    // Held by the coroutine itself, because the pane and its env_ may be gone while the send is
    // still waiting.
    const std::shared_ptr<Sources> sources = env_.sources;
    const QString uid = sources->currentUid();
    const int generation = topicGeneration_;
    // Only the account the topic was opened for asks about it.
    if (uid != openedUid_) co_return;
    // The send is current while the same topic is shown to the same signed-in user (and a team
    // topic's delegate is current).
    const std::shared_ptr<topics::TeamTopicVisit> team = team_;
    const std::function<bool()> current = [self, uid, generation, team] {
        return self && self->topicGeneration_ == generation && !uid.isEmpty() && self->src().currentUid() == uid &&
               (!team || team->isCurrent());
    };
    if (!current() || teamWithoutDelegate()) co_return;
    const QString text = (question ? *question : inputText_).trimmed();
    if (text.isEmpty()) co_return;
    // Numbers the sends so that late callbacks know whether they belong to the newest one. If send
    // 4 starts while 3 is running, the answer of 3 is still written, but its follow-ups are
    // ignored and its failure does not clear those of 4.
    const int number = ++sendCounter_;
    followUps_.clear();
    followUpSourceId_.reset();
    const QString prompt = llmPrompt ? *llmPrompt : text;
    const bool uploadableOnly = personal() && sources->uploadableOnly();
    std::optional<Json> metadata;
    if (uploadableOnly) metadata = Json{{"bg", "uploadable"}};
    if (!question) setInputText(QString());
    const auto newId = [&sources] { return sources->newId(); };

    TopicChatItem user;
    user.id = newId();
    user.topicId = topic_.id;
    user.topicFirestoreId = topic_.firestoreId;
    user.sender = ChatItemSender::user;
    user.message = text;
    user.timestamp = Clock::instance().now();
    user.source = ChatItemSource::local;
    // The shown question starts as unsent, and storeQuestion() sets the mark when the write has
    // settled.
    user.isSent = false;
    user.metadata = metadata;
    // Inserted at the front, as the list runs newest first.
    items_.insert(items_.begin(), user);
    emit messagesChanged();
    emit scrollToEndRequested();
    // Topic and sessions are copied before the first wait. setTopic() can replace the content of
    // the same topic without raising the generation, and sessions() returns a reference to a list
    // that may change.
    const Topic topic = topic_;
    const std::vector<Json> sessions = this->sessions();
    const bool inviteShared = inviteShared_;

    TopicChatItem toStore = user;
    // The copy for the store is already marked as sent, so a question that was written does not
    // come back as unsent when the history is read.
    toStore.isSent = true;
    // An own topic's store answers at once, so the question is asked once kept. A team topic's
    // write to the member's cloud tree completes only when the server has it, so the question is
    // asked meanwhile and marked when the write settles.
    QCoro::Task<void> storing = storeQuestion(std::move(toStore), current);
    if (team) {
        fireAndForget(std::move(storing), QStringLiteral("Failed to persist user chat item"));
    } else {
        co_await std::move(storing);
        if (!current()) co_return;
    }

    const QString overview =
        !uploadableOnly || sources->overviewIsUploadable(topic.cachedOverview) ? sources->overviewText(topic.cachedOverview) : QString();
    QString topicContext;
    if (team) {
        // The team's context of the topic; without it the question is not asked.
        try {
            QCoro::Task<topics::TeamTopicChatContext> reading = team->chatContext();
            const topics::TeamTopicChatContext shared = co_await std::move(reading);
            if (!current()) co_return;
            topicContext = topics::teamTopicPromptContext(shared, topic, overview);
        } catch (const std::exception &e) {
            logger().e("Error building topic sessions context: " + QString::fromUtf8(e.what()));
            if (current()) {
                const AppLocalizations t = LocalizationManager::currentOrEnglish();
                ToastService::showError(t.error(), ToastService::described(t.sharedTopicLoadFailed()));
            }
            co_return;
        }
    } else {
        QString background;
        try {
            QCoro::Task<QString> building = sources->background(topic, sessions, uploadableOnly, prompt, overview);
            background = co_await std::move(building);
        } catch (const std::exception &e) {
            logger().e("Error building topic sessions context: " + QString::fromUtf8(e.what()));
            // Unlike the team case above, a missing background does not stop the question; it is
            // asked with an empty one.
            background.clear();
        }
        if (!current()) co_return;
        // A topic shared by invitation is its owner's: their name, notes and sessions are made safe
        // for this user's prompt.
        const Topic shown = inviteShared ? topics::teamPromptTopic(topic) : topic;
        if (inviteShared) background = topics::teamPromptText(background, topics::TeamTextKind::body);
        topicContext = sources->combine(background, shown);
    }

    SendRequest request;
    // Read before the placeholder goes in. The new question has no answer yet and so forms no
    // pair; it reaches the model as request.prompt instead.
    const std::vector<TopicChatItem> history = selectPromptHistory(self->items_, uploadableOnly);
    // A list of A2, Q2, A1, Q1 gives (Q2, A2) and then (Q1, A1), each with the time of its answer.
    // The two request lists grow together and must keep the same length.
    for (std::size_t i = 0; i + 1 < history.size(); i += 2) {  // each pair: the answer, then its question
        request.history.emplace_back(history[i + 1].message, history[i].message);
        request.historyTimesMs.push_back(history[i].timestamp.toMSecsSinceEpoch());
    }
    request.prompt = prompt;
    request.topicContext = topicContext;
    request.sessionType = sources->sessionType(topic, sessions);
    request.topicId = topic.id;
    request.topicFirestoreId = topic.firestoreId;
    request.topicFileParentId = sources->fileParentId(topic);
    request.isCurrent = current;

    const QString responseId = newId();
    const QDateTime started = Clock::instance().now();
    // The live entry is made before the item is shown, so messagesView() finds it on the first
    // signal and setItems() already protects the placeholder.
    self->streaming_[responseId] = Streaming{};
    TopicChatItem placeholder;
    placeholder.id = responseId;
    placeholder.topicId = topic.id;
    placeholder.topicFirestoreId = topic.firestoreId;
    placeholder.sender = ChatItemSender::ai;
    placeholder.timestamp = started;
    placeholder.source = ChatItemSource::local;
    placeholder.isSent = true;
    placeholder.isLoading = true;
    placeholder.metadata = metadata;
    self->items_.insert(self->items_.begin(), placeholder);
    emit self->messagesChanged();
    emit self->scrollToEndRequested();

    // The topic's files read in first (at most 2 s), when they are the ones prepared here.
    if (request.topicFileParentId && self->filesPrepared_ && self->preparedParentId_ == request.topicFileParentId &&
        self->filesPreparation_.isValid()) {
        QCoro::Task<void> waiting = sources->waitForFiles(self->filesPreparation_);
        co_await std::move(waiting);
        if (!self) co_return;
    }
    // Another account, another topic or another topic's files by now: the question is withdrawn.
    const std::optional<QString> parentNow = sources->fileParentId(self->topic_);
    // The parent id is compared as well because a topic that gains its cloud id keeps its
    // generation: current() still holds, yet the files may now belong under another parent. Just
    // the placeholder is taken back; the question stays in the list.
    if (!current() || parentNow != request.topicFileParentId) {
        self->remove(responseId);
        self->streaming_.erase(responseId);
        co_return;
    }

    SendCallbacks callbacks;
    // `answer` replaces the text so far and is not appended to it. A new piece also ends a retry
    // notice, so the attempt numbers are cleared.
    callbacks.onPartial = [self, current, responseId](const QString &answer) {
        if (!current()) return;
        auto live = self->streaming_.find(responseId);
        if (live != self->streaming_.end()) {
            live->second.answer = answer;
            live->second.retryAttempt.reset();
            live->second.maxRetries.reset();
        }
        self->update(responseId, [&answer](TopicChatItem &i) {
            i.message = answer;
            i.isLoading = true;
        });
        emit self->scrollToEndRequested();
    };
    callbacks.onFollowUps = [self, current, responseId, number](const QStringList &list) {
        // Follow-ups of an older send are dropped, as the newer one has already cleared the list
        // for its own.
        if (!current() || number != self->sendCounter_) return;
        self->followUpSourceId_ = responseId;
        self->followUps_ = list;
        emit self->messagesChanged();
    };
    callbacks.onComplete = [self, current, responseId, placeholder] {
        if (!current()) return;
        auto live = self->streaming_.find(responseId);
        // The final item is settled in steps: the placeholder, then the streamed text, then the
        // shown item if it is still listed. This way an answer is stored even when its row is
        // gone.
        TopicChatItem done = placeholder;
        if (live != self->streaming_.end()) done.message = live->second.answer;
        for (const TopicChatItem &i : self->items_)
            if (i.id == responseId) done = i;
        done.isLoading = false;
        done.timestamp = Clock::instance().now();
        // Erased before update() signals, or the view would still read the live entry and show the
        // answer as loading. When the row is not found, the signal is sent by hand.
        self->streaming_.erase(responseId);
        if (!self->update(responseId, [&done](TopicChatItem &i) { i = done; })) emit self->messagesChanged();
        QPointer<TopicChatPaneModel> model = self;
        // As in subscribe(), the coroutine lambda has no captures, so the pane pointer and the
        // item live in its own frame while the write is running.
        fireAndForget(
            [](QPointer<TopicChatPaneModel> model, TopicChatItem item) -> QCoro::Task<void> {
                if (!model) co_return;
                try {
                    QCoro::Task<void> persisting = model->persistItem(std::move(item));
                    co_await std::move(persisting);
                } catch (const std::exception &e) {
                    logger().e("Failed to persist AI chat item: " + QString::fromUtf8(e.what()));
                }
            }(model, done),
            QStringLiteral("Failed to persist AI chat item"));
    };
    callbacks.onError = [self, current, responseId, number](const QString &message, bool isPartial, std::optional<int> attempt,
                                                          std::optional<int> maximum) {
        if (!current()) return;
        auto live = self->streaming_.find(responseId);
        // An attempt number marks a retry, so the placeholder stays live and a later piece can
        // still fill it. For attempt 2 without a maximum the row shows 2 of 5. With isPartial the
        // text received so far is kept; otherwise the notice takes its place.
        if (attempt) {  // a retry notice: the answer is still coming
            if (live != self->streaming_.end()) {
                live->second.retryAttempt = attempt;
                live->second.maxRetries = maximum.value_or(5);
                live->second.loading = true;
                if (!isPartial) live->second.answer = message;
            }
            if (!isPartial) self->update(responseId, [&message](TopicChatItem &i) { i.message = message; });
            else emit self->messagesChanged();
            return;
        }
        if (number == self->sendCounter_) {
            self->followUps_.clear();
            self->followUpSourceId_.reset();
        }
        // Without an attempt number the failure is final. The live entry goes first, so the row
        // shows the item's own text and state. A partial answer keeps what had arrived, while
        // otherwise a message "timeout" is shown as "Error: timeout". The failed answer is not
        // handed to persistItem().
        self->streaming_.erase(responseId);
        self->failedIds_.insert(responseId);
        self->update(responseId, [&](TopicChatItem &i) {
            i.isLoading = false;
            if (!isPartial) i.message = QStringLiteral("Error: ") + message;
        });
        emit self->messagesChanged();
        emit self->scrollToEndRequested();
    };
    // Cancelling removes the placeholder with whatever text it had, and the question stays. The
    // follow-ups are cleared just when no newer send has started.
    callbacks.onCancelled = [self, current, responseId, number] {
        if (!current()) return;
        if (number == self->sendCounter_) {
            self->followUps_.clear();
            self->followUpSourceId_.reset();
        }
        self->streaming_.erase(responseId);
        self->remove(responseId);
        emit self->messagesChanged();
        emit self->scrollToEndRequested();
    };
    // Request and callbacks are moved into the call, and nothing after the wait touches the pane,
    // so it may close while the answer is still coming.
    QCoro::Task<void> sending = sources->send(std::move(request), std::move(callbacks));
    co_await std::move(sending);
}
