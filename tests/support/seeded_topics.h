#pragma once

// The demo user's topics, made through the App's topic controller on the loopback cloud (cloud sync
// on): "Budget" (its context "Quarterly budget reviews", the meeting "Weekly sync" filed under it)
// and "Hiring" (colour "123456", made on 2 May 2024). Needs the cloud started and the meetings of
// weekly_sync_recording.h already in it.
#include "support/weekly_sync_recording.h"
#include "support/topic_controller_twin.h"
#include "support/session_history_neighbours_twin.h"

#include "features/topics/topic_controller.h"
#include "shell/session_history_wiring.h"

namespace rozi::test {

// The seeded topics' names, in the order the list shows them (the newest activity first).
inline constexpr const char *kSeededTopicNames[] = {"Budget", "Hiring"};

// `alsoInBudget`: the ids of further meetings filed under Budget beside "Weekly sync".
inline bool seedDemoTopics(firebase::fake::FakeCloud &cloud, const QString &email, const QString &password, const QString &workDirectory,
                           const QString &weeklySyncId, QString *error, const QStringList &alsoInBudget = {}) {
    using namespace weekly_sync_detail;
    PreferencesStore prefs(workDirectory + QStringLiteral("/topic-prefs.json"));
    PreferencesStore::setInstance(&prefs);
    InMemorySecureStorage keychain;
    firebase::FirebaseApp app(cloud.clientOptions(workDirectory + QStringLiteral("/topic-cloud-cache")));
    app.auth().setSecureStorage(&keychain);
    VirtualClock clock(QDateTime(QDate(2024, 5, 2), QTime(9, 30), Qt::UTC));
    Clock::setInstance(&clock);
    struct Restore {
        ~Restore() {
            Clock::setInstance(nullptr);
            PreferencesStore::setInstance(nullptr);
        }
    } restore;
    if (!runTo(app.auth().signInWithEmailAndPassword(email, password), error)) return false;
    const QString uid = app.auth().currentUid();
    auto account = std::make_shared<Account>(&app);
    auto syncOn = std::make_shared<SyncOn>();
    auto keptBack = std::make_shared<NothingKeptBack>();
    SessionHistoryController::Options options;
    options.ports = session_history_wiring::storePorts();
    options.cloud = {account, syncOn, keptBack};
    options.neighbours = SessionHistoryNeighboursTwin::make();
    options.databaseDirectory = workDirectory + QStringLiteral("/topic-databases");
    SessionHistoryController history(std::move(options));
    if (!runTo(history.initDatabase(), error)) return false;

    TopicControllerTwin::Script e;
    e.currentUid = [&app] { return app.auth().currentUid(); };
    e.database = [&history]() -> QCoro::Task<SQLite::Database *> { co_return &history.database(); };
    e.cloudSyncEnabled = [] { return true; };
    e.cloud = [&app](QString u) -> firebase::Firestore * { return u == app.auth().currentUid() ? &app.firestore() : nullptr; };
    e.showError = [error](QString, QString text) {
        if (error) *error = text;
    };
    e.propagateConfirmedTopicId = [&history](firebase::Firestore *db, qint64 topicId, QString cloudId, QString u) -> QCoro::Task<void> {
        auto propagating = history.propagateConfirmedTopicId(db, topicId, std::move(cloudId), std::move(u));
        co_await std::move(propagating);
    };
    TopicController topics(std::move(e));
    const QString folder = QStringLiteral("57559");
    std::optional<Topic> hiring;
    if (!runTo([](TopicController *t, std::optional<Topic> *out, QString icon) -> QCoro::Task<void> {
            auto creating = t->createTopic(QStringLiteral("Hiring"), std::nullopt, QStringLiteral("123456"), icon, std::nullopt, true);
            *out = co_await std::move(creating);
        }(&topics, &hiring, folder), error))
        return false;
    // Budget is made now, so that its activity is the newest.
    clock.advance(std::chrono::milliseconds(QDateTime(QDate(2024, 5, 2), QTime(9, 30), Qt::UTC).msecsTo(QDateTime::currentDateTimeUtc())));
    std::optional<Topic> budget;
    if (!runTo([](TopicController *t, std::optional<Topic> *out, QString icon) -> QCoro::Task<void> {
            auto creating = t->createTopic(QStringLiteral("Budget"), std::nullopt, std::nullopt, icon,
                                           QStringLiteral("Quarterly budget reviews"), true);
            *out = co_await std::move(creating);
        }(&topics, &budget, folder), error))
        return false;
    if (!hiring || !budget || !budget->firestoreId || !hiring->firestoreId) {
        if (error && error->isEmpty()) *error = QStringLiteral("the topics were not made");
        return false;
    }
    // "Weekly sync" (and `alsoInBudget`) is filed under Budget, in its document and in its list entry.
    const QString root = QStringLiteral("users/") + uid;
    QStringList paths;
    for (const QString &id : QStringList{weeklySyncId} + alsoInBudget)
        paths << root + QStringLiteral("/sessions/") + id << root + QStringLiteral("/sessionList/") + id;
    for (const QString &path : paths) {
        std::optional<firebase::Map> document = cloud.document(QStringLiteral("(default)"), path);
        if (!document) {
            if (error) *error = QStringLiteral("the meeting to file is not in the cloud");
            return false;
        }
        document->set(QStringLiteral("topicId"), firebase::Value(*budget->firestoreId));
        cloud.putDocument(QStringLiteral("(default)"), path, *document);
    }
    if (!runTo(topics.updateTopicStatsByFirestoreId(*budget->firestoreId, false), error)) return false;
    if (!runTo(app.firestore().waitForPendingWrites(), error)) return false;
    return true;
}

}  // namespace rozi::test
