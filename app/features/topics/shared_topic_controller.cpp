/*
 * Keeps the signed-in member's team topics with their chats, overviews, people and session choices
 * in step with the service. A reload resolves the access, lists the topics and prunes what the
 * list no longer names. Two counters guard the awaits: accountGeneration_ rises with each account
 * reset and a topic's generation with each prune, and reads that captured an older value drop
 * their answer or throw. Private writes are chained per topic, so they reach the service in the
 * order they were made.
 */
#include "shared_topic_controller.h"

#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <QPointer>

#include <algorithm>
#include <stdexcept>

namespace {

SharedTopicStateError stateError(const char *text) { return SharedTopicStateError(text); }

}  // namespace

SharedTopicController::SharedTopicController(std::unique_ptr<SharedTopicService> service, std::shared_ptr<AccessSource> access, QObject *parent)
    : QObject(parent), service_(std::move(service)), accessSource_(std::move(access)) {
    // Every reload starts by asking the access source, so a missing one is refused at construction
    // and not at the first reload.
    if (!accessSource_) throw std::invalid_argument("SharedTopicController needs its access source");
}

SharedTopicController::~SharedTopicController() = default;

std::optional<SharedTopic> SharedTopicController::topicById(const QString &topicId) const {
    for (const SharedTopic &t : topics_)
        if (t.topicId == topicId) return t;
    return std::nullopt;
}

void SharedTopicController::setSelectedTopic(std::optional<SharedTopic> topic) {
    if (selectedTopic_ == topic) return;
    selectedTopic_ = std::move(topic);
    emit selectedTopicChanged();
}

// Removes every entry with this id and returns the lowest index it stood at, which restoreTopic
// takes to put the topic back. Walking from the end keeps the indexes still to be visited valid
// after an erase: with matches at 1 and 3, 3 goes first, then 1, and 1 is returned.
std::optional<std::size_t> SharedTopicController::takeTopic(const QString &topicId) {
    std::optional<std::size_t> first;
    for (std::size_t i = topics_.size(); i-- > 0;)
        if (topics_[i].topicId == topicId) {
            topics_.erase(topics_.begin() + std::ptrdiff_t(i));
            first = i;
        }
    if (first) emit topicsChanged();
    return first;
}

void SharedTopicController::restoreTopic(SharedTopic topic, std::size_t index) {
    // A reload may have listed the topic again in the meantime, and a second insert would show it
    // twice.
    if (topicById(topic.topicId)) return;
    // The list may have shrunk since the index was taken, so it is clamped: index 5 in a list of
    // two inserts at the end.
    topics_.insert(topics_.begin() + std::ptrdiff_t(std::min(index, topics_.size())), std::move(topic));
    emit topicsChanged();
}

// Updates entries already listed and adds none; an equal topic emits nothing. The selected topic
// is a copy of its own and is not touched here.
void SharedTopicController::replaceTopic(const SharedTopic &topic) {
    bool changed = false;
    for (SharedTopic &t : topics_)
        if (t.topicId == topic.topicId && !(t == topic)) {
            t = topic;
            changed = true;
        }
    if (changed) emit topicsChanged();
}

// Moves the time forward only, so answers arriving out of order can't turn it back. The listed
// entry and the selected copy are compared separately, because either may already carry the later
// time.
void SharedTopicController::noteLaterUpdatedAt(const QString &topicId, const QDateTime &updatedAt) {
    if (!updatedAt.isValid()) return;
    bool changed = false;
    for (SharedTopic &t : topics_)
        if (t.topicId == topicId && t.updatedAt < updatedAt) {
            t = t.withUpdatedAt(updatedAt);
            changed = true;
        }
    if (changed) emit topicsChanged();
    if (selectedTopic_ && selectedTopic_->topicId == topicId && selectedTopic_->updatedAt < updatedAt)
        setSelectedTopic(selectedTopic_->withUpdatedAt(updatedAt));
}

void SharedTopicController::setLoading(bool value) {
    if (loading_ == value) return;
    loading_ = value;
    emit loadingChanged();
}

void SharedTopicController::setLoadFailed(bool value) {
    if (loadFailed_ == value) return;
    loadFailed_ = value;
    emit loadFailedChanged();
}

void SharedTopicController::setPendingBuildNoticeUid(std::optional<QString> uid) {
    if (pendingBuildNoticeUid_ == uid) return;
    pendingBuildNoticeUid_ = std::move(uid);
    emit pendingBuildNoticeUidChanged();
}

// ---- life cycle

void SharedTopicController::start(const QString &uid) {
    // Signed out is kept as nullopt, the same form onSignedInUserChanged compares with, so a
    // repeated signed-out report is not taken for an account change.
    watchedUid_ = uid.isEmpty() ? std::nullopt : std::optional(uid);
    fireAndForget(reload(true), QStringLiteral("[TeamTopics] Reload failed"), FailureLogLevel::Warning);
}

void SharedTopicController::onSignedInUserChanged(const QString &uid) {
    const std::optional<QString> now = uid.isEmpty() ? std::nullopt : std::optional(uid);
    // The same user reported again keeps the content and just reloads; another user, or none, goes
    // through the reset first.
    if (now == watchedUid_) {
        fireAndForget(reload(), QStringLiteral("[TeamTopics] Reload failed"), FailureLogLevel::Warning);
        return;
    }
    watchedUid_ = now;
    fireAndForget(switchAccount(), QStringLiteral("[TeamTopics] Account change failed"), FailureLogLevel::Warning);
}

QCoro::Task<void> SharedTopicController::switchAccount() {
    // The controller may be destroyed while a coroutine is suspended. The QPointer tells so
    // afterwards, and members are touched only once it was checked.
    QPointer<SharedTopicController> self(this);
    QCoro::Task<void> resetting = resetUserData();
    co_await std::move(resetting);
    if (!self) co_return;
    QCoro::Task<void> reloading = reload();
    co_await std::move(reloading);
}

void SharedTopicController::onRegionalServiceReady() {
    fireAndForget(reload(), QStringLiteral("[TeamTopics] Reload failed"), FailureLogLevel::Warning);
}

QCoro::Task<void> SharedTopicController::resetUserData() {
    // Raised before anything is cleared, so whatever is still awaiting an answer for the previous
    // account finds its captured value outdated.
    ++accountGeneration_;
    knownTopicIds_.clear();
    // Forgetting the running reload lets the next reload() start at once, where it would otherwise
    // queue behind one that belongs to the previous account. The old run still finishes, but its
    // id no longer matches.
    reloadRunning_ = {};
    reloadRunningId_ = 0;
    const bool hadChoices = !sessionChoices_.empty();
    sessionChoices_.clear();
    buildNoticeAcknowledged_ = false;
    buildNoticeRead_ = {};
    setPendingBuildNoticeUid(std::nullopt);
    clearContent();
    const bool accessMoved = !(access_ == SharedTopicAccess{});
    access_ = SharedTopicAccess{};
    setLoading(false);
    setLoadFailed(false);
    if (hadChoices) emit sessionChoicesChanged();
    if (accessMoved) emit accessChanged();
    co_return;
}

// Drops everything held per topic and tells the listeners. The containers are emptied before the
// first signal, so a slot that reads back during one finds no leftovers of the others.
void SharedTopicController::clearContent() {
    const bool hadTopics = !topics_.empty();
    topics_.clear();
    std::vector<QString> chats;
    // Only chats that had items are announced; the empty entries that chatItems() creates on a
    // read go silently.
    for (auto &[id, items] : chatItemsByTopic_)
        if (!items.empty()) chats.push_back(id);
    chatItemsByTopic_.clear();
    const bool hadOverviews = !overviews_.empty(), hadPeople = !people_.empty();
    overviews_.clear();
    people_.clear();
    // The callbacks are moved out first, so one that registers or cancels while it runs does not
    // alter the container being walked.
    auto callbacks = std::move(pruneCallbacks_);
    pruneCallbacks_.clear();
    topicGenerations_.clear();
    prunedTopicIds_.clear();
    if (hadTopics) emit topicsChanged();
    for (const QString &id : chats) emit chatItemsChanged(id);
    if (hadOverviews) emit overviewsChanged();
    if (hadPeople) emit peopleChanged();
    emit topicGenerationsChanged();
    setSelectedTopic(std::nullopt);
    for (auto &[id, set] : callbacks)
        for (auto &[key, callback] : set)
            if (callback) callback();
}

// ---- reloads

QCoro::Task<void> SharedTopicController::reload(bool forceRefresh) {
    // At most one reload runs and one waits. A caller arriving during a run can't rely on it, as
    // its listing may have been read before the caller's change, so it gets the waiting one. With
    // calls A, B and C in a row, A runs, B queues and C shares B's task.
    if (!reloadRunning_.isValid()) {
        const quint64 id = ++nextReloadId_;
        // Set before the coroutine is created, because runReload starts at once and compares this
        // id when it ends, which may be before the constructor returns.
        reloadRunningId_ = id;
        SharedTask<void> running(runReload(forceRefresh, id));
        // A reload that ended before it was stored is not running any more.
        if (!running.isReady() && reloadRunningId_ == id) reloadRunning_ = running;
        return running.get();
    }
    if (!reloadQueued_.isValid()) reloadQueued_ = SharedTask<void>(queuedReload(forceRefresh, reloadRunning_));
    return reloadQueued_.get();
}

// Ends normally even when the reload failed with a standard exception: whoever awaits reload()
// learns of it from loadFailed, not from a throw.
QCoro::Task<void> SharedTopicController::runReload(bool forceRefresh, quint64 runId) {
    QPointer<SharedTopicController> self(this);
    try {
        QCoro::Task<void> reloading = doReload(forceRefresh);
        co_await std::move(reloading);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[TeamTopics] Reload failed (") + LogError::typeNameOf(e) + QLatin1Char(')'));
    }
    // A reset may have let a newer run start meanwhile. If run 1 ends while run 2 is stored, the
    // ids differ and run 2 stays registered.
    if (self && reloadRunningId_ == runId) {
        reloadRunning_ = {};
        reloadRunningId_ = 0;
    }
}

QCoro::Task<void> SharedTopicController::queuedReload(bool forceRefresh, SharedTask<void> running) {
    QPointer<SharedTopicController> self(this);
    if (running.isValid()) {
        QCoro::Task<void> waiting = running.get();
        co_await std::move(waiting);
    }
    if (!self) co_return;
    // Cleared before reload() is called. Were another reload running by now, reload() would
    // otherwise hand back this very task, which would then wait for itself.
    reloadQueued_ = {};
    QCoro::Task<void> next = reload(forceRefresh);
    co_await std::move(next);
}

// Works in stages: access, account comparison, listing, pruning, then deletion of private state
// that is due. After each await the generation is checked again, and an overtaken run ends without
// touching the loading flags, which belong to its successor.
QCoro::Task<void> SharedTopicController::doReload(bool forceRefresh) {
    QPointer<SharedTopicController> self(this);
    // Not const, because a reset made by this run itself raises the counter and the run then goes
    // on under the new value.
    quint64 gen = accountGeneration_;
    setLoading(true);
    setLoadFailed(false);
    try {
        SharedTopicAccess next;
        {
            QCoro::Task<SharedTopicAccess> resolving = accessSource_->resolveAccess(forceRefresh);
            next = co_await std::move(resolving);
        }
        if (!self || accountGeneration_ != gen) co_return;
        // The resolved access names another member or organisation than the one shown, so the old
        // content must go before the new access is published. The first resolve, with no uid held
        // yet, has nothing to reset.
        if (access_.uid && (next.uid != access_.uid || next.orgId != access_.orgId)) {
            QCoro::Task<void> resetting = resetUserData();
            co_await std::move(resetting);
            if (!self) co_return;
            gen = accountGeneration_;
            // The reset switched loading off, though this run is still under way.
            setLoading(true);
        }
        if (!(access_ == next)) {
            access_ = next;
            emit accessChanged();
        }
        if (!access_.available()) {
            setPendingBuildNoticeUid(std::nullopt);
            // Without access no topic content may stay on screen; this is a normal outcome and
            // does not count as a failed load.
            clearContent();
            setLoading(false);
            co_return;
        }
        // Copied, since access_ can change during the awaits below while the service calls must
        // keep naming one member and organisation.
        const QString uid = *access_.uid, orgId = *access_.orgId;
        QCoro::Task<std::vector<SharedTopic>> listing = service_->list(orgId);
        std::vector<SharedTopic> listed = co_await std::move(listing);
        if (!self || accountGeneration_ != gen) co_return;

        std::set<QString> newIds;
        for (const SharedTopic &t : listed) newIds.insert(t.topicId);
        std::vector<QString> previous(knownTopicIds_.begin(), knownTopicIds_.end());
        // Topics shown here that no listing has named yet are compared too, otherwise their state
        // would survive when the server doesn't know them. With A and B known, C only shown and an
        // answer of just B, both A and C are removed.
        for (const SharedTopic &t : topics_)
            if (!knownTopicIds_.count(t.topicId)) previous.push_back(t.topicId);
        std::vector<QString> removed;
        for (const QString &id : previous)
            if (!newIds.count(id) && std::find(removed.begin(), removed.end(), id) == removed.end()) removed.push_back(id);
        knownTopicIds_ = newIds;
        // A topic that is back in the listing is no longer due for deletion, and private writes to
        // it are allowed again.
        for (const QString &id : newIds) prunedTopicIds_.erase(id);
        // Only topics that a successful listing before this one already lacked lose their private
        // state now: one answer that happens to leave a topic out deletes nothing.
        const std::vector<QString> dueForDeletion(prunedTopicIds_.begin(), prunedTopicIds_.end());

        for (const QString &id : removed) {
            // Makes reads of this topic that are still under way outdated, so a late answer can't
            // bring back the state erased below.
            ++topicGenerations_[id];
            if (auto chat = chatItemsByTopic_.find(id); chat != chatItemsByTopic_.end()) {
                chat->second.clear();
                emit chatItemsChanged(id);
                chatItemsByTopic_.erase(chat);
            }
            if (overviews_.erase(id)) emit overviewsChanged();
            if (people_.erase(id)) emit peopleChanged();
            runPruneCallbacks(id);
        }
        if (!removed.empty()) emit topicGenerationsChanged();
        // Inserted after dueForDeletion was copied, which gives each topic one more listing to
        // return. If A is missing from listing 2, it is pruned here; if listing 3 lacks it as
        // well, its private state is deleted then, and if listing 3 has it, nothing is deleted.
        prunedTopicIds_.insert(removed.begin(), removed.end());
        topics_ = std::move(listed);
        emit topicsChanged();
        if (topics_.empty()) {
            setPendingBuildNoticeUid(std::nullopt);
        } else {
            // Not awaited, so a slow notice read does not hold up the listing.
            fireAndForget(ensureBuildNoticeSeen(uid), QStringLiteral("[TeamTopics] Notice read failed"), FailureLogLevel::Warning);
        }
        // The selection is looked up afresh: it takes the newly listed version, or becomes empty
        // when the topic is gone.
        if (selectedTopic_) setSelectedTopic(topicById(selectedTopic_->topicId));

        for (const QString &id : dueForDeletion) {
            if (!self || accountGeneration_ != gen) co_return;
            if (auto write = privateWrites_.find(id); write != privateWrites_.end()) {
                // A private write still under way would otherwise land after the deletion and
                // leave state behind. Only its end matters here, so its failure is ignored.
                SharedTask<void> running = write->second.task;
                try {
                    QCoro::Task<void> waiting = running.get();
                    co_await std::move(waiting);
                } catch (...) {
                }
                if (!self || accountGeneration_ != gen) co_return;
            }
            // Checked again because another reload may have listed the topic, or finished its
            // deletion, during the awaits.
            if (knownTopicIds_.count(id) || !prunedTopicIds_.count(id)) continue;
            QCoro::Task<void> deleting = service_->deletePrivateState(uid, orgId, id);
            co_await std::move(deleting);
            if (!self || accountGeneration_ != gen) co_return;
            // Reached only after the deletion succeeded; when it throws, the id stays marked and a
            // later reload tries again.
            prunedTopicIds_.erase(id);
        }
    } catch (...) {
        // The failure is shown only while the account is still the one this run worked for. It is
        // rethrown either way, and runReload logs it.
        if (self && accountGeneration_ == gen) {
            setLoadFailed(true);
            setLoading(false);
        }
        throw;
    }
    if (self && accountGeneration_ == gen) setLoading(false);
}

// Runs each callback of the topic at most once. The set is taken out of the map beforehand, so a
// callback that registers again lands in a new set, kept for the next prune.
void SharedTopicController::runPruneCallbacks(const QString &topicId) {
    auto it = pruneCallbacks_.find(topicId);
    if (it == pruneCallbacks_.end()) return;
    auto callbacks = std::move(it->second);
    pruneCallbacks_.erase(it);
    for (auto &[key, callback] : callbacks)
        if (callback) callback();
}

// ---- per topic

quint64 SharedTopicController::topicGeneration(const QString &topicId) const {
    auto it = topicGenerations_.find(topicId);
    // A topic that was not pruned since the last clearing counts as 0, so callers need not know
    // whether it has an entry.
    return it == topicGenerations_.end() ? 0 : it->second;
}

// Registers a callback for the moment the topic is pruned or all content is cleared, and returns
// the function that cancels it. Cancelling does nothing once the callback was taken out to run or
// the controller is gone.
std::function<void()> SharedTopicController::onTopicPruned(const QString &topicId, std::function<void()> callback) {
    const quint64 key = ++nextCallbackId_;
    pruneCallbacks_[topicId][key] = std::move(callback);
    QPointer<SharedTopicController> self(this);
    return [self, topicId, key] {
        if (!self) return;
        auto it = self->pruneCallbacks_.find(topicId);
        if (it != self->pruneCallbacks_.end()) it->second.erase(key);
    };
}

// Asking for an unknown topic creates an empty entry. The reference holds until a prune or a reset
// erases that entry, so it must not be kept across either.
const std::vector<TopicChatItem> &SharedTopicController::chatItems(const QString &topicId) { return chatItemsByTopic_[topicId]; }

QCoro::Task<void> SharedTopicController::loadPrivateState(QString topicId) {
    // The access and both generations are taken before the await; the answer is used only if the
    // generations are still the same afterwards.
    const SharedTopicAccess access = access_;
    const quint64 gen = accountGeneration_, topicGen = topicGeneration(topicId);
    if (!access.available() || !access.cloudSyncOn) co_return;
    QPointer<SharedTopicController> self(this);
    QCoro::Task<SharedTopicPrivateState> reading = service_->privateState(*access.uid, *access.orgId, topicId);
    SharedTopicPrivateState state;
    try {
        state = co_await std::move(reading);
    } catch (...) {
        // A read overtaken by an account change or a prune is dropped, answered or failed: a
        // refusal sent with the next account's credentials is not this member's failure.
        if (!self || accountGeneration_ != gen || topicGeneration(topicId) != topicGen) co_return;
        throw;
    }
    if (!self || accountGeneration_ != gen || topicGeneration(topicId) != topicGen) co_return;
    std::vector<TopicChatItem> &items = chatItemsByTopic_[topicId];
    // Stored messages only fill gaps. An item already listed under the same id stays as it is,
    // since it may be newer than the stored one or still waiting to be written.
    for (const TopicChatItem &stored : state.messages)
        if (std::none_of(items.begin(), items.end(), [&](const TopicChatItem &i) { return i.id == stored.id; })) items.push_back(stored);
    // Newest first, the order persistChat relies on when it puts a new item at the front; items
    // with equal times keep their order.
    std::stable_sort(items.begin(), items.end(), [](const TopicChatItem &a, const TopicChatItem &b) { return a.timestamp > b.timestamp; });
    emit chatItemsChanged(topicId);
    if (state.overview) {
        // An overview stored without a time is shown as updated now.
        overviews_[topicId] = {state.overviewSessionKeys, *state.overview,
                               state.overviewUpdatedAt.value_or(Clock::instance().now().toLocalTime())};
        emit overviewsChanged();
    }
}

// The one gate for private state: `generation` is the account generation the caller took when its
// work began, so work started under an earlier account is refused, as is work for a pruned topic.
bool SharedTopicController::isPrivateWriteAllowed(const QString &topicId, quint64 generation) const {
    return access_.available() && generation == accountGeneration_ && !prunedTopicIds_.count(topicId);
}

// Lists the item first and then writes it, replacing an entry with the same id in place or putting
// a new one at the front. Without cloud sync it ends after the listing and the item keeps its own
// isSent. A failed write is rethrown to the caller after the listed copy was marked.
QCoro::Task<void> SharedTopicController::persistChat(QString topicId, TopicChatItem item, quint64 generation) {
    if (!isPrivateWriteAllowed(topicId, generation)) co_return;
    // Listed at once; while it is written to the member's tree it counts as not sent yet (a write
    // may wait behind earlier ones of the topic, or for a server that does not answer).
    TopicChatItem listedItem = item;
    if (access_.cloudSyncOn) listedItem.isSent = false;
    std::vector<TopicChatItem> &items = chatItemsByTopic_[topicId];
    auto same = std::find_if(items.begin(), items.end(), [&](const TopicChatItem &i) { return i.id == item.id; });
    if (same != items.end()) *same = listedItem;
    else items.insert(items.begin(), listedItem);
    emit chatItemsChanged(topicId);
    if (!access_.cloudSyncOn) co_return;
    SharedTopicService *service = service_.get();
    const QString uid = *access_.uid, orgId = *access_.orgId;
    QPointer<SharedTopicController> self(this);
    const quint64 topicGen = topicGeneration(topicId);
    // The listed copy of this write takes the outcome, unless the account or the topic moved on
    // meanwhile or a later write of the item replaced it.
    const auto settle = [self, topicId, generation, topicGen, listedItem](bool sent) {
        if (!self || !self->isPrivateWriteAllowed(topicId, generation) || self->topicGeneration(topicId) != topicGen) return;
        std::vector<TopicChatItem> &listed = self->chatItemsByTopic_[topicId];
        auto kept = std::find_if(listed.begin(), listed.end(), [&](const TopicChatItem &i) { return i.id == listedItem.id; });
        // Message, loading state and time tell whether the listed entry is still the one this
        // write put there. If "a" was written and then "ab" under the same id, the end of the
        // first write finds "ab" and leaves it unsent until the second one settles.
        if (kept == listed.end() || kept->isSent == sent || kept->message != listedItem.message || kept->isLoading != listedItem.isLoading ||
            kept->timestamp != listedItem.timestamp)
            return;
        kept->isSent = sent;
        emit self->chatItemsChanged(topicId);
    };
    try {
        // The item is written with its original isSent; the lowered flag exists only in the listed
        // copy.
        QCoro::Task<void> writing = writePrivate(topicId, [service, uid, orgId, topicId, item] { return service->saveChat(uid, orgId, topicId, item); });
        co_await std::move(writing);
    } catch (...) {
        settle(false);  // not in the member's tree: the chat shows it as not sent
        throw;
    }
    settle(item.isSent);
}

QCoro::Task<void> SharedTopicController::saveOverview(QString topicId, QString text, QDateTime updatedAt, quint64 generation,
                                                      std::optional<QStringList> sessionKeys) {
    // The overview is shown before it is written and stays shown if the write fails; that failure
    // goes to the caller.
    if (!isPrivateWriteAllowed(topicId, generation)) co_return;
    overviews_[topicId] = {sessionKeys, text, updatedAt};
    emit overviewsChanged();
    if (!access_.cloudSyncOn) co_return;
    SharedTopicService *service = service_.get();
    const QString uid = *access_.uid, orgId = *access_.orgId;
    QCoro::Task<void> writing = writePrivate(topicId, [service, uid, orgId, topicId, text, updatedAt, sessionKeys] {
        return service->saveOverview(uid, orgId, topicId, text, updatedAt, sessionKeys);
    });
    co_await std::move(writing);
}

// Queues a write behind the last one of the same topic and waits for its own outcome. Writes of
// different topics don't wait for each other.
QCoro::Task<void> SharedTopicController::writePrivate(QString topicId, std::function<QCoro::Task<void>()> write) {
    SharedTask<void> previous;
    if (auto it = privateWrites_.find(topicId); it != privateWrites_.end()) previous = it->second.task;
    const quint64 id = ++nextWriteId_;
    SharedTask<void> task(chainedWrite(topicId, id, previous, std::move(write)));
    // Stored only while it still runs. A finished write has already done its clean-up, so an entry
    // made now would stay in the map.
    if (!task.isReady()) privateWrites_[topicId] = {id, task};
    QCoro::Task<void> waiting = task.get();
    co_await std::move(waiting);
}

QCoro::Task<void> SharedTopicController::chainedWrite(QString topicId, quint64 writeId, SharedTask<void> previous,
                                                      std::function<QCoro::Task<void>()> write) {
    QPointer<SharedTopicController> self(this);
    if (previous.isValid()) {
        // The failure of an earlier write was reported to its own caller and must not keep this
        // one from running.
        try {
            QCoro::Task<void> waiting = previous.get();
            co_await std::move(waiting);
        } catch (...) {
        }
    }
    // Held back until the map entry is gone, so the caller sees the failure and the topic's chain
    // is left tidy.
    std::exception_ptr failure;
    try {
        QCoro::Task<void> writing = write();
        co_await std::move(writing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        auto it = self->privateWrites_.find(topicId);
        // A later write may have replaced the entry. With writes 1 and 2 queued the map holds 2,
        // so the end of 1 erases nothing and write 3 still chains behind 2.
        if (it != self->privateWrites_.end() && it->second.id == writeId) self->privateWrites_.erase(it);
    }
    if (failure) std::rethrow_exception(failure);
}

// Throws in place of returning a context that no longer fits: at once when `generation` is
// outdated or access is missing, and after the read when the account or the topic moved on
// meanwhile.
QCoro::Task<SharedTopicContext> SharedTopicController::context(QString topicId, quint64 generation) {
    const SharedTopicAccess access = access_;
    const quint64 topicGen = topicGeneration(topicId);
    if (!access.available() || generation != accountGeneration_) throw stateError(kUnavailable);
    QPointer<SharedTopicController> self(this);
    QCoro::Task<SharedTopicContext> reading = service_->context(*access.orgId, topicId);
    SharedTopicContext result = co_await std::move(reading);
    if (!self || accountGeneration_ != generation || !access_.available() || topicGeneration(topicId) != topicGen)
        throw stateError(kAccountChanged);
    co_return result;
}

QCoro::Task<std::optional<SharedTopicContext>> SharedTopicController::sessionContext(QString orgId, QString sessionId, QString topicId,
                                                                                     QString uid) {
    const quint64 gen = accountGeneration_, topicGen = topicGeneration(topicId);
    QPointer<SharedTopicController> self(this);
    // Evaluated both before and after the read, so a session gets a context only for the member
    // and organisation it names.
    auto current = [&] {
        return self && accountGeneration_ == gen && topicGeneration(topicId) == topicGen && access_.available() &&
               access_.uid == uid && access_.orgId == orgId;
    };
    if (!current()) co_return std::nullopt;
    try {
        QCoro::Task<SharedTopicContext> reading = service_->context(orgId, topicId, sessionId);
        SharedTopicContext read = co_await std::move(reading);
        // Anything but an explicit true counts as a refusal. Refusal, outdated answer and failed
        // read look the same to the caller: no context.
        if (!current() || read.allowed != true) co_return std::nullopt;
        co_return read;
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Team Session context unavailable (") + LogError::typeNameOf(e) + QLatin1Char(')'));
    }
    co_return std::nullopt;
}

// Picks between the topic's own value and the choice confirmed in this session; the session's wins
// only if it is later or the topic has no time. A choice made at 10:05 beats a topic value from
// 10:00, but at equal times the passed value is returned.
SharedTopicController::SessionChoice SharedTopicController::effectiveSessionChoice(const QString &orgId, const QString &topicId, bool value,
                                                                                   const std::optional<QDateTime> &changedAt) const {
    if (access_.orgId == orgId) {
        auto it = sessionChoices_.find(topicId);
        if (it != sessionChoices_.end() && (!changedAt || it->second.changedAt > *changedAt)) return it->second;
    }
    return {changedAt.value_or(QDateTime()), value};
}

QCoro::Task<void> SharedTopicController::setUseOtherSessions(QString orgId, QString topicId, bool value) {
    if (!access_.uid || access_.orgId != orgId) throw stateError(kUnavailable);
    const quint64 gen = accountGeneration_;
    const std::optional<QString> uid = access_.uid;
    QPointer<SharedTopicController> self(this);
    SharedTopicChanges changes;
    changes.useOtherSessions = value;
    QCoro::Task<SharedTopic> updating = service_->update(orgId, topicId, changes);
    const SharedTopic answer = co_await std::move(updating);
    // The choice counts only when the answer names this topic, carries the requested value and has
    // a change time, which later comparisons need. Otherwise the caller gets an error and nothing
    // is remembered.
    if (!self || accountGeneration_ != gen || access_.uid != uid || access_.orgId != orgId || answer.topicId != topicId ||
        answer.useOtherSessions != value || !answer.useOtherSessionsChangedAt)
        throw stateError(kNotConfirmed);
    auto it = sessionChoices_.find(topicId);
    // Two calls may be answered in reverse order, so an answer older than the remembered choice is
    // ignored.
    if (it == sessionChoices_.end() || !(it->second.changedAt > *answer.useOtherSessionsChangedAt)) {
        sessionChoices_[topicId] = {*answer.useOtherSessionsChangedAt, value};
        emit sessionChoicesChanged();
    }
}

QCoro::Task<SharedTopicPeople> SharedTopicController::getAccess(std::optional<QString> topicId, std::optional<QString> orgId) {
    // Without a topic there is no topic generation to compare; the answer is then returned but not
    // kept in people_.
    const quint64 gen = accountGeneration_, topicGen = topicId ? topicGeneration(*topicId) : 0;
    if (!orgId) orgId = access_.orgId;
    if (!orgId || orgId->isEmpty()) throw stateError(kUnavailable);
    QPointer<SharedTopicController> self(this);
    QCoro::Task<SharedTopicPeople> reading = service_->getAccess(*orgId, topicId);
    SharedTopicPeople people = co_await std::move(reading);
    if (!self || accountGeneration_ != gen || (topicId && topicGeneration(*topicId) != topicGen)) throw stateError(kUnavailable);
    if (topicId) {
        people_[*topicId] = people;
        emit peopleChanged();
    }
    co_return people;
}

// Sends one change of the people or the mode and then reloads the topics. The people kept for the
// topic are not read again here; that takes a getAccess call. The reload reports its standard
// failures through loadFailed, so they don't make an accepted change look refused.
QCoro::Task<void> SharedTopicController::manageAccess(std::optional<QString> topicId, QString op, std::optional<QString> mode,
                                                      std::optional<QString> orgId, std::optional<QString> uid,
                                                      std::optional<QStringList> uids) {
    const quint64 gen = accountGeneration_;
    if (!orgId) orgId = access_.orgId;
    if (!orgId || orgId->isEmpty()) throw stateError(kUnavailable);
    QPointer<SharedTopicController> self(this);
    QCoro::Task<void> managing = service_->manageAccess(*orgId, topicId, mode, op, uid, uids);
    co_await std::move(managing);
    if (!self || accountGeneration_ != gen) throw stateError(kAccountChanged);
    QCoro::Task<void> reloading = reload();
    co_await std::move(reloading);
}

// ---- account level

QCoro::Task<bool> SharedTopicController::prepareSelection(AsyncAnswer confirmSharingNotice, AsyncAnswer enableCloudSync) {
    // Goes through the gates before topics can be selected: access, cloud sync, then the sharing
    // notice. Any gate not passed, a missing callback for a needed question, or an account change
    // in between answers false.
    const quint64 gen = accountGeneration_;
    if (!access_.available()) co_return false;
    QPointer<SharedTopicController> self(this);
    if (!access_.cloudSyncOn) {
        if (!enableCloudSync) co_return false;
        QCoro::Task<bool> enabling = enableCloudSync();
        const bool enabled = co_await std::move(enabling);
        if (!enabled) co_return false;
    }
    // The question may have taken a while and access may have changed with the answer, so the
    // right to add is judged only now.
    if (!self || accountGeneration_ != gen || !access_.canAdd()) co_return false;
    const QString uid = *access_.uid;
    bool seen = false;
    try {
        QCoro::Task<bool> reading = service_->sharingNoticeSeen(uid);
        seen = co_await std::move(reading);
    } catch (const std::exception &) {
        // When the flag can't be read the notice counts as unseen: asking once too often is
        // preferred to skipping it.
        seen = false;
    }
    if (!self || accountGeneration_ != gen) co_return false;
    if (!seen) {
        if (!confirmSharingNotice) co_return false;
        QCoro::Task<bool> confirming = confirmSharingNotice();
        const bool confirmed = co_await std::move(confirming);
        if (!confirmed || !self || accountGeneration_ != gen) co_return false;
        // The member has already agreed, so failing to store the flag is logged and does not stop
        // the selection.
        try {
            QCoro::Task<void> marking = service_->markSharingNoticeSeen(uid);
            co_await std::move(marking);
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[TeamTopics] Sharing notice flag not written (") + LogError::typeNameOf(e) + QLatin1Char(')'));
        }
    }
    co_return self && accountGeneration_ == gen;
}

// Answers true only when the notice is known to be acknowledged. A pending notice answers false
// without another read, and callers arriving during a read share its result.
QCoro::Task<bool> SharedTopicController::ensureBuildNoticeSeen(QString uid) {
    if (!access_.available() || access_.uid != uid || topics_.empty()) co_return false;
    if (buildNoticeAcknowledged_) co_return true;
    if (pendingBuildNoticeUid_) co_return false;
    if (!buildNoticeRead_.isValid()) {
        SharedTask<bool> read(readBuildNotice(uid, accountGeneration_));
        // A read that ended at once has already cleared buildNoticeRead_, and storing it now would
        // hand its old result to later callers.
        if (!read.isReady()) buildNoticeRead_ = read;
        QCoro::Task<bool> waiting = read.get();
        co_return co_await std::move(waiting);
    }
    SharedTask<bool> shared = buildNoticeRead_;
    QCoro::Task<bool> waiting = shared.get();
    co_return co_await std::move(waiting);
}

QCoro::Task<bool> SharedTopicController::readBuildNotice(QString uid, quint64 generation) {
    QPointer<SharedTopicController> self(this);
    bool seen = false;
    bool failed = false;
    try {
        QCoro::Task<bool> reading = service_->buildNoticeSeen(uid);
        seen = co_await std::move(reading);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[TeamTopics] Notice state unavailable (") + LogError::typeNameOf(e) + QLatin1Char(')'));
        failed = true;
    }
    if (!self) co_return false;
    // After a reset the member may hold the read of the next account, which this one must not
    // clear.
    if (accountGeneration_ == generation) buildNoticeRead_ = {};
    // A failed read neither acknowledges the notice nor shows it, so the next reload with topics
    // asks again.
    if (failed || accountGeneration_ != generation || !access_.available() || access_.uid != uid || topics_.empty()) co_return false;
    if (seen) {
        buildNoticeAcknowledged_ = true;
        co_return true;
    }
    setPendingBuildNoticeUid(uid);
    co_return false;
}

QCoro::Task<void> SharedTopicController::acknowledgeBuildNotice(QString uid) {
    // Only the member the notice is shown to can acknowledge it; a late tap after an account
    // change does nothing.
    if (!pendingBuildNoticeUid_ || *pendingBuildNoticeUid_ != uid || access_.uid != uid) co_return;
    // Taken as acknowledged before the write, so the notice goes away at once and stays away for
    // this account until a reset, even if the write fails.
    buildNoticeAcknowledged_ = true;
    setPendingBuildNoticeUid(std::nullopt);
    try {
        QCoro::Task<void> marking = service_->markBuildNoticeSeen(uid);
        co_await std::move(marking);
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Team Session notice acknowledgement unavailable (") + LogError::typeNameOf(e) + QLatin1Char(')'));
    }
}
