#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>
#include "runtime/async_event.h"
#include "runtime/user_data_resettable.h"

// startup placeholder: the topics, standing in until its own subsystem is built. It offers only
// what start-up, sign-out and the session history store call: the signed-in user's topics as the
// local table holds them, and their statistics recomputed from the local sessions.

// One topic of the list: its local id and its cloud identity.
struct Topic {
    qint64 id = 0;
    std::optional<QString> firestoreId;
    // The cloud document id reserved before the cloud id is confirmed.
    std::optional<QString> syncDocId;
    // Set for a team topic.
    std::optional<QString> orgId;
};

namespace SQLite {
class Database;
}

class TopicController : public QObject, public UserDataResettable {
    Q_OBJECT
public:
    // Where the topics come from. `read` gives the signed-in user's topics, none when signed out;
    // `writeStats` recomputes one topic's statistics (with `refreshOverview` it also drops the
    // cached overview). Both may throw.
    struct Source {
        std::function<QCoro::Task<std::optional<std::vector<Topic>>>()> read;
        std::function<QCoro::Task<void>(qint64 topicId, bool refreshOverview)> writeStats;
    };
    // The App's source: the local `topics` table of the session database.
    static Source appSource();
    // The user's topic rows, newest `updated_at` first.
    static std::vector<Topic> readLocalTopics(SQLite::Database &db, const QString &uid);
    // Stores a topic's session count, last session date and dominant session type, from the user's
    // local sessions of that topic (twin rows count once); with `refreshOverview` it also sets
    // `updated_at` and drops the cached overview.
    static void writeLocalTopicStats(SQLite::Database &db, const QString &uid, qint64 topicId, bool refreshOverview);

    // The App passes appSource(), the local topic table read through the session history store.
    explicit TopicController(Source source, QObject *parent = nullptr);

    const std::vector<Topic> &topics() const { return topics_; }
    bool isLoading() const { return isLoading_; }
    bool hasCompletedInitialLoad() const { return initialLoad_->isSet(); }
    // Completes when the first load after start (or after the last reset) has ended.
    QCoro::Task<void> initialLoad();

    // Reloads the list; signed out, it empties it. Never throws (a failure empties the list).
    QCoro::Task<void> loadTopics(bool forceServer = false);
    // Recomputes the statistics of a topic of the list; a topic not in the list only logs.
    QCoro::Task<void> updateTopicStats(qint64 topicId, bool refreshOverview);
    // The same for the topic of the list with that cloud id; another id only logs.
    QCoro::Task<void> updateTopicStatsByFirestoreId(QString topicFirestoreId, bool refreshOverview);

    // The signed-in user's regional database is ready: the first load runs.
    Q_INVOKABLE void onRegionalServiceReady();
    QCoro::Task<void> resetUserData() override;

signals:
    void topicsChanged();
    void loadingChanged();

private:
    void setLoading(bool loading);

    Source source_;
    std::vector<Topic> topics_;
    bool isLoading_ = false;
    quint64 generation_ = 0;
    std::shared_ptr<AsyncEvent> initialLoad_ = std::make_shared<AsyncEvent>();
};
