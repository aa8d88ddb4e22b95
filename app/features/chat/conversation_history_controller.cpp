/*
 * Holds the live chat list in memory, newest item first, and turns it into QML rows, plain text,
 * structured history and cloud or local records. A settled account change leads to clearHistory,
 * which empties the list and puts a greeting in it; binding to another session drops the rows of
 * the earlier one. Automatic suggestions enter the list at once, are revealed by a repeating timer
 * and are then queued for the cloud. The cloud copy carries metadata that latestCompletedTip later
 * matches on. Work that outlives a call keeps a QPointer to the controller and tests it before
 * touching members again. The adapters at the end let senders work on the live list or a separate
 * one, while their sends go through the same controller.
 */
#include "features/chat/conversation_history_controller.h"

#include "core/prompts/prompt_library_defaults.h"
#include "l10n/language_tables.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <QDateTime>
#include <QUuid>

#include <algorithm>

#include <stdexcept>

namespace {

// The QPointer turns null when the controller is destroyed, so registeredInstance() then returns
// null instead of a dangling pointer.
QPointer<ConversationHistoryController> &registered() {
    static QPointer<ConversationHistoryController> instance;
    return instance;
}

QString newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// Unix milliseconds from the same Clock that makes the timers, so item timestamps and timer steps
// share one time source.
qint64 nowMs() { return Clock::instance().now().toMSecsSinceEpoch(); }

}  // namespace

ConversationHistoryController *ConversationHistoryController::registeredInstance() { return registered().data(); }
void ConversationHistoryController::setRegisteredInstance(ConversationHistoryController *controller) { registered() = controller; }

ConversationHistoryController::ConversationHistoryController(std::shared_ptr<LiveChatSources> sources, QObject *parent)
    : QObject(parent), sources_(std::move(sources)) {
    if (!sources_) throw std::invalid_argument("ConversationHistoryController needs its sources");
    // Called during construction, so it resolves to this class's onInit even if a derived class
    // overrides it.
    onInit();
}

ConversationHistoryController::~ConversationHistoryController() {
    // No notifications while going away: the timers (children) just stop.
    closed_ = true;
    // The list holds QPointers because a timer may already have been deleted; such entries read as
    // null and are skipped.
    for (const QPointer<ClockTimer> &timer : allRevealTimers_)
        if (timer) timer->stop();
    if (authDebounceTimer_) authDebounceTimer_->stop();
    if (syncTimer_) syncTimer_->stop();
}

void ConversationHistoryController::onInit() {
    welcomePrompts_.clear();
    for (const LanguageEntry &language : language_tables::appLanguages()) welcomePrompts_[language.code] = localWelcomePrompt(language.code);
    // try_emplace leaves an English entry from the table alone and adds one only if the table had
    // none. clearHistory falls back on this key, so it must exist.
    welcomePrompts_.try_emplace(QStringLiteral("en"), localWelcomePrompt(QStringLiteral("en")));
}

// closed_ is set first, so a debounce timeout that still arrives returns without starting a clear.
// The list itself is kept, and an item caught in mid-reveal is settled to show its full answer.
void ConversationHistoryController::onClose() {
    closed_ = true;
    // The ids are copied first because cancelAndRemoveStreamingTimer erases from revealTimers_,
    // which would invalidate the iterator of a loop running over that map.
    std::vector<QString> ids;
    for (const auto &[id, timer] : revealTimers_) ids.push_back(id);
    for (const QString &id : ids) cancelAndRemoveStreamingTimer(id);
    if (authDebounceTimer_) authDebounceTimer_->stop();
    if (syncTimer_) syncTimer_->stop();
}

// There is no co_await in the body, so the whole reset runs in one go and nothing on this thread
// sees a half-reset controller. The list is emptied before the timers are cancelled, so the cancel
// calls find no items to settle and send no further signals.
QCoro::Task<void> ConversationHistoryController::resetUserData() {
    ownSuggestionIds_.clear();
    emptyList();
    userDisplayName_.reset();
    std::vector<QString> ids;
    for (const auto &[id, timer] : revealTimers_) ids.push_back(id);
    for (const QString &id : ids) cancelAndRemoveStreamingTimer(id);
    // Catches timers that the id map no longer names: storing a second timer under an id replaces
    // the map entry, but the first one stays in this vector.
    for (const QPointer<ClockTimer> &timer : allRevealTimers_)
        if (timer) {
            timer->stop();
            timer->deleteLater();
        }
    allRevealTimers_.clear();
    revealTimers_.clear();
    if (authDebounceTimer_) {
        authDebounceTimer_->stop();
        authDebounceTimer_->deleteLater();
        // deleteLater leaves the object alive until the event loop runs. Clearing the pointer now
        // makes the next onSignedInUserChanged build a new timer instead of restarting the one
        // about to go.
        authDebounceTimer_.clear();
    }
    skipNextWelcome_ = false;
    // With no bound session, the next bindHistoryToSession counts as a first binding and keeps the
    // rows it finds.
    boundSessionId_.reset();
    // Forgetting the uid makes the next settled sign-in count as a change even when it is the same
    // account.
    lastAuthUid_.reset();
    // The mirror starts afresh; the device id is looked up again only at the next start.
    if (syncTimer_) syncTimer_->stop();
    isSyncing_ = false;
    syncScheduled_ = false;
    displayedRemoteIds_.clear();
    recentlyCompletedRemoteIds_.clear();
    initialRemoteLoadDone_ = false;
    mirroredSessionId_.reset();
    deviceId_.reset();
    co_return;
}

// ---- the list

QVariantList ConversationHistoryController::liveItemsVariant() const {
    QVariantList out;
    for (const ChatItemPtr &item : items_) {
        // shownText follows revealedText while a reveal runs and the full answer once that is
        // unset. Two ticks into "Hello world", answer is the whole text and shownText is "Hello
        // wo". An empty but set revealedText shows nothing yet, which is why the optional matters.
        out << QVariantMap{{QStringLiteral("id"), item->requestId.value_or(QString())},
                           {QStringLiteral("question"), item->question.value_or(QString())},
                           {QStringLiteral("answer"), item->answer},
                           {QStringLiteral("shownText"), item->revealedText.value_or(item->answer)},
                           {QStringLiteral("followups"), item->followUps},
                           {QStringLiteral("isWelcome"), item->isWelcomeMessage},
                           {QStringLiteral("isSystem"), item->isSystemMessage},
                           {QStringLiteral("loading"), item->loading()},
                           {QStringLiteral("revealing"), item->isSystemMessage && item->isStreaming}};
    }
    return out;
}

bool ConversationHistoryController::isInFlight(const QuestionAnswerModel &item) { return item.loading() || item.retryState.has_value(); }

// The request id wins; without one the timestamp in decimal digits serves, and an item with
// neither gets an empty key. cancelAndRemoveStreamingTimer finds its item by this key.
QString ConversationHistoryController::itemKey(const QuestionAnswerModel &item) {
    if (item.requestId) return *item.requestId;
    if (item.timestamp) return QString::number(*item.timestamp);
    return QString();
}

// Folds an empty id into none, so callers need to test only for a missing value.
std::optional<QString> ConversationHistoryController::activeSessionId() const {
    std::optional<QString> id = sources_->activeSessionId();
    if (id && id->isEmpty()) return std::nullopt;
    return id;
}

// Sends no signal when there was nothing to remove. Reveal timers are left alone; a running one
// goes on writing into its own item.
void ConversationHistoryController::emptyList() {
    if (items_.empty()) return;
    items_.clear();
    emit liveItemsChanged();
}

void ConversationHistoryController::recordHistoryWipe(int droppedInFlight, int droppedRows, const QString &trigger,
                                                      std::optional<QString> previousSessionId, std::optional<QString> newSessionId) {
    try {
        Json data{{"trigger", trigger.toStdString()}, {"droppedRows", droppedRows}, {"droppedInFlight", droppedInFlight}};
        // Session ids are written only when given: a record from clearHistory has neither, one
        // from a session change has both.
        if (previousSessionId) data["previousSessionId"] = previousSessionId->toStdString();
        if (newSessionId) data["newSessionId"] = newSessionId->toStdString();
        sources_->recordWipe(std::move(data));
    } catch (...) {
        // The record is telemetry only.
    }
}

// Runs in two halves around the language lookup: the old rows go at once, the welcome follows when
// the language is known. An early return in the second half therefore leaves the list without a
// welcome.
QCoro::Task<void> ConversationHistoryController::clearHistory(QString trigger) {
    // Returns before anything is touched, so the rows stay until onRegionalServiceReady starts the
    // clear again.
    if (!sources_->regionalReady()) {
        logger().i(QStringLiteral("ConversationHistoryController: deferring clearHistory until regional service ready"));
        co_return;
    }
    QPointer<ConversationHistoryController> self(this);
    try {
        int dropped = 0;
        int inFlight = 0;
        // Counted before the list is emptied, since the rows are gone afterwards. A welcome, a
        // finished answer and a loading one give dropped 2 and inFlight 1; a list with only a
        // welcome leaves no wipe record.
        for (const ChatItemPtr &item : items_)
            if (!item->isWelcomeMessage) {
                ++dropped;
                if (isInFlight(*item)) ++inFlight;
            }
        if (dropped > 0) recordHistoryWipe(inFlight, dropped, trigger);
        ownSuggestionIds_.clear();
        emptyList();
        const QString uid = sources_->signedInUid();
        const QString name = !uid.isEmpty() ? sources_->userDisplayName() : QString();
        userDisplayName_ = uid.isEmpty() ? std::nullopt : std::optional<QString>(name);
        // Decides only whether the greeting uses the name; userDisplayName_ keeps whatever the
        // sources returned for a signed-in user.
        const bool useName = !name.isEmpty() && name != QLatin1String("TEST NAME");
        QString language;
        {
            QCoro::Task<QString> reading = sources_->userLanguage();
            language = co_await std::move(reading);
            // The controller may have been destroyed during the wait, so this test has to come
            // before any use of a member, sources_ included.
            if (!self) co_return;
            // A newer sign-in clears again on its own.
            if (sources_->signedInUid() != uid) co_return;
        }
        const auto found = welcomePrompts_.find(language);
        // An unknown language code gets the English welcome text, which onInit guarantees to be
        // present.
        const QString welcome = found != welcomePrompts_.end() ? found->second : welcomePrompts_[QStringLiteral("en")];
        const QString hello = language_tables::greeting(language, useName ? std::optional<QString>(name) : std::nullopt);
        // A one-time flag, read after the wait so that a removeWelcomeMessage call made during the
        // language lookup still holds back this welcome. The clear after this one adds a welcome
        // again.
        if (skipNextWelcome_) {
            skipNextWelcome_ = false;
            logger().i(QStringLiteral("Skipping welcome message initialization by request"));
            co_return;
        }
        auto item = std::make_shared<QuestionAnswerModel>(QString(), hello + QLatin1Char(' ') + welcome);
        item->isLoading = false;
        item->isWelcomeMessage = true;
        // addToHistory stops before its cloud step for a welcome item, so the greeting stays on
        // this device.
        addToHistory(std::move(item));
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Error clearing conversation history"), e);
    }
}

// The counterpart of the early return in clearHistory. Signed out there is no welcome to build,
// and a later sign-in starts its own clear through the debounce.
void ConversationHistoryController::onRegionalServiceReady() {
    if (sources_->signedInUid().isEmpty()) return;
    logger().i(QStringLiteral("ConversationHistoryController: regional service ready, running deferred clearHistory"));
    fireAndForget(clearHistory(QStringLiteral("regional_ready")), QStringLiteral("Error clearing conversation history"),
                  FailureLogLevel::Warning);
}

// The timer and its connection are made once, on first use. Each call then restarts the full wait,
// so calls at 0, 100 and 250 ms lead to a single timeout at 550 ms.
void ConversationHistoryController::onSignedInUserChanged() {
    if (!authDebounceTimer_) {
        authDebounceTimer_ = Clock::instance().createTimer(this);
        authDebounceTimer_->setSingleShot(true);
        connect(authDebounceTimer_.data(), &ClockTimer::timeout, this, [this] {
            if (closed_) return;
            // Read when the timer fires, not when the change was reported: signing out and back in
            // to the same account within the wait ends with an unchanged uid and keeps the list.
            const QString uid = sources_->signedInUid();
            // Only a change of who is signed in counts (not a refresh of the same account).
            if (lastAuthUid_ == uid) return;
            // lastAuthUid_ starts unset, and an unset optional equals no string, not even an empty
            // one. The first settled state therefore counts as a change even when nobody is signed
            // in.
            lastAuthUid_ = uid;
            if (uid.isEmpty()) {
                logger().i(QStringLiteral("Auth state change: User logged out. Clearing conversation history."));
                // Signing out only empties the list; the wipe record and the welcome belong to
                // clearHistory, which is not run here.
                emptyList();
                return;
            }
            logger().i(QStringLiteral("Auth state change: User logged in (") + uid +
                       QStringLiteral("). Initializing conversation history with welcome message."));
            fireAndForget(clearHistory(QStringLiteral("auth_change")), QStringLiteral("Error clearing conversation history"),
                          FailureLogLevel::Warning);
        });
    }
    authDebounceTimer_->stop();
    authDebounceTimer_->start(std::chrono::milliseconds(kAuthDebounceMs));
}

// The first binding adopts the rows already present; a later binding to a different id drops all
// but the welcome. With three rows and no binding, "a" keeps them and a following "b" removes
// them. An empty id or the current one changes nothing.
void ConversationHistoryController::bindHistoryToSession(const QString &sessionId) {
    if (sessionId.isEmpty() || boundSessionId_ == sessionId) return;
    const std::optional<QString> previous = boundSessionId_;
    const bool hasRows = std::any_of(items_.begin(), items_.end(), [](const ChatItemPtr &item) { return !item->isWelcomeMessage; });
    // Stored before the early return below, so the binding also moves on when there are no rows to
    // drop. The old value was copied above for the wipe record.
    boundSessionId_ = sessionId;
    if (!previous || !hasRows) return;
    int removed = 0;
    int inFlight = 0;
    for (const ChatItemPtr &item : items_)
        if (!item->isWelcomeMessage) {
            ++removed;
            if (isInFlight(*item)) ++inFlight;
        }
    ownSuggestionIds_.clear();
    std::erase_if(items_, [](const ChatItemPtr &item) { return !item->isWelcomeMessage; });
    emit liveItemsChanged();
    logger().i(QStringLiteral("Cleared conversation history rows while switching chat scope to session ") + sessionId);
    recordHistoryWipe(inFlight, removed, QStringLiteral("session_bind"), previous, sessionId);
}

void ConversationHistoryController::addToHistory(ChatItemPtr item) {
    if (!item) return;
    // Runs before the insert, so the new item keeps its own follow-ups while those of the earlier
    // items go.
    for (const ChatItemPtr &earlier : items_) earlier->followUps.clear();
    items_.insert(items_.begin(), item);
    emit liveItemsChanged();
    const std::optional<QString> session = activeSessionId();
    // These items are in the list by now; only the cloud copy is skipped. syncUserQuestion takes
    // the item by value, so later changes to the shared item do not reach a send already under
    // way.
    if (item->isWelcomeMessage || !session || item->isSystemMessage) return;
    if (item->question && !item->question->isEmpty())
        fireAndForget(sources_->syncUserQuestion(*item, *session), QStringLiteral("Error sending user message to Firestore"));
}

void ConversationHistoryController::removeWelcomeMessage() {
    const auto welcome = std::find_if(items_.begin(), items_.end(), [](const ChatItemPtr &item) { return item->isWelcomeMessage; });
    if (welcome != items_.end()) {
        items_.erase(welcome);
        emit liveItemsChanged();
    }
    // Set whether or not a welcome was found, so a welcome that clearHistory is still preparing is
    // held back too.
    skipNextWelcome_ = true;
}

void ConversationHistoryController::addSystemMessage(const QString &text) {
    const QString id = newUuid();
    auto item = std::make_shared<QuestionAnswerModel>(std::nullopt, text);
    item->isLoading = false;
    item->requestId = id;
    item->timestamp = nowMs();
    item->isSystemMessage = true;
    // Welcome items at the head stay ahead of the new message: [welcome, q2, q1] becomes [welcome,
    // message, q2, q1]. In [q1, welcome] the first ordinary item is the head, so the message goes
    // there. With nothing but welcomes, or an empty list, it is appended.
    const auto firstOrdinary = std::find_if(items_.begin(), items_.end(), [](const ChatItemPtr &i) { return !i->isWelcomeMessage; });
    if (firstOrdinary == items_.end())
        items_.push_back(item);
    else
        items_.insert(firstOrdinary, item);
    emit liveItemsChanged();
    fireAndForget(sources_->recordSystemMessage(*item), QStringLiteral("Error recording system message"));
    QPointer<ConversationHistoryController> self(this);
    fireAndForget(
        [self, text, id]() -> QCoro::Task<void> {
            if (!self) co_return;
            QCoro::Task<bool> saving = self->saveSystemMessageToFirestore(text, id, QStringLiteral("system_message"));
            const bool saved = co_await std::move(saving);
            // A false result covers an empty text, no session to write to, a changed account and a
            // failed send. Switched-off cloud sync reports true and logs nothing here.
            if (!saved) logger().w(QStringLiteral("Failed to queue system message for Firestore: ") + id);
        },
        QStringLiteral("Error queueing system message for Firestore"));
    logger().i(QStringLiteral("System message added with ID: ") + id);
}

// Completes with the id as soon as the reveal is set up, without waiting for its end. Only system
// messages lose their follow-ups here; those of ordinary answers stay, unlike in addToHistory.
QCoro::Task<QString> ConversationHistoryController::addSystemMessageStreaming(QString text, QStringList followUps,
                                                                              std::optional<QString> shortMessage) {
    for (const ChatItemPtr &earlier : items_)
        if (earlier->isSystemMessage) earlier->followUps.clear();
    const QString id = newUuid();
    // Marks the suggestion as made on this device. keptForText lets it into the history text while
    // it is still loading, and latestCompletedTip considers only local items with such an id.
    ownSuggestionIds_.insert(id);
    auto item = std::make_shared<QuestionAnswerModel>(std::nullopt, text);
    item->isLoading = true;
    item->requestId = id;
    item->followUps = followUps;
    item->shortMessage = shortMessage;
    item->timestamp = nowMs();
    item->isSystemMessage = true;
    item->isStreaming = true;
    items_.insert(items_.begin(), item);
    emit liveItemsChanged();
    streamSystemMessage(item, text, id);
    // Both local records get the whole text although the reveal has only begun: answer is complete
    // from the start, and only revealedText grows.
    fireAndForget(sources_->recordSystemMessage(*item), QStringLiteral("Error recording system message"));
    persistSystemMessageLocally(*item);
    logger().i(QStringLiteral("System message streaming started with ID: ") + id);
    co_return id;
}

void ConversationHistoryController::streamSystemMessage(ChatItemPtr item, QString text, QString id) {
    item->answer = text;
    // Set but empty means a reveal that has shown nothing yet; an unset value would make the views
    // show the full answer.
    item->revealedText = QString();
    ClockTimer *timer = Clock::instance().createTimer(this);
    timer->setSingleShot(false);
    // Filed twice: by id for cancelling a single reveal, and in the vector that the destructor and
    // resetUserData walk.
    revealTimers_[id] = timer;
    allRevealTimers_.push_back(timer);
    // Shared objects because they must keep their values from tick to tick, and a non-mutable
    // lambda cannot change what it captured by value.
    auto position = std::make_shared<qsizetype>(0);
    auto buffer = std::make_shared<QString>();
    // The timer holds the item itself: clearing the list does not stop the reveal.
    connect(timer, &ClockTimer::timeout, this, [this, item, text, id, position, buffer] {
        // Ten characters with a step of 4 show 4, 8 and 10 at about 20, 40 and 60 ms; the tick at
        // 80 ms finds nothing left and finishes. An empty text finishes on the first tick.
        // Positions count UTF-16 units, as QString does.
        if (*position < text.size()) {
            const qsizetype end = std::min<qsizetype>(text.size(), *position + kRevealChars);
            buffer->append(text.mid(*position, end - *position));
            *position = end;
            item->revealedText = *buffer;
            emit liveItemsChanged();
            return;
        }
        // The item is settled before the timer is removed, so cancelAndRemoveStreamingTimer sees
        // it as no longer revealing and sends no second signal.
        item->revealedText.reset();
        item->isLoading = false;
        item->isStreaming = false;
        emit liveItemsChanged();
        logger().i(QStringLiteral("System message streaming completed"));
        // This slot runs inside the timer's own signal and still uses its captures below. The
        // removal uses deleteLater, so the timer and this lambda survive until the slot has
        // returned.
        cancelAndRemoveStreamingTimer(id);
        QPointer<ConversationHistoryController> self(this);
        // Reached only after a full reveal; a reveal that was cancelled earlier does not queue its
        // cloud copy from here.
        fireAndForget(
            [self, text, id]() -> QCoro::Task<void> {
                if (!self) co_return;
                QCoro::Task<bool> saving = self->saveSystemMessageToFirestore(text, id, QStringLiteral("automatic_suggestion"));
                const bool saved = co_await std::move(saving);
                if (!saved) logger().w(QStringLiteral("Failed to queue streaming message for Firestore: ") + id);
            },
            QStringLiteral("Error queueing streaming message for Firestore"));
    });
    timer->start(std::chrono::milliseconds(kRevealStepMs));
}

// Ends a reveal from either side: drops the timer if one is filed under the id, then settles the
// matching item so that its full answer shows. An unknown id changes nothing, and an item no
// longer in the list is left as it is.
void ConversationHistoryController::cancelAndRemoveStreamingTimer(const QString &id) {
    const auto found = revealTimers_.find(id);
    if (found != revealTimers_.end()) {
        // Copied because the erase on the next line destroys the map's own pointer. The vector
        // cleanup after it also drops entries whose timers are already gone.
        QPointer<ClockTimer> timer = found->second;
        revealTimers_.erase(found);
        std::erase_if(allRevealTimers_, [&timer](const QPointer<ClockTimer> &t) { return t == timer || !t; });
        if (timer) {
            timer->stop();
            timer->deleteLater();
        }
    }
    for (const ChatItemPtr &item : items_) {
        // Skips items that are not revealing, so a finished item causes no needless signal.
        if (itemKey(*item) != id || !(item->revealedText || item->isStreaming)) continue;
        item->revealedText.reset();
        item->isStreaming = false;
        item->isLoading = false;
        emit liveItemsChanged();
        break;
    }
}

QCoro::Task<bool> ConversationHistoryController::saveSystemMessageToFirestore(QString text, QString messageId, QString messageType) {
    if (text.isEmpty()) co_return false;
    QPointer<ConversationHistoryController> self(this);
    try {
        // The session is chosen before the delay and kept, so the message goes to the chat it was
        // made in even if another becomes active meanwhile. Without an active session, the history
        // store's current one is used if it has a cloud id.
        std::optional<QString> session = activeSessionId();
        if (!session) {
            const auto stored = sources_->currentStoredSession();
            if (stored && !stored->second.isEmpty()) session = stored->second;
        }
        if (!session) co_return false;
        // Nothing has to be queued when sync is off, so this counts as success and the callers log
        // no failure.
        if (!sources_->cloudSyncEnabled()) co_return true;
        const QString uid = sources_->signedInUid();
        co_await Clock::instance().sleep(std::chrono::milliseconds(kCloudSaveDelayMs));
        if (!self) co_return false;
        // The message belongs to the account it was made for: another one signed in meanwhile.
        if (self->sources_->signedInUid() != uid) co_return false;
        // latestCompletedTip recognises suggestions by isSystemMessage, messageType and source,
        // and ties them to local items by messageId. Names and values here must stay in step with
        // the tests there; a messageType of "system_message" does not match.
        firebase::Map metadata;
        metadata.set(QStringLiteral("isSystemMessage"), firebase::Value(true));
        metadata.set(QStringLiteral("messageType"), firebase::Value(messageType));
        metadata.set(QStringLiteral("messageId"), firebase::Value(messageId));
        metadata.set(QStringLiteral("source"), firebase::Value(QStringLiteral("vidi_darovude")));
        metadata.set(QStringLiteral("generatedAt"), firebase::Value(static_cast<qint64>(nowMs())));
        QCoro::Task<void> sending = self->sources_->sendCloudMessage(false, std::move(metadata), *session, text);
        co_await std::move(sending);
        logger().i(QStringLiteral("System message queued for Firestore sync: ") + messageType);
        co_return true;
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error queueing system message for Firestore"), e);
        co_return false;
    }
}

// Writes only when the history store's current session has a local id and is not contradicted by
// the active one. If both exist with different cloud ids, the text would land in another session's
// record, so nothing is written. Without an active session the stored one is accepted.
void ConversationHistoryController::persistSystemMessageLocally(const QuestionAnswerModel &item) {
    if (sources_->activeSessionIsRemote()) return;
    const auto stored = sources_->currentStoredSession();
    if (!stored || !stored->first) return;
    const std::optional<QString> active = activeSessionId();
    if (active && *active != stored->second) return;
    // The same question-and-answer shape as the blocks of getConversationHistoryString, with the
    // question left empty. Trimming removes whitespace after the answer.
    const QString block = (QStringLiteral("Q: \nA: ") + item.answer).trimmed();
    fireAndForget(sources_->appendConversationEntry(*stored->first, block), QStringLiteral("Error persisting local system message"));
}

// ---- question-and-answer forms

bool ConversationHistoryController::keptForText(const QuestionAnswerModel &item) const {
    if (item.isWelcomeMessage || item.retryState || item.failureState) return false;
    if (!item.loading()) return true;
    // The one loading case that is kept: a suggestion made on this device already holds its full
    // answer while it is being revealed.
    return item.isSystemMessage && item.requestId && ownSuggestionIds_.contains(*item.requestId);
}

// Walks the list backwards, so the oldest exchange comes first. Two exchanges become "Q: a\nA:
// b\n\nQ: c\nA: d"; items refused by keptForText leave no gap.
QString ConversationHistoryController::getConversationHistoryString() const {
    QStringList blocks;
    for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
        const QuestionAnswerModel &item = **it;
        if (!keptForText(item)) continue;
        blocks << (QStringLiteral("Q: ") + item.question.value_or(QString()) + QStringLiteral("\nA: ") + item.answer).trimmed();
    }
    return blocks.join(QStringLiteral("\n\n"));
}

QVariantList ConversationHistoryController::getConversationHistoryStructured() const {
    QVariantList out;
    for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
        const QuestionAnswerModel &item = **it;
        if (!keptForText(item)) continue;
        QVariantMap map{{QStringLiteral("type"), item.isSystemMessage ? QStringLiteral("suggestion") : QStringLiteral("qa")},
                        {QStringLiteral("answer"), item.answer}};
        // The question and timestamp keys are present in each map; an unset value becomes an
        // invalid QVariant, not a missing key.
        map.insert(QStringLiteral("question"), item.question ? QVariant(*item.question) : QVariant());
        map.insert(QStringLiteral("timestamp"), item.timestamp ? QVariant(*item.timestamp) : QVariant());
        out << map;
    }
    return out;
}

std::optional<std::pair<QString, QString>> ConversationHistoryController::latestCompletedTip() const {
    QHash<QString, ChatItemPtr> byId;
    for (const ChatItemPtr &item : items_)
        if (item->requestId) byId.insert(*item->requestId, item);
    std::optional<std::pair<QString, QString>> best;
    // Starts below zero so that an item with neither order nor timestamp, whose key is 0, can
    // still be chosen. The comparison is strict, so on equal keys the one met first stays, which
    // in this list is the one nearer the head.
    qint64 bestKey = -1;
    for (const ChatItemPtr &item : items_) {
        if (!item->requestId || !ownSuggestionIds_.contains(*item->requestId)) continue;
        if (!item->isSystemMessage || item->isWelcomeMessage || item->loading() || item->isStreaming || item->retryState ||
            item->failureState)
            continue;
        const QString text = item->answer.trimmed();
        const qint64 key = item->order.value_or(item->timestamp.value_or(0));
        if (!text.isEmpty() && key > bestKey) {
            best = std::make_pair(*item->requestId, text);
            bestKey = key;
        }
    }
    const std::optional<std::vector<ChatMessage>> cloud = sources_->cloudMessages();
    if (!cloud) return best;
    // The cloud messages are those of the active session. If the list is bound to a different one,
    // only the local result counts.
    if (boundSessionId_ && boundSessionId_ != activeSessionId()) return best;
    for (const ChatMessage &message : *cloud) {
        if (!message.metadata) continue;
        const firebase::Map &meta = *message.metadata;
        const firebase::Value *system = meta.find(QStringLiteral("isSystemMessage"));
        const firebase::Value *type = meta.find(QStringLiteral("messageType"));
        const firebase::Value *source = meta.find(QStringLiteral("source"));
        if (!system || system->type() != firebase::ValueType::Boolean || !system->toBool()) continue;
        if (!type || !type->isString() || type->toString() != QLatin1String("automatic_suggestion")) continue;
        if (!source || !source->isString() || source->toString() != QLatin1String("vidi_darovude")) continue;
        const firebase::Value *messageId = meta.find(QStringLiteral("messageId"));
        // Messages without a usable messageId are known by their own document-level id instead, so
        // they can still be returned.
        const QString id = messageId && messageId->isString() && !messageId->toString().isEmpty() ? messageId->toString() : message.id;
        if (ownSuggestionIds_.contains(id)) {
            const ChatItemPtr local = byId.value(id);
            // The cloud copy of a suggestion that is still being revealed, retried or has failed
            // here is passed over. If the local item is gone, value() gives null and the cloud
            // copy counts.
            if (local && (local->loading() || local->isStreaming || local->retryState || local->failureState)) continue;
        }
        const QString text = message.text.trimmed();
        // Cloud order competes with the local key: with a local best of 1000, orders 900 and 1000
        // change nothing and 1200 wins.
        if (!text.isEmpty() && message.order > bestKey) {
            best = std::make_pair(id, text);
            bestKey = message.order;
        }
    }
    return best;
}

// ---- finished exchanges to the cloud

QCoro::Task<void> ConversationHistoryController::sendCompletedLLMResponse(QuestionAnswerModel item, std::optional<QStringList> allowedSessionIds) {
    // Read once, so the session tested against allowedSessionIds is the one the answer is sent to,
    // even if the active session changes during the send.
    const std::optional<QString> session = activeSessionId();
    if (!session || item.isWelcomeMessage || item.isSystemMessage || item.loading()) co_return;
    if (allowedSessionIds && !allowedSessionIds->contains(*session)) {
        logger().i(QStringLiteral("Skipping cloud sync of a chat answer: the active session is not one its topic history may reach"));
        co_return;
    }
    if (!item.requestId || item.requestId->isEmpty()) {
        logger().e(QStringLiteral("Cannot sync LLM response without requestId"));
        co_return;
    }
    if (item.answer.isEmpty()) co_return;
    const QString requestId = *item.requestId;
    try {
        QCoro::Task<void> syncing = sources_->syncCompletedResponse(item, *session);
        co_await std::move(syncing);
        logger().i(QStringLiteral("LLM response queued for Firestore sync with requestId: ") + requestId);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error queueing LLM response for Firestore sync"), e);
        // Logged here and passed on, so whoever awaits the task still learns that the send failed.
        throw;
    }
}

// Uses the session id it is given and does not look at the active session. A question of
// whitespace alone is skipped quietly. After the await no member is touched.
QCoro::Task<void> ConversationHistoryController::sendUserMessageForSession(QuestionAnswerModel item, QString cloudSessionId) {
    if (item.question.value_or(QString()).trimmed().isEmpty()) co_return;
    try {
        QCoro::Task<void> syncing = sources_->syncUserQuestion(item, cloudSessionId);
        co_await std::move(syncing);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error syncing post-session user message"), e);
        throw;
    }
}

// The caller must pass a finished answer: only the answer text and the request id are tested here,
// not the loading state or the kind of item as in sendCompletedLLMResponse.
QCoro::Task<void> ConversationHistoryController::sendCompletedMessageForSession(QuestionAnswerModel item, QString cloudSessionId) {
    if (item.answer.trimmed().isEmpty()) co_return;
    if (!item.requestId || item.requestId->isEmpty()) {
        logger().w(QStringLiteral("Cannot sync completed response without requestId"));
        co_return;
    }
    try {
        QCoro::Task<void> syncing = sources_->syncCompletedResponse(item, cloudSessionId);
        co_await std::move(syncing);
        logger().i(QStringLiteral("Post-session LLM response queued for Firestore sync: ") + cloudSessionId);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error queueing post-session LLM response for Firestore"), e);
        throw;
    }
}

// Derives the primer from the same text the welcome uses, so a changed welcome text changes the
// primer with it.
QString ConversationHistoryController::getWhisperInitialPromptForLanguage(const QString &code) {
    return whisperPrimerFromWelcomePrompt(localWelcomePrompt(code));
}

// ---- the two ports

ChatItemList &ConversationHistoryControllerAdapter::conversationHistory() { return controller_ ? controller_->conversationHistory() : empty_; }

void ConversationHistoryControllerAdapter::refreshHistory() {
    if (controller_) controller_->refreshHistory();
}

// Inserts into the list directly and signals through refreshHistory, because the controller's own
// addToHistory would do more than this port promises. Once the controller is gone the item is
// dropped.
void ConversationHistoryControllerAdapter::addToHistory(ChatItemPtr item) {
    if (!controller_) return;
    controller_->conversationHistory().insert(controller_->conversationHistory().begin(), std::move(item));
    controller_->refreshHistory();
}

namespace {

// A free coroutine that owns its QPointer, item and session id, so a pending send does not depend
// on the adapter that started it. If the controller is already gone, the task completes without
// sending.
QCoro::Task<void> forwardUser(QPointer<ConversationHistoryController> controller, QuestionAnswerModel item, QString session) {
    if (!controller) co_return;
    QCoro::Task<void> sending = controller->sendUserMessageForSession(std::move(item), std::move(session));
    co_await std::move(sending);
}

QCoro::Task<void> forwardCompleted(QPointer<ConversationHistoryController> controller, QuestionAnswerModel item) {
    if (!controller) co_return;
    // Passes no list of allowed sessions, so the answer goes to whichever session is active.
    QCoro::Task<void> sending = controller->sendCompletedLLMResponse(std::move(item));
    co_await std::move(sending);
}

QCoro::Task<void> forwardCompletedFor(QPointer<ConversationHistoryController> controller, QuestionAnswerModel item, QString session) {
    if (!controller) co_return;
    QCoro::Task<void> sending = controller->sendCompletedMessageForSession(std::move(item), std::move(session));
    co_await std::move(sending);
}

}  // namespace

QCoro::Task<void> ConversationHistoryControllerAdapter::sendUserMessageForSession(QuestionAnswerModel item, QString cloudSessionId) {
    return forwardUser(controller_, std::move(item), std::move(cloudSessionId));
}
QCoro::Task<void> ConversationHistoryControllerAdapter::sendCompletedLLMResponse(QuestionAnswerModel item) {
    return forwardCompleted(controller_, std::move(item));
}
QCoro::Task<void> ConversationHistoryControllerAdapter::sendCompletedMessageForSession(QuestionAnswerModel item, QString cloudSessionId) {
    return forwardCompletedFor(controller_, std::move(item), std::move(cloudSessionId));
}
// Sends behave as in the live adapter; the adapter's own items_ plays no part, since the item
// arrives as an argument.
QCoro::Task<void> LocalConversationHistoryAdapter::sendUserMessageForSession(QuestionAnswerModel item, QString cloudSessionId) {
    return forwardUser(controller_, std::move(item), std::move(cloudSessionId));
}
QCoro::Task<void> LocalConversationHistoryAdapter::sendCompletedLLMResponse(QuestionAnswerModel item) {
    return forwardCompleted(controller_, std::move(item));
}
QCoro::Task<void> LocalConversationHistoryAdapter::sendCompletedMessageForSession(QuestionAnswerModel item, QString cloudSessionId) {
    return forwardCompletedFor(controller_, std::move(item), std::move(cloudSessionId));
}
