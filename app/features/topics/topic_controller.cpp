/*
 * Loads, edits and deletes the signed-in user's topics, keeping a local SQLite table, a Firestore
 * collection and the published list in step. The work runs as coroutines over roles that share the
 * neighbours and the list cache. loadTopics reads the rows, merges the cloud copy, publishes the
 * list and then subscribes the feed; updateTopic, deleteTopic and toggleTopicPin write the row
 * first, then the cloud document, then the list. While a coroutine is suspended the controller may
 * be destroyed or the account may change, so the code checks a QPointer after waiting and, in the
 * load and sort paths, compares the uid again.
 */
#include "features/topics/topic_controller.h"

#include "features/topics/topic_cloud_feed.h"
#include "features/topics/topic_cloud_merge.h"
#include "features/topics/topic_cloud_upload.h"
#include "features/topics/topic_deletions.h"
#include "features/topics/topic_rows.h"
#include "features/topics/topic_session_policy_sync.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <QPointer>

#include <qcoro/qcorotimer.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <firebase/firestore.h>

#include <algorithm>
#include <stdexcept>

using Json = nlohmann::ordered_json;
using namespace topic_rows;

namespace {

// The neighbours every role of the controller shares; null is refused before any role is made.
std::shared_ptr<TopicNeighbours> required(std::shared_ptr<TopicNeighbours> neighbours) {
    if (!neighbours) throw std::invalid_argument("TopicController needs its neighbours");
    return neighbours;
}

QString idText(const std::optional<qint64> &id) { return id ? QString::number(*id) : QStringLiteral("null"); }

// The calendar match over the controller's neighbours and the list as it was when asked.
class CalendarMatchSources final : public CalendarTopicMatcher::Sources {
public:
    CalendarMatchSources(std::shared_ptr<TopicController::Neighbours> neighbours, std::vector<Topic> listed)
        : neighbours_(std::move(neighbours)), listed_(std::move(listed)) {}
    QString currentUid() const override { return neighbours_->currentUid(); }
    QString databasePath() const override { return neighbours_->calendarDatabasePath(); }
    std::vector<Topic> topics() const override { return listed_; }
    bool enabled() const override { return neighbours_->calendarMatchingEnabled(); }
    std::optional<QString> cleanTitle(const QString &title) const override { return neighbours_->cleanCalendarTitle(title); }
    void breadcrumb(const QString &kind, qint64 elapsedMs) override { neighbours_->calendarMatchBreadcrumb(kind, elapsedMs); }

private:
    const std::shared_ptr<TopicController::Neighbours> neighbours_;
    const std::vector<Topic> listed_;
};

}  // namespace

std::shared_ptr<TopicController::Neighbours> TopicController::noNeighbours() { return noTopicNeighbours(); }

// Several roles are handed *list_, *policy_ or *deletions_, so these three must be built before
// the roles that take them. Members are initialised in the order the class declares them, not in
// the order written here, so moving a declaration can break this. The list's signals are passed
// straight on as the controller's own.
TopicController::TopicController(std::shared_ptr<Neighbours> neighbours, QObject *parent)
    : QObject(parent), neighbours_(required(std::move(neighbours))), list_(std::make_unique<TopicListCache>()),
      policy_(std::make_unique<TopicSessionPolicySync>(neighbours_)),
      deletions_(std::make_unique<TopicDeletions>(neighbours_)),
      upload_(std::make_unique<TopicCloudUpload>(neighbours_, *list_, *policy_)),
      feed_(std::make_unique<TopicCloudFeed>(neighbours_, *list_, *policy_, *deletions_)),
      merge_(std::make_unique<TopicCloudMerge>(neighbours_, *policy_, *deletions_)),
      stats_(std::make_unique<TopicStatistics>(neighbours_, *list_)) {
    connect(list_.get(), &TopicListCache::topicsChanged, this, &TopicController::topicsChanged);
    connect(list_.get(), &TopicListCache::selectedTopicChanged, this, &TopicController::selectedTopicChanged);
    connect(list_.get(), &TopicListCache::sortTypeChanged, this, &TopicController::sortTypeChanged);
}

TopicController::~TopicController() = default;

bool TopicController::isListening() const { return feed_->isListening(); }

QString TopicController::uid() const { return neighbours_->currentUid(); }

bool TopicController::syncOn() const { return neighbours_->cloudSyncEnabled(); }

QCoro::Task<SQLite::Database *> TopicController::database() {
    auto opening = neighbours_->database();
    co_return co_await std::move(opening);
}

QCoro::Task<void> TopicController::initialLoad() {
    // The wait holds its own pointer to the event, because resetUserData puts a new one into
    // initialLoad_ and the old one must stay alive until its waiters have been resumed.
    std::shared_ptr<AsyncEvent> event = initialLoad_;
    co_await *event;
}

void TopicController::setLoading(bool loading) {
    if (isLoading_ == loading) return;
    isLoading_ = loading;
    emit loadingChanged();
}

void TopicController::setSelectedTopic(std::optional<Topic> topic) {
    list_->setSelected(std::move(topic));
}

std::vector<Topic> TopicController::readLocalTopics(SQLite::Database &db, const QString &uid) {
    return topic_rows::readLocalTopics(db, uid);
}

TopicController::Stats TopicController::writeLocalTopicStats(SQLite::Database &db, const QString &uid, qint64 topicId,
                                                             bool clearOverview, const std::vector<Json> &memorySessions) {
    return TopicStatistics::writeLocal(db, uid, topicId, clearOverview, memorySessions);
}

std::vector<Topic> TopicController::deduplicated(const std::vector<Topic> &topics, bool cloudMode) const {
    const topic_list_order::DeduplicationResult result =
        cloudMode ? topic_list_order::deduplicateCloudMode(topics) : topic_list_order::deduplicateLocalMode(topics);
    const QString mode = cloudMode ? QStringLiteral("cloud mode") : QStringLiteral("local mode");
    for (const Topic &t : result.malformed)
        logger().e("Malformed topic detected during " + mode + " deduplication: id=" + idText(t.id) +
                   ", firestoreId=" + t.firestoreId.value_or(QStringLiteral("null")) +
                   ". This topic will be skipped to prevent data corruption.");
    return result.kept;
}

QCoro::Task<void> TopicController::loadTopics(bool forceServer) {
    QPointer self(this);
    // The feed is stopped while the list is rebuilt and is subscribed again at the end, for the
    // uid this load began with. A load that ends early, with no user or after a change of account,
    // does not subscribe it again.
    feed_->cancel();
    setLoading(true);
    const QString uid = this->uid();
    if (uid.isEmpty()) {
        logger().w(QStringLiteral("No user logged in, clearing topics"));
        list_->publish({});
        setLoading(false);
        co_return;
    }
    // Asked after a wait and before the list is published. It looks at self before reading the
    // uid, since the controller may be gone by then; without the check, one account's topics could
    // appear under another's.
    auto stillCurrent = [self, uid](const char *point) {
        if (!self) return false;
        if (self->uid() == uid) return true;
        logger().w(QStringLiteral("User changed during loadTopics (%1), discarding stale data").arg(QLatin1String(point)));
        return false;
    };
    try {
        // The sort preference comes first because the list is sorted by it before it is published.
        // Its loader catches its own errors, so a failed read leaves the current order and the
        // load goes on.
        auto sorting = loadSortPreference();
        co_await std::move(sorting);
        if (!stillCurrent("after loadSortPreference")) co_return;
        auto opening = database();
        SQLite::Database *db = co_await std::move(opening);
        if (!stillCurrent("after local query")) co_return;
        const bool cloudMode = syncOn();
        // Null when sync is off, and also when the cloud is not ready. In the second case only the
        // local rows are listed, yet cloudMode stays true and picks the cloud rules for duplicates
        // below.
        firebase::Firestore *cloud = cloudMode ? neighbours_->cloud(uid) : nullptr;
        if (cloud) {
            // Deletions remembered while sync was off are sent before the cached and cloud
            // documents are read, so that a topic the user has deleted is not first read back in.
            auto deleting = deletions_->deletePending(uid);
            co_await std::move(deleting);
            if (!self) co_return;
            if (db) {
                auto hydrating = merge_->hydrateFromCache(cloud, db, uid);
                co_await std::move(hydrating);
            }
            if (!stillCurrent("after hydrate")) co_return;
        }
        std::vector<Topic> rows = db ? readLocalTopics(*db, uid) : std::vector<Topic>();
        std::vector<Topic> list;
        if (cloud && db) {
            auto merging = merge_->merge(cloud, db, uid, std::move(rows), forceServer);
            std::optional<std::vector<Topic>> merged = co_await std::move(merging);
            if (!merged || !stillCurrent("after cloud snapshot")) co_return;
            list = deduplicated(*merged, true);
        } else {
            list = deduplicated(rows, cloudMode);
        }
        // Sorting is done on the local copy, so the views get one finished list instead of a
        // series of changes.
        topic_list_order::sortTopics(list, list_->sortType());
        if (!stillCurrent("before write")) co_return;
        list_->publish(std::move(list));
        if (cloudMode) fireAndForget(upload_->uploadLocalOnly(uid), QStringLiteral("Error syncing local-only Topics to cloud"));
        feed_->subscribe(uid);
    } catch (const std::exception &e) {
        if (!self) co_return;
        logger().e(QStringLiteral("Error loading topics"), e);
        list_->publish({});
    }
    if (self) setLoading(false);
}

QCoro::Task<void> TopicController::loadSortPreference() {
    QPointer self(this);
    const QString uid = this->uid();
    if (uid.isEmpty()) co_return;
    firebase::Firestore *cloud = neighbours_->cloud(uid);
    if (!cloud) co_return;
    try {
        firebase::DocumentReference user = cloud->doc("users/" + uid);
        std::optional<firebase::DocumentSnapshot> snapshot;
        // A cache read throws when the document is not cached; the error is swallowed so that the
        // empty snapshot leads on to the server read.
        try {
            auto cached = user.get(firebase::Source::Cache);
            snapshot = co_await std::move(cached);
        } catch (const std::exception &) {
        }
        if (!snapshot) {
            // Not cached: the server answers within the limit.
            auto fresh = withTimeout(user.get(firebase::Source::Server), std::chrono::seconds(5));
            snapshot = co_await std::move(fresh);
        }
        if (!self || self->uid() != uid) co_return;
        // A missing document or field leaves the current order alone. A stored value that is not
        // text is passed on as an empty string, and fromStoredForm decides what that means.
        const firebase::Value *stored = snapshot->exists() ? snapshot->data().find(u"preferredTopicSort") : nullptr;
        if (!stored) co_return;
        const TopicSortType type = topic_list_order::fromStoredForm(stored->isString() ? stored->toString() : QString());
        list_->adoptSortType(type);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error loading sort preference"), e);
    }
}

QCoro::Task<void> TopicController::setSortType(TopicSortType type) {
    QPointer self(this);
    list_->setSortType(type);
    const QString uid = this->uid();
    if (uid.isEmpty()) co_return;
    // The choice is stored a moment later: the write (its local store's batch included) does not
    // hold up the frame that shows the new order. The event loop's next turn is too soon: a frame
    // asked for while the new rows were bound comes after it.
    co_await QCoro::sleepFor(kSortWriteDelay);
    // The account may have changed during the delay; a choice made under the old account is then
    // no longer written.
    if (!self || this->uid() != uid) co_return;
    firebase::Firestore *cloud = neighbours_->cloud(uid);
    if (!cloud) co_return;
    try {
        // Merging writes only this one field. A plain set would replace the whole user document
        // and lose its other fields.
        auto saving = cloud->doc("users/" + uid)
                          .set(firebase::Map{{QStringLiteral("preferredTopicSort"), firebase::Value(topic_list_order::storedForm(type))}},
                               firebase::SetOptions::mergeAll());
        co_await std::move(saving);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error saving sort preference"), e);
    }
}

QCoro::Task<std::optional<Topic>> TopicController::createTopic(QString name, std::optional<QString> description,
                                                                std::optional<QString> color, std::optional<QString> iconName,
                                                                std::optional<QString> topicContext, bool useOtherSessions) {
    // One create runs at a time, since the first suspends while it opens the database and uploads;
    // a second call meanwhile gets nullopt and adds no row.
    if (creating_) {
        logger().w(QStringLiteral("createTopic ignored: a create is already in flight"));
        co_return std::nullopt;
    }
    QPointer self(this);
    creating_ = true;
    // Resets the flag on each way out, by co_return or by exception. The QPointer covers the case
    // where the coroutine ends after the controller is gone.
    struct Clear {
        QPointer<TopicController> self;
        ~Clear() {
            if (self) self->creating_ = false;
        }
    } clear{self};
    std::optional<Topic> inserted;
    try {
        const QString uid = this->uid();
        if (uid.isEmpty()) throw std::runtime_error("No user logged in");
        auto opening = database();
        SQLite::Database *db = co_await std::move(opening);
        if (!self) co_return std::nullopt;
        if (!db || this->uid() != uid) throw std::runtime_error("No database for the signed-in user");
        const QDateTime now = Clock::instance().now().toLocalTime();
        const std::optional<QString> context = Topic::sanitizeTopicContext(topicContext);
        std::optional<QString> reserved;
        firebase::Firestore *cloud = syncOn() ? neighbours_->cloud(uid) : nullptr;
        // Firestore makes this id on the client, without a server call, so the row can hold it
        // before the document exists. If the upload is never confirmed, deleteTopic still finds
        // the document through it.
        if (cloud) reserved = cloud->collection("users/" + uid + "/topics").doc().id();
        Topic topic;
        topic.userId = uid;
        topic.name = name;
        topic.description = description;
        topic.color = color;
        topic.iconName = iconName;
        topic.createdAt = now;
        topic.updatedAt = now;
        topic.syncDocId = reserved;
        topic.topicContext = context;
        if (context) topic.topicContextUpdatedAt = now;
        topic.useOtherSessions = useOtherSessions;
        if (!useOtherSessions) topic.useOtherSessionsChangedAt = now.toUTC();
        topic = std::move(topic).normalized();
        topic.id = insertRow(*db, topic.toMap());
        // From here on the topic exists locally. A later failure, such as an upload error,
        // therefore returns this copy instead of reporting a failed create, which could lead the
        // user to add the topic twice.
        inserted = topic;
        list_->entries().insert(list_->entries().begin(), topic);
        list_->announceChange();
        if (reserved) {
            // The document is written under the reserved id, then the row is confirmed.
            auto uploading = upload_->upload(cloud, *topic.id, uid);
            co_await std::move(uploading);
            if (!self || this->uid() != uid) co_return inserted;
            // The upload is given the row's id, not this object, so the row is read again to
            // return what is stored after it.
            if (std::optional<Json> row = readRow(*db, *topic.id, uid)) topic = Topic::fromMap(*row);
        }
        neighbours_->logTopicCreated(context.has_value(), syncOn());
        co_return topic;
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error creating topic"), e);
        if (!self) co_return std::nullopt;
        if (inserted) co_return inserted;
        neighbours_->showError(QStringLiteral("Error"), QStringLiteral("Failed to create topic"));
        co_return std::nullopt;
    }
}

QCoro::Task<void> TopicController::syncLocalOnlyTopicsToCloud(QString uid) { return upload_->uploadLocalOnly(std::move(uid)); }

QCoro::Task<void> TopicController::syncLocalOnlyTopicCandidate(firebase::Firestore *cloud, qint64 localId, QString uid) {
    return upload_->upload(cloud, localId, std::move(uid));
}

QCoro::Task<bool> TopicController::updateTopic(Topic topic, TopicEdit edit) {
    QPointer self(this);
    try {
        const QDateTime now = Clock::instance().now().toLocalTime();
        std::optional<QString> newContext;
        bool contextChanged = false;
        // A field left unset in the edit means no change. For the context there is a third case:
        // text that sanitises to nothing clears the context and its date.
        if (edit.newTopicContext) {
            newContext = Topic::sanitizeTopicContext(edit.newTopicContext);
            contextChanged = newContext != topic.topicContext;
        }
        // Only name, description and context count as content. A change of colour, icon or
        // overview alone keeps the old updatedAt, unless the caller forces a date.
        const bool contentChanged = (edit.name && *edit.name != topic.name) ||
                                    (edit.description && edit.description != topic.description) || contextChanged;
        Topic edited = topic;
        edited.updatedAt = edit.forceUpdatedAt ? *edit.forceUpdatedAt : contentChanged ? now : topic.updatedAt;
        if (contextChanged) {
            edited.topicContext = newContext;
            edited.topicContextUpdatedAt = newContext ? std::optional<QDateTime>(edit.newTopicContextUpdatedAt.value_or(now)) : std::nullopt;
        }
        if (edit.name) edited.name = *edit.name;
        if (edit.description) edited.description = edit.description;
        if (edit.color) edited.color = edit.color;
        if (edit.iconName) edited.iconName = edit.iconName;
        if (edit.cachedOverview) edited.cachedOverview = edit.cachedOverview;
        if (edit.overviewUpdatedAt) edited.overviewUpdatedAt = edit.overviewUpdatedAt;
        edited = std::move(edited).normalized();
        std::optional<QString> cloudId = Topic::normalizedId(topic.firestoreId);
        const QString uid = this->uid();
        if (topic.id) {
            auto opening = database();
            SQLite::Database *db = co_await std::move(opening);
            if (!self) co_return false;
            if (!db) throw std::runtime_error("No database");
            const Json row = edited.toMap();
            SQLite::Statement update(*db, "UPDATE topics SET name = ?, description = ?, color = ?, icon_name = ?, cached_overview = ?, "
                                          "overview_updated_at = ?, updated_at = ?, topic_context = ?, topic_context_updated_at = ? "
                                          "WHERE id = ?");
            // The keys stand in the order of the placeholders: nine columns take 1 to 9, and index
            // is 10 for the id. The row is const, so every key listed must be present in it; a
            // lookup does not add a missing one.
            int index = 1;
            for (const char *key : {"name", "description", "color", "icon_name", "cached_overview", "overview_updated_at", "updated_at",
                                    "topic_context", "topic_context_updated_at"})
                bindJson(update, index++, row[key]);
            update.bind(index, static_cast<int64_t>(*topic.id));
            update.exec();
            // The caller's topic may be older than the row and lack a cloud id the row has since
            // been given. The stored row is read back so that the cloud write uses the id held
            // there.
            if (std::optional<Json> stored = readRow(*db, *topic.id, edited.userId)) {
                edited = Topic::fromMap(*stored);
                cloudId = edited.firestoreId ? Topic::normalizedId(edited.firestoreId) : std::nullopt;
            }
        }
        // A topic without a cloud id is changed only locally at this point. The row is already
        // written, so an error from here on returns false although the edit is kept in the table.
        if (syncOn() && cloudId && !uid.isEmpty()) {
            firebase::Firestore *cloud = neighbours_->cloud(uid);
            if (!cloud) throw std::runtime_error("The cloud database is not ready");
            // Values that are not set are sent as null, so that the cloud field is cleared;
            // leaving the key out of an update would keep the old value.
            firebase::Map payload{
                {QStringLiteral("name"), firebase::Value(edited.name)},
                {QStringLiteral("description"), edited.description ? firebase::Value(*edited.description) : firebase::Value()},
                {QStringLiteral("color"), edited.color ? firebase::Value(*edited.color) : firebase::Value()},
                {QStringLiteral("iconName"), edited.iconName ? firebase::Value(*edited.iconName) : firebase::Value()},
                {QStringLiteral("cachedOverview"), edited.cachedOverview ? firebase::Value(*edited.cachedOverview) : firebase::Value()},
                {QStringLiteral("overviewUpdatedAt"),
                 edited.overviewUpdatedAt ? firebase::Value(firebase::Timestamp::fromDateTime(*edited.overviewUpdatedAt)) : firebase::Value()},
            };
            payload = Topic::buildCloudPayload(std::move(payload));
            if (contentChanged || edit.forceUpdatedAt) payload.set(QStringLiteral("updatedAt"), firebase::FieldValue::serverTimestamp());
            if (contextChanged) {
                payload.set(QStringLiteral("topicContext"), edited.topicContext ? firebase::Value(*edited.topicContext) : firebase::Value());
                payload.set(QStringLiteral("topicContextUpdatedAt"), edited.topicContext ? firebase::FieldValue::serverTimestamp() : firebase::Value());
            }
            // An update, unlike a set, fails when the document does not exist, so an edit cannot
            // bring back a topic that was deleted elsewhere.
            auto writing = cloud->doc("users/" + uid + "/topics/" + *cloudId).update(std::move(payload));
            co_await std::move(writing);
            if (!self) co_return false;
        }
        if (!list_->entryOf(topic))
            logger().w("Topic '" + idText(edited.id) + "' not found in observable list for UI update after TopicController.updateTopic.");
        else
            list_->replace(edited);
        // The entry in the list already carries the edit; the reload then sorts the list again and
        // takes in the cloud copy. loadTopics catches its own errors, so the edit counts as done
        // even if the reload fails.
        auto reloading = loadTopics();
        co_await std::move(reloading);
        co_return true;
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error updating topic"), e);
        if (self) neighbours_->showError(QStringLiteral("Error"), QStringLiteral("Failed to update topic"));
        co_return false;
    }
}

QCoro::Task<bool> TopicController::deleteTopic(Topic topic) {
    QPointer self(this);
    const QString uid = this->uid();
    // The ids are read before the row goes, as they say which cloud document and files belong to
    // it. Once the row has been read its ids win even when null; the caller's copy is used only
    // when no row could be read.
    std::optional<QString> storedCloudId;
    std::optional<QString> storedSyncId;
    bool storedRead = false;
    try {
        auto opening = database();
        SQLite::Database *db = co_await std::move(opening);
        if (!self) co_return false;
        if (topic.id && !uid.isEmpty() && db) {
            try {
                SQLite::Statement q(*db, "SELECT firestore_id, sync_doc_id FROM topics WHERE id = ? AND user_id = ? LIMIT 1");
                q.bind(1, static_cast<int64_t>(*topic.id));
                q.bind(2, uid.toStdString());
                if (q.executeStep()) {
                    storedRead = true;
                    if (!q.getColumn(0).isNull()) storedCloudId = Topic::normalizedId(QString::fromStdString(q.getColumn(0).getString()));
                    if (!q.getColumn(1).isNull()) storedSyncId = Topic::normalizedId(QString::fromStdString(q.getColumn(1).getString()));
                }
            } catch (const std::exception &e) {
                logger().w(QStringLiteral("Failed to read persisted Topic identity before delete; falling back to caller Topic identity"), e);
            }
        }
        if (!storedRead) {
            storedCloudId = Topic::normalizedId(topic.firestoreId);
            storedSyncId = Topic::normalizedId(topic.syncDocId);
        }
        if (!db) throw std::runtime_error("No database");
        if (topic.id) {
            // Only the signed-in account's rows: another account's topic of the same id stays.
            if (uid.isEmpty()) throw std::runtime_error("No user logged in");
            deleteTopicRow(*db, *topic.id, uid);
        }
        const bool sync = syncOn();
        firebase::Firestore *cloud = sync && !uid.isEmpty() ? neighbours_->cloud(uid) : nullptr;
        if (sync && !cloud && storedCloudId) throw std::runtime_error("The cloud database is not ready");
        // A topic with a confirmed cloud id is removed step by step: first its document, then its
        // sessions are unfiled, then the files go further down. An error thrown by a step ends the
        // deletion and is shown to the user.
        if (cloud && storedCloudId) {
            auto deleting = TopicDeletions::deleteCloudTopic(cloud, uid, *storedCloudId);
            co_await std::move(deleting);
            if (!self) co_return false;
            auto unfiling = deletions_->unfileCloudSessions(cloud, uid, *storedCloudId);
            co_await std::move(unfiling);
            if (!self) co_return false;
        } else if (cloud && storedSyncId) {
            // The upload was never confirmed: the document goes in the background, then the files.
            auto background = [](QPointer<TopicDeletions> deletions, firebase::DocumentReference doc, Topic topic, QString uid,
                                 std::optional<QString> cloudId, std::optional<QString> syncId) -> QCoro::Task<void> {
                // The values arrive as parameters because these are copied into the coroutine's
                // frame; captures would be gone once deleteTopic returns while this task runs on.
                // The files wait for the document: if its deletion fails, they are left in place.
                try {
                    auto deleting = doc.deleteDocument();
                    co_await std::move(deleting);
                    if (!deletions) co_return;
                    auto files = deletions->deleteFiles(topic, uid, cloudId, syncId);
                    co_await std::move(files);
                } catch (const std::exception &e) {
                    logger().w("Best-effort delete failed for unconfirmed Topic doc " + syncId.value_or(QString()), e);
                }
            };
            fireAndForget(background(deletions_.get(), cloud->doc("users/" + uid + "/topics/" + *storedSyncId), topic, uid, storedCloudId, storedSyncId),
                          QStringLiteral("Best-effort delete failed for unconfirmed Topic doc"), FailureLogLevel::Warning);
        } else if (!sync && storedCloudId && !uid.isEmpty() && topic.isOwn()) {
            // Sync is off: the cloud document is deleted by the next cloud-mode load.
            deletions_->remember(uid, *storedCloudId);
        }
        // Skipped for the unconfirmed upload, where the background task deletes the files itself
        // after the document. The condition must match that branch above, or the files would be
        // deleted twice or not at all.
        if (!(cloud && !storedCloudId && storedSyncId)) {
            auto files = deletions_->deleteFiles(topic, uid.isEmpty() ? std::nullopt : std::optional<QString>(uid), storedCloudId, storedSyncId);
            co_await std::move(files);
            if (!self) co_return false;
        }
        const auto cloudId = Topic::normalizedId(topic.firestoreId);
        // Either id is enough for a match. The checks for a set id matter: two empty optionals
        // compare equal, so without them a topic that has no cloud id would take every other topic
        // without one off the list.
        std::erase_if(list_->entries(), [&](const Topic &t) { return (topic.id && t.id == topic.id) || (cloudId && t.firestoreId == cloudId); });
        list_->announceChange();
        co_return true;
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error deleting topic"), e);
        if (self) neighbours_->showError(QStringLiteral("Error"), QStringLiteral("Failed to delete topic"));
        co_return false;
    }
}

QCoro::Task<void> TopicController::toggleTopicPin(Topic topic) {
    QPointer self(this);
    try {
        const QString uid = this->uid();
        if (uid.isEmpty()) throw std::runtime_error("No user logged in");
        const bool starred = !topic.isStarred;
        const QDateTime now = Clock::instance().now().toLocalTime();
        if (topic.id) {
            auto opening = database();
            SQLite::Database *db = co_await std::move(opening);
            if (!self) co_return;
            if (!db) throw std::runtime_error("No database");
            SQLite::Statement update(*db, "UPDATE topics SET is_starred = ?, updated_at = ? WHERE id = ?");
            update.bind(1, starred ? 1 : 0);
            update.bind(2, topic_forms::rowDate(now).toStdString());
            update.bind(3, static_cast<int64_t>(*topic.id));
            update.exec();
        }
        const auto cloudId = Topic::normalizedId(topic.firestoreId);
        if (syncOn() && cloudId && !topic.isShared) {
            firebase::Firestore *cloud = neighbours_->cloud(uid);
            if (!cloud) throw std::runtime_error("The cloud database is not ready");
            auto writing = cloud->doc("users/" + uid + "/topics/" + *cloudId)
                               .update(firebase::Map{{QStringLiteral("isStarred"), firebase::Value(starred)},
                                                     {QStringLiteral("updatedAt"), firebase::FieldValue::serverTimestamp()}});
            co_await std::move(writing);
            if (!self) co_return;
        }
        // Reached only after the writes have succeeded, so a failed toggle leaves the list as it
        // was. The change is laid over the list's own entry, since the caller's copy may hold
        // older values in its other fields.
        Topic::Changes changes;
        changes.isStarred = starred;
        changes.updatedAt = now;
        if (const std::optional<Topic> entry = list_->entryOf(topic)) list_->replace(entry->copyWith(changes));
        logger().i("Topic " + idText(topic.id) + " pinned status toggled to " + (starred ? "true" : "false"));
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("Error toggling topic pin"), e);
    }
}

QCoro::Task<void> TopicController::updateTopicStats(qint64 topicId, bool clearOverview) { return stats_->update(topicId, clearOverview); }

QCoro::Task<void> TopicController::updateTopicStatsByFirestoreId(QString topicFirestoreId, bool clearOverview) {
    return stats_->updateByFirestoreId(std::move(topicFirestoreId), clearOverview);
}

void TopicController::onRegionalServiceReady() {
    // With nobody signed in no load starts and the event stays unset, so those waiting in
    // initialLoad go on waiting.
    if (uid().isEmpty()) return;
    logger().i(QStringLiteral("TopicController: regional service ready, running deferred init"));
    // The event is passed in, so this run sets the one it began with. If resetUserData has
    // replaced initialLoad_ meanwhile, the new account's waiters are not released by the old
    // account's load.
    auto first = [](QPointer<TopicController> self, std::shared_ptr<AsyncEvent> event) -> QCoro::Task<void> {
        if (self) {
            auto loading = self->loadTopics();
            co_await std::move(loading);
        }
        // Whatever the load's outcome, the first load has ended.
        if (!event->isSet()) event->set();
    };
    fireAndForget(first(QPointer(this), initialLoad_), QStringLiteral("Topic initialisation failed"));
}

QCoro::Task<void> TopicController::resetUserData() {
    feed_->cancel();
    list_->clear();
    // A load dropped because the account changed returns without clearing the flag, so it is
    // cleared here.
    setLoading(false);
    list_->adoptSortType(TopicSortType::lastActivity);
    creating_ = false;
    // A fresh event instead of a cleared one: waiters of the old account keep theirs, and the next
    // account waits for its own first load.
    initialLoad_ = std::make_shared<AsyncEvent>();
    co_return;
}

QCoro::Task<std::optional<TopicMatch>> TopicController::matchCalendarTopic(QString recurringEventId, QString title) {
    // The matcher lives in this coroutine's frame and so outlasts the awaited match. Its sources
    // share ownership of the neighbours and hold a copy of the list, so a reload meanwhile does
    // not disturb them.
    const CalendarTopicMatcher matcher(std::make_shared<CalendarMatchSources>(neighbours_, list_->topics()));
    auto matching = matcher.match(std::move(recurringEventId), std::move(title));
    co_return co_await std::move(matching);
}
