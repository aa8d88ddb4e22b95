// The chat history's watches: the owned watch over the local rows (kept up to date from the cloud
// messages), the owner's messages for a session shared with the user, and the stored fallbacks.
#include "features/chat/chat_history_watch.h"

#include "features/chat/chat_history_fields.h"
#include "features/chat/chat_history_repository.h"
#include "features/history/ports.h"
#include "runtime/logger.h"
#include "runtime/serial_queue.h"
#include "runtime/task_helpers.h"

#include <QPointer>

using chat_history_fields::fieldOf;
using chat_history_fields::textOf;
using Json = nlohmann::ordered_json;

// Runs a chat watch from a deferred starter to a single stop. runWatch resolves the session, then
// shows the live list once, hands an owned session to OwnedChatWatch, follows another owner's
// cloud messages, or shows the stored fallback and ends. For an owned session, cloud snapshots go
// into the store and the lists come from its rows, with ingests and refreshes sharing one queue.
// Work resumes after awaits and callbacks, so the code checks its weak pointers, the watch's
// active state and the signed-in user again before emitting. What a path sets up is released
// through onStop, which has to be registered while the watch is still active.
void ChatHistoryWatch::cancel() { stop(); }

// Stops before it emits, so a slot connected to `ended` already sees an inactive watch, and a
// second finish, or one after cancel, emits nothing.
void ChatHistoryWatch::finish() {
    if (stopped_) return;
    stop();
    emit ended();
}

void ChatHistoryWatch::stop() {
    if (stopped_) return;
    // Set before the releases run: a release that leads back into finish or stop returns at once
    // instead of releasing twice.
    stopped_ = true;
    // Dropping the starter makes a later start() do nothing, so a watch cancelled before its start
    // never begins.
    starter_ = nullptr;
    // The releases move to a local list first, so the loop does not walk a member that a release
    // could change. They run in the order they were registered.
    std::vector<std::function<void()>> releases = std::move(releases_);
    releases_.clear();
    for (const std::function<void()> &release : releases) release();
}

namespace {

// Keeps an id to exactly one segment of a Firestore path. With the id "a/b",
// users/U/sessions/a/b/messages would have six segments instead of five and no longer name a
// collection.
bool isPathSegment(const QString &id) { return !id.isEmpty() && !id.contains(u'/') && id != u"." && id != u".."; }

// Rebuilds the whole list from each snapshot, not from its changes. The messages go through
// sortedByOrder before they are paired, so the result does not rest on the query's order alone.
std::vector<QuestionAnswerModel> historyOfSnapshot(const firebase::QuerySnapshot &snapshot) {
    std::vector<ChatMessage> messages;
    for (const firebase::DocumentSnapshot &doc : snapshot.docs()) messages.push_back(ChatMessage::fromMap(rawChatMessageDocument(doc.id(), doc.data())));
    return ChatHistoryRepository::convertMessages(ChatHistoryRepository::sortedByOrder(std::move(messages)));
}

// The stored fallbacks of a session not owned: its web list, else its legacy text.
std::vector<QuestionAnswerModel> storedFallback(const Json &map) {
    // The two sources are never merged: one converted web entry is enough to leave the legacy text
    // unread, and an empty result means that neither held anything.
    std::vector<QuestionAnswerModel> web = ChatHistoryRepository::convertWebConversations(fieldOf(map, "webConversations"));
    if (!web.empty()) return web;
    return ChatHistoryRepository::convertLegacyConversations(textOf(map, "conversations").value_or(QString()), textOf(map, "date"));
}

// Gives a queued step a task to return when its object was deleted while the step waited.
QCoro::Task<void> nothing() { co_return; }

// The owned watch of one listener: the scope's rows, refreshed one refresh after another on every
// change of the rows, of the session list (coalesced) and of the cloud messages, which are copied
// into the rows first. It ends when another user signs in.
class OwnedChatWatch final : public QObject {
public:
    // The watch becomes the QObject parent, so this object cannot outlive it. The store is held by
    // reference and must outlive both.
    OwnedChatWatch(ChatHistoryWatch *watch, ChatHistoryRepository::Held env, SessionChatStore &store, SessionChatScope scope,
                   Json map, std::optional<QString> cloudId)
        : QObject(watch), watch_(watch), env_(std::move(env)), store_(store), scope_(std::move(scope)), map_(std::move(map)),
          cloudId_(std::move(cloudId)), queue_(new SerialQueue(this)), localText_(QString::number(scope_.sessionLocalId)) { }

    ~OwnedChatWatch() override { listener_.remove(); }

    // Connects to the store's watch before starting it, so a list emitted during the start is not
    // missed. The sign-in handler also ends the watch on sign-out, since the current uid then
    // differs from the scope's.
    void begin() {
        storeWatch_ = store_.watch(scope_);
        connect(storeWatch_.get(), &SessionChatWatch::listed, this,
                [this](const std::vector<SessionChatRow> &rows) { requestRefresh(rows, false); });
        env_.sources->onSessionListChanged(this, [this] { requestRefresh(std::nullopt, true); });
        const QMetaObject::Connection signIn = env_.sources->onSignInChanged(this, [this] {
            if (watch_ && (!env_.account || env_.account->currentUid() != scope_.userId)) watch_->finish();
        });
        if (!signIn) logger().w("Chat history sign-in listener unavailable session_local_id=" + localText_);
        listenToCloud();
        storeWatch_->start();
    }

private:
    // Asked again after each suspension and in each cloud callback: a stopped watch or a changed
    // account must neither emit nor store anything more.
    bool current() const { return watch_ && watch_->isActive() && env_.account && env_.account->currentUid() == scope_.userId; }

    void listenToCloud() {
        // Without a cloud id or a ready regional database the watch simply runs on the local rows;
        // this is not reported as a failure.
        if (!cloudId_ || cloudId_->isEmpty() || !current() || !env_.account->regionalDatabaseReadyFor(scope_.userId)) return;
        // The listener is optional. Whatever throws here, including the check just below, ends in
        // one warning, and begin() still goes on to start the local watch.
        try {
            firebase::Firestore *database = env_.account->regionalDatabase();
            if (!database || !isPathSegment(scope_.userId) || !isPathSegment(*cloudId_))
                throw std::runtime_error("no regional database or no plain session id");
            QPointer<OwnedChatWatch> self(this);
            const QString localText = localText_;
            // Ordered by document id because Firestore leaves out documents that lack a field it
            // orders by, while every document has an id. Messages without an order value are
            // therefore copied too.
            listener_ = database->collection("users/" + scope_.userId + "/sessions/" + *cloudId_ + "/messages")
                            .orderBy(firebase::FieldPath::documentId())
                            .addSnapshotListener(
                                [self](const firebase::QuerySnapshot &snapshot) {
                                    if (!self || !self->current()) return;
                                    // The documents are taken out of the snapshot now, because the
                                    // queued ingest runs after this callback has returned.
                                    std::vector<Json> documents;
                                    for (const firebase::DocumentSnapshot &doc : snapshot.docs())
                                        documents.push_back(rawChatMessageDocument(doc.id(), doc.data()));
                                    // Copied in the order the snapshots arrive, between the refreshes.
                                    self->queue_->post([self, documents]() { return self ? self->ingest(documents) : nothing(); },
                                                       QStringLiteral("Chat history local ingest unavailable"), FailureLogLevel::Warning);
                                },
                                [localText](const firebase::FirestoreException &e) {
                                    logger().w("Chat history cloud listener unavailable session_local_id=" + localText, e);
                                },
                                firebase::MetadataChanges::Exclude);
        } catch (const std::exception &e) {
            logger().w("Chat history cloud listener unavailable session_local_id=" + localText_, e);
        }
    }

    // Copies one snapshot into the rows. On success it requests no refresh itself: the changed
    // rows come back through the store watch's `listed`. On failure the messages are kept in
    // memory and a refresh is requested, so they can still be shown.
    QCoro::Task<void> ingest(std::vector<Json> documents) {
        QPointer<OwnedChatWatch> self(this);
        const std::shared_ptr<SessionHistoryAccount> account = env_.account;
        const QString uid = scope_.userId;
        const QPointer<ChatHistoryWatch> watch = watch_;
        // Captures copies rather than `this`, because the store may call it after this object is
        // gone.
        const auto stillCurrent = [account, uid, watch] { return watch && watch->isActive() && account && account->currentUid() == uid; };
        try {
            QCoro::Task<void> copying = store_.ingestCloud(scope_, documents, false, stillCurrent);
            co_await std::move(copying);
        } catch (const std::exception &e) {
            if (!self || !self->current()) co_return;
            std::vector<ChatMessage> messages;
            messages.reserve(documents.size());
            for (const Json &document : documents) messages.push_back(ChatMessage::fromMap(document));
            // Replaces the earlier fallback instead of adding to it, since each snapshot carries
            // the full set of messages.
            self->cloudFallback_ = ChatHistoryRepository::convertMessages(ChatHistoryRepository::sortedByOrder(std::move(messages)));
            logger().w("Chat history local ingest unavailable session_local_id=" + self->localText_, e);
            self->requestRefresh(std::nullopt, false);
        }
    }

    // Queues a refresh. Rows that came with a store change travel along with it; nullopt makes the
    // refresh list the store itself when its turn comes. Only session-list requests are coalesced,
    // so each row change keeps its own refresh.
    void requestRefresh(std::optional<std::vector<SessionChatRow>> rows, bool fromSessionList) {
        if (fromSessionList) {
            // At most one session-list refresh waits at a time.
            if (sessionListQueued_) return;
            sessionListQueued_ = true;
        }
        QPointer<OwnedChatWatch> self(this);
        const QString failure = "Chat history local read unavailable session_local_id=" + localText_;
        queue_->post([self, rows, fromSessionList]() { return self ? self->refresh(rows, fromSessionList) : nothing(); }, failure,
                     FailureLogLevel::Warning);
    }

    QCoro::Task<void> refresh(std::optional<std::vector<SessionChatRow>> given, bool fromSessionList) {
        QPointer<OwnedChatWatch> self(this);
        // Cleared before the first await, so a change arriving during the reads queues another
        // refresh. Three changes before this point share one refresh; a fourth during the reads
        // gets a second one.
        if (fromSessionList) sessionListQueued_ = false;
        if (!current()) co_return;
        try {
            QCoro::Task<Json> reading = env_.sources->sessionChatInputs(scope_.sessionLocalId);
            Json inputs = co_await std::move(reading);
            if (!self) co_return;
            rowInputs_ = std::move(inputs);
        } catch (const std::exception &e) {
            // A failed read keeps the previous rowInputs_, at first an empty object, and the rows
            // are still shown with it.
            if (!self) co_return;
            logger().w("Chat history row refresh unavailable session_local_id=" + localText_, e);
        }
        if (!current()) co_return;
        std::vector<SessionChatRow> rows;
        if (given) {
            rows = std::move(*given);
        } else {
            QCoro::Task<std::vector<SessionChatRow>> listing = store_.list(scope_);
            rows = co_await std::move(listing);
            if (!self || !self->current()) co_return;
        }
        // The rows are kept as JSON so that they can be compared as a whole with those of the last
        // emission.
        Json rowMaps = Json::array();
        for (const SessionChatRow &row : rows) rowMaps.push_back(row.toJson());
        QStringList fallbackKeys;
        for (const QuestionAnswerModel &qa : cloudFallback_) fallbackKeys << ChatHistoryRepository::historyEntryKey(qa);
        // A change of the session list that changed nothing of this chat emits nothing.
        if (fromSessionList && emitted_ && lastInputs_ == rowInputs_ && lastFallbackKeys_ == fallbackKeys && lastRows_ == rowMaps) co_return;
        // Remembered for the comparison above, which applies only to session-list refreshes: a row
        // change or a failed ingest emits even when the list is the same.
        emitted_ = true;
        lastInputs_ = rowInputs_;
        lastFallbackKeys_ = fallbackKeys;
        lastRows_ = rowMaps;
        // Nothing of this object is used after the emission, because a slot may delete the watch
        // and this object with it.
        watch_->emitList(ChatHistoryRepository::ownedDisplayHistory(map_, rows, cloudFallback_, rowInputs_, true, std::nullopt));
    }

    QPointer<ChatHistoryWatch> watch_;
    ChatHistoryRepository::Held env_;
    SessionChatStore &store_;
    SessionChatScope scope_;
    Json map_;
    std::optional<QString> cloudId_;
    SerialQueue *queue_;
    QString localText_;
    std::unique_ptr<SessionChatWatch> storeWatch_;
    firebase::ListenerRegistration listener_;
    // Empty until a copy into the rows fails; then it holds the messages of that snapshot.
    std::vector<QuestionAnswerModel> cloudFallback_;
    Json rowInputs_ = Json::object();
    bool sessionListQueued_ = false;
    bool emitted_ = false;
    Json lastInputs_;
    QStringList lastFallbackKeys_;
    Json lastRows_;
};

}  // namespace

std::unique_ptr<ChatHistoryWatch> ChatHistoryRepository::watchHistory(std::optional<QString> sessionId, std::optional<qint64> localSessionId) {
    auto watch = std::make_unique<ChatHistoryWatch>();
    QPointer<ChatHistoryWatch> target(watch.get());
    QPointer<ChatHistoryRepository> self(this);
    // Nothing is read until start(), which gives the caller time to connect. Both pointers are
    // weak because the watch or the repository may be deleted before then.
    watch->setStarter([self, target, sessionId, localSessionId] {
        if (self && target) fireAndForget(self->runWatch(target, sessionId, localSessionId), QStringLiteral("ChatHistoryRepository: watchHistory failed"));
    });
    return watch;
}

QCoro::Task<void> ChatHistoryRepository::runWatch(QPointer<ChatHistoryWatch> watch, std::optional<QString> sessionId,
                                                  std::optional<qint64> localSessionId) {
    const QPointer<ChatHistoryRepository> self(this);
    // Taken before the first suspension, to be compared with the user signed in once the session
    // has been read.
    const QString startUid = signedInUid();
    std::optional<ResolvedSession> resolved;
    try {
        QCoro::Task<std::optional<ResolvedSession>> resolving = resolveSession(std::move(sessionId), localSessionId);
        resolved = co_await std::move(resolving);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("ChatHistoryRepository: watchHistory failed to load session data"), e);
        if (watch) {
            // An empty list comes before the end, so a listener waiting for its first list gets
            // one.
            watch->emitList({});
            watch->finish();
        }
        co_return;
    }
    if (!watch || !watch->isActive() || !self) co_return;
    // Another account signed in (or out) while the session was read: nothing of it reaches that account.
    if (signedInUid() != startUid) {
        watch->finish();
        co_return;
    }
    if (!resolved) {
        logger().w(QStringLiteral("ChatHistoryRepository: Session not found for watchHistory"));
        watch->emitList({});
        watch->finish();
        co_return;
    }
    // The session running here: its live list once (the watch does not follow the live chat).
    if (std::optional<std::vector<QuestionAnswerModel>> live = liveCopyFor(resolved->cloudId, resolved->localId, true)) {
        logger().d(QStringLiteral("ChatHistoryRepository: watchHistory using in-memory snapshot"));
        watch->emitList(std::move(*live));
        watch->finish();
        co_return;
    }
    const Json &map = resolved->map;
    const std::optional<SessionChatScope> scope = SessionChatScope::capture(map, signedInUid());
    if (!scope) {
        const std::optional<QString> cloudId = resolved->cloudId;
        // The owner decides whose messages are read: owner_id, else user_id, else the signed-in
        // user. A map with only user_id "B" leads to users/B/sessions.
        std::optional<QString> owner = textOf(map, "owner_id");
        if (!owner) owner = textOf(map, "user_id");
        if (!owner && !signedInUid().isEmpty()) owner = signedInUid();
        if (cloudId && !cloudId->isEmpty() && owner) {
            // Like the owned watch, it ends when another account signs in (or the user signs out).
            const std::shared_ptr<SessionHistoryAccount> account = account_;
            sources_->onSignInChanged(watch, [watch, account, startUid] {
                if (watch && (!account || account->currentUid() != startUid)) watch->finish();
            });
            followOwnerMessages(watch, *owner, *cloudId, map);
            co_return;
        }
        watch->emitList(storedFallback(map));
        watch->finish();
        co_return;
    }
    auto *owned = new OwnedChatWatch(watch, held(), store(), *scope, map, resolved->cloudId);
    const QPointer<QObject> ownedRef(owned);
    // Registered before begin(), so a watch that finishes during begin() still releases the
    // object. deleteLater is needed because the stop can come from the object's own sign-in
    // handler, which must return before the object is destroyed.
    watch->onStop([ownedRef] {
        if (ownedRef) ownedRef->deleteLater();
    });
    owned->begin();
}

void ChatHistoryRepository::followOwnerMessages(ChatHistoryWatch *watch, QString owner, QString cloudId, Json map) {
    QPointer<ChatHistoryWatch> target(watch);
    // Shared by the two connections below, so that the end of the stream knows whether a list ever
    // arrived.
    auto first = std::make_shared<bool>(true);
    const auto onList = [target, first, map](std::vector<QuestionAnswerModel> list) {
        if (!target || !target->isActive()) return;
        const bool wasFirst = *first;
        *first = false;
        // Only the first list can bring in the fallback. If it is empty and two stored entries
        // exist, those two are shown and the watch ends; with none stored, the empty list is shown
        // and following goes on. A later empty list is passed on as it is.
        if (list.empty() && wasFirst) {
            // Nothing in the cloud yet: the stored fallbacks, shown once instead of following.
            std::vector<QuestionAnswerModel> fallback = storedFallback(map);
            if (!fallback.empty()) {
                target->emitList(std::move(fallback));
                target->finish();
                return;
            }
        }
        target->emitList(std::move(list));
    };
    // The owner's messages as watchHistoryFromMessages follows them; it ends when the stream ends
    // or cannot start.
    ChatHistoryWatch *messages = watchHistoryFromMessages(std::move(owner), std::move(cloudId)).release();
    // The unique_ptr has given up the inner watch, so the outer one takes ownership here.
    messages->setParent(watch);
    connect(messages, &ChatHistoryWatch::listed, watch, [onList](const std::vector<QuestionAnswerModel> &list) { onList(list); });
    connect(messages, &ChatHistoryWatch::ended, watch, [target, first, onList] {
        // Unreadable from the start: the stored fallbacks (else an empty list) before the end.
        if (*first) onList({});
        // Does nothing if onList has already finished the watch with the fallback.
        if (target) target->finish();
    });
    const QPointer<ChatHistoryWatch> inner(messages);
    // Set before start(), since the inner watch can end while it is starting. It is cancelled
    // rather than finished, so stopping the outer watch does not come back as `ended`.
    watch->onStop([inner] {
        if (inner) inner->cancel();
    });
    messages->start();
}

std::unique_ptr<ChatHistoryWatch> ChatHistoryRepository::watchHistoryFromMessages(QString ownerUid, QString sessionId) {
    auto watch = std::make_unique<ChatHistoryWatch>();
    QPointer<ChatHistoryWatch> target(watch.get());
    const std::shared_ptr<SessionHistoryAccount> account = account_;
    // Captures the account but not the repository, so the watch does not need the repository to
    // stay alive.
    watch->setStarter([target, account, ownerUid, sessionId] {
        if (!target) return;
        firebase::Firestore *database = account ? account->regionalDatabase() : nullptr;
        if (!database || !isPathSegment(ownerUid) || !isPathSegment(sessionId)) {
            logger().w(QStringLiteral("ChatHistoryRepository: session messages unavailable"));
            // Ends without a list; followOwnerMessages takes that as its cue to show the stored
            // fallback.
            target->finish();
            return;
        }
        // Ordering by these two fields means Firestore returns only documents that have both.
        auto registration = std::make_shared<firebase::ListenerRegistration>(
            database->collection("users/" + ownerUid + "/sessions/" + sessionId + "/messages")
                .orderBy("order", true)
                .orderBy("timestamp", true)
                .addSnapshotListener(
                    [target](const firebase::QuerySnapshot &snapshot) {
                        if (target) target->emitList(historyOfSnapshot(snapshot));
                    },
                    [target](const firebase::FirestoreException &e) {
                        logger().w(QStringLiteral("ChatHistoryRepository: message stream ended"), e);
                        if (target) target->finish();
                    },
                    firebase::MetadataChanges::Exclude));
        // The shared registration lives in the release, so the stream is closed when the watch
        // stops, be it by cancel, by finish or by deletion.
        target->onStop([registration] { registration->remove(); });
    });
    return watch;
}
