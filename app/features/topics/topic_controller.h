#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include <firebase/firestore.h>

#include "features/topics/calendar_topic_matcher.h"
#include "features/topics/owned_topic_session_list.h"
#include "features/topics/topic_list_cache.h"
#include "features/topics/topic_list_order.h"
#include "features/topics/topic_neighbours.h"
#include "features/topics/topic_ports.h"
#include "features/topics/topic_statistics.h"
#include "runtime/async_event.h"
#include "runtime/user_data_resettable.h"

namespace SQLite {
class Database;
}

class TopicCloudFeed;
class TopicCloudMerge;
class TopicCloudUpload;
class TopicDeletions;
class TopicSessionPolicySync;

// The signed-in user's topics: the list every screen shows, its order and open topic, and the
// writes of own topics (local row first, cloud document second, the list last). Local mode (cloud
// sync off) lists the rows of table `topics`; the cloud reads are added by the cloud load. The
// controller owns the roles it hands this work to, each given the same neighbours: the list
// cache, the cloud merge of a load, the cloud feed, the upload of local-only topics, the
// statistics, the deletions and the use-other-sessions sync.
class TopicController : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    // What the controller reaches outside itself (`topic_neighbours.h`).
    using Neighbours = TopicNeighbours;
    // Neighbours that answer none: no user, database, cloud or functions; notices go nowhere.
    static std::shared_ptr<Neighbours> noNeighbours();

    // The user's readable rows, newest `updated_at` first; a row that cannot be read is skipped
    // with a warning.
    static std::vector<Topic> readLocalTopics(SQLite::Database &db, const QString &uid);
    // Stores a topic's session count, last session date and dominant session type from the user's
    // local sessions of that topic (twin rows count once); with `clearOverview` it also moves
    // `updated_at` and drops the cached overview. Returns the three values written.
    using Stats = TopicStats;
    // Sessions that the in-memory sessions (`Neighbours::memorySessions`) file elsewhere, or nowhere, are not
    // counted.
    static Stats writeLocalTopicStats(SQLite::Database &db, const QString &uid, qint64 topicId, bool clearOverview,
                                      const std::vector<nlohmann::ordered_json> &memorySessions = {});

    // A null `neighbours` is refused (std::invalid_argument).
    explicit TopicController(std::shared_ptr<Neighbours> neighbours, QObject *parent = nullptr);
    ~TopicController() override;

    const std::vector<Topic> &topics() const { return list_->topics(); }
    bool isLoading() const { return isLoading_; }
    const std::optional<Topic> &selectedTopic() const { return list_->selected(); }
    void setSelectedTopic(std::optional<Topic> topic);
    TopicSortType sortType() const { return list_->sortType(); }
    bool hasCompletedInitialLoad() const { return initialLoad_->isSet(); }
    // Completes when the first load after start (or after the last reset) has ended.
    QCoro::Task<void> initialLoad();

    // Reloads the list; signed out, it empties it. Never throws (a failure empties the list).
    QCoro::Task<void> loadTopics(bool forceServer = false);

    // The created topic, or none (a create in flight, no user, a failed insert).
    QCoro::Task<std::optional<Topic>> createTopic(QString name, std::optional<QString> description, std::optional<QString> color,
                                                  std::optional<QString> iconName, std::optional<QString> topicContext,
                                                  bool useOtherSessions);
    struct TopicEdit {
        std::optional<QString> name;
        std::optional<QString> description;
        std::optional<QString> color;
        std::optional<QString> iconName;
        std::optional<QString> newTopicContext;
        std::optional<QDateTime> newTopicContextUpdatedAt;
        std::optional<QString> cachedOverview;
        std::optional<QDateTime> overviewUpdatedAt;
        std::optional<QDateTime> forceUpdatedAt;
    };
    // True when every step succeeded.
    QCoro::Task<bool> updateTopic(Topic topic, TopicEdit edit);
    // True when deleted.
    QCoro::Task<bool> deleteTopic(Topic topic);
    QCoro::Task<void> toggleTopicPin(Topic topic);

    // Uploads the user's own topics that have no confirmed cloud id yet; never throws.
    QCoro::Task<void> syncLocalOnlyTopicsToCloud(QString uid);
    // One topic's upload: reserve an id in the row, merge-write the document until the row stops
    // changing, propagate the id to its sessions and confirm the row. May throw.
    QCoro::Task<void> syncLocalOnlyTopicCandidate(firebase::Firestore *cloud, qint64 localId, QString uid);

    // Saves whether the topic's other sessions may feed its sessions, stamped strictly after the
    // stored stamp, publishes it and, with cloud sync on, writes it to a confirmed topic's document
    // unless the cloud holds a newer choice. None when nothing was saved (not an own topic of the
    // signed-in user, no row, another user meanwhile, a failed write).
    QCoro::Task<std::optional<Topic>> setUseOtherSessions(Topic topic, bool useOtherSessions);
    // The stamp of a new choice: now in UTC, or 1 ms after the previous stamp when that is later.
    static QDateTime nextTopicSessionPolicyChangedAt(const std::optional<QDateTime> &previous);
    // May a choice stamped `localStamp` replace the one of this cloud document (its plain form)?
    static bool canReplaceRemoteTopicSessionPolicy(const nlohmann::ordered_json &cloudData, const QDateTime &localStamp);

    // The own topic earlier meetings of a calendar event were filed under, within 300 ms; never throws.
    QCoro::Task<std::optional<TopicMatch>> matchCalendarTopic(QString recurringEventId, QString title);

    // How long after a new order is shown its stored form is written.
    static constexpr std::chrono::milliseconds kSortWriteDelay{100};
    // Re-sorts the list and stores the order in the user document.
    QCoro::Task<void> setSortType(TopicSortType type);

    // The sessions of an own topic named by its cloud id, its local id or both: the local rows and,
    // with cloud sync on, the server's listing page by page, each page reported to `onPage` as it
    // arrives. Empty without a signed-in user or when the user changes meanwhile.
    QCoro::Task<owned_topic_sessions::Rows> getOwnedTopicSessions(std::optional<QString> firestoreId, std::optional<qint64> localId,
                                                                  owned_topic_sessions::OnPage onPage = {});
    // At most `limit` sessions of an own topic, newest first, with their recaps and notes: the
    // topic's newest local rows and, with cloud sync on, its newest cloud session documents (a
    // server read of 5 seconds, else the offline cache). Empty without a signed-in user or when the
    // user changes meanwhile; read failures only shorten the list.
    QCoro::Task<std::vector<nlohmann::ordered_json>> getTopicSessions(std::optional<QString> firestoreId, std::optional<qint64> localId,
                                                                      int limit);
    QCoro::Task<void> loadSortPreference();

    // Recounts the statistics of a topic of the list; a topic not in the list only logs.
    QCoro::Task<void> updateTopicStats(qint64 topicId, bool clearOverview);
    // The same for the topic of the list with that cloud id; another id only logs.
    QCoro::Task<void> updateTopicStatsByFirestoreId(QString topicFirestoreId, bool clearOverview);

    // True while the cloud listener keeps the list in step with the user's topic documents.
    bool isListening() const;
    // The id an own topic's files are stored under: its stored cloud id, else its sync id, minting
    // and storing a sync id when it has neither (the first stored id wins); none when the topic is
    // not the signed-in user's, has no row or the account changed. Database failures reach the caller.
    QCoro::Task<std::optional<QString>> ensureFileParentId(Topic topic);

    // The signed-in user's regional database is ready: the first load runs.
    Q_INVOKABLE void onRegionalServiceReady();
    QCoro::Task<void> resetUserData() override;

signals:
    void topicsChanged();
    void loadingChanged();
    void selectedTopicChanged();
    void sortTypeChanged();

private:
    void setLoading(bool loading);
    QString uid() const;
    bool syncOn() const;
    QCoro::Task<SQLite::Database *> database();
    Topic publishTopicSessionPolicy(const Topic &saved);
    std::vector<Topic> deduplicated(const std::vector<Topic> &topics, bool cloudMode) const;

    std::shared_ptr<Neighbours> neighbours_;
    // The list every screen shows; its signals are forwarded as the controller's.
    const std::unique_ptr<TopicListCache> list_;
    // The use-other-sessions choice between rows and cloud documents.
    const std::unique_ptr<TopicSessionPolicySync> policy_;
    // What goes with a deleted topic, and the cloud deletions still owed.
    const std::unique_ptr<TopicDeletions> deletions_;
    // The upload of own topics without a confirmed cloud id.
    const std::unique_ptr<TopicCloudUpload> upload_;
    // The listening to the user's topic documents.
    const std::unique_ptr<TopicCloudFeed> feed_;
    // The cloud side of a list load.
    const std::unique_ptr<TopicCloudMerge> merge_;
    // The recount of the listed topics' statistics.
    const std::unique_ptr<TopicStatistics> stats_;
    bool isLoading_ = false;
    bool creating_ = false;
    std::shared_ptr<AsyncEvent> initialLoad_ = std::make_shared<AsyncEvent>();
};
