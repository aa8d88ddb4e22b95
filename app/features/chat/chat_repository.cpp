/*
 * Watches a session's newest messages and queues new ones for the cloud. A send validates the ids,
 * asks for upload permission, checks the user again and picks a document id; the commit then runs
 * detached from the caller. From that point commitWithRetries owns copies of everything it needs
 * and holds the database only weakly, so neither the repository nor the caller has to outlive it.
 * Errors before queuing reach the caller, while commit errors only reach the log.
 */
#include "features/chat/chat_repository.h"

#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <QPointer>

#include <stdexcept>

namespace {

// A slash would add path levels and address another document, and Firestore does not accept "." or
// ".." as ids.
bool isPathSegment(const QString &id) { return !id.isEmpty() && !id.contains(u'/') && id != u"." && id != u".."; }

QString sessionPath(const QString &uid, const QString &sessionId) {
    if (!isPathSegment(uid) || !isPathSegment(sessionId)) throw std::invalid_argument("A chat message needs a plain user and session id");
    return "users/" + uid + "/sessions/" + sessionId;
}

// Commits the message with its session update; a failed batch wrote nothing, so it is built and sent
// again after each pause, the message under the same document id.
QCoro::Task<void> commitWithRetries(QPointer<firebase::Firestore> database, QString sessionDoc, QString messageDoc,
                                    firebase::Map message, firebase::Map sessionUpdate) {
    // Attempts 0, 1 and 2 are followed by pauses of 1, 2 and 4 seconds; attempt 3 has no pause
    // left and rethrows. That makes four tries with 7 seconds of waiting between them.
    for (std::size_t attempt = 0;; ++attempt) {
        std::exception_ptr failure;
        try {
            // The database can be destroyed during a pause. The pointer is then null, and this
            // failure goes through the remaining retries like any other.
            if (!database) throw std::runtime_error("The cloud database closed");
            firebase::WriteBatch batch = database->batch();
            batch.set(database->doc(messageDoc), message);
            // An update fails when the session document does not exist, and since the batch is
            // atomic the message is not written either.
            batch.update(database->doc(sessionDoc), sessionUpdate);
            QCoro::Task<void> commit = batch.commit();
            co_await std::move(commit);
            co_return;
        } catch (const std::exception &) {
            // C++ does not allow co_await inside a catch handler, so the exception is kept and the
            // pause happens after the block.
            failure = std::current_exception();
        }
        if (attempt >= FirestoreChatRepository::kCommitRetryDelays.size()) std::rethrow_exception(failure);
        QCoro::Task<void> pause = Clock::instance().sleep(FirestoreChatRepository::kCommitRetryDelays[attempt]);
        co_await std::move(pause);
    }
}

}  // namespace

FirestoreChatRepository::FirestoreChatRepository(std::shared_ptr<Sources> sources) : sources_(std::move(sources)) {
    if (!sources_) throw std::invalid_argument("FirestoreChatRepository needs its sources");
}

firebase::ListenerRegistration FirestoreChatRepository::watchMessages(const QString &uid, const QString &sessionId,
                                                                      firebase::QuerySnapshotCallback onNext,
                                                                      firebase::ListenerErrorCallback onError) const {
    firebase::Firestore *database = sources_->database();
    if (!database) throw std::runtime_error("No cloud database");
    // Descending order combined with the limit selects the newest messages; ascending order would
    // return the oldest. Display code using ChatMessage::lessThan sorts the other way round.
    return database->collection(sessionPath(uid, sessionId) + "/messages")
        .orderBy("order", true)
        .orderBy("timestamp", true)
        .limit(kWatchLimit)
        .addSnapshotListener(std::move(onNext), std::move(onError), firebase::MetadataChanges::Exclude);
}

QCoro::Task<void> FirestoreChatRepository::sendMessage(ChatMessage message, QString sessionId, firebase::Map sessionUpdate,
                                                       QString uid) const {
    // Building the path first rejects bad ids before permission is asked.
    const QString sessionDoc = sessionPath(uid, sessionId);
    // This copy keeps the sources alive if the repository is destroyed while the coroutine is
    // suspended. Code after the await should use it and not sources_, which is reached through
    // `this`.
    const std::shared_ptr<Sources> sources = sources_;
    QCoro::Task<bool> asking = sources->mayUpload(uid, sessionId);
    const bool allowed = co_await std::move(asking);
    if (!allowed) {
        logger().i("ChatRepository: Chat stays local (userId=" + uid + ", sessionId=" + sessionId + ")");
        co_return;
    }
    // The permission was given for `uid`; without this check a user switch during the wait could
    // send one user's message through another user's database.
    if (const std::optional<QString> now = sources->currentUid(); now && *now != uid) throw std::runtime_error("The signed-in user changed");
    // Fetched after the await, because a pointer taken earlier could be stale by now.
    firebase::Firestore *database = sources->database();
    if (!database) throw std::runtime_error("No cloud database");
    // The new id is generated on the client without a request. Choosing it once, outside the retry
    // loop, means a repeated attempt overwrites the same document and cannot add a second copy of
    // the message.
    const QString messageDoc = database->collection(sessionDoc + "/messages").doc().path();
    fireAndForget(commitWithRetries(QPointer<firebase::Firestore>(database), sessionDoc, messageDoc, message.toFirestore(),
                                    std::move(sessionUpdate)),
                  QStringLiteral("ChatRepository: batched message write failed"));
    logger().i("ChatRepository: Message queued (sessionId=" + sessionId + ")");
}
