// The team's topics among the topic choices: offered and resolved only while the member may use
// them, listed first in the sidebar, opened under "Team"; and what choosing one asks first (cloud
// sync, the one-time sharing notice, no team topic for a session that may not go to the cloud).
#include "shell/shell_services.h"
#include "features/sessions/session_list_actions.h"
#include "support/shared_topic_controller_twin.h"
#include "support/topic_controller_twin.h"
#include "features/topics/shared_topic_controller.h"
#include "features/topics/shared_topic_service.h"
#include "features/topics/team_topic_prompts.h"
#include "features/topics/topic_controller.h"
#include "runtime/preferences_store.h"
#include "runtime/secure_storage.h"
#include "runtime/service_registry.h"
#include "shell/topic_services.h"
#include "shell/dashboard_controller.h"
#include "shell/session_list_actions_wiring.h"
#include "shell/session_merger_wiring.h"
#include "shell/sidebar_topic_list.h"
#include "shell/team_topic_choice_wiring.h"
#include "shell/topic_assignment_wiring.h"
#include "support/run_task.h"
#include "support/toast_capture.h"

#include <QTemporaryDir>

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include "fake_cloud.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <gtest/gtest.h>

using firebase::Array;
using firebase::Map;
using firebase::Value;

namespace {

struct TeamTopicChoice : ::testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<PreferencesStore> prefs;
    SQLite::Database db{":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE};
    SharedTopicAccess access;
    TopicController *own = nullptr;
    SharedTopicController *team = nullptr;
    DashboardController *dashboard = nullptr;
    // The prompts asked (their titles) and the answer each gets.
    QStringList asked;
    QString answer = QStringLiteral("confirm");
    rozi::test::ToastCapture toasts;
    // The screen that files the sessions.
    QObject screen;
    // Where the team topics keep the sharing notice flag; none: it reads as never seen.
    firebase::Firestore *noticeDatabase = nullptr;

    void SetUp() override {
        prefs = std::make_unique<PreferencesStore>(dir.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs.get());
        registry().removeAll();
        db.exec("CREATE TABLE topics (id INTEGER PRIMARY KEY, user_id TEXT NOT NULL, firestore_id TEXT, sync_doc_id TEXT, name TEXT NOT NULL, "
                "created_at TEXT NOT NULL, updated_at TEXT NOT NULL, is_starred INTEGER NOT NULL DEFAULT 0)");
        db.exec("INSERT INTO topics(id, user_id, firestore_id, name, created_at, updated_at) VALUES (1, 'ann', 'own-1', 'Budget', "
                "'2026-01-02T10:00:00', '2026-01-02T10:00:00')");
        TopicControllerTwin::Script environment;
        environment.currentUid = [] { return QStringLiteral("ann"); };
        environment.database = [this]() -> QCoro::Task<SQLite::Database *> { co_return &db; };
        dashboard = ShellServicesHost::app().name(&ShellServices::dashboard, registry().put(std::make_unique<DashboardController>()));
        own = ShellServicesHost::app().name(&ShellServices::topics, registry().put(std::make_unique<TopicController>(environment)));
        rozi::test::runTask(own->loadTopics());

        access.uid = QStringLiteral("ann");
        access.orgId = QStringLiteral("acme");
        access.role = QStringLiteral("member");
        access.policy = SharedTopicPolicy::MembersChoice;
        access.cloudSyncOn = true;
        auto call = [](QString name, Map) -> QCoro::Task<Map> {
            if (name != QLatin1String("sharedTopicList")) throw std::runtime_error("not scripted");
            Map topic{{"topicId", "t1"}, {"name", "Launch"}, {"createdByUid", "ben"}, {"status", "active"},
                      {"createdAt", "2026-03-01T09:00:00Z"}, {"updatedAt", "2026-03-02T10:30:00Z"}};
            co_return Map{{"topics", Value(Array{Value(topic)})}, {"nextCursor", Value()}};
        };
        // No cloud database: the sharing notice reads as never seen.
        auto svc = std::make_unique<SharedTopicService>(call, [this](const QString &) { return noticeDatabase; },
                                                        [](QString) -> QCoro::Task<bool> { co_return false; });
        SharedTopicControllerTwin::Script env;
        env.resolveAccess = [this](bool) -> QCoro::Task<SharedTopicAccess> {
            SharedTopicAccess now = access;
            co_return now;
        };
        team = ShellServicesHost::app().name(&ShellServices::teamTopics, registry().put(std::make_unique<SharedTopicController>(std::move(svc), std::move(env))));
        topicServices() = TopicServices{.topics = own, .teamTopics = team, .dashboard = dashboard};
        rozi::test::runTask(team->reload());

        // The window's view of the team topics' questions: records each and answers it.
        TeamTopicPrompts &prompts = TeamTopicPrompts::instance();
        QObject::connect(&prompts, &TeamTopicPrompts::confirmRequested, team, [this](int request, const QString &title) {
            asked << title;
            const bool yes = answer == QLatin1String("confirm");
            QMetaObject::invokeMethod(team, [request, yes] { TeamTopicPrompts::instance().answer(request, yes); }, Qt::QueuedConnection);
        });
        QObject::connect(&prompts, &TeamTopicPrompts::uploadRequested, team, [this](int request, const QString &headline) {
            asked << headline;
            const bool upload = answer == QLatin1String("confirm");
            QMetaObject::invokeMethod(team, [request, upload] {
                TeamTopicPrompts &p = TeamTopicPrompts::instance();
                if (upload) p.startUpload(request);
                else p.answer(request, false);
            }, Qt::QueuedConnection);
        });
    }
    void TearDown() override {
        topicServices() = {};
        registry().removeAll();
        PreferencesStore::setInstance(nullptr);
    }
    void setAccess(SharedTopicAccess now) {
        access = std::move(now);
        rozi::test::runTask(team->reload());
    }
    Topic teamTopic() const {
        const std::vector<Topic> listed = team_topic_choice::assignmentTopics();
        return listed.empty() ? Topic() : listed.front();
    }
    bool prepare(Topic topic, std::vector<team_topic_choice::Session> sessions = {}) {
        return rozi::test::runTask(team_topic_choice::prepare(std::move(topic), std::move(sessions), screen, {}, {}));
    }
};

TEST_F(TeamTopicChoice, TheTeamsTopicsFollowTheOwnOnesInThePickersOnlyWhileTheMemberMayUseThem) {
    topics::TopicAssignmentPort *port = appTopicAssignment();
    const auto names = [&] {
        QStringList out;
        for (const topics::AssignableTopic &t : port->assignmentTopics()) out << t.name + (t.orgId ? "@" + *t.orgId : QString());
        return out;
    };
    EXPECT_EQ(names(), (QStringList{"Budget", "Launch@acme"}));
    const QVariantList rows = port->assignmentRows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[1].toMap().value("key").toString(), "team-topic:acme:t1");
    EXPECT_TRUE(rows[1].toMap().value("isTeam").toBool());

    // A session filed under the team topic (its cloud form) shows it; an own id never names it.
    const nlohmann::ordered_json filed = {{"id", 4}, {"topicId", "t1"}, {"topicOrgId", "acme"}};
    ASSERT_TRUE(port->resolveSessionTopic(filed));
    EXPECT_EQ(port->resolveSessionTopic(filed)->name, "Launch");
    EXPECT_FALSE(port->resolveSessionTopic({{"id", 4}, {"topic_firestore_id", "t1"}}));

    SharedTopicAccess off = access;
    off.policy = SharedTopicPolicy::EnforceOff;
    setAccess(off);
    EXPECT_EQ(names(), QStringList{"Budget"});
    EXPECT_FALSE(port->resolveSessionTopic(filed));
}

TEST_F(TeamTopicChoice, TheSidebarListsTheTeamsTopicsFirstAndOpensOneUnderTeam) {
    SidebarTopicList list;
    list.setSectionSelected(true);
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list.rows()[0].toMap().value("title").toString(), "Launch");
    EXPECT_TRUE(list.rows()[0].toMap().value("team").toBool());
    EXPECT_EQ(list.rows()[1].toMap().value("title").toString(), "Budget");

    list.tap(1);
    ASSERT_TRUE(own->selectedTopic());
    list.tap(0);
    EXPECT_EQ(dashboard->navigationIndex(), 2);
    ASSERT_TRUE(team->selectedTopic());
    EXPECT_EQ(team->selectedTopic()->topicId, "t1");
    EXPECT_FALSE(own->selectedTopic()) << "one topic is open at a time";
    EXPECT_TRUE(list.hasSelection());
    EXPECT_TRUE(list.rows()[0].toMap().value("open").toBool());
    EXPECT_FALSE(list.rows()[1].toMap().value("open").toBool());
    list.tap(1);
    EXPECT_FALSE(team->selectedTopic());
    EXPECT_EQ(own->selectedTopic()->name, "Budget");
    list.showSection();
    EXPECT_FALSE(list.hasSelection());

    // "Go to topic" from a chip opens the team topic the same way.
    appTopicAssignment()->viewTopic(appTopicAssignment()->assignmentTopics()[1]);
    ASSERT_TRUE(team->selectedTopic());
    EXPECT_FALSE(own->selectedTopic());

    SharedTopicAccess signedOut;
    setAccess(signedOut);
    EXPECT_EQ(list.count(), 1);
    EXPECT_EQ(list.rows()[0].toMap().value("title").toString(), "Budget");
}

TEST_F(TeamTopicChoice, ChoosingATeamTopicAsksForCloudSyncAndTheSharingNoticeFirst) {
    const topics::AssignableTopic ownTopic = appTopicAssignment()->assignmentTopics()[0];
    EXPECT_TRUE(rozi::test::runTask(appTopicAssignment()->prepareTopicSelection(QObject(), ownTopic, {}, {}, {})));
    EXPECT_TRUE(asked.isEmpty()) << "an own topic needs nothing";

    // A start or a plan: the sharing notice, confirmed or declined.
    EXPECT_TRUE(prepare(teamTopic()));
    EXPECT_EQ(asked, QStringList{"Share this Session with your organization"});
    asked.clear();
    answer = QString();
    EXPECT_FALSE(prepare(teamTopic()));
    EXPECT_EQ(asked.size(), 1);

    // Cloud sync off: turning it on is offered first; declined, nothing else is asked.
    asked.clear();
    SharedTopicAccess syncOff = access;
    syncOff.cloudSyncOn = false;
    setAccess(syncOff);
    ASSERT_TRUE(team->available());
    const Topic listed = teamTopic();
    EXPECT_FALSE(prepare(listed));
    EXPECT_EQ(asked, QStringList{"Turn on Cloud Sync to add this Session"});

    // Switched off by the organisation: refused, nothing asked.
    asked.clear();
    SharedTopicAccess enforced = access;
    enforced.policy = SharedTopicPolicy::EnforceOff;
    setAccess(enforced);
    EXPECT_FALSE(prepare(listed));
    EXPECT_TRUE(asked.isEmpty());
}

TEST_F(TeamTopicChoice, ASessionThatMayNotGoToTheCloudIsFiledUnderATeamTopicOnlyThroughTheUploadDialog) {
    // Nobody is signed in to the cloud here, so the session counts as kept on this device.
    const team_topic_choice::Session kept = {{"id", 4}, {"firestore_id", "fs-4"}};
    int assigned = 0;
    int completed = 0;
    auto assign = [&](team_topic_choice::Session) -> QCoro::Task<void> {
        ++assigned;
        co_return;
    };
    auto prepareKept = [&] {
        return rozi::test::runTask(team_topic_choice::prepare(teamTopic(), {kept}, screen, assign, [&] { ++completed; }));
    };

    // Declined: nothing filed, and the upload dialog took the sharing notice's place.
    answer = QString();
    EXPECT_FALSE(prepareKept());
    EXPECT_EQ(assigned, 0);
    EXPECT_EQ(completed, 0);
    EXPECT_EQ(asked, QStringList{"Add this Session to Launch?"});

    // Uploaded from the dialog: filed by it (the caller files nothing more), then told once.
    asked.clear();
    toasts.reset();
    answer = QStringLiteral("confirm");
    EXPECT_FALSE(prepareKept()) << "the dialog filed it already";
    EXPECT_EQ(assigned, 1);
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(asked, QStringList{"Add this Session to Launch?"});
    EXPECT_EQ(toasts.texts(), QStringList{"Success: Session uploaded and added to Launch"});

    asked.clear();
    // A team topic that left the list, or another organisation's, is refused without a question.
    Topic gone = teamTopic();
    gone.firestoreId = QStringLiteral("t9");
    Topic other = teamTopic();
    other.orgId = QStringLiteral("globex");
    for (const Topic &refused : {gone, other}) {
        toasts.reset();
        EXPECT_FALSE(prepare(refused, {{{"id", 4}}}));
        EXPECT_FALSE(prepare(refused));
        EXPECT_TRUE(asked.isEmpty());
        EXPECT_EQ(toasts.texts().size(), 2);
    }
    EXPECT_EQ(assigned, 1);
}

// The session list's own path: the object that asked goes while the preparation reads whether the
// sharing notice was seen, and the upload dialog never shows for it.
TEST_F(TeamTopicChoice, AListClosedDuringThePreparationGetsNoUploadDialog) {
    firebase::fake::FakeCloud cloud;
    ASSERT_NE(cloud.start(), 0);
    const QString uid = cloud.createUser(QStringLiteral("ann@example.com"), QStringLiteral("secret-pw"));
    firebase::FirebaseApp app(cloud.clientOptions(dir.filePath("cache")));
    InMemorySecureStorage storage;
    app.auth().setSecureStorage(&storage);
    rozi::test::runTask(app.auth().signInWithEmailAndPassword(QStringLiteral("ann@example.com"), QStringLiteral("secret-pw")));
    noticeDatabase = &app.firestore();
    SharedTopicAccess signedIn = access;
    signedIn.uid = uid;
    setAccess(signedIn);

    answer = QString();  // the upload dialog, when it shows, is declined
    const team_topic_choice::Session kept = {{"id", 4}, {"firestore_id", "fs-4"}};
    const std::vector<topics::AssignableTopic> choices = appTopicAssignment()->assignmentTopics();
    ASSERT_EQ(choices.size(), 2u);
    ASSERT_TRUE(choices[1].orgId);
    installSessionListActionsServices({.teamTopics = team, .topics = own});
    for (const bool closed : {true, false}) {
        SCOPED_TRACE(closed ? "closed" : "open");
        asked.clear();
        auto list = std::make_unique<SessionListActions>();  // the App's session list actions
        auto assigning = rozi::test::startTask(list->assignTopicToSessionDirect(kept, choices[1], false));
        ASSERT_FALSE(assigning->done()) << "the notice read is out";
        if (closed) list.reset();
        ASSERT_TRUE(rozi::test::spinUntil([&] { return assigning->done(); }));
        EXPECT_EQ(asked, closed ? QStringList() : QStringList{"Add this Session to Launch?"});
    }
    installSessionListActionsServices({});
    noticeDatabase = nullptr;
}

}  // namespace

namespace {

// The merge screen's topic choice: the team's topics after the own ones, marked, prepared like any
// other picker's, and resolved for the merger to file the new session under; none of it once the
// member may no longer use them.
TEST_F(TeamTopicChoice, TheMergeOffersTheTeamsTopicsAndFilesTheMergedSessionUnderTheChosenOne) {
    const SessionMergerServices services{.topics = own};
    const std::shared_ptr<MergeSessionsSources> flow = makeMergeSessionsSources(MergeScreenServices{.merger = services, .teamTopics = team});
    const std::shared_ptr<SessionMergeSources> merger = makeSessionMergeSources(services);
    ASSERT_TRUE(flow && merger);
    const QString key = QStringLiteral("team-topic:acme:t1");
    EXPECT_EQ(flow->topics(), (std::vector<MergeSessionsFlow::Choice>{{"1", "Budget"}, {key, "Launch"}}));
    EXPECT_EQ(flow->teamTopicKeys(), QSet<QString>{key});

    const std::optional<SessionMerger::MergeTopic> chosen = merger->resolveTopic(key);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->orgId, QStringLiteral("acme"));
    EXPECT_EQ(chosen->firestoreId, QStringLiteral("t1"));
    EXPECT_FALSE(chosen->localId);

    EXPECT_TRUE(rozi::test::runTask(flow->prepareTeamTopic(key)));
    EXPECT_EQ(asked, QStringList{"Share this Session with your organization"}) << "the one preparation of every picker";

    SharedTopicAccess off = access;
    off.policy = SharedTopicPolicy::EnforceOff;
    setAccess(off);
    EXPECT_EQ(flow->topics(), (std::vector<MergeSessionsFlow::Choice>{{"1", "Budget"}}));
    EXPECT_TRUE(flow->teamTopicKeys().isEmpty());
    EXPECT_FALSE(merger->resolveTopic(key)) << "a team topic no longer usable files nothing";
    EXPECT_FALSE(rozi::test::runTask(flow->prepareTeamTopic(key)));
}

}  // namespace
