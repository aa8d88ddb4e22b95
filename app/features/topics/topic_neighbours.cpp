/*
 * Implements TopicNeighbours with fixed answers, so a caller can hold a neighbour object instead
 * of testing for null. The objects keep no state, and noTopicNeighbours() makes a new one on each
 * call. Calling a cloud function is the one request that fails, so callers should ask
 * callsFunctions() first.
 */
#include "features/topics/topic_neighbours.h"

#include <stdexcept>

namespace {

// No neighbour is there: no user, database, cloud or functions; notices go nowhere.
class NoTopicNeighbours final : public TopicNeighbours {
public:
    QString currentUid() const override { return {}; }
    QCoro::Task<SQLite::Database *> database() override { co_return nullptr; }
    bool cloudSyncEnabled() const override { return false; }
    firebase::Firestore *cloud(const QString &) override { return nullptr; }
    void showError(const QString &, const QString &) override {}
    void logTopicCreated(bool, bool) override {}
    QCoro::Task<void> deleteParentAttachments(QString, QString) override { co_return; }
    QStringList pendingDeletions(const QString &) const override { return {}; }
    void setPendingDeletions(const QString &, const QStringList &) override {}
    QStringList knownSessionTypes() const override { return {}; }
    QCoro::Task<void> propagateConfirmedTopicId(firebase::Firestore *, qint64, QString, QString) override { co_return; }
    bool callsFunctions() const override { return false; }
    QCoro::Task<firebase::Value> callFunction(QString name, firebase::Value) override {
        throw std::runtime_error("no cloud functions: " + name.toStdString());
        // Never reached, but its co_return makes this function a coroutine: the exception is kept
        // in the task and appears when the caller awaits it, not at the call.
        co_return firebase::Value();
    }
    QString calendarDatabasePath() const override { return {}; }
    // Answers true although calendarDatabasePath() is empty, so this flag alone does not tell that
    // there is a calendar to read.
    bool calendarMatchingEnabled() const override { return true; }
    std::optional<QString> cleanCalendarTitle(const QString &title) const override { return title.trimmed(); }
    void calendarMatchBreadcrumb(const QString &, qint64) override {}
    std::vector<nlohmann::ordered_json> memorySessions(std::optional<qint64>, std::optional<QString>) const override { return {}; }
    std::optional<nlohmann::ordered_json> mergeTodoState(const nlohmann::ordered_json &) const override { return std::nullopt; }
};

}  // namespace

std::shared_ptr<TopicNeighbours> noTopicNeighbours() { return std::make_shared<NoTopicNeighbours>(); }
