// The topic controller's view of the App: the session store's database, cloud sync, the regional
// cloud database, toasts, analytics and the per-user preferences.
#include "shell/topics_wiring.h"

#include "core/config/settings.h"
#include "core/session/session_helpers.h"
#include "core/session/todo_state.h"
#include "crash_reports/crash_report_client.h"
#include "features/attachments/attachment_service.h"
#include "features/calendar/calendar_context_sanitizer.h"
#include "features/cloud/callable_service.h"
#include "features/cloud/cloud_sync_controller.h"
#include "features/cloud/firestore_service.h"
#include "features/cloud/regional_firestore_service.h"
#include "features/history/earlier_sessions_upload_service.h"
#include "features/history/session_history_controller.h"
#include "features/live_session/session_controller.h"
#include "features/periphery/product_analytics_service.h"
#include "features/topics/session_export_topic.h"
#include "features/topics/session_topic_context.h"
#include "features/topics/shared_topic_controller.h"
#include "features/topics/shared_topic_delegate.h"
#include "features/topics/topic_dialog_model.h"
#include "features/topics/topics_screen_model.h"
#include "features/topics/topic_list_tile_ports.h"
#include "l10n/language_tables.h"
#include "l10n/localization_manager.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/preferences_store.h"
#include "runtime/task_helpers.h"
#include "shell/sharing_wiring.h"
#include "shell/team_topic_choice_wiring.h"
#include "shell/topic_services.h"
#include "ui/theme/toast_service.h"

#include <QPointer>

#include <SQLiteCpp/SQLiteCpp.h>

#include <firebase/auth.h>
#include <firebase/firebase_app.h>

using namespace std::chrono_literals;

namespace {

// No Firebase app reads as an empty uid, so callers need to test just for emptiness.
QString signedInUid() {
    firebase::FirebaseApp *app = firebase::FirebaseApp::instance();
    return app ? app->auth().currentUid() : QString();
}

// The uid is part of the key, which keeps the accounts' lists apart: uid "u1" gives
// "pending_topic_cloud_deletions_u1".
QString pendingDeletionKey(const QString &uid) { return QStringLiteral("pending_topic_cloud_deletions_") + uid; }

// The sources other features make at each use read the services start-up named by then: each is
// read here, in this one place.
SessionHistoryController *namedHistory() { return topicServices().history; }
TopicController *namedTopics() { return topicServices().topics; }
SharedTopicController *namedTeamTopics() { return topicServices().teamTopics; }

// The session store's open database, waited for at most 10 s; none without the store.
QCoro::Task<SQLite::Database *> sessionDatabaseOf(QPointer<SessionHistoryController> store) {
    if (!store) co_return nullptr;
    if (!store->isDatabaseReady()) {
        try {
            // Only the timeout is caught. It falls through to the readiness check below, while any
            // other failure of the wait reaches the caller.
            auto ready = withTimeout(store->waitForDatabaseReady(), 10s);
            co_await std::move(ready);
        } catch (const TimeoutError &) {
            logger().w(QStringLiteral("[TopicController] Timed out waiting for database ready \u2014 proceeding without database."));
        }
    }
    // Tested again because the wait may have ended by timeout, and the store may have been
    // destroyed meanwhile.
    if (!store || !store->isDatabaseReady()) co_return nullptr;
    // The pointer is borrowed from the store and is valid only as long as the store keeps its
    // database, so callers should not keep it beyond their use.
    co_return &store->database();
}

// The same over the session store start-up named, read when it is asked.
QCoro::Task<SQLite::Database *> namedSessionDatabase() { return sessionDatabaseOf(namedHistory()); }

}  // namespace

namespace {

// The topic controller's neighbours in the App, over the services start-up made (each held weakly)
// and the signed-in account's regional database, toasts and per-user preferences.
class AppTopicNeighbours final : public TopicController::Neighbours {
public:
    explicit AppTopicNeighbours(const TopicControllerNeighbours &services)
        : history_(services.history), attachments_(services.attachments), cloudSync_(services.cloudSync),
          analytics_(services.analytics), callables_(services.callables) {}

    QString currentUid() const override { return signedInUid(); }
    QCoro::Task<SQLite::Database *> database() override { return sessionDatabaseOf(history_); }
    // A missing sync controller reads as off here, unlike in `topicOverviewUploadableOnly`, where
    // it counts as on. In both places absence gives the answer that sends less to the cloud.
    bool cloudSyncEnabled() const override { return cloudSync_ && cloudSync_->isCloudSyncEnabled(); }
    // Gives the database only when the regional service was set up for this very uid. If it is set
    // up for "a" and the topic controller asks for "b", as around an account switch, the answer is
    // null and b's topics do not go through a's connection.
    firebase::Firestore *cloud(const QString &uid) override {
        if (!RegionalFirestoreService::isInitialized() || RegionalFirestoreService::initializedForUid() != uid) return nullptr;
        return &FirestoreService::instance();
    }
    void showError(const QString &title, const QString &description) override {
        ToastService::showError(title, ToastService::described(description));
    }
    void logTopicCreated(bool hasContext, bool cloudSyncEnabled) override {
        ProductAnalyticsService *analytics = analytics_;
        if (!analytics) return;
        // Not awaited: creating a topic does not wait for the event, and a failed event ends as a
        // logged warning.
        fireAndForget(analytics->logTopicCreated(hasContext, cloudSyncEnabled), QStringLiteral("topic_created event failed"),
                      FailureLogLevel::Warning);
    }
    // A deleted topic's files go with it: fenced, tombstoned, their copies deleted.
    QCoro::Task<void> deleteParentAttachments(QString uid, QString parentId) override {
        // The lambda captures nothing and gets everything as by-value parameters, which are kept
        // in the coroutine frame. Captures would live in the temporary closure, which is gone once
        // this statement returns, while the task may still be running.
        return [](QPointer<AttachmentService> attachments, QString uid, QString parentId) -> QCoro::Task<void> {
            if (!attachments) co_return;
            QCoro::Task<void> deleting = attachments->onTopicDeleted(parentId, uid);
            co_await std::move(deleting);
        }(attachments_, std::move(uid), std::move(parentId));
    }
    QStringList pendingDeletions(const QString &uid) const override {
        // No stored list and an empty one read the same, which lets `setPendingDeletions` drop the
        // key altogether.
        return PreferencesStore::instance().getStringList(pendingDeletionKey(uid)).value_or(QStringList());
    }
    void setPendingDeletions(const QString &uid, const QStringList &ids) override {
        // An empty list removes the entry, so no empty keys pile up for accounts with nothing left
        // to delete.
        if (ids.isEmpty()) PreferencesStore::instance().remove(pendingDeletionKey(uid));
        else PreferencesStore::instance().setStringList(pendingDeletionKey(uid), ids);
    }
    QStringList knownSessionTypes() const override { return SessionController::knownSessionTypes(); }
    QCoro::Task<void> propagateConfirmedTopicId(firebase::Firestore *cloud, qint64 topicId, QString cloudId, QString uid) override {
        // Built like `deleteParentAttachments`, with parameters instead of captures. `cloud`
        // remains a plain pointer, so the database has to outlive the task.
        return [](QPointer<SessionHistoryController> store, firebase::Firestore *cloud, qint64 topicId, QString cloudId,
                  QString uid) -> QCoro::Task<void> {
            if (!store) co_return;
            auto propagating = store->propagateConfirmedTopicId(cloud, topicId, std::move(cloudId), std::move(uid));
            co_await std::move(propagating);
        }(history_, cloud, topicId, std::move(cloudId), std::move(uid));
    }
    // Without a client a call fails, as a call the server refused would.
    bool callsFunctions() const override { return true; }
    QCoro::Task<firebase::Value> callFunction(QString name, firebase::Value data) override {
        return [](QPointer<CallableService> callables, QString name, firebase::Value data) -> QCoro::Task<firebase::Value> {
            // Thrown inside the coroutine, so the caller meets it at its `co_await` and not at the
            // call itself.
            if (!callables) throw std::runtime_error("no cloud functions client");
            auto calling = callables->callValue(std::move(name), std::move(data));
            co_return co_await std::move(calling);
        }(callables_, std::move(name), std::move(data));
    }
    // Hands out the file's path rather than the open connection. An empty string stands for no
    // store or a database that is not ready yet.
    QString calendarDatabasePath() const override {
        SessionHistoryController *store = history_;
        return store && store->isDatabaseReady() ? QString::fromStdString(store->database().getFilename()) : QString();
    }
    bool calendarMatchingEnabled() const override { return Settings::instance().useCalendarContextInAi(); }
    std::optional<QString> cleanCalendarTitle(const QString &title) const override { return CalendarContextSanitizer::sanitizeText(title, 200); }
    void calendarMatchBreadcrumb(const QString &kind, qint64 elapsedMs) override {
        CrashBreadcrumb crumb;
        crumb.category = QStringLiteral("calendar_topic_match");
        crumb.message = QStringLiteral("Calendar Topic match");
        // Carries just the kind of match and the time it took, and no calendar title or topic
        // name. Keep it so when adding fields, since breadcrumbs travel with crash reports.
        crumb.data = nlohmann::ordered_json{{"kind", kind.toStdString()}, {"elapsedMs", elapsedMs}};
        crumb.timestamp = Clock::instance().now().toUTC();
        crumb.level = CrashLevel::Info;
        CrashReportClient::instance().addBreadcrumb(std::move(crumb));
    }
    // Only what the filing check reads, of the sessions it would leave out of the topic's list: the
    // whole sessions (notes, to-dos, calendar context), or a copy of each, would be copied on every
    // listing.
    std::vector<nlohmann::ordered_json> memorySessions(std::optional<qint64> topicId, std::optional<QString> firestoreId) const override {
        SessionHistoryController *store = history_;
        if (!store) return {};
        return owned_topic_sessions::memoryFilingsAgainst(store->sessions(), topicId, firestoreId);
    }
    // A document's to-do maps with its cloud state laid over them; none without a list.
    std::optional<nlohmann::ordered_json> mergeTodoState(const nlohmann::ordered_json &document) const override {
        const auto todos = SessionHistoryController::normalizeUserTodos(session_helpers::field(document, "user_todos"));
        if (!todos) return std::nullopt;
        return todo_state::mergeTodoState(*todos, session_helpers::field(document, "todo_state"));
    }

private:
    // These are fixed at construction. A service destroyed later reads as null, but one created
    // later is not picked up, so the services must exist before this object is made.
    const QPointer<SessionHistoryController> history_;
    const QPointer<AttachmentService> attachments_;
    const QPointer<CloudSyncController> cloudSync_;
    const QPointer<ProductAnalyticsService> analytics_;
    const QPointer<CallableService> callables_;
};

}  // namespace

std::shared_ptr<TopicController::Neighbours> appTopicControllerNeighbours(const TopicControllerNeighbours &services) {
    return std::make_shared<AppTopicNeighbours>(services);
}

// The functions inside hold no service; they look the store up when called. The policy can
// therefore be made before start-up has named the store.
topic_background_policy::Services appTopicBackgroundPolicy() {
    topic_background_policy::Services policy;
    // This lambda is itself a coroutine and must stay without captures, because its task can
    // outlive the function object it was called through.
    policy.storedDecisions = [](std::set<qint64> localIds, std::set<QString> cloudIds,
                                QString uid) -> QCoro::Task<topic_background_policy::StoredDecisions> {
        QPointer<SessionHistoryController> store = namedHistory();
        // Throws instead of returning empty maps, which would look the same as sessions for which
        // no decision is stored.
        if (!store || !store->isDatabaseReady()) throw std::runtime_error("the session store is not ready");
        auto reading = store->uploadEligibility().storedDecisions(std::move(localIds), std::move(uid), std::move(cloudIds));
        const SessionUploadEligibility::StoredDecisions stored = co_await std::move(reading);
        topic_background_policy::StoredDecisions out;
        // Copies between two types of the same name, one of the eligibility service and one of the
        // policy. Ids the store returned nothing for stay absent from the maps.
        for (const auto &[id, d] : stored.byLocalId) out.byLocalId[id] = {d.decision, d.firestoreId};
        for (const auto &[id, d] : stored.byCloudId) out.byCloudId[id] = {d.decision, d.firestoreId};
        co_return out;
    };
    policy.uploadRunning = [](QString uid, QString cloudId) { return EarlierSessionsUploadService::isUploadRunning(uid, cloudId); };
    return policy;
}

topic_background_policy::FullSessionReader appFullSessionReader() {
    // Like the policy's reader, a coroutine lambda that has to remain free of captures:
    // `AppUserAuthoredTopicSources` calls it through a temporary that is gone before the task
    // ends.
    return [](std::optional<qint64> localId, std::optional<QString> cloudId) -> QCoro::Task<std::optional<nlohmann::ordered_json>> {
        QPointer<SessionHistoryController> store = namedHistory();
        if (!store) co_return std::nullopt;
        // Either id may be missing. A missing local id is passed on as none and not as a null
        // QVariant, so the store can search by the cloud id.
        auto reading = store->getFullSessionData(localId ? std::optional<QVariant>(QVariant::fromValue(*localId)) : std::nullopt, std::move(cloudId));
        co_return co_await std::move(reading);
    };
}

namespace {

// The local-id half of the lookup in `appTopicBackgroundPolicy`, reduced to the decision alone. An
// id without an entry was not returned by the store; an entry holding none was returned without a
// decision. It throws when the store is not ready, for the same reason as there.
QCoro::Task<std::map<qint64, std::optional<int>>> storedUploadDecisions(std::set<qint64> ids, QString uid) {
    QPointer<SessionHistoryController> store = namedHistory();
    if (!store || !store->isDatabaseReady()) throw std::runtime_error("the session store is not ready");
    auto reading = store->uploadEligibility().storedDecisions(std::move(ids), std::move(uid));
    const SessionUploadEligibility::StoredDecisions stored = co_await std::move(reading);
    std::map<qint64, std::optional<int>> decisions;
    for (const auto &[id, decision] : stored.byLocalId) decisions[id] = decision.decision;
    co_return decisions;
}

// The limit is passed into the listing and not applied afterwards, which is the difference from
// `ownedTopicSessions`. Without a topic controller the list is empty and no error is raised.
QCoro::Task<std::vector<nlohmann::ordered_json>> boundedTopicSessions(std::optional<QString> cloudId, std::optional<qint64> localId, int limit) {
    QPointer<TopicController> topics = namedTopics();
    if (!topics) co_return std::vector<nlohmann::ordered_json>{};
    auto listing = topics->getTopicSessions(std::move(cloudId), localId, limit);
    co_return co_await std::move(listing);
}

QCoro::Task<std::vector<nlohmann::ordered_json>> ownedTopicSessions(std::optional<QString> cloudId, std::optional<qint64> localId) {
    QPointer<TopicController> topics = namedTopics();
    if (!topics) co_return std::vector<nlohmann::ordered_json>{};
    auto listing = topics->getOwnedTopicSessions(std::move(cloudId), localId);
    owned_topic_sessions::Rows rows = co_await std::move(listing);
    // The explicit move matters: a member of a local object is not moved implicitly on return, so
    // without it every session map would be copied.
    co_return std::move(rows.rows);
}

// Finishes at once with empty text, which goes with `searchesNotes` answering false.
QCoro::Task<QString> noNotesBackground() { co_return QString(); }

// The topic controllers and the session history store start-up named, read at each use; every list
// is offered, the notes search is not.
class AppSessionTopicSources final : public SessionTopicContext::Sources {
public:
    QString currentUid() const override { return signedInUid(); }
    QCoro::Task<SQLite::Database *> database() override { return namedSessionDatabase(); }
    std::vector<Topic> topics() const override {
        TopicController *topics = namedTopics();
        return topics ? topics->topics() : std::vector<Topic>();
    }
    // This flag and the two `has...Sessions` flags below announce that the method following each
    // is really backed by a service. Change a flag and its method together.
    bool keepsUploadDecisions() const override { return true; }
    QCoro::Task<std::map<qint64, std::optional<int>>> uploadDecisions(std::set<qint64> ids, QString uid) override {
        return storedUploadDecisions(std::move(ids), std::move(uid));
    }
    bool hasBoundedSessions() const override { return true; }
    QCoro::Task<std::vector<nlohmann::ordered_json>> boundedSessions(std::optional<QString> cloudId, std::optional<qint64> localId,
                                                                     int limit) override {
        return boundedTopicSessions(std::move(cloudId), localId, limit);
    }
    bool hasOwnedSessions() const override { return true; }
    QCoro::Task<std::vector<nlohmann::ordered_json>> ownedSessions(std::optional<QString> cloudId, std::optional<qint64> localId) override {
        return ownedTopicSessions(std::move(cloudId), localId);
    }
    QCoro::Task<std::optional<nlohmann::ordered_json>> fullSession(std::optional<qint64> localId, std::optional<QString> cloudId) override {
        // The named store is looked up within this call, so the reader held since construction
        // still sees a store that start-up named later.
        return reader_(localId, std::move(cloudId));
    }
    topic_background_policy::Services backgroundPolicy() const override { return policy_; }
    SharedTopicController *teamTopics() const override { return namedTeamTopics(); }
    bool searchesNotes() const override { return false; }
    QCoro::Task<QString> notesBackground(SessionTopicContext::NotesRequest) override { return noNotesBackground(); }

private:
    // Made once and handed out as copies. That is sound because neither member stores a service
    // pointer.
    const topic_background_policy::Services policy_ = appTopicBackgroundPolicy();
    const topic_background_policy::FullSessionReader reader_ = appFullSessionReader();
};

}  // namespace

std::shared_ptr<SessionTopicContext::Sources> appSessionTopicSources() { return std::make_shared<AppSessionTopicSources>(); }

std::shared_ptr<topics::ArtifactTopicSource> appSessionTopicContext() { return std::make_shared<SessionTopicContext>(appSessionTopicSources()); }

QCoro::Task<std::optional<QString>> appSessionPrepNote(std::optional<QString> cloudId, std::optional<qint64> localId) {
    // A context of its own for this one read. Held in the coroutine frame, it stays alive until
    // the task started on it has finished.
    const auto source = std::make_shared<SessionTopicContext>(appSessionTopicSources());
    QCoro::Task<std::optional<QString>> reading = source->sessionPrepNote(std::move(cloudId), localId);
    co_return co_await std::move(reading);
}

namespace {

// What the user wrote on a session's topic, over the services start-up named.
class AppUserAuthoredTopicSources final : public topics::UserAuthoredTopicSources {
public:
    QString currentUid() const override { return signedInUid(); }
    QCoro::Task<std::optional<nlohmann::ordered_json>> fullSession(std::optional<qint64> localId, std::optional<QString> cloudId) override {
        return appFullSessionReader()(localId, std::move(cloudId));
    }
    std::vector<Topic> topics() const override {
        TopicController *topics = namedTopics();
        return topics ? topics->topics() : std::vector<Topic>();
    }
    // Comes from the team-topic choice and not straight from the team controller, so this list
    // follows the rules of that choice.
    std::vector<Topic> teamTopics() const override { return team_topic_choice::assignmentTopics(); }
};

}  // namespace

std::shared_ptr<topics::UserAuthoredTopicSources> appUserAuthoredTopicSources() { return std::make_shared<AppUserAuthoredTopicSources>(); }

std::shared_ptr<topics::ExportTopicSource> appExportTopicSource() {
    // Passes the function and not its result, so the database is asked for at each export and need
    // not be open when the source is made.
    return std::make_shared<SessionExportTopics>(&namedSessionDatabase);
}

namespace {

// Looked up at each call, so a language change shows at the next text. Before a localization
// manager exists, the texts are English.
AppLocalizations texts() {
    if (LocalizationManager *manager = LocalizationManager::current()) return manager->localizations();
    return lookupAppLocalizations(LocaleId{QStringLiteral("en"), {}});
}

}  // namespace

namespace {

// The topics page over the topic controller, the team's topics and the history, held weakly.
class AppTopicsScreenSources final : public TopicsScreenModel::Sources {
public:
    // Each of the three controllers may be missing. The methods below then answer with an empty
    // list, none, false or a default, and actions do nothing.
    AppTopicsScreenSources(QPointer<TopicController> topics, QPointer<SharedTopicController> team,
                           QPointer<SessionHistoryController> history)
        : topics_(std::move(topics)), team_(std::move(team)), history_(std::move(history)) {}

    std::vector<Topic> topics() const override { return topics_ ? topics_->topics() : std::vector<Topic>(); }
    bool isLoading() const override { return topics_ && topics_->isLoading(); }
    std::optional<Topic> selected() const override { return topics_ ? topics_->selectedTopic() : std::nullopt; }
    void select(std::optional<Topic> topic) override {
        if (topics_) topics_->setSelectedTopic(std::move(topic));
    }
    TopicSortType sortType() const override { return topics_ ? topics_->sortType() : TopicSortType::lastActivity; }
    void setSortType(TopicSortType type) override {
        // This and the other actions return at once. The page learns of the result through the
        // signals connected in `subscribe`, and a failure is only logged.
        if (topics_) fireAndForget(topics_->setSortType(type), QStringLiteral("[TopicsScreen] Sort change failed"));
    }
    void refresh() override {
        if (topics_) fireAndForget(topics_->loadTopics(true), QStringLiteral("[TopicsScreen] Refresh failed"));
        // The two reloads are independent, so a failure of the personal topics does not keep the
        // team's from refreshing. The team part is left out while team topics are not available.
        if (team_ && team_->available())
            fireAndForget(team_->reload(), QStringLiteral("[TopicsScreen] Team topics refresh failed"));
    }
    void togglePin(Topic topic) override {
        if (topics_) fireAndForget(topics_->toggleTopicPin(std::move(topic)), QStringLiteral("[TopicsScreen] Pin failed"));
    }
    void remove(Topic topic) override {
        if (topics_) fireAndForget(topics_->deleteTopic(std::move(topic)), QStringLiteral("[TopicsScreen] Delete failed"));
    }
    // Collects pairs of date and title for the sessions filed under the topic, sorts them newest
    // first and returns the titles. It goes through the whole history at each call, so the cheap
    // filing test comes before anything is copied out of a row.
    QStringList sessionTitles(const Topic &topic) const override {
        std::vector<std::pair<std::string, QString>> dated;
        // The cloud id as stored text, compared without converting every session's.
        const std::optional<std::string> cloudId = topic.firestoreId ? std::optional<std::string>(topic.firestoreId->toStdString()) : std::nullopt;
        if (history_) {
            for (const SessionListRow &listed : history_->sessions()) {
                // The filing first: the date and title are read only for the topic's own sessions.
                const std::optional<SessionMap> local = listed.find("topic_id");
                // A session may be filed by local id, by cloud id or by both. The stored value
                // must be an integer: for topic 7 a `topic_id` of 7 matches, the text "7" does
                // not.
                const bool byLocal = topic.id && local && local->is_number_integer() && local->get<qint64>() == *topic.id;
                // `holdsText` comes first, so the view is taken only of a value that is text.
                const bool byCloud = cloudId && listed.holdsText("topic_firestore_id") && listed.textView("topic_firestore_id") == *cloudId;
                // One test for both kinds of filing, so a session that matches both ways is listed
                // once.
                if (!byLocal && !byCloud) continue;
                const SessionMap session = listed.pick({"date", "title"});
                const auto date = session.find("date");
                const auto title = session.find("title");
                // A missing date or title becomes an empty string and the session is kept, so the
                // result has one entry for each matching session.
                dated.emplace_back(date != session.end() && date->is_string() ? date->get<std::string>() : std::string(),
                                   title != session.end() && title->is_string() ? QString::fromStdString(title->get<std::string>()) : QString());
            }
        }
        // Compares the dates as text, which follows time as long as they are stored in one
        // sortable form: "2024-05-02" comes before "2024-05-01". An undated session has "" and
        // goes last. The stable sort leaves sessions with equal dates in the order of the history.
        std::stable_sort(dated.begin(), dated.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
        QStringList titles;
        for (const auto &[date, title] : dated) titles << title;
        return titles;
    }
    // `context` bounds the connections: Qt drops them when it is destroyed, so `changed` is not
    // called for a page that is gone. Without a topic controller nothing is connected, the team's
    // signals included.
    void subscribe(QObject *context, std::function<void()> changed) override {
        if (!topics_) return;
        // The loop works because the listed signals have the same type. A signal with other
        // parameters cannot join the list and needs a connect of its own.
        for (auto signal : {&TopicController::topicsChanged, &TopicController::loadingChanged, &TopicController::selectedTopicChanged})
            QObject::connect(topics_, signal, context, changed);
        if (team_)
            for (auto signal : {&SharedTopicController::accessChanged, &SharedTopicController::topicsChanged,
                                &SharedTopicController::loadFailedChanged, &SharedTopicController::selectedTopicChanged,
                                &SharedTopicController::overviewsChanged})
                QObject::connect(team_, signal, context, changed);
    }
    // Kept apart from `subscribe`, which does not report a new sort order; a listener that needs
    // both has to call both.
    void subscribeSort(QObject *context, std::function<void()> changed) override {
        if (topics_) QObject::connect(topics_, &TopicController::sortTypeChanged, context, changed);
    }

    std::vector<TopicsScreenModel::TeamTopicRow> teamTopics() const override {
        std::vector<TopicsScreenModel::TeamTopicRow> rows;
        if (!team_ || !team_->available()) return rows;
        const SharedTopicAccess &access = team_->access();
        for (const SharedTopic &topic : team_->topics()) {
            // Built for the one row just to get its presentation. The row then holds values, so it
            // stays valid when the controller's list changes.
            const SharedTopicDelegate delegate(team_, topic);
            rows.push_back(TopicsScreenModel::TeamTopicRow{topic.topicId, delegate.presentation(), topic.isRestricted(), topic.canDelete(access)});
        }
        return rows;
    }
    bool teamLoadFailed() const override { return team_ && team_->loadFailed(); }
    std::optional<QString> selectedTeam() const override {
        // Two cases give none: no team controller, and a controller with nothing selected.
        if (!team_ || !team_->selectedTopic()) return std::nullopt;
        return team_->selectedTopic()->topicId;
    }
    void selectTeam(std::optional<QString> topicId) override {
        if (!team_) return;
        // The page knows ids and the controller wants the whole topic, so the id is resolved here.
        // Passing none clears the selection.
        team_->setSelectedTopic(topicId ? team_->topicById(*topicId) : std::nullopt);
    }
    void removeTeam(QString topicId) override {
        // Resolved again at the moment of deletion: a topic that left the list while its row was
        // still shown is skipped.
        const std::optional<SharedTopic> topic = team_ ? team_->topicById(topicId) : std::nullopt;
        if (topic) fireAndForget(SharedTopicDelegate::deleteTopic(team_, *topic), QStringLiteral("[TopicsScreen] Team topic delete failed"));
    }

    // The texts can be told apart only by position: section title, personal group, load failure. A
    // new one belongs at the end, or the reader must change with it.
    QStringList teamTexts() const override {
        const AppLocalizations t = texts();
        return QStringList{t.sharedTeamSection(), t.sharedTopicPersonalGroup(), t.sharedTopicLoadFailed()};
    }
    // As with `teamTexts`, the position is the only thing that ties a name to its sort order, so
    // reordering here would mislabel the choices.
    QStringList sortNames() const override {
        const AppLocalizations t = texts();
        return QStringList{t.topicSortLastActivity(), t.topicSortNameAZ(), t.topicSortMostActive(), t.topicSortRecentlyCreated(),
                           t.topicSortPinned()};
    }
    QString sessionsText(int count) const override { return texts().sessions(count); }
    QString dateText(const QDateTime &date) override {
        // The month-and-day form is made once per language, not for every row.
        const LocalizationManager *locale = LocalizationManager::current();
        const QString now = locale ? locale->localeName() : QStringLiteral("en");
        // Rebuilt only at the first call and when the language differs. Rows in "en" share one
        // formatter; the first row after a switch to "de" makes a new one, which the following
        // rows reuse.
        if (!monthDay_ || now != monthDayLanguage_) {
            monthDay_ = std::make_shared<const language_tables::LocalDateFormatter>(now, "MMMd");
            monthDayLanguage_ = now;
        }
        // Today's date is taken at each call and in local time, so the wording changes at the
        // user's own midnight and not at midnight UTC.
        return topic_list_tile::formatTopicDate(date, Clock::instance().now().toLocalTime().date(), *monthDay_, texts());
    }

    bool shareLinksAvailable() const override { return shareLinksAvailableForAccount(); }
    std::function<void()> watchShareCount(QString type, QString targetId, std::function<void(qint64)> onCount) override {
        // The `::` picks the free function; the plain name would find this member again.
        return ::watchShareCount(std::move(type), std::move(targetId), std::move(onCount));
    }

private:
    const QPointer<TopicController> topics_;
    const QPointer<SharedTopicController> team_;
    const QPointer<SessionHistoryController> history_;
    std::shared_ptr<const language_tables::LocalDateFormatter> monthDay_;
    QString monthDayLanguage_;
};

}  // namespace

std::unique_ptr<TopicsScreenModel::Sources> TopicsScreenModel::appSources() {
    // Made by the QML engine once start-up named the controllers: they are read once,
    // here, and held weakly.
    return std::make_unique<AppTopicsScreenSources>(namedTopics(), namedTeamTopics(), namedHistory());
}

namespace {

// The topic dialog over the topic controller and the team's topics, held weakly.
class AppTopicDialogSources final : public TopicDialogModel::Sources {
public:
    AppTopicDialogSources(QPointer<TopicController> topics, QPointer<SharedTopicController> team)
        : topics_(std::move(topics)), team_(std::move(team)) {}

    QCoro::Task<std::optional<Topic>> create(QString name, std::optional<QString> description, QString color, QString iconName,
                                             std::optional<QString> context, bool useOtherSessions) override {
        // A copy in the coroutine frame: from here on the controller is reached without reading
        // this object's members. None tells the dialog that no topic was created.
        const QPointer<TopicController> controller = topics_;
        if (!controller) co_return std::nullopt;
        auto creating = controller->createTopic(std::move(name), std::move(description), std::move(color), std::move(iconName),
                                                std::move(context), useOtherSessions);
        co_return co_await std::move(creating);
    }
    QCoro::Task<bool> update(Topic topic, TopicController::TopicEdit edit) override {
        const QPointer<TopicController> controller = topics_;
        // False covers a missing controller as well as an update the controller reports as failed.
        if (!controller) co_return false;
        auto updating = controller->updateTopic(std::move(topic), std::move(edit));
        co_return co_await std::move(updating);
    }
    std::vector<Topic> topics() const override { return topics_ ? topics_->topics() : std::vector<Topic>(); }
    // Borrowed and possibly null, so the dialog has to test it and must not keep it past the
    // controller's life.
    SharedTopicController *teamController() const override { return team_.data(); }

private:
    const QPointer<TopicController> topics_;
    const QPointer<SharedTopicController> team_;
};

}  // namespace

std::shared_ptr<TopicDialogModel::Sources> TopicDialogModel::appSources() {
    // Made by the QML engine once start-up named the controllers (see above).
    return std::make_shared<AppTopicDialogSources>(namedTopics(), namedTeamTopics());
}

namespace {

// The session start's touch of its topic, over the topic controller start-up named. The session
// tracker is built before the topic controller, so the controller is read at use, here alone.
class ControllerTopicDirectory final : public SessionTopicDirectory {
public:
    std::vector<SessionTopicRef> topics() const override {
        std::vector<SessionTopicRef> refs;
        if (const QPointer<TopicController> controller = topicController())
            for (const Topic &t : controller->topics()) refs.push_back({t.id, t.firestoreId.value_or(QString()), t.syncDocId.value_or(QString())});
        return refs;
    }
    QCoro::Task<void> updateTopic(SessionTopicRef ref, QDateTime forceUpdatedAt) override {
        QPointer<TopicController> controller = topicController();
        if (!controller) co_return;
        for (const Topic &t : controller->topics()) {
            // A local id decides alone: a ref with local id 4 and cloud id "x" matches topic 4 and
            // not another topic with cloud id "x". The cloud id counts only without a local one,
            // and an empty one matches nothing.
            const bool same = ref.localId ? t.id == ref.localId : (!ref.cloudId.isEmpty() && t.firestoreId == ref.cloudId);
            if (!same) continue;
            TopicController::TopicEdit edit;
            // The time is the only field set, so the topic counts as just used and this edit names
            // no other change.
            edit.forceUpdatedAt = forceUpdatedAt;
            auto updating = controller->updateTopic(t, edit);
            co_await std::move(updating);
            // The return must directly follow the wait. The update may change the list this loop
            // runs over, so stepping on to the next topic afterwards could use a stale iterator.
            co_return;
        }
    }
    QCoro::Task<void> updateTopicStats(qint64 localTopicId, bool clearOverview) override {
        QPointer<TopicController> controller = topicController();
        if (!controller) co_return;
        // Takes the local id as it is, without the search `updateTopic` makes. With no controller
        // the task completes without an error, so a session start does not fail over it.
        auto updating = controller->updateTopicStats(localTopicId, clearOverview);
        co_await std::move(updating);
    }

private:
    static QPointer<TopicController> topicController() { return namedTopics(); }
};

}  // namespace

// Can be made before the topic controller exists; calls made until then see no topics and change
// nothing.
std::shared_ptr<SessionTopicDirectory> sessionTopicDirectory() { return std::make_shared<ControllerTopicDirectory>(); }
