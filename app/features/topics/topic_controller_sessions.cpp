// The topic controller's list of an own topic's sessions.
#include "features/topics/topic_controller.h"

#include "features/history/ports.h"

#include "core/models/tolerant_snapshot_read.h"
#include "runtime/task_helpers.h"
#include "runtime/logger.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QPointer>

#include <chrono>
#include <stdexcept>

namespace {

// One page of the server's listing of the topic's sessions, as plain JSON.
QCoro::Task<nlohmann::ordered_json> fetchOwnedTopicPage(std::shared_ptr<TopicController::Neighbours> neighbours, QString topicId,
                                                        std::optional<QString> cursor) {
    firebase::Map data{{QStringLiteral("topicId"), firebase::Value(topicId)}};
    // The first page is requested without a cursor key; later calls pass on the cursor they were
    // given.
    if (cursor) data.set(QStringLiteral("cursor"), firebase::Value(*cursor));
    auto calling = neighbours->callFunction(QStringLiteral("getOwnedTopicSessions"), firebase::Value(std::move(data)));
    const firebase::Value answer = co_await std::move(calling);
    co_return tolerant_snapshot_read::plainJson(answer);
}

// The session store's to-do reader, held with the neighbours it reads.
owned_topic_sessions::MergeTodoState todoReader(std::shared_ptr<TopicController::Neighbours> neighbours) {
    // The closure shares ownership of the neighbours, so it stays usable even if the controller is
    // destroyed while a load still holds it.
    return [neighbours = std::move(neighbours)](const nlohmann::ordered_json &document) { return neighbours->mergeTodoState(document); };
}

}  // namespace

// Works in three steps: settle the cloud id, read the local rows, then hand both to the loader
// with callbacks for further pages. The user id taken at the start is compared again after each
// wait, so rows of one account are not returned under another.
QCoro::Task<owned_topic_sessions::Rows> TopicController::getOwnedTopicSessions(std::optional<QString> firestoreId,
                                                                               std::optional<qint64> localId,
                                                                               owned_topic_sessions::OnPage onPage) {
    QPointer self(this);
    const QString uid = this->uid();
    if (uid.isEmpty()) {
        logger().w(QStringLiteral("getTopicSessions called with no user logged in."));
        co_return owned_topic_sessions::Rows{};
    }
    // A blank id counts as absent: " abc " becomes "abc", while "   " becomes none and allows the
    // lookup by local id below.
    std::optional<QString> cloudId = firestoreId && !firestoreId->trimmed().isEmpty() ? std::optional<QString>(firestoreId->trimmed())
                                                                                      : std::nullopt;
    // The list is consulted only when the caller gave no usable cloud id. There is no early exit,
    // so the last matching entry with a cloud id decides.
    if (!cloudId && localId)
        for (const Topic &topic : list_->topics())
            if (topic.id == localId && topic.firestoreId && !topic.firestoreId->isEmpty()) cloudId = topic.firestoreId;

    owned_topic_sessions::Input input;
    input.topicId = localId;
    input.firestoreId = cloudId;
    // Remembers a failed local read until the end, because the loading goes on without the local
    // rows.
    bool localFailed = false;
    if (localId) {
        auto opening = neighbours_->database();
        SQLite::Database *db = co_await std::move(opening);
        if (!self || this->uid() != uid) co_return owned_topic_sessions::Rows{};
        try {
            // Thrown into the handler below so that a database that is not ready and a failed
            // query take the same path: a warning, no local rows and the failure flag.
            if (!db) throw std::runtime_error("the session database is not ready");
            input.localRows = owned_topic_sessions::queryOwnedTopicSessionList(*db, uid, *localId);
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("Local Topic list unavailable"), e);
            localFailed = true;
        }
    }
    // The sync setting is passed on as data, while the page callback below depends on callable
    // functions and a cloud id. Without either of those, `fetchPage` stays unset.
    input.cloudSyncEnabled = neighbours_->cloudSyncEnabled();
    input.memorySessions = neighbours_->memorySessions(input.topicId, input.firestoreId);
    input.mergeTodoState = todoReader(neighbours_);
    if (neighbours_->callsFunctions() && cloudId)
        input.fetchPage = [self, uid, neighbours = neighbours_, topicId = *cloudId](std::optional<QString> cursor) {
            // No further page is asked for under another account (or none): the listing ends.
            if (!self || self->uid() != uid) throw std::runtime_error("the signed-in user changed");
            // This lambda is a plain function that returns the task. The arguments are taken by
            // value into the coroutine's own frame, so the running request does not depend on the
            // lambda's captures.
            return fetchOwnedTopicPage(neighbours, topicId, std::move(cursor));
        };
    // Pages of another account's listing are not shown.
    input.onPage = [self, uid, onPage = std::move(onPage)](std::vector<nlohmann::ordered_json> rows, bool more) {
        if (onPage && self && self->uid() == uid) onPage(std::move(rows), more);
    };
    // Pages reach `onPage` while this task is awaited, so the caller may be called back before it
    // has the final rows.
    auto loading = owned_topic_sessions::loadOwnedTopicSessions(std::move(input));
    owned_topic_sessions::Rows rows = co_await std::move(loading);
    if (!self || this->uid() != uid) co_return owned_topic_sessions::Rows{};
    // A failure on either side marks the result without discarding rows. If the local query throws
    // and the loader succeeds, its rows are returned with `loadFailed` true.
    rows.loadFailed = rows.loadFailed || localFailed;
    co_return rows;
}

namespace {

// Bounds the wait for the server; a read that fails or runs out of time is followed by a read of
// the offline cache.
constexpr auto kServerReadLimit = std::chrono::seconds(5);

// One cloud session document as a row of the bounded list; none for a team topic's session.
std::optional<owned_topic_sessions::CloudSessionRow> cloudSessionRow(const firebase::DocumentSnapshot &doc, std::optional<qint64> localId,
                                                                     const owned_topic_sessions::MergeTodoState &mergeTodoState) {
    std::optional<session_record::TopicCloudSession> session = session_record::topicCloudSessionOf(doc, localId);
    if (!session) return std::nullopt;
    owned_topic_sessions::CloudSessionRow out;
    // The to-do state is merged from the session's own document, and only when a reader was
    // supplied.
    if (mergeTodoState) out.todos = mergeTodoState(session->todoDocument);
    // A start that is not a timestamp ends the read; the rows read before it stay.
    if (!session->row) throw std::runtime_error("a session document's startTime is not a timestamp");
    out.row = std::move(*session->row);
    return out;
}

}  // namespace

// Gathers up to three sources, local rows, cloud documents and in-memory sessions, and merges them
// at the end. A failure in the local or cloud part is logged and that part contributes fewer rows
// or none, so the result alone does not tell a failed read from a topic with few sessions.
QCoro::Task<std::vector<nlohmann::ordered_json>> TopicController::getTopicSessions(std::optional<QString> firestoreId,
                                                                                   std::optional<qint64> localId, int limit) {
    QPointer self(this);
    const QString uid = this->uid();
    if (uid.isEmpty()) {
        logger().w(QStringLiteral("getTopicSessions called with no user logged in."));
        co_return std::vector<nlohmann::ordered_json>{};
    }
    owned_topic_sessions::BoundedInput input;
    input.limit = limit;
    input.topicId = localId;
    input.mergeTodoState = todoReader(neighbours_);
    if (localId) {
        auto opening = neighbours_->database();
        SQLite::Database *db = co_await std::move(opening);
        if (!self || this->uid() != uid) co_return std::vector<nlohmann::ordered_json>{};
        try {
            if (!db) throw std::runtime_error("the session database is not ready");
            // The same limit goes to the local query and to the cloud query. With a limit of 20,
            // the merge can receive 20 cloud rows beside the local ones and has to cut the union
            // again.
            input.localRows = owned_topic_sessions::queryBoundedTopicSessions(*db, uid, *localId, limit);
            logger().i(QStringLiteral("Fetched %1 local sessions for localId: %2").arg(input.localRows.size()).arg(*localId));
        } catch (const std::exception &e) {
            // Logged and not rethrown: `localRows` stays empty and the cloud part still runs.
            logger().e(QStringLiteral("Error fetching local sessions for localId %1: %2").arg(*localId).arg(QString::fromUtf8(e.what())));
        }
    }
    std::optional<QString> cloudId = Topic::normalizedId(firestoreId);
    if (!cloudId && localId) {
        // The loop does not stop at a match, so the last entry with this local id decides, and an
        // entry without a cloud id leaves none.
        for (const Topic &topic : list_->topics())
            if (topic.id == localId) cloudId = Topic::normalizedId(topic.firestoreId);
        if (cloudId) logger().d(QStringLiteral("Derived firestoreId %1 from localId %2").arg(*cloudId).arg(*localId));
        else logger().w(QStringLiteral("Could not derive firestoreId from localId %1 for cloud session query.").arg(*localId));
    }
    input.firestoreId = cloudId;
    if (!syncOn()) logger().i(QStringLiteral("Cloud sync is disabled. Skipping cloud session fetch."));
    if (!cloudId) logger().i(QStringLiteral("No effective Firestore ID available. Skipping cloud session fetch."));
    // A null pointer skips the whole cloud part. That happens with sync off, without a cloud id,
    // or when the neighbours offer no cloud for this user.
    firebase::Firestore *cloud = syncOn() && cloudId ? neighbours_->cloud(uid) : nullptr;
    if (cloud) {
        logger().i(QStringLiteral("Fetching cloud sessions for topic %1").arg(*cloudId));
        // Ordering comes before the limit, so the documents kept are the newest by `startTime`.
        // The path confines the query to the signed-in user's own sessions.
        const firebase::Query query = cloud->collection("users/" + uid + "/sessions")
                                          .where(QStringLiteral("topicId"), firebase::Query::Op::Equal, firebase::Value(*cloudId))
                                          .orderBy(QStringLiteral("startTime"), true)
                                          .limit(limit);
        // Being optional, it tells a failed read from an answer without documents; an empty answer
        // is a result and does not lead to the cache.
        std::optional<firebase::QuerySnapshot> read;
        // An empty answer sets this to true, and so does one cached document beside one from the
        // server; two cached documents give false. It also stays false when the fallback below
        // supplies the documents.
        bool fromServer = false;
        try {
            auto reading = withTimeout(query.get(), std::chrono::duration_cast<Clock::Duration>(kServerReadLimit));
            firebase::QuerySnapshot answer = co_await std::move(reading);
            // Only an answer made wholly of cached documents counts as the cache's.
            fromServer = answer.empty() || std::any_of(answer.docs().begin(), answer.docs().end(),
                                                       [](const firebase::DocumentSnapshot &d) { return !d.metadata().fromCache; });
            read = std::move(answer);
        } catch (const std::exception &) {
            logger().d(QStringLiteral("Topic sessions server fetch failed; using cache"));
        }
        // Checked outside the handler so that a finished read and a failed one both pass it after
        // the wait.
        if (!self || this->uid() != uid) co_return std::vector<nlohmann::ordered_json>{};
        // The fallback stands after the handler because C++ does not allow co_await inside a catch
        // block.
        if (!read) {
            try {
                // The same query is repeated against the cache, so order and limit are unchanged.
                // If this fails too, `read` stays empty and the local and in-memory sessions make
                // up the list.
                auto caching = query.get(firebase::Source::Cache);
                read = co_await std::move(caching);
            } catch (const std::exception &) {
            }
            if (!self || this->uid() != uid) co_return std::vector<nlohmann::ordered_json>{};
        }
        input.fromServer = fromServer;
        if (read) {
            logger().i(QStringLiteral("Read %1 cloud sessions for topic %2").arg(read->size()).arg(*cloudId));
            try {
                // Rows are added one by one, so an exception keeps the earlier ones. If the third
                // of five documents throws, the first two stay and the last two are not read.
                for (const firebase::DocumentSnapshot &doc : read->docs())
                    if (std::optional<owned_topic_sessions::CloudSessionRow> row = cloudSessionRow(doc, localId, input.mergeTodoState))
                        input.cloudRows.push_back(std::move(*row));
            } catch (const std::exception &e) {
                logger().e(QStringLiteral("Error reading cloud sessions for topic %1").arg(*cloudId), e);
            }
        }
    }
    // Taken after the last wait, so the merge sees the in-memory sessions as they are now and not
    // as they were when the reads began.
    input.memorySessions = neighbours_->memorySessions(input.topicId, input.firestoreId);
    co_return owned_topic_sessions::mergeBoundedTopicSessions(input);
}
