#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <firebase/firestore.h>

namespace SQLite {
class Database;
}

// What the topic list and its cloud roles reach outside the topics feature, each answered as a
// missing neighbour would when the App has none (`noTopicNeighbours()`).
class TopicNeighbours {
public:
    virtual ~TopicNeighbours() = default;
    // The signed-in uid; empty when signed out.
    virtual QString currentUid() const = 0;
    // The session database once it is ready (the wait is bounded by the caller), else null.
    virtual QCoro::Task<SQLite::Database *> database() = 0;
    virtual bool cloudSyncEnabled() const = 0;
    // The user's regional cloud database when it is ready for this uid, else null.
    virtual firebase::Firestore *cloud(const QString &uid) = 0;
    // An error toast (title, description).
    virtual void showError(const QString &title, const QString &description) = 0;
    // The "topic_created" analytics event.
    virtual void logTopicCreated(bool hasContext, bool cloudSyncEnabled) = 0;
    // Deletes the attachments of parent kind topic with this parent id; reports its own failures.
    virtual QCoro::Task<void> deleteParentAttachments(QString uid, QString parentId) = 0;
    // The per-user preference of cloud topic documents whose deletion is still owed.
    virtual QStringList pendingDeletions(const QString &uid) const = 0;
    virtual void setPendingDeletions(const QString &uid, const QStringList &ids) = 0;
    // The built-in session type ids, in catalogue order (the cloud statistics count only these).
    virtual QStringList knownSessionTypes() const = 0;
    // Gives the sessions of the local topic the confirmed cloud id.
    virtual QCoro::Task<void> propagateConfirmedTopicId(firebase::Firestore *cloud, qint64 topicId, QString cloudId, QString uid) = 0;
    // Whether cloud functions are there at all; without them no shared topics are listed and no
    // cloud page of a topic's sessions is read.
    virtual bool callsFunctions() const = 0;
    // Calls a cloud function and answers its raw result.
    virtual QCoro::Task<firebase::Value> callFunction(QString name, firebase::Value data) = 0;
    // What the calendar topic match reads beside the list and the user: the session file (empty
    // while it is not open), the calendar-context setting, the calendar's title cleaning (none
    // when nothing is left) and the crash-report breadcrumb.
    virtual QString calendarDatabasePath() const = 0;
    virtual bool calendarMatchingEnabled() const = 0;
    virtual std::optional<QString> cleanCalendarTitle(const QString &title) const = 0;
    virtual void calendarMatchBreadcrumb(const QString &kind, qint64 elapsedMs) = 0;
    // The session history store's in-memory sessions, for the listing of one topic (its local
    // and cloud ids; the owned-topic session list checks local filing against them), and its
    // to-do reader (a stored or cloud to-do form as a list, `todo_state` laid over it; none
    // without a list). The sessions may be cut to what the check reads, and to those it would
    // leave out (`owned_topic_sessions::memoryFilingsAgainst`).
    virtual std::vector<nlohmann::ordered_json> memorySessions(std::optional<qint64> topicId, std::optional<QString> firestoreId) const = 0;
    virtual std::optional<nlohmann::ordered_json> mergeTodoState(const nlohmann::ordered_json &document) const = 0;
};

// Neighbours that answer none: no user, database, cloud or functions; notices go nowhere.
std::shared_ptr<TopicNeighbours> noTopicNeighbours();
