// SessionHistoryController: the topic identity of sessions: resolving cloud topic references
// through the topic list, waiting for its first load, the topic refresh decision, propagating a
// newly confirmed topic cloud id and repairing rows and cloud documents that lost the link.
#include "features/history/session_history_controller.h"
#include "features/history/session_record_mapping.h"
#include "features/history/session_history_sql.h"
#include "features/history/session_history_ports.h"
#include "features/topics/ports.h"

#include "runtime/json_variant.h"
#include "runtime/task_helpers.h"
#include "features/history/session_list_data.h"
#include "runtime/logger.h"
#include "core/session/session_helpers.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <firebase/firestore.h>

#include <chrono>

namespace {

using Json = nlohmann::ordered_json;
using session_helpers::field;
using session_helpers::textOf;

const QString kPlaceholderPrefix = QStringLiteral("local_");
// With the prefix as lower bound, the texts that begin with "local_": "`" follows "_" in code order.
const QString kPlaceholderUpperBound = QStringLiteral("local`");
constexpr std::chrono::seconds kTopicHydrationTimeout{10};
constexpr std::chrono::milliseconds kTopicRefreshDebounce{500};

bool isPlaceholder(const QString &reference) { return reference.startsWith(kPlaceholderPrefix); }

// Null, values that are not text and blank text all count as no reference; " T1 " gives "T1".
std::optional<QString> nonBlankText(const firebase::Value &value) {
    if (value.isNull()) return std::nullopt;
    const QString text = value.isString() ? value.toString().trimmed() : QString();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// Only a stored false blocks the write. A missing flag or one of another type does not count as
// switched off.
bool syncExplicitlyOff(const firebase::DocumentSnapshot &document) {
    const firebase::Value flag = document.get(QStringLiteral("cloudSyncEnabled"));
    return flag.type() == firebase::ValueType::Boolean && !flag.toBool();
}

// Any value other than null counts, whatever its type.
bool hasTeamTopic(const firebase::DocumentSnapshot &document) { return !document.get(QStringLiteral("topicOrgId")).isNull(); }

// The loaded topics of `list`; empty without a list.
const std::vector<Topic> &topicsOf(const session_history::TopicList *list) {
    // Static, so that the returned reference stays valid when there is no list. Otherwise the
    // reference points into the list itself, and the caller has to keep its shared pointer for as
    // long as it uses the topics.
    static const std::vector<Topic> none;
    const std::vector<Topic> *topics = list ? list->topics() : nullptr;
    return topics ? *topics : none;
}

}  // namespace

// Gives null both when no list was supplied and when its topics are not available yet, so callers
// handle the two alike. A list that is loaded but empty is still returned.
std::shared_ptr<session_history::TopicList> SessionHistoryController::topicList() const {
    const std::shared_ptr<session_history::TopicList> &list = options_.ports.topics;
    return list && list->topics() ? list : nullptr;
}

namespace {

// The store's topic resolution while the store exists.
class StoreTopicIds final : public session_list_projection::LocalTopicIds {
public:
    StoreTopicIds(const SessionHistoryController *store, QString caller) : store_(store), caller_(std::move(caller)) {}
    std::optional<qint64> localTopicId(const QString &topicFirestoreId) const override {
        // Gives no id once the controller is gone, so a mapping that finishes late simply leaves
        // its sessions without a local topic.
        return store_ ? store_->resolveTopicIdFromFirestore(topicFirestoreId, caller_) : std::nullopt;
    }

private:
    // Shared ownership of this object lets it outlive the controller, which a plain pointer would
    // not notice.
    QPointer<const SessionHistoryController> store_;
    QString caller_;
};

}  // namespace

// The caller name serves only the log line of a resolved placeholder.
std::shared_ptr<const session_list_projection::LocalTopicIds> SessionHistoryController::localTopicIds(QString caller) const {
    return std::make_shared<StoreTopicIds>(this, std::move(caller));
}

// Finds the local topic number for a reference. "local_42" gives 42 if the list has a topic with
// that number, and any other text is compared with the two cloud-side ids of each topic. An empty
// result covers a missing reference, a list that is not loaded and an unknown topic alike.
std::optional<qint64> SessionHistoryController::resolveTopicIdFromFirestore(const std::optional<QString> &reference,
                                                                           const QString &caller) const {
    if (!reference || reference->isEmpty()) return std::nullopt;
    const std::shared_ptr<session_history::TopicList> topics = topicList();
    if (!topics) {
        logger().w("TopicController not found when resolving topic ID: " + *reference);
        return std::nullopt;
    }
    if (isPlaceholder(*reference)) {
        bool ok = false;
        const qint64 number = reference->mid(kPlaceholderPrefix.size()).toLongLong(&ok);
        // "local_x" has no number after the prefix and ends here; it is not tried as a cloud id.
        if (!ok) return std::nullopt;
        // The number alone is not enough: the topic may have been removed or belong to a list that
        // is not loaded, so it must be found before it is returned.
        for (const Topic &topic : topicsOf(topics.get())) {
            if (topic.id != number) continue;
            logger().i(caller + ": Resolved prefixed local topic ID: " + kPlaceholderPrefix + QString::number(number) +
                       " -> topic: " + QString::number(number));
            return topic.id;
        }
        return std::nullopt;
    }
    for (const Topic &topic : topicsOf(topics.get())) {
        // A session may refer to a topic by either id, so both are compared. A matching topic
        // without a local number yields an empty result.
        if (topic.firestoreId == *reference || topic.syncDocId == *reference) return topic.id;
    }
    return std::nullopt;
}

// Returns normally in every outcome handled here, including a timeout and a failed load. Callers
// therefore have to look at the list again afterwards and cannot take it as filled.
QCoro::Task<void> SessionHistoryController::waitForInitialTopicHydration(QString caller) {
    const std::shared_ptr<session_history::TopicList> topics = topicList();
    // Topics that are already present are enough, even if the first load has not been reported as
    // complete.
    if (!topics || topics->hasCompletedInitialLoad() || !topicsOf(topics.get()).empty()) co_return;
    logger().i("[TopicHydration] Waiting for TopicController to finish initial load (" + caller + ").");
    try {
        // Without the limit, a load that never finishes would hold up the caller for good.
        auto waiting = withTimeout(topics->initialLoad(), kTopicHydrationTimeout);
        co_await std::move(waiting);
    } catch (const TimeoutError &) {
        logger().w("[TopicHydration] Timed out waiting for TopicController initial load (" + caller +
                   ") \u2014 proceeding with empty topics.");
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Failed to wait for TopicController hydration"), e);
    }
}

std::optional<qint64> SessionHistoryController::normalizeLocalTopicId(const SessionMap &session) {
    return session_record::recordOf(session).topicId;
}

// Missing session, missing reference and blank reference all become an empty optional, so
// comparisons need not tell them apart.
std::optional<QString> SessionHistoryController::normalizeRemoteTopicId(const std::optional<SessionMap> &session) {
    if (!session) return std::nullopt;
    const std::optional<QString> reference = session_record::recordOf(*session).topicFirestoreId;
    if (!reference) return std::nullopt;
    const QString text = reference->trimmed();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// Decides whether a changed session calls for reloading the topics. The team is compared first,
// then the cloud reference, and the local number only if neither side has a cloud reference.
bool SessionHistoryController::shouldRefreshTopicsForSessionTopicChange(const std::optional<SessionMap> &before,
                                                                        const SessionMap &after) {
    const auto orgOf = [](const SessionMap &session) { return session_record::recordOf(session).topicOrgId; };
    const std::optional<QString> orgBefore = before ? orgOf(*before) : std::nullopt;
    if (orgBefore != orgOf(after)) return true;
    const std::optional<QString> r1 = normalizeRemoteTopicId(before);
    const std::optional<QString> r2 = normalizeRemoteTopicId(after);
    if (before) {
        // Equal cloud references settle it even if the local numbers differ, as happens when a
        // number is filled in later.
        if (r1 && r2 && *r1 == *r2) return false;
        if (!r1 && !r2 && normalizeLocalTopicId(*before) == normalizeLocalTopicId(after)) return false;
        // Also covers a reference that appears on one side only: from number 3 without a cloud id
        // to number 3 with "T1" asks for a refresh.
        return true;
    }
    // For a session not seen before, any topic at all is reason enough; a new session without one
    // needs no refresh.
    return r2 || normalizeLocalTopicId(after);
}

void SessionHistoryController::synchronizeTopicIdentifiers(SessionMap &session) { session_record::synchronizeTopicKeys(session); }

// The loaded list is asked first, then the topics table of the given user. The table also answers
// when the list is not loaded or knows the topic only without its cloud id.
std::optional<QString> SessionHistoryController::lookupTopicFirestoreId(qint64 topicId, const QString &uid) {
    if (const std::shared_ptr<session_history::TopicList> topics = topicList()) {
        for (const Topic &topic : topicsOf(topics.get())) {
            if (topic.id != topicId) continue;
            // Numbers are matched once: if the topic is found without a cloud id, the search stops
            // and the table gets its turn.
            if (topic.firestoreId && !topic.firestoreId->isEmpty()) return topic.firestoreId;
            break;
        }
    }
    try {
        SQLite::Statement q(database(), "SELECT firestore_id FROM topics WHERE id = ? AND user_id = ? LIMIT 1");
        q.bind(1, static_cast<int64_t>(topicId));
        q.bind(2, uid.toStdString());
        if (q.executeStep() && !q.getColumn(0).isNull() && !q.getColumn(0).getString().empty())
            return QString::fromStdString(q.getColumn(0).getString());
    } catch (const std::exception &e) {
        // A database error is treated as "not known", since the caller already has to handle a
        // topic without a cloud id.
        logger().w("Failed to resolve firestore topic id for topic " + QString::number(topicId), e);
    }
    return std::nullopt;
}

// Gathers bursts of changes into one reload, because each call starts the 500 ms anew. Calls at 0,
// 300 and 600 ms lead to a single reload at 1100 ms.
void SessionHistoryController::scheduleTopicRefresh() {
    if (!remoteUpsertDebounce_) {
        // Created at the first request and kept for later ones. The controller is its parent, so
        // the timer goes away with it and cannot fire into a destroyed object.
        remoteUpsertDebounce_ = Clock::instance().createTimer(this);
        remoteUpsertDebounce_->setSingleShot(true);
        connect(remoteUpsertDebounce_, &ClockTimer::timeout, this, [this] {
            // The list is looked up when the timer fires, not when the refresh was requested, as
            // it may have come or gone in between. A load already under way makes this request
            // lapse.
            const std::shared_ptr<session_history::TopicList> topics = topicList();
            if (!topics || topics->isLoading()) return;
            fireAndForget(topics->loadTopics(), QStringLiteral("TopicController debounced refresh failed"),
                          FailureLogLevel::Warning);
        });
    }
    remoteUpsertDebounce_->stop();
    remoteUpsertDebounce_->start(kTopicRefreshDebounce);
}

// Runs after a topic has received its cloud id, in a fixed order: rows, list entries, documents.
// The document step picks its sessions by the value that the row step has written, so the two
// cannot be swapped. Errors are logged and thrown on.
QCoro::Task<void> SessionHistoryController::propagateConfirmedTopicId(firebase::Firestore *database, qint64 topicId,
                                                                      QString confirmed, QString uid) {
    QPointer self(this);
    const QString c = confirmed.trimmed();
    if (c.isEmpty()) co_return;
    try {
        {
            // Only an empty link is filled. A session that already names a cloud topic keeps it,
            // even if its local number matches. The parameter named database hides the method,
            // hence the explicit this.
            SQLite::Statement update(this->database(),
                                     "UPDATE sessions SET topic_firestore_id = ? WHERE user_id = ? AND topic_org_id IS NULL AND "
                                     "topic_id = ? AND (topic_firestore_id IS NULL OR topic_firestore_id = '')");
            update.bind(1, c.toStdString());
            update.bind(2, uid.toStdString());
            update.bind(3, static_cast<int64_t>(topicId));
            update.exec();
        }
        auto listing = mutateSessions(
            [uid, topicId, c](SessionList &list, AccountGuard::Ticket) -> QCoro::Task<void> {
                for (SessionListRow &entry : list) {
                    const SessionRecord listed = session_record::recordOf(entry);
                    // The same conditions as in the statement above, so that list and rows do not
                    // drift apart: same user, no team, same number, no link yet.
                    if (listed.userId != uid || listed.topicOrgId) continue;
                    if (listed.topicId != topicId) continue;
                    if (listed.topicFirestoreId && !listed.topicFirestoreId->trimmed().isEmpty()) continue;
                    SessionMap copy = entry.toJson();
                    // Both keys carry the topic reference and must hold the same value; otherwise
                    // the projection could pick up the older one.
                    copy["topic_firestore_id"] = c.toStdString();
                    copy["topicId"] = c.toStdString();
                    entry = session_list_data::projectToListSession(copy);
                }
                co_return;
            },
            QStringLiteral("propagateConfirmedTopicId"));
        co_await std::move(listing);
        // The rows were written for uid, but the documents may only be touched while that user is
        // still signed in.
        if (!self || currentUid() != uid) co_return;
        std::vector<QString> cloudIds;
        {
            // Selects by the confirmed id and not by what was changed just now, so sessions linked
            // earlier are included. A repeated call thereby reaches documents that an interrupted
            // one did not get to.
            SQLite::Statement q(this->database(),
                                "SELECT id, firestore_id FROM sessions WHERE user_id = ? AND topic_org_id IS NULL AND topic_id = ? "
                                "AND topic_firestore_id = ? AND firestore_id IS NOT NULL AND firestore_id != ''");
            q.bind(1, uid.toStdString());
            q.bind(2, static_cast<int64_t>(topicId));
            q.bind(3, c.toStdString());
            while (q.executeStep()) {
                const QString cloudId = QString::fromStdString(q.getColumn(1).getString());
                // An id that is blank or would name another path is not a document of this user.
                if (!cloudId.trimmed().isEmpty() && !cloudId.contains(QLatin1Char('/'))) cloudIds.push_back(cloudId);
            }
        }
        // Without a cloud database the local part stands on its own.
        if (!database) co_return;
        for (const QString &cloudId : cloudIds) {
            const firebase::DocumentReference ref = database->doc("users/" + uid + "/sessions/" + cloudId);
            // The row may lag behind the document, so the decision is made on the document as read
            // inside the transaction. Firestore can run the body again on a conflict; it works on
            // captured copies and changes nothing outside the transaction, so a second run does no
            // harm.
            auto body = [ref, c](firebase::Transaction &transaction) -> QCoro::Task<void> {
                const firebase::DocumentSnapshot document = co_await transaction.get(ref);
                if (!document.exists() || syncExplicitlyOff(document) || hasTeamTopic(document)) co_return;
                if (nonBlankText(document.get(QStringLiteral("topicId")))) co_return;
                transaction.update(ref, firebase::Map{{QStringLiteral("topicId"), c}});
            };
            auto writing = database->runTransaction(body);
            co_await std::move(writing);
            // Another account's documents are not this run's to write.
            if (!self || currentUid() != uid) co_return;
        }
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Failed to propagate confirmed Topic ID"), e);
        // Each document has its own transaction, so those written before the failure keep their
        // link.
        throw;
    }
}

// Fills in the local number for rows that have a cloud reference but no number, and returns how
// many were repaired. 0 stands for nothing to do, no usable topic list, a changed account or an
// error.
QCoro::Task<int> SessionHistoryController::repairTopicAssignments(QString uid) {
    QPointer self(this);
    auto waiting = waitForInitialTopicHydration(QStringLiteral("repairTopicAssignments"));
    co_await std::move(waiting);
    // The wait can last up to ten seconds, long enough for the user to change.
    if (!self || currentUid() != uid) co_return 0;
    const std::shared_ptr<session_history::TopicList> topics = topicList();
    if (!topics) {
        logger().w(QStringLiteral("TopicController not available for topic repair"));
        co_return 0;
    }
    if (topicsOf(topics.get()).empty()) co_return 0;
    // Started once per call until a full pass has been recorded for this user. It runs on its own,
    // so neither its result nor its failure affects the count returned here.
    if (!repairedPlaceholderTopicIds_.count(uid)) {
        fireAndForget(repairOwnPlaceholderTopicIds(uid), QStringLiteral("TOPIC_REPAIR: placeholder topicId repair failed"),
                      FailureLogLevel::Warning);
    }
    try {
        struct Row {
            qint64 id;
            QString reference;
        };
        std::vector<Row> rows;
        {
            // Rows are collected first so that the select is finished before the updates change
            // the column it filters on. Team sessions stay out.
            SQLite::Statement q(database(),
                                "SELECT id, topic_firestore_id, firestore_id FROM sessions WHERE topic_firestore_id IS NOT NULL AND "
                                "topic_firestore_id != '' AND topic_id IS NULL AND topic_org_id IS NULL AND user_id = ?");
            q.bind(1, uid.toStdString());
            while (q.executeStep()) rows.push_back({q.getColumn(0).getInt64(), QString::fromStdString(q.getColumn(1).getString())});
        }
        if (rows.empty()) co_return 0;
        logger().i("TOPIC_REPAIR: Found " + QString::number(rows.size()) + " sessions with topic_firestore_id but null topic_id");
        std::map<qint64, qint64> repaired;
        for (const Row &row : rows) {
            const Topic *match = nullptr;
            // The pointer into the topic list stays usable because there is no wait between
            // finding the match and reading its id.
            for (const Topic &topic : topicsOf(topics.get())) {
                if (topic.firestoreId == row.reference || topic.syncDocId == row.reference) {
                    match = &topic;
                    break;
                }
            }
            if (!match) continue;
            // A topic may be known by its cloud id alone; there is then no number to store and the
            // row waits for a later run.
            if (!match->id) continue;
            const qint64 topicId = *match->id;
            // The row id is enough, as the ids come from a select limited to this user.
            SQLite::Statement update(database(), "UPDATE sessions SET topic_id = ? WHERE id = ?");
            update.bind(1, static_cast<int64_t>(topicId));
            update.bind(2, static_cast<int64_t>(row.id));
            update.exec();
            repaired[row.id] = topicId;
            logger().i("TOPIC_REPAIR: Repaired session " + QString::number(row.id) + ": topic_id=" + QString::number(topicId));
        }
        if (repaired.empty()) co_return 0;
        auto listing = mutateSessions(
            [repaired](SessionList &list, AccountGuard::Ticket) -> QCoro::Task<void> {
                for (const auto &[rowId, topicId] : repaired) {
                    for (SessionListRow &entry : list) {
                        if (session_record::localIdOf(entry) != rowId) continue;
                        // The team is checked again on the list entry, which may have changed
                        // since the row was read. The search ends at this entry either way,
                        // because a row has one entry.
                        if (!session_record::recordOf(entry).topicOrgId) {
                            SessionMap copy = entry.toJson();
                            copy["topic_id"] = topicId;
                            entry = session_list_data::projectToListSession(copy);
                        }
                        break;
                    }
                }
                co_return;
            },
            QStringLiteral("_repairTopicAssignments"));
        co_await std::move(listing);
        logger().i("TOPIC_REPAIR: Repaired " + QString::number(repaired.size()) + " of " + QString::number(rows.size()) + " sessions");
        co_return int(repaired.size());
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("TOPIC_REPAIR: Error during repair"), e);
        // Rows updated before the error keep their number and no longer match the select, so the
        // next run takes up the remaining ones.
        co_return 0;
    }
}

QCoro::Task<void> SessionHistoryController::repairOwnPlaceholderTopicIds(QString uid) {
    QPointer self(this);
    if (!options_.cloud.cloudSync->isRegistered() || !options_.cloud.cloudSync->isEnabled()) co_return;
    std::optional<QString> deviceId;
    try {
        deviceId = options_.neighbours->deviceId();
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("Device ID unavailable for Topic placeholder repair"), e);
    }
    if (!deviceId || deviceId->isEmpty()) co_return;
    firebase::Firestore *cloud = options_.cloud.account->regionalDatabase();
    if (!cloud) co_return;
    try {
        // The two bounds work as a prefix search, which Firestore does not offer directly:
        // "local_12" lies between them, while "locals" sorts after the upper one.
        const firebase::Query query = cloud->collection("users/" + uid + "/sessions")
                                          .where(QStringLiteral("topicId"), firebase::Query::Op::GreaterOrEqual, kPlaceholderPrefix)
                                          .where(QStringLiteral("topicId"), firebase::Query::Op::Less, kPlaceholderUpperBound);
        // Asks the server, since the user is recorded as done afterwards and a partial local
        // answer would leave documents behind.
        auto reading = query.get(firebase::Source::Server);
        const firebase::QuerySnapshot page = co_await std::move(reading);
        if (!self || currentUid() != uid) co_return;
        // A cached answer may miss documents: the user stays unrepaired.
        if (page.metadata().fromCache) co_return;
        for (const firebase::DocumentSnapshot &document : page.docs()) {
            const firebase::Value placeholder = document.get(QStringLiteral("topicId"));
            if (document.get(QStringLiteral("deviceId")).toString() != *deviceId || !placeholder.isString()) continue;
            const QString reference = placeholder.toString();
            bool ok = false;
            const qint64 number = reference.mid(kPlaceholderPrefix.size()).toLongLong(&ok);
            if (!ok) continue;
            // Fetched anew for each document, because the transaction at the end of the loop waits
            // and the list may have changed meanwhile.
            const std::shared_ptr<session_history::TopicList> topics = topicList();
            if (!topics) co_return;
            std::optional<QString> confirmed;
            for (const Topic &topic : topicsOf(topics.get())) {
                // A team topic with the same number does not count, since this repair deals with
                // personal sessions only.
                if (topic.id == number && !topic.orgId) {
                    confirmed = topic.firestoreId;
                    break;
                }
            }
            if (!confirmed || confirmed->isEmpty() || isPlaceholder(*confirmed)) continue;
            {
                // The local row has to agree that this session belongs to the confirmed topic. If
                // the user has since moved it elsewhere, the number in the document is out of date
                // and must not be turned into a link.
                SQLite::Statement q(database(),
                                    "SELECT id FROM sessions WHERE user_id = ? AND firestore_id = ? AND topic_org_id IS NULL AND "
                                    "topic_firestore_id = ? LIMIT 1");
                q.bind(1, uid.toStdString());
                q.bind(2, document.id().toStdString());
                q.bind(3, confirmed->toStdString());
                if (!q.executeStep()) continue;
            }
            const firebase::DocumentReference ref = document.reference();
            const QString device = *deviceId;
            const QString target = *confirmed;
            auto body = [ref, reference, device, target](firebase::Transaction &transaction) -> QCoro::Task<void> {
                const firebase::DocumentSnapshot current = co_await transaction.get(ref);
                // Repeats the checks on the current document, since it may have changed after the
                // query. If another device has set topicId to "T9" in the meantime, the comparison
                // with the old reference fails and "T9" stays.
                if (!current.exists() || current.get(QStringLiteral("topicId")) != firebase::Value(reference) ||
                    current.get(QStringLiteral("deviceId")) != firebase::Value(device) || hasTeamTopic(current) ||
                    syncExplicitlyOff(current))
                    co_return;
                transaction.update(ref, firebase::Map{{QStringLiteral("topicId"), target}});
            };
            auto writing = cloud->runTransaction(body);
            co_await std::move(writing);
            if (!self || currentUid() != uid) co_return;
        }
        // Reached only when the loop has gone through the whole answer; an early return or an
        // exception leaves the user unrecorded. Documents skipped with continue do not prevent the
        // entry.
        repairedPlaceholderTopicIds_.insert(uid);
    } catch (const std::exception &e) {
        // Kept to a warning, as the next repairTopicAssignments call starts this pass again.
        logger().w(QStringLiteral("TOPIC_REPAIR: placeholder topicId repair failed"), e);
    }
}
