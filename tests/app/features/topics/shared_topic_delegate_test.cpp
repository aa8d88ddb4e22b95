// A team topic as the topic screens see it: every member's sessions listed over the loopback
// cloud's team functions as rows naming their owner, newest first; a listing overtaken by a
// sign-out, a vanished topic or a looping server hands back nothing; the owner line of a row.
// Its changes: creating (also from the topic dialog, for chosen people), saving an edit and who
// may see it, deleting at once with the row put back after a refusal; the people picker; who can
// see a topic and its people, as the people sheet and the settings card change them.
#include "core/topic_overview/topic_overview_response.h"
#include "support/shared_topic_controller_twin.h"
#include "support/topic_dialog_twin.h"
#include "features/cloud/callable_service.h"
#include "features/topic_details/topic_details_overlay_state.h"
#include "../../../support/topic_details_sources_twin.h"
#include "features/topic_details/topic_settings_tab_model.h"
#include "features/topics/shared_topic_access_model.h"
#include "features/topics/shared_topic_candidate_picker_model.h"
#include "features/topics/shared_topic_controller.h"
#include "features/topics/shared_topic_delegate.h"
#include "features/topics/shared_topic_service.h"
#include "features/topics/team_topic_session_context_choice_model.h"
#include "features/topics/topic_dialog_model.h"
#include "runtime/async_event.h"
#include "runtime/clock.h"
#include "runtime/preferences_store.h"
#include "runtime/secure_storage.h"
#include "runtime/service_registry.h"
#include "shell/topic_details_wiring.h"
#include "ui/theme/toast_service.h"
#include "support/run_task.h"

#include <QSignalSpy>
#include <QTimeZone>
#include <QTemporaryDir>

#include <firebase/auth.h>
#include <firebase/firebase_app.h>
#include <firebase/firestore.h>

#include <gtest/gtest.h>

#include "fake_cloud.h"

using namespace rozi::test;
using firebase::Array;
using firebase::Map;
using firebase::Value;

// GoogleTest finds this overload through argument-dependent lookup, so it has to stand in the
// global namespace where QString lives. With it a failed comparison prints readable text.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

struct TeamTopicSessions;
// The coroutines used by the fixture are free functions that get the fixture as a parameter. A
// parameter is copied into the coroutine's frame, whereas a lambda coroutine reaches its captures
// through the lambda object, which may be gone when it resumes.
QCoro::Task<Map> callThrough(TeamTopicSessions *f, QString name, Map request);
QCoro::Task<SharedTopicAccess> accessOf(TeamTopicSessions *f);

// Signs Ann in to a loopback cloud and puts a controller on top, with Ben as a teammate in the
// same organisation. Calls of the controller's service pass through `callThrough`, where a test
// can record, hold or script them. Members are destroyed in reverse order, so `app` goes before
// the storage, directory and cloud it was set up with.
struct TeamTopicSessions : ::testing::Test {
    ScopedVirtualClock clock;
    firebase::fake::FakeCloud cloud;
    QTemporaryDir dir;
    InMemorySecureStorage storage;
    std::unique_ptr<PreferencesStore> prefs;
    std::unique_ptr<firebase::FirebaseApp> app;
    // The ids `createUser` returned. They differ from run to run, so expected lists built from
    // them are sorted and not written out in a fixed order.
    QString ann, ben;
    // What the controller is told about the member whenever it resolves access. Changing a field
    // has no effect by itself; the tests follow it with a `reload()` so that the controller takes
    // it up.
    SharedTopicAccess access;
    std::unique_ptr<SharedTopicController> controller;
    // Scripted answers by function name; the loopback cloud answers the others.
    std::map<QString, std::function<Map(const Map &)>> scripted;
    // The call of that number to `holdName` waits for `hold`.
    AsyncEvent *hold = nullptr;
    // `holdAt` counts from 1: with 2, the first call to `holdName` passes and the second waits.
    // `holdCalls` advances just while `hold` is set, so it has to be put back to 0 before another
    // first call is to be held.
    QString holdName;
    int holdAt = 0, holdCalls = 0;
    // Every call made, with its request.
    std::vector<std::pair<QString, Map>> calls;
    // The member's tree refuses at once (its database is not ready): reads and writes fail.
    bool treeRefused = false;
    ToastOverlay toasts;

    void SetUp() override {
        ToastOverlay::setCurrent(&toasts);
        ASSERT_TRUE(dir.isValid());
        prefs = std::make_unique<PreferencesStore>(dir.filePath("prefs.json"));
        PreferencesStore::setInstance(prefs.get());
        // `start()` gives 0 on failure. The cloud has to run before `clientOptions` is asked for,
        // since the app is built from those options.
        ASSERT_NE(cloud.start(), 0);
        cloud.installDevelopmentFunctions();
        app = std::make_unique<firebase::FirebaseApp>(cloud.clientOptions(dir.filePath("cache")));
        app->auth().setSecureStorage(&storage);
        ann = cloud.createUser("ann@example.com", "secret-pw", Map{{"orgId", "acme"}, {"role", "member"}}, "Ann");
        ben = cloud.createUser("ben@example.com", "secret-pw", Map{{"orgId", "acme"}, {"role", "member"}}, "Ben");
        // From here the Firebase account is Ann, matching `access.uid` below. The two are
        // separate: a test that switches accounts has to change both, and one that only clears
        // `access.uid` leaves Ann signed in to Firebase.
        runTask(app->auth().signInWithEmailAndPassword("ann@example.com", "secret-pw"));
        CallableService::setApp(app.get());
        access.uid = ann;
        access.orgId = QStringLiteral("acme");
        access.role = QStringLiteral("member");
        access.policy = SharedTopicPolicy::MembersChoice;
        access.cloudSyncOn = true;
        auto call = [this](QString name, Map request) { return callThrough(this, std::move(name), std::move(request)); };
        // Hands out the database just for the uid that is signed in to Firebase at that moment.
        // For another uid, or while `treeRefused` is set, the service gets a null pointer and
        // private reads and writes fail at once.
        auto database = [this](const QString &uid) -> firebase::Firestore * {
            return !treeRefused && uid == app->auth().currentUid() ? &app->firestore() : nullptr;
        };
        auto svc = std::make_unique<SharedTopicService>(call, database, [](QString) -> QCoro::Task<bool> { co_return false; });
        SharedTopicControllerTwin::Script env;
        // The flag passed in is ignored: each resolve gives the present content of `access`.
        env.resolveAccess = [this](bool) { return accessOf(this); };
        controller = std::make_unique<SharedTopicController>(std::move(svc), std::move(env));
    }
    // The global pointers are cleared before the members they refer to are destroyed. The
    // controller goes first, while the app it works with still exists; in a test that moved it
    // out, `reset()` on the empty pointer does nothing.
    void TearDown() override {
        ToastService::dismissAll();
        ToastOverlay::setCurrent(nullptr);
        controller.reset();
        CallableService::setApp(nullptr);
        PreferencesStore::setInstance(nullptr);
    }
    // Writes a session straight into its owner's tree, past the team functions, filed under a
    // topic of "acme". Writing the same owner and id again with another topic id takes the session
    // out of the first topic.
    void fileSession(const QString &owner, const char *id, const QString &topicId, Map fields) {
        fields.set(QStringLiteral("topicId"), Value(topicId));
        fields.set(QStringLiteral("topicOrgId"), Value("acme"));
        cloud.putDocument("(default)", "users/" + owner + "/sessions/" + QString::fromLatin1(id), fields);
    }
    // The organisation lists a topic "Launch" under each of `ids`, as they stand at each call.
    void listTopics(const std::vector<const char *> &ids) {
        // The script keeps a reference to the caller's vector, so a test can change what is listed
        // between two reloads. The vector therefore has to be a named variable that outlives the
        // script, never a temporary.
        scripted["sharedTopicList"] = [&ids](const Map &) {
            Array topics;
            for (const char *id : ids)
                topics.push_back(Value(Map{{"topicId", id}, {"name", "Launch"}, {"createdByUid", "x"}, {"status", "active"},
                                           {"createdAt", "2026-03-01T09:00:00Z"}, {"updatedAt", "2026-03-02T10:30:00Z"}}));
            return Map{{"topics", Value(std::move(topics))}, {"nextCursor", Value()}};
        };
    }
    // Turns an ISO time into a Firestore timestamp, the type the session documents hold for
    // `startTime`.
    static Value at(const char *iso) { return Value(firebase::Timestamp::fromMilliseconds(QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toMSecsSinceEpoch())); }
};

QCoro::Task<Map> callThrough(TeamTopicSessions *f, QString name, Map request) {
    // Recorded before the wait, so a call that is still held can already be seen in `calls`.
    f->calls.emplace_back(name, request);
    // The event is looked up when the call arrives. A call already waiting keeps its own event, so
    // a test can point `hold` at a second one and hold two calls at the same time.
    if (f->hold && name == f->holdName && ++f->holdCalls == f->holdAt) co_await *f->hold;
    // The script is looked up after the wait: what answers is whatever stands in `scripted` when
    // the gate opens. An exception thrown by a script travels through this coroutine to the
    // service, like a failed call.
    if (auto it = f->scripted.find(name); it != f->scripted.end()) co_return it->second(request);
    CallableService callables;
    QCoro::Task<Map> calling = callables.call(name, request);
    // The result is awaited here and the bare task is not passed on, because `callables` lives in
    // this frame and has to exist until the call has ended.
    co_return co_await std::move(calling);
}

QCoro::Task<SharedTopicAccess> accessOf(TeamTopicSessions *f) {
    SharedTopicAccess now = f->access;  // co_return of a member would move it out
    co_return now;
}

// The titles in row order; a row without a title gives an empty string, so the length always
// equals the number of rows.
QStringList titles(const std::vector<SharedTopicDelegate::SessionMap> &rows) {
    QStringList out;
    for (const auto &row : rows) out << QString::fromStdString(row.value("title", std::string()));
    return out;
}

TEST_F(TeamTopicSessions, EveryMembersSessionsAreListedNewestFirstAsRowsNamingTheirOwner) {
    // Created through the cloud's own function under Ann's account; the answer brings the topic id
    // the sessions below are filed under.
    const SharedTopic launch =
        runTask(controller->service().create("acme", "Launch", "", "everyone", std::nullopt, std::nullopt, std::nullopt, {}, true));
    // 61.6 seconds is chosen to tell rounding from cutting: the row has to say 62, not 61.
    fileSession(ann, "s-ann", launch.topicId, Map{{"title", "Kickoff"}, {"startTime", at("2026-03-03T10:00:00Z")}, {"duration", 61.6}, {"sessionType", "meeting"}});
    fileSession(ben, "s-ben", launch.topicId, Map{{"title", "Retro"}, {"startTime", at("2026-03-04T09:00:00Z")}, {"duration", 30}});
    // Without a start time, so it must sort after the dated rows and have a null date.
    fileSession(ben, "s-undated", launch.topicId, Map{{"title", "Notes"}});
    // Filed under another topic of the same organisation; it proves that the listing filters by
    // topic and not just by organisation.
    fileSession(ben, "s-elsewhere", QStringLiteral("another"), Map{{"title", "Elsewhere"}});
    runTask(controller->reload());
    const std::optional<SharedTopic> listed = controller->topicById(launch.topicId);
    ASSERT_TRUE(listed);

    auto delegate = std::make_shared<SharedTopicDelegate>(controller.get(), *listed);
    const auto rows = runTask(SharedTopicDelegate::loadSessions(delegate));
    EXPECT_EQ(titles(rows), QStringList({"Retro", "Kickoff", "Notes"})) << "newest first, the undated row last";
    ASSERT_EQ(rows.size(), 3u);
    const auto &kickoff = rows[1];
    // `ordered_json` keeps the order in which keys were added, so this pins the order of the row's
    // keys as well as the set of them.
    QStringList keys;
    for (auto it = kickoff.begin(); it != kickoff.end(); ++it) keys << QString::fromStdString(it.key());
    EXPECT_EQ(keys, QStringList({"id", "firestore_id", "owner_id", "_team_owner_label", "_team_former_member", "title", "date", "duration",
                                 "session_type"}));
    // Owner and session id are joined by a slash, because two members may have sessions of the
    // same id. The bare id stays available as `firestore_id`.
    EXPECT_EQ(kickoff["id"], (ann + "/s-ann").toStdString()) << "a row's identity is its owner and its session";
    EXPECT_EQ(kickoff["firestore_id"], "s-ann");
    EXPECT_EQ(kickoff["_team_owner_label"], "Ann");
    EXPECT_EQ(kickoff["duration"], 62) << "rounded to whole seconds";
    EXPECT_EQ(kickoff["session_type"], "meeting");
    EXPECT_EQ(QDateTime::fromString(QString::fromStdString(kickoff["date"].get<std::string>()), Qt::ISODateWithMs),
              QDateTime::fromString("2026-03-03T10:00:00Z", Qt::ISODate));
    EXPECT_TRUE(rows[2]["date"].is_null());
    EXPECT_EQ(rows[0]["_team_owner_label"], "Ben");

    // The latest start among the dated rows, here Ben's of 4 March; the undated row has no say in
    // it.
    EXPECT_EQ(delegate->lastSessionDate(), QDateTime::fromString("2026-03-04T09:00:00Z", Qt::ISODate));
    QStringList expectedKeys{ann + "/s-ann", ben + "/s-ben", ben + "/s-undated"};
    // The uids are not known beforehand, so the expected keys are sorted to match the sorted list
    // the delegate gives.
    expectedKeys.sort();
    EXPECT_EQ(delegate->sessionKeys(), expectedKeys);
    EXPECT_TRUE(delegate->canRemove(kickoff)) << "the member's own session";
    EXPECT_FALSE(delegate->canRemove(rows[0])) << "a teammate's session";
    EXPECT_EQ(delegate->sessionsReminder(), QStringLiteral("Sessions added here are visible to your organization. Chats stay private."));

    // A team topic shown as an ordinary one: it has its organisation and cloud id but no local
    // `id`, and `isOwn()` is false, so code for the member's own topics can tell it apart.
    const Topic shown = delegate->presentation();
    EXPECT_EQ(shown.orgId, QStringLiteral("acme"));
    EXPECT_EQ(shown.firestoreId, launch.topicId);
    EXPECT_EQ(shown.name, QStringLiteral("Launch"));
    EXPECT_FALSE(shown.id);
    EXPECT_FALSE(shown.isOwn()) << "never taken for one of the member's own topics";
    EXPECT_EQ(shown.lastSessionDate, delegate->lastSessionDate());
}

// The topic details screen's one delegate of the visit, made by the App's wiring, follows its team
// topic: losing team access, signing out, team topics switched off, another account's reset or the
// topic leaving the organisation's list tells the screen once; a reload that changes nothing,
// another topic leaving the list, or a screen that closed hears nothing.
TEST_F(TeamTopicSessions, TheTopicScreenHearsOnceWhenItsTeamTopicIsLost) {
    // "t2" is there so that a topic other than the one on screen can leave the list, and so that
    // the list is not empty when "t1" leaves it.
    std::vector<const char *> listedIds{"t1", "t2"};
    listTopics(listedIds);
    // Ownership moves to the registry, which leaves the fixture's `controller` null. The raw
    // pointer `team` is good until `removeAll()` at the end of the test.
    SharedTopicController *team = ServiceRegistry::instance().put<SharedTopicController>(std::move(controller));
    struct Case {
        const char *name;
        std::function<void()> change;
        int told;
    } cases[] = {
        {"a reload that changes nothing", [&] { runTask(team->reload()); }, 0},
        {"another topic leaves the list", [&] { listedIds = {"t1"}; runTask(team->reload()); }, 0},
        {"the topic leaves the list", [&] { listedIds = {"t2"}; runTask(team->reload()); }, 1},
        {"the member signs out", [&] { access.uid.reset(); runTask(team->reload()); }, 1},
        {"team topics are switched off", [&] { access.policy = SharedTopicPolicy::EnforceOff; runTask(team->reload()); }, 1},
        {"another account's reset", [&] { runTask(team->resetUserData()); }, 1},
    };
    // The screen's environment gets its team delegates from these services, so this shows the
    // wiring of the App and not one built by hand in the test.
    installTopicDetailsServices(std::make_shared<TopicDetailsServices>(TopicDetailsServices{.teamTopics = team}));
    const TopicDetailsOverlayState::Environment env = TopicDetailsOverlayState::appEnvironment();
    for (const Case &c : cases) {
        // Each change runs twice: with the screen still listening, and after it stopped listening,
        // when the count has to stay 0.
        for (const bool closed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (closed ? ", after the screen closed" : ""));
            // The changes last beyond their round: the round before may have signed the member out
            // or switched team topics off. List, uid and policy are put back and reloaded so that
            // "t1" is listed again.
            listedIds = {"t1", "t2"};
            access.uid = ann;
            access.policy = SharedTopicPolicy::MembersChoice;
            runTask(team->reload());
            int told = 0;
            std::shared_ptr<topics::TeamTopicVisit> delegate = env.sources->teamDelegate(QStringLiteral("t1"));
            ASSERT_TRUE(delegate);
            // The screen's side of the visit: the callback runs when the delegate finds its topic
            // lost. The count shows that it runs once and not again at each later reload.
            delegate->bindOverlayPruning([&told] { ++told; });
            if (closed) delegate->disposePruning();
            c.change();
            // After a loss this second reload finds the topic still gone, or, after the reset,
            // listed again. Neither may raise the count from 1 to 2.
            runTask(team->reload());  // whatever follows changes nothing more
            EXPECT_EQ(told, closed ? 0 : c.told);
            // The callback holds a reference to the local `told`, so the binding ends before that
            // variable goes out of scope.
            delegate->disposePruning();
        }
    }
    EXPECT_FALSE(env.sources->teamDelegate(QStringLiteral("nowhere"))) << "a topic not listed has no delegate";
    // Destroys the controller while the app and the loopback cloud of the fixture still exist.
    ServiceRegistry::instance().removeAll();
}

TEST_F(TeamTopicSessions, AListingOvertakenBySignOutOrAVanishedTopicOrALoopingServerHandsBackNothing) {
    std::vector<const char *> listedIds{"t1"};
    listTopics(listedIds);
    // Two pages; `loop` makes the second name the first page's cursor again.
    bool loop = false;
    // Pages follow the cursor: an empty one gives session "a" and names p1; p1 gives "b" and ends
    // the listing, or names p2 when `loop` is set; p2 names p1 again. `loop` is read at each call,
    // so it can be switched on later.
    scripted["sharedTopicListSessions"] = [&loop](const Map &request) {
        const QString cursor = request.value(u"cursor").toString();
        auto row = [](const char *id, const char *start) {
            return Value(Map{{"ownerUid", "ben"}, {"ownerDisplayName", "Ben"}, {"formerMember", false}, {"sessionId", id}, {"title", id},
                             {"startTime", start}, {"duration", 10}, {"sessionType", "meeting"}});
        };
        // The first page carries the latest change time, 5 March, and the second an earlier one, 2
        // March. Taking simply the last page's time would therefore give the wrong answer.
        if (cursor.isEmpty())
            return Map{{"sessions", Array{row("a", "2026-03-03T10:00:00Z")}}, {"nextCursor", "p1"}, {"updatedAt", "2026-03-05T08:00:00Z"}};
        if (cursor == "p1")
            return Map{{"sessions", Array{row("b", "2026-03-04T10:00:00Z")}}, {"nextCursor", loop ? Value("p2") : Value()}, {"updatedAt", "2026-03-02T10:30:00Z"}};
        return Map{{"sessions", Array{}}, {"nextCursor", "p1"}, {"updatedAt", "2026-03-02T10:30:00Z"}};
    };
    struct Case {
        const char *name;
        std::function<void()> meanwhile;  // while the second page is asked for
        std::size_t rows;
    } cases[] = {
        {"nothing happens", [] {}, 2},
        {"the topic vanishes", [&] { listedIds.clear(); runTask(controller->reload()); }, 0},
        {"the member signs out", [&] { access.uid.reset(); runTask(controller->reload()); }, 0},
        {"team topics are switched off", [&] { access.policy = SharedTopicPolicy::EnforceOff; runTask(controller->reload()); }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        listedIds = {"t1"};
        access.uid = ann;
        access.policy = SharedTopicPolicy::MembersChoice;
        runTask(controller->reload());
        ASSERT_TRUE(controller->topicById("t1"));
        // The selected topic is a value kept beside the list, so it needs its own check that the
        // newer change time reaches it.
        controller->setSelectedTopic(controller->topicById("t1"));
        auto delegate = std::make_shared<SharedTopicDelegate>(controller.get(), *controller->topicById("t1"));
        // The gate lives for one round. `hold` points at it and is set back to null below, before
        // the gate goes out of scope.
        AsyncEvent gate;
        hold = &gate;
        holdName = QStringLiteral("sharedTopicListSessions");
        holdAt = 2;
        // Starts the count afresh; with the calls of the round before still counted, the second
        // page would not be the one held.
        holdCalls = 0;
        // A QCoro task runs at once as far as its first wait, so the listing is under way before
        // `meanwhile` changes anything. Its result is collected after the gate has opened.
        QCoro::Task<std::vector<SharedTopicDelegate::SessionMap>> loading = SharedTopicDelegate::loadSessions(delegate);
        c.meanwhile();
        gate.set();
        const auto rows = runTask(std::move(loading));
        hold = nullptr;
        // An overtaken listing gives no rows at all: the first page, which had already arrived, is
        // not handed back either.
        EXPECT_EQ(rows.size(), c.rows);
        if (c.rows) {
            EXPECT_EQ(titles(rows), QStringList({"b", "a"}));
            EXPECT_EQ(delegate->topic().updatedAt, QDateTime::fromString("2026-03-05T08:00:00Z", Qt::ISODate))
                << "a page's later change time reaches the topic; an earlier one does not undo it";
            const QDateTime later = QDateTime::fromString("2026-03-05T08:00:00Z", Qt::ISODate);
            EXPECT_EQ(controller->topicById("t1")->updatedAt, later) << "the listed topic carries it too";
            ASSERT_TRUE(controller->selectedTopic());
            EXPECT_EQ(controller->selectedTopic()->updatedAt, later) << "and so does the selected one";
        } else {
            // Being stale is lasting for a delegate: asking the same one once more gives an empty
            // list and not a fresh listing.
            EXPECT_FALSE(delegate->isCurrent());
            EXPECT_TRUE(runTask(SharedTopicDelegate::loadSessions(delegate)).empty()) << "a stale delegate asks nothing";
        }
    }

    // The last round left team topics switched off, so the member's standing is restored before
    // the looping server is tried.
    access.uid = ann;
    access.policy = SharedTopicPolicy::MembersChoice;
    listedIds = {"t1"};
    runTask(controller->reload());
    loop = true;
    auto delegate = std::make_shared<SharedTopicDelegate>(controller.get(), *controller->topicById("t1"));
    // The listing ends when a cursor comes up a second time and not merely when a page names
    // itself: p2 lies between the two p1.
    EXPECT_THROW(runTask(SharedTopicDelegate::loadSessions(delegate)), SharedTopicFormatError) << "p1, p2, then p1 again ends the listing";
}

// A scripted store of the member's own sessions for the delegate's session reads.
struct OwnStore {
    // What the delegate finds on this device, by cloud id. A session missing here but present in
    // `fulls` is one known only in the cloud.
    std::map<QString, SharedTopicDelegate::SessionMap> rows;   // by cloud id
    std::map<QString, SharedTopicDelegate::SessionMap> fulls;  // by cloud id
    // Each read of a full session with the local id and cloud id it was asked for. An empty list
    // shows that the member's own store was left alone.
    std::vector<std::pair<std::optional<qint64>, QString>> fullReads;
    std::vector<std::tuple<QVariant, QString, QString>> clears;
    bool clearFails = false;
    // The functions keep a pointer to this store, so it has to outlive the `SessionReads` it
    // returns. Reads of a teammate's session are not scripted: they go through the real service to
    // the loopback cloud.
    SharedTopicDelegate::SessionReads reads(TeamTopicSessions *f) {
        SharedTopicDelegate::SessionReads r;
        r.ownRow = [this](QString id) -> std::optional<SharedTopicDelegate::SessionMap> {
            const auto it = rows.find(id);
            return it == rows.end() ? std::nullopt : std::optional(it->second);
        };
        r.fullSession = [this](std::optional<qint64> local, QString id) -> QCoro::Task<std::optional<SharedTopicDelegate::SessionMap>> {
            fullReads.emplace_back(local, id);
            const auto it = fulls.find(id);
            co_return it == fulls.end() ? std::nullopt : std::optional(it->second);
        };
        r.teammateSession = [f](QString org, QString topic, QString owner, QString id) -> QCoro::Task<SharedTopicDelegate::SessionMap> {
            auto reading = f->controller->service().session(org, topic, owner, id);
            const Map answer = co_await std::move(reading);
            // Only the recap is taken from the answer. Whatever else a hydrated teammate's session
            // holds in these tests comes from the listed row or is added by the delegate.
            co_return SharedTopicDelegate::SessionMap{{"recap", answer.value(u"recap").toString().toStdString()}};
        };
        r.clearTeamTopic = [this](QVariant id, QString topic, QString org) -> QCoro::Task<void> {
            // Noted before a possible refusal, so the list holds attempts and not successes.
            clears.emplace_back(id, topic, org);
            if (clearFails) throw std::runtime_error("refused");
            co_return;
        };
        return r;
    }
};

TEST_F(TeamTopicSessions, ASessionIsReadOnlyUnlessItIsTheMembersOwnAndMayBeChangedHere) {
    const SharedTopic launch =
        runTask(controller->service().create("acme", "Launch", "", "everyone", std::nullopt, std::nullopt, std::nullopt, {}, true));
    runTask(controller->reload());
    const auto listed = controller->topicById(launch.topicId);
    ASSERT_TRUE(listed);
    OwnStore store;
    // The one session this device has; "cloud-only" below is deliberately not in the store.
    store.rows["here"] = SharedTopicDelegate::SessionMap{{"id", 7}, {"firestore_id", "here"}};
    const auto reads = store.reads(this);
    // The smallest row the decision needs: an owner and a cloud id, with the read-only mark set
    // just when asked for.
    const auto row = [](const QString &owner, const char *id, bool markedReadOnly = false) {
        SharedTopicDelegate::SessionMap m{{"owner_id", owner.toStdString()}, {"firestore_id", id}};
        if (markedReadOnly) m["_team_read_only"] = true;
        return m;
    };
    // With cloud sync on, an own session may be changed wherever it lies; with sync off it also
    // has to be on this device. A read-only mark, another owner or no owner at all outweighs both.
    struct Case {
        const char *name;
        bool cloudSyncOn;
        SharedTopicDelegate::SessionMap session;
        bool readOnly;
    } cases[] = {
        {"own, cloud sync on, only in the cloud", true, row(ann, "cloud-only"), false},
        {"own, cloud sync off, on this device", false, row(ann, "here"), false},
        {"own, cloud sync off, not on this device", false, row(ann, "cloud-only"), true},
        {"own but marked read-only", true, row(ann, "here", true), true},
        {"a teammate's", true, row(ben, "here"), true},
        {"without an owner", true, SharedTopicDelegate::SessionMap{{"firestore_id", "here"}}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        access.cloudSyncOn = c.cloudSyncOn;
        // The sync setting reaches the delegate through the controller, so it is reloaded and a
        // fresh delegate made for each case.
        runTask(controller->reload());
        const SharedTopicDelegate delegate(controller.get(), *controller->topicById(launch.topicId));
        EXPECT_EQ(delegate.isReadOnlySession(c.session, reads), c.readOnly);
    }
    access.cloudSyncOn = true;
    runTask(controller->reload());
    // Made while the member is still signed in and outdated by the sign-out that follows; the very
    // row that was editable before is now read-only.
    const SharedTopicDelegate stale(controller.get(), *controller->topicById(launch.topicId));
    access.uid.reset();
    runTask(controller->reload());
    EXPECT_TRUE(stale.isReadOnlySession(row(ann, "here"), reads)) << "a stale delegate lets nothing be changed";
}

TEST_F(TeamTopicSessions, OpeningASessionReadsATeammatesFromTheTeamAndTheMembersOwnFromTheStore) {
    const SharedTopic launch =
        runTask(controller->service().create("acme", "Launch", "", "everyone", std::nullopt, std::nullopt, std::nullopt, {}, true));
    fileSession(ben, "s-ben", launch.topicId, Map{{"title", "Retro"}, {"recap", "## Overview\nShipped."}, {"duration", 30}});
    runTask(controller->reload());
    auto delegate = std::make_shared<SharedTopicDelegate>(controller.get(), *controller->topicById(launch.topicId));
    OwnStore store;
    // The light row gives the local id 7, while the full session holds what is shown. The full one
    // names another `user_id` and has a numeric start time, so that the corrections made while
    // opening can be seen.
    store.rows["s-ann"] = SharedTopicDelegate::SessionMap{{"id", 7}, {"firestore_id", "s-ann"}};
    store.fulls["s-ann"] = SharedTopicDelegate::SessionMap{{"id", 7}, {"title", "Kickoff"}, {"startTime", 1772532000000}, {"user_id", "someone"}};
    const auto reads = store.reads(this);

    // As `loadSessions` would list it: the id joins owner and session, and the owner's label
    // travels with the row.
    SharedTopicDelegate::SessionMap teammate{{"id", (ben + "/s-ben").toStdString()}, {"firestore_id", "s-ben"}, {"owner_id", ben.toStdString()},
                                             {"_team_owner_label", "Ben"}, {"title", "Retro"}};
    const auto shown = runTask(SharedTopicDelegate::hydrateSession(delegate, teammate, reads));
    ASSERT_TRUE(shown);
    EXPECT_EQ((*shown)["recap"], "## Overview\nShipped.");
    // The marks tell the screen that this is somebody else's session, shown but not to be changed.
    EXPECT_EQ((*shown)["_team_read_only"], true);
    EXPECT_EQ((*shown)["is_shared"], true);
    EXPECT_EQ((*shown)["_team_owner_label"], "Ben") << "the listed row stays under what the team shows";
    EXPECT_TRUE(store.fullReads.empty()) << "a teammate's session is never looked up in the member's own store";

    // The same row with an id that is not stored in the cloud. The failed read ends in an empty
    // result and not in an exception.
    SharedTopicDelegate::SessionMap gone = teammate;
    gone["firestore_id"] = "s-removed";
    EXPECT_FALSE(runTask(SharedTopicDelegate::hydrateSession(delegate, gone, reads))) << "a session no longer in the topic gives none";

    SharedTopicDelegate::SessionMap own{{"id", (ann + "/s-ann").toStdString()}, {"firestore_id", "s-ann"}, {"owner_id", ann.toStdString()},
                                        {"_team_owner_label", "Ann"}};
    const auto mine = runTask(SharedTopicDelegate::hydrateSession(delegate, own, reads));
    ASSERT_TRUE(mine);
    ASSERT_EQ(store.fullReads.size(), 1u);
    EXPECT_EQ(store.fullReads[0].first, std::optional<qint64>(7)) << "read by the local row of this device";
    // The id is now the local 7 and not the joined key of the listed row, so the parts of the App
    // that work by local id find the session.
    EXPECT_EQ((*mine)["id"], 7);
    EXPECT_EQ((*mine)["firestore_id"], "s-ann");
    EXPECT_EQ((*mine)["owner_id"], ann.toStdString());
    // The stored "someone" is replaced by the owner of the row, which keeps `user_id` and
    // `owner_id` in agreement.
    EXPECT_EQ((*mine)["user_id"], ann.toStdString());
    EXPECT_EQ((*mine)["is_shared"], false);
    EXPECT_EQ((*mine)["_team_owner_label"], "Ann");
    EXPECT_EQ(QDateTime::fromString(QString::fromStdString((*mine)["date"].get<std::string>()), Qt::ISODateWithMs),
              QDateTime::fromMSecsSinceEpoch(1772532000000)) << "the start time as the session's date";

    // The same delegate and row that worked a moment ago give nothing once the member is signed
    // out, even though the store still holds the session.
    access.uid.reset();
    runTask(controller->reload());
    EXPECT_FALSE(runTask(SharedTopicDelegate::hydrateSession(delegate, own, reads))) << "after sign-out nothing is handed out";
}

TEST_F(TeamTopicSessions, RemovingTakesOnlyTheMembersOwnSessionStillFiledUnderThisTopicOutOfIt) {
    const SharedTopic launch =
        runTask(controller->service().create("acme", "Launch", "", "everyone", std::nullopt, std::nullopt, std::nullopt, {}, true));
    runTask(controller->reload());
    auto delegate = std::make_shared<SharedTopicDelegate>(controller.get(), *controller->topicById(launch.topicId));
    const std::string topicId = launch.topicId.toStdString();
    // The decision rests on the session as stored, not on the listed row, since it may have been
    // moved after the listing. Owner, topic and organisation all have to match, and the keys are
    // understood in snake case and in camel case.
    struct Case {
        const char *name;
        QString owner;
        bool localRow;
        SharedTopicDelegate::SessionMap stored;
        bool removed;
    } cases[] = {
        {"own, on this device", ann, true, {{"id", 7}, {"topic_firestore_id", topicId}, {"topic_org_id", "acme"}}, true},
        {"own, only in the cloud (camel-case keys)", ann, false, {{"topicId", topicId}, {"topicOrgId", "acme"}}, true},
        {"own, filed elsewhere meanwhile", ann, true, {{"id", 7}, {"topic_firestore_id", "other"}, {"topic_org_id", "acme"}}, false},
        {"own, in another organisation's topic", ann, true, {{"id", 7}, {"topic_firestore_id", topicId}, {"topic_org_id", "other"}}, false},
        {"a teammate's", ben, true, {{"id", 7}, {"topic_firestore_id", topicId}, {"topic_org_id", "acme"}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OwnStore store;
        // The local row decides how the write names the session: by the number 7 when it is on
        // this device, otherwise by its cloud id "s1".
        if (c.localRow) store.rows["s1"] = SharedTopicDelegate::SessionMap{{"id", 7}, {"firestore_id", "s1"}};
        store.fulls["s1"] = c.stored;
        SharedTopicDelegate::SessionMap row{{"firestore_id", "s1"}, {"owner_id", c.owner.toStdString()}};
        EXPECT_EQ(runTask(SharedTopicDelegate::removeSession(delegate, row, store.reads(this))), c.removed);
        // A refusal must not only say false but also leave the store unwritten.
        ASSERT_EQ(store.clears.size(), c.removed ? 1u : 0u);
        if (!c.removed) continue;
        // The type in the QVariant matters as well as the value: a 64-bit number for a local row,
        // a string for a cloud id.
        EXPECT_EQ(std::get<0>(store.clears[0]), c.localRow ? QVariant::fromValue(qint64(7)) : QVariant(QStringLiteral("s1")));
        EXPECT_EQ(std::get<1>(store.clears[0]), launch.topicId);
        EXPECT_EQ(std::get<2>(store.clears[0]), QStringLiteral("acme"));
    }
    OwnStore failing;
    failing.clearFails = true;
    // The session passes the checks on owner, topic and organisation, so the write is attempted
    // and its failure is what comes back, not a quiet false.
    failing.fulls["s1"] = SharedTopicDelegate::SessionMap{{"topicId", topicId}, {"topicOrgId", "acme"}};
    SharedTopicDelegate::SessionMap row{{"firestore_id", "s1"}, {"owner_id", ann.toStdString()}};
    EXPECT_THROW(runTask(SharedTopicDelegate::removeSession(delegate, row, failing.reads(this))), std::runtime_error) << "a refused write reaches the screen";
}

// The member's private overview and chat of a team topic live in their own tree: saved with the
// keys of the sessions they were made from, read back once per delegate, matched against the
// sessions listed now, and never shown to another member.
TEST_F(TeamTopicSessions, TheMembersPrivateOverviewAndChatComeBackForThemAloneAndMatchOnlyTheSessionsTheyWereMadeFrom) {
    // The third argument is the topic's own context; it comes back below as the instructions of
    // the chat context.
    const SharedTopic launch =
        runTask(controller->service().create("acme", "Launch", "Ship in May", "everyone", std::nullopt, std::nullopt, std::nullopt, {}, true));
    fileSession(ann, "s-ann", launch.topicId, Map{{"title", "Kickoff"}, {"startTime", at("2026-03-03T10:00:00Z")}, {"recap", "Scope agreed."}});
    fileSession(ben, "s-ben", launch.topicId, Map{{"title", "Retro"}, {"startTime", at("2026-03-04T09:00:00Z")}, {"recap", "Shipped late."}});
    // Belongs to another topic. Its recap serves as a marker that must turn up neither in the
    // context nor in the prompt.
    fileSession(ben, "s-other", QStringLiteral("another"), Map{{"title", "Elsewhere"}, {"recap", "Not this topic."}});
    runTask(controller->reload());
    // The document sits in Ann's own tree and its name joins organisation and topic by two
    // underscores, so the same topic id in another organisation would have its own document.
    const QString privatePath = "users/" + ann + "/shared_topic_chats/acme__" + launch.topicId;

    auto first = std::make_shared<SharedTopicDelegate>(controller.get(), *controller->topicById(launch.topicId));
    runTask(SharedTopicDelegate::loadSessions(first));
    runTask(SharedTopicDelegate::loadPrivateState(first));
    EXPECT_FALSE(first->overviewMatchesSessions()) << "nothing stored yet";
    // Brings the sessions' recaps, which the listed rows lack, together with the keys of the
    // sessions they came from. Those keys are what an overview made from this context has to be
    // saved with.
    const SharedTopicDelegate::ChatContext context = runTask(SharedTopicDelegate::chatContext(first));
    EXPECT_EQ(context.instructions, QStringLiteral("Ship in May"));
    QStringList recaps;
    for (const auto &row : context.sessions) recaps << QString::fromStdString(row.value("recap", std::string()));
    // Sorted because the order of the sessions is not what is being checked here.
    recaps.sort();
    EXPECT_EQ(recaps, (QStringList{"Scope agreed.", "Shipped late."})) << "the rows of this topic's sessions only";
    const QString prompt = topics::teamTopicPromptContext(context, first->presentation(), QStringLiteral("Earlier overview"));
    for (const char *part : {"Ship in May", "Scope agreed.", "Shipped late.", "Earlier overview", "Launch"})
        EXPECT_TRUE(prompt.contains(QString::fromUtf8(part))) << part;
    EXPECT_FALSE(prompt.contains("Not this topic."));

    // A fixed time in UTC, so that the time read back later can be compared with a known value.
    const QDateTime made(QDate(2026, 3, 5), QTime(8, 30), QTimeZone::utc());
    // The keys are passed in along with the text instead of being taken from the delegate at the
    // time of saving. An overview can thus keep the sessions it was really made from, even if the
    // list has changed meanwhile.
    runTask(SharedTopicDelegate::saveOverview(first, QStringLiteral("{\"overview\":[\"Plan\"]}"), made, context.sessionKeys));
    runTask(SharedTopicDelegate::persistChat(first, TopicChatItem{.id = "q1", .sender = ChatItemSender::user, .message = "Status?", .timestamp = made}));
    // Read from the cloud directly, past the controller, so that a copy kept in memory cannot pass
    // for a saved one.
    const std::optional<Map> stored = cloud.document("(default)", privatePath);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->value(u"overview").toString(), QStringLiteral("{\"overview\":[\"Plan\"]}"));
    QStringList keys;
    for (const Value &key : stored->value(u"overviewSessionKeys").array()) keys << key.toString();
    QStringList expected{ben + "/s-ben", ann + "/s-ann"};
    expected.sort();
    EXPECT_EQ(keys, expected) << "the keys of the sessions listed, sorted";
    // Each chat item is a document of its own under the overview's document, named by the item's
    // id.
    EXPECT_TRUE(cloud.document("(default)", privatePath + "/chat_items/q1"));
    EXPECT_TRUE(first->overviewMatchesSessions());
    EXPECT_EQ(first->presentation().cachedOverview, QStringLiteral("{\"overview\":[\"Plan\"]}"));

    // The next visit after the App started again: read back from the member's tree, once.
    runTask(controller->resetUserData());
    // After the reset this brings the topic back into the list, but not the private state:
    // `messages()` below is empty until it is read again.
    runTask(controller->reload());
    auto again = std::make_shared<SharedTopicDelegate>(controller.get(), *controller->topicById(launch.topicId));
    EXPECT_TRUE(again->messages().empty());
    runTask(SharedTopicDelegate::loadSessions(again));
    // Requests are recorded from just before the two reads, so the count of 2 belongs to them. If
    // the second call read again, there would be more.
    cloud.recordRequests();
    runTask(SharedTopicDelegate::loadPrivateState(again));
    runTask(SharedTopicDelegate::loadPrivateState(again));
    EXPECT_EQ(cloud.requestsTo(QStringLiteral("shared_topic_chats")).size(), 2u) << "one read of the document and one of its chat, for both calls";
    ASSERT_EQ(again->messages().size(), 1u);
    EXPECT_EQ(again->messages()[0].message, QStringLiteral("Status?"));
    // The same instant in local time; QDateTime compares instants, so the result does not depend
    // on the zone of the machine.
    EXPECT_EQ(again->presentation().overviewUpdatedAt, made.toLocalTime());
    EXPECT_TRUE(again->overviewMatchesSessions());
    // The topic now has three sessions and the kept overview the keys of two, so the two sets no
    // longer match.
    fileSession(ben, "s-new", launch.topicId, Map{{"title", "Planning"}, {"startTime", at("2026-03-06T09:00:00Z")}});
    runTask(SharedTopicDelegate::loadSessions(again));
    EXPECT_FALSE(again->overviewMatchesSessions()) << "a session added since: made anew";

    // Ben, on his own account, sees none of it.
    runTask(app->auth().signInWithEmailAndPassword("ben@example.com", "secret-pw"));
    // The Firebase sign-in alone is not enough: the controller learns who the member is from
    // `access`, and the private tree is handed out only when both name the same uid.
    access.uid = ben;
    runTask(controller->resetUserData());
    runTask(controller->reload());
    auto bens = std::make_shared<SharedTopicDelegate>(controller.get(), *controller->topicById(launch.topicId));
    runTask(SharedTopicDelegate::loadSessions(bens));
    // Reads Ben's own tree, where nothing is stored for this topic, so the empty results below
    // come from an actual read.
    runTask(SharedTopicDelegate::loadPrivateState(bens));
    EXPECT_TRUE(bens->messages().empty());
    EXPECT_FALSE(bens->presentation().cachedOverview);
    EXPECT_FALSE(bens->overviewMatchesSessions());
}

// A read of the private state overtaken by a sign-out or another account lands nowhere; a failed
// read is tried again by the next call; a stale delegate reads, keeps and writes nothing.
TEST_F(TeamTopicSessions, APrivateStateReadOvertakenByAnAccountChangeIsDroppedAndAFailedOneIsTriedAgain) {
    const SharedTopic launch =
        runTask(controller->service().create("acme", "Launch", "", "everyone", std::nullopt, std::nullopt, std::nullopt, {}, true));
    const QString privatePath = "users/" + ann + "/shared_topic_chats/acme__" + launch.topicId;
    // Put into the cloud directly, as an earlier visit of Ann's would have left it, so there is
    // something that could wrongly land.
    cloud.putDocument("(default)", privatePath, Map{{"overview", "Ann's plan"}, {"overviewSessionKeys", Array{}}});
    cloud.putDocument("(default)", privatePath + "/chat_items/c1",
                      Map{{"sender", "ChatItemSender.user"}, {"message", "Ann asks"}, {"timestamp", at("2026-03-03T10:00:00Z")},
                          {"is_sent", true}, {"is_loading", false}});
    for (bool switchAccount : {false, true}) {
        SCOPED_TRACE(switchAccount ? "another account signs in" : "the member signs out");
        // Each round starts as Ann again, since the round before may have left another account
        // signed in or no uid at all.
        runTask(app->auth().signInWithEmailAndPassword("ann@example.com", "secret-pw"));
        access.uid = ann;
        runTask(controller->resetUserData());
        runTask(controller->reload());
        auto delegate = std::make_shared<SharedTopicDelegate>(controller.get(), *controller->topicById(launch.topicId));
        QCoro::Task<void> loading = SharedTopicDelegate::loadPrivateState(delegate);  // the read is on its way
        if (switchAccount) {
            runTask(app->auth().signInWithEmailAndPassword("ben@example.com", "secret-pw"));
            access.uid = ben;
        } else {
            // Only the controller's view of the member changes; Firebase still has Ann signed in
            // and would go on answering. The result has to be dropped because the delegate is
            // outdated, not because the read fails.
            access.uid.reset();
        }
        runTask(controller->resetUserData());
        runTask(controller->reload());
        // The overtaken read ends without an exception; it just leaves nothing behind.
        runTask(std::move(loading));
        EXPECT_FALSE(delegate->isCurrent());
        // Looked up in the controller and not in the old delegate, because the controller is what
        // the next account goes on using.
        EXPECT_TRUE(controller->overviews().empty()) << "Ann's overview never reaches the next account";
        EXPECT_TRUE(controller->chatItems(launch.topicId).empty());
        cloud.recordRequests();
        // Taken as a baseline, so that the comparison below counts only what the three calls on
        // the stale delegate would add.
        const std::size_t before = cloud.requestsTo(QStringLiteral("shared_topic_chats")).size();
        runTask(SharedTopicDelegate::loadPrivateState(delegate));
        runTask(SharedTopicDelegate::saveOverview(delegate, "late", QDateTime::currentDateTime(), QStringList{}));
        runTask(SharedTopicDelegate::persistChat(delegate, TopicChatItem{.id = "late", .message = "late", .timestamp = QDateTime::currentDateTime()}));
        EXPECT_EQ(cloud.requestsTo(QStringLiteral("shared_topic_chats")).size(), before) << "a stale delegate reads and writes nothing";
        // Reading, saving and storing a chat item pass over a stale delegate in silence, but a
        // context is needed to ask a question, so its absence has to be told by an exception.
        EXPECT_THROW(runTask(SharedTopicDelegate::chatContext(delegate)), SharedTopicStateError);
    }

    runTask(app->auth().signInWithEmailAndPassword("ann@example.com", "secret-pw"));
    access.uid = ann;
    runTask(controller->resetUserData());
    runTask(controller->reload());
    auto delegate = std::make_shared<SharedTopicDelegate>(controller.get(), *controller->topicById(launch.topicId));
    // A 503 on a path with the private state's name in it. The second call below gets through
    // without the fault being cleared, so what is tried is a single failure and the recovery from
    // it.
    cloud.addFault(firebase::fake::Fault{.kind = firebase::fake::Fault::Kind::Status, .pathContains = QStringLiteral("shared_topic_chats"), .status = 503});
    EXPECT_ANY_THROW(runTask(SharedTopicDelegate::loadPrivateState(delegate)));
    EXPECT_TRUE(delegate->messages().empty());
    // The failed attempt must not count as the one read of this delegate, or the private state
    // would stay empty for the whole visit.
    runTask(SharedTopicDelegate::loadPrivateState(delegate));
    ASSERT_EQ(delegate->messages().size(), 1u) << "the next call reads again";
    EXPECT_EQ(delegate->presentation().cachedOverview, QStringLiteral("Ann's plan"));
}

TEST(TeamTopicSessionRows, TheOwnerLineJoinsTheDateAndTheOwnerMarkedWhenTheyLeft) {
    // The bullet joins two parts and so appears only when both are there: an empty label leaves
    // the bare date, an empty date the bare owner. A row without keys gives an empty line.
    struct Case {
        const char *date;
        nlohmann::ordered_json row;
        const char *expected;
    } cases[] = {
        {"Tue, Mar 3, 10:00", {{"_team_owner_label", "Ben"}, {"_team_former_member", false}}, "Tue, Mar 3, 10:00 \u2022 Ben"},
        {"Tue, Mar 3, 10:00", {{"_team_owner_label", "Ben"}, {"_team_former_member", true}}, "Tue, Mar 3, 10:00 \u2022 Ben \u00b7 Former member"},
        {"Tue, Mar 3, 10:00", {{"_team_owner_label", ""}}, "Tue, Mar 3, 10:00"},
        {"", {{"_team_owner_label", "Ben"}}, "Ben"},
        {"", nlohmann::ordered_json::object(), ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(topics::teamSessionMetadataText(QString::fromUtf8(c.date), c.row), QString::fromUtf8(c.expected)) << c.row.dump();

    // The two marker keys go and the others stay, in their order; the id remains the joined one.
    const nlohmann::ordered_json marked{{"id", "ben/s1"}, {"_team_read_only", true}, {"title", "Retro"}, {"_team_owner_label", "Ben"}};
    EXPECT_EQ(topics::withoutTeamSessionKeys(marked), (nlohmann::ordered_json{{"id", "ben/s1"}, {"title", "Retro"}}))
        << "the ordinary session editors never see the team markers";
}


// ---- changes: create, edit, delete, and the topic dialog's team forms

using TeamTopicActions = TeamTopicSessions;

// The request of the last call to `name`.
const Map *lastRequest(const std::vector<std::pair<QString, Map>> &calls, const QString &name) {
    // Searches from the end, so the latest call of that name is found. The pointer leads into
    // `calls` and is good only until that vector is cleared or grows.
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
        if (it->first == name) return &it->second;
    return nullptr;
}

// Sorted, so that a comparison depends on which keys were sent and not on their order in the map.
QStringList keysOf(const Map &request) {
    QStringList keys;
    for (const auto &[key, value] : request) keys << key;
    keys.sort();
    return keys;
}

// Title and description of each toast shown, oldest first.
QStringList toastTexts(const ToastOverlay &toasts) {
    QStringList out;
    // An id without a card is passed over, so the list may be shorter than `ids()`.
    for (const QString &id : toasts.ids())
        if (const ToastOverlay::Card *card = toasts.card(id)) out << card->title + QStringLiteral(" / ") + card->description;
    return out;
}

// The smallest draft that can be saved. Colour and icon are set, which is why both keys turn up in
// the requests expected below.
Topic draftNamed(const QString &name) {
    Topic t;
    t.name = name;
    t.color = QStringLiteral("fde68a");
    t.iconName = QStringLiteral("57559");
    return t;
}

TEST_F(TeamTopicActions, CreatingSendsTheCreatorFirstOnceAndOnlyWhatTheDraftHolds) {
    runTask(controller->reload());  // the member's standing, with the team
    // `sentMembers` is empty where no people may be sent; that the key is missing altogether is
    // then seen from `sentKeys`. Ben, Ann, Ben becomes Ann, Ben: the creator first and nobody
    // twice. `useOtherSessions` is sent when false, not when true or unset.
    struct Case {
        const char *name;
        QString access;
        QStringList chosen;
        std::optional<bool> useOtherSessions;
        QString description;
        std::optional<QStringList> sentMembers;
        QStringList sentKeys;
    } cases[] = {
        {"restricted, the creator among the chosen", "restricted", {ben, ann, ben}, true, "", QStringList{ann, ben},
         {"access", "color", "contextText", "icon", "memberUids", "name", "orgId"}},
        {"everyone, people given anyway", "everyone", {ben}, false, "Plans", std::nullopt,
         {"access", "color", "contextText", "description", "icon", "name", "orgId", "useOtherSessions"}},
        {"building on each other unset", "everyone", {}, std::nullopt, "", std::nullopt,
         {"access", "color", "contextText", "icon", "name", "orgId"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        Topic draft = draftNamed(QStringLiteral("Launch ") + QString::fromLatin1(c.name));
        draft.useOtherSessions = c.useOtherSessions;
        draft.description = c.description;
        // `teamCreate` returns an operation tied to the account as it stands at that moment; here
        // it runs at once, further below only after a reset.
        const std::optional<Topic> created = runTask(SharedTopicDelegate::teamCreate(controller.get())(draft, c.access, c.chosen));
        ASSERT_TRUE(created);
        const Map *request = lastRequest(calls, QStringLiteral("sharedTopicCreate"));
        ASSERT_TRUE(request);
        EXPECT_EQ(keysOf(*request), c.sentKeys);
        EXPECT_EQ(request->value(u"contextText"), Value("")) << "always sent, empty without a context";
        if (c.sentMembers) {
            QStringList sent;
            for (const Value &v : request->value(u"memberUids").array()) sent << v.toString();
            EXPECT_EQ(sent, *c.sentMembers);
        }
        // Comparing the optional with false holds just for a stored false; an empty optional is
        // not equal to it, so the unset case skips this check.
        if (c.useOtherSessions == false) {
            EXPECT_EQ(request->value(u"useOtherSessions"), Value(false));
        }
        EXPECT_EQ(created->orgId, QStringLiteral("acme"));
        EXPECT_EQ(created->name, draft.name);
        ASSERT_TRUE(created->firestoreId);
        EXPECT_TRUE(controller->topicById(*created->firestoreId)) << "the team list was reloaded with it";
    }

    // Made before the account was reset: nothing is sent.
    const SharedTopicDelegate::CreateOperation beforeReset = SharedTopicDelegate::teamCreate(controller.get());
    runTask(controller->resetUserData());
    runTask(controller->reload());
    // The reload made calls of its own; clearing them leaves what the late operation would send.
    calls.clear();
    EXPECT_FALSE(runTask(beforeReset(draftNamed("Late"), "everyone", {})));
    EXPECT_FALSE(lastRequest(calls, QStringLiteral("sharedTopicCreate")));

    scripted["sharedTopicCreate"] = [](const Map &) -> Map { throw std::runtime_error("offline"); };
    // A failed call becomes an empty result and a toast, so the caller has no exception to deal
    // with.
    EXPECT_FALSE(runTask(SharedTopicDelegate::teamCreate(controller.get())(draftNamed("Offline"), "everyone", {})));
    EXPECT_EQ(toastTexts(toasts).value(0), QStringLiteral("Error / Failed to create topic"));
}

TEST_F(TeamTopicActions, SavingAnEditSendsOnlyWhatChangedAndRefusesALongDescriptionBeforeAnyCall) {
    const SharedTopic launch = runTask(
        controller->service().create("acme", "Launch", "Goals", "everyone", QStringLiteral("fde68a"), QStringLiteral("Plans"), QStringLiteral("57559"), {}, true));
    runTask(controller->reload());
    // Name, colour and icon go with each save, whether changed or not; context and description are
    // sent only when the edit changed them. 2,000 characters is the longest description that still
    // passes.
    struct Case {
        const char *name;
        std::function<void(Topic &)> edit;
        QStringList sentKeys;
    } cases[] = {
        {"the colour only", [](Topic &t) { t.color = QStringLiteral("a7f3d0"); }, {"color", "icon", "name", "orgId", "topicId"}},
        {"context and description", [](Topic &t) { t.topicContext = QStringLiteral("New goals"); t.description = QStringLiteral("More"); },
         {"color", "contextText", "description", "icon", "name", "orgId", "topicId"}},
        {"a description of 2000 characters", [](Topic &t) { t.description = QString(2000, u'd'); },
         {"color", "description", "icon", "name", "orgId", "topicId"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh delegate and draft for each round, because the save before has changed the
        // listed topic and an old draft would count those fields as edits.
        auto delegate = std::make_shared<SharedTopicDelegate>(controller.get(), *controller->topicById(launch.topicId));
        Topic draft = delegate->presentation();
        c.edit(draft);
        calls.clear();
        const std::optional<Topic> saved = runTask(SharedTopicDelegate::saveDraft(delegate, draft));
        ASSERT_TRUE(saved);
        const Map *request = lastRequest(calls, QStringLiteral("sharedTopicUpdate"));
        ASSERT_TRUE(request);
        EXPECT_EQ(keysOf(*request), c.sentKeys);
        EXPECT_EQ(controller->topicById(launch.topicId)->color, draft.color) << "the listed topic is the saved one";
        ASSERT_TRUE(controller->selectedTopic());
        EXPECT_EQ(controller->selectedTopic()->topicId, launch.topicId);
    }

    auto delegate = std::make_shared<SharedTopicDelegate>(controller.get(), *controller->topicById(launch.topicId));
    Topic tooLong = delegate->presentation();
    // One character above the limit: the saved case above with 2,000 and this refusal with 2,001
    // fix the border from both sides.
    tooLong.description = QString(2001, u'd');
    calls.clear();
    EXPECT_FALSE(runTask(SharedTopicDelegate::saveDraft(delegate, tooLong)));
    EXPECT_FALSE(lastRequest(calls, QStringLiteral("sharedTopicUpdate"))) << "refused before any call";
    EXPECT_EQ(toastTexts(toasts).value(0), QStringLiteral("Error / Failed to update topic details: An unexpected error occurred. Please try again."));
}

// The team topic's screen: a description of 2,001 characters typed in its settings is refused before
// any call, and the tab says why nothing was saved; 2,000 characters are saved.
TEST_F(TeamTopicActions, TheSettingsTabOfATeamTopicShowsWhyATooLongDescriptionWasNotSaved) {
    using namespace std::chrono_literals;
    const SharedTopic launch = runTask(
        controller->service().create("acme", "Launch", "Goals", "everyone", QStringLiteral("fde68a"), QStringLiteral("Plans"), QStringLiteral("57559"), {}, true));
    runTask(controller->reload());
    TopicDetailsTwin e;
    // A guarded pointer: the closures below are kept by the screen, and if the controller has gone
    // they see null instead of a dangling address.
    QPointer<SharedTopicController> team(controller.get());
    e.currentUid = [this] { return ann; };
    e.teamTopic = [team](QString id) -> std::optional<Topic> {
        const std::optional<SharedTopic> listed = team ? team->topicById(id) : std::nullopt;
        if (!listed) return std::nullopt;
        // This delegate lives for the one expression; it serves just to turn the listed topic into
        // the form the screen shows.
        return SharedTopicDelegate(team.data(), *listed).presentation();
    };
    // No sessions are needed here, so the listing is answered with an empty one and the settings
    // can load without the team functions.
    e.loadTeamSessions = [](QString, std::shared_ptr<topics::TeamTopicVisit>) -> QCoro::Task<std::vector<nlohmann::ordered_json>> {
        co_return std::vector<nlohmann::ordered_json>{};
    };
    e.teamCanManage = [](QString) { return true; };
    // Saves by topic id and not through the visit's delegate; the draft is checked against the
    // topic listed at the time.
    e.saveTeamTopic = [team](QString id, Topic edited) { return SharedTopicDelegate::saveListedDraft(team, std::move(id), std::move(edited)); };
    TopicDetailsOverlayState screen(std::move(e));
    screen.setTopicKey(QStringLiteral("team:") + launch.topicId);
    // Time is virtual and moves only by hand. Without this step timers started by opening the
    // topic would not run, and the settings asked for below rely on the topic being shown.
    clock->advance(10ms);
    TopicSettingsTabModel *settings = screen.settings();
    ASSERT_TRUE(settings);
    ASSERT_TRUE(settings->canEdit());

    calls.clear();
    settings->setDescription(QString(2001, u'd'));
    // Typing starts no save by itself; two seconds of virtual time let the tab's timers run, and
    // the wait after it ends when the save has an outcome.
    clock->advance(2s);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return settings->statusKind() != QStringLiteral("saving"); }));
    EXPECT_FALSE(lastRequest(calls, QStringLiteral("sharedTopicUpdate"))) << "refused before any call";
    EXPECT_EQ(settings->statusKind(), QStringLiteral("error"));
    EXPECT_EQ(settings->statusText(), QStringLiteral("Failed to update topic details: TopicSettingsSaveException: updateTopic returned false"));
    // The refused text must not have reached the listed topic, as it would if the edit were shown
    // there before being checked.
    EXPECT_NE(controller->topicById(launch.topicId)->description.value_or(QString()).size(), 2001);

    settings->setDescription(QString(2000, u'd'));
    clock->advance(2s);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return settings->statusKind() != QStringLiteral("saving"); }));
    // The same tab recovers without being opened again: after the error a shorter text is sent and
    // the status turns to saved.
    EXPECT_TRUE(lastRequest(calls, QStringLiteral("sharedTopicUpdate")));
    EXPECT_EQ(settings->statusText(), QStringLiteral("Saved"));
    EXPECT_EQ(controller->topicById(launch.topicId)->description.value_or(QString()).size(), 2000);
}

TEST_F(TeamTopicActions, ADeleteTakesTheRowAtOnceAndARefusedOnePutsItBackInItsPlace) {
    // Three topics, so that the deleted one has a neighbour on either side and "back in its place"
    // can be told from "back at the end".
    for (const char *name : {"Alpha", "Beta", "Gamma"})
        runTask(controller->service().create("acme", name, "", "everyone", std::nullopt, std::nullopt, std::nullopt, {}, true));
    runTask(controller->reload());
    auto names = [this] {
        QStringList out;
        for (const SharedTopic &t : controller->topics()) out << t.name;
        return out;
    };
    // The order is taken from the controller and not assumed from the order of creation.
    const QStringList listed = names();
    ASSERT_EQ(listed.size(), 3);
    // A copy, because the row it was taken from leaves the list during the delete.
    const SharedTopic middle = controller->topics()[1];

    // Offline: gone while the server is asked, back in its place after the refusal.
    scripted["sharedTopicDelete"] = [](const Map &) -> Map { throw std::runtime_error("offline"); };
    AsyncEvent gate;
    hold = &gate;
    holdName = QStringLiteral("sharedTopicDelete");
    holdAt = 1;
    holdCalls = 0;
    // The task runs at once until its first wait, so the row is already gone when the call
    // returns, before the server has answered.
    QCoro::Task<bool> deleting = SharedTopicDelegate::deleteTopic(controller.get(), middle);
    EXPECT_FALSE(controller->topicById(middle.topicId)) << "the row leaves at once";
    gate.set();
    // The scripted failure ends as false; the toast below carries the reason.
    EXPECT_FALSE(runTask(std::move(deleting)));
    hold = nullptr;
    // The whole list is compared, which covers the position of the restored row as well as its
    // presence.
    EXPECT_EQ(names(), listed);
    EXPECT_EQ(toastTexts(toasts).value(0), QStringLiteral("Error Deleting Topic / An unexpected error occurred. Please try again."));

    scripted.erase("sharedTopicDelete");
    // Selected first, so that a successful delete can be seen to clear the selection too and not
    // leave it on a topic that no longer exists.
    controller->setSelectedTopic(middle);
    EXPECT_TRUE(runTask(SharedTopicDelegate::deleteTopic(controller.get(), middle)));
    EXPECT_FALSE(controller->topicById(middle.topicId));
    EXPECT_FALSE(controller->selectedTopic());
    // Read from the server again: a row taken out only locally would come back here.
    runTask(controller->reload());
    EXPECT_EQ(names(), QStringList({listed[0], listed[2]})) << "deleted on the server too";

    // Someone else's topic: a member may not delete it, an admin may.
    cloud.putDocument("(default)", "orgs/acme/shared_topics/zed-topic",
                      Map{{"name", "Zed's"}, {"createdByUid", "zed"}, {"status", "active"}, {"access", "everyone"},
                          {"createdAt", Value(firebase::Timestamp::now())}, {"updatedAt", Value(firebase::Timestamp::now())}});
    // Nobody called zed has signed in; the topic was written straight into the organisation. It is
    // visible to Ann because its access is "everyone", but she is not its creator.
    runTask(controller->reload());
    const std::optional<SharedTopic> others = controller->topicById("zed-topic");
    ASSERT_TRUE(others);
    calls.clear();
    // The right to delete is checked before the row is taken out and before the call, so nothing
    // has to be put back.
    EXPECT_FALSE(runTask(SharedTopicDelegate::deleteTopic(controller.get(), *others)));
    EXPECT_FALSE(lastRequest(calls, QStringLiteral("sharedTopicDelete"))) << "refused without asking the server";
    EXPECT_TRUE(controller->topicById("zed-topic"));
    // The role reaches the controller with the reload; the very same topic may then be deleted.
    access.role = QStringLiteral("admin");
    runTask(controller->reload());
    EXPECT_TRUE(SharedTopicDelegate(controller.get(), *others).canDelete());
}

TEST_F(TeamTopicActions, TheTopicDialogCreatesATeamTopicForThePeopleChosenAndChangesWhoSeesAnEditedOne) {
    runTask(controller->reload());
    TopicDialogTwin::Script e;
    // Gives the dialog the fixture's controller, so its saves go through `callThrough` to the
    // loopback cloud and can be looked up in `calls`.
    e.teamController = [this] { return controller.get(); };
    TopicDialogModel dialog(e);
    // Counts how often the dialog was done: once after creating, twice after the edit, and still
    // twice after the failed change of access.
    QSignalSpy finished(&dialog, &TopicDialogModel::finished);

    dialog.startCreate(QStringLiteral("Launch"));
    ASSERT_TRUE(dialog.teamCreateOffered());
    EXPECT_FALSE(dialog.showsAccess()) << "a personal topic until the switch is on";
    dialog.setTeamTopic(true);
    EXPECT_TRUE(dialog.showsAccess());
    // Choosing "restricted" starts loading the people who could be added, so the candidates have
    // to be waited for.
    dialog.chooseAccess(QStringLiteral("restricted"));
    ASSERT_TRUE(spinUntil([&] { return !dialog.loadingAccess(); }));
    EXPECT_FALSE(dialog.accessLoadFailed());
    // Of the two members of the organisation only Ben is offered: the creator always belongs to
    // the topic and is not a choice.
    ASSERT_EQ(dialog.candidates().size(), 1);
    EXPECT_EQ(dialog.candidates()[0].toMap().value("label").toString(), QStringLiteral("Ben"));
    dialog.setMemberUids({ben});
    runTask(dialog.saveTopic());
    ASSERT_EQ(finished.count(), 1);
    const Map *create = lastRequest(calls, QStringLiteral("sharedTopicCreate"));
    ASSERT_TRUE(create);
    EXPECT_EQ(create->value(u"access"), Value("restricted"));
    QStringList members;
    for (const Value &v : create->value(u"memberUids").array()) members << v.toString();
    // Ben alone was ticked; Ann is put in front when the request is made.
    EXPECT_EQ(members, QStringList({ann, ben}));
    ASSERT_EQ(controller->topics().size(), 1u);
    const QString id = controller->topics()[0].topicId;
    EXPECT_EQ(dialog.createdTeamTopicId(), id) << "what the dashboard's callers file the session under";
    // A team topic has no local row, so the local id stays at -1 and callers have to go by
    // `createdTeamTopicId()`.
    EXPECT_EQ(dialog.createdTopicId(), -1);

    // Editing: the fields are saved, then who can see it.
    ASSERT_TRUE(dialog.startEditTeamById(id));
    EXPECT_TRUE(dialog.editingTeam());
    EXPECT_EQ(dialog.access(), QStringLiteral("restricted"));
    // Who can see the topic is read from the server; only then is it known whether this member may
    // change it.
    ASSERT_TRUE(spinUntil([&] { return !dialog.loadingAccess(); }));
    EXPECT_TRUE(dialog.accessChoiceEnabled()) << "the creator manages who sees it";
    dialog.setName(QStringLiteral("Launch plan"));
    dialog.chooseAccess(QStringLiteral("everyone"));
    calls.clear();
    runTask(dialog.saveTopic());
    EXPECT_EQ(finished.count(), 2);
    QStringList order;
    for (const auto &[name, request] : calls) order << name;
    // The fields go first and the access second. Only the first two calls are compared, as the
    // reloads that follow are not the point here.
    EXPECT_EQ(order.mid(0, 2), QStringList({"sharedTopicUpdate", "sharedTopicManageAccess"}));
    const Map *mode = lastRequest(calls, QStringLiteral("sharedTopicManageAccess"));
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->value(u"op"), Value("setMode"));
    EXPECT_EQ(mode->value(u"access"), Value("everyone"));
    EXPECT_EQ(controller->topicById(id)->name, QStringLiteral("Launch plan"));
    // The controller's own list has to show the new access, since the screens read it from there.
    EXPECT_FALSE(controller->topicById(id)->isRestricted());

    // The change of access failing keeps the dialog open and says so.
    scripted["sharedTopicManageAccess"] = [](const Map &) -> Map { throw std::runtime_error("offline"); };
    // The topic is open to everyone by now, so choosing "restricted" is a real change, which then
    // fails.
    ASSERT_TRUE(dialog.startEditTeamById(id));
    ASSERT_TRUE(spinUntil([&] { return !dialog.loadingAccess(); }));
    dialog.chooseAccess(QStringLiteral("restricted"));
    // Shown when a topic open to everyone is about to be limited to chosen people.
    EXPECT_TRUE(dialog.showsRestrictedSeedNotice());
    runTask(dialog.saveTopic());
    EXPECT_EQ(finished.count(), 2) << "stays open";
    // The dialog has to be usable again after the failure; left saving, it could be neither tried
    // again nor corrected.
    EXPECT_FALSE(dialog.saving());
    EXPECT_EQ(toastTexts(toasts).value(0), QString::fromUtf8("Error / Couldn\u2019t update Topic access. Please try again."));

    // Without team topics the switch is not offered.
    access.policy = SharedTopicPolicy::EnforceOff;
    runTask(controller->reload());
    dialog.startCreate();
    EXPECT_FALSE(dialog.teamCreateOffered());
    // Turning the switch on from code has no effect either: the offer is checked in the model, not
    // just hidden in the view.
    dialog.setTeamTopic(true);
    EXPECT_FALSE(dialog.showsAccess());
}

TEST(TeamTopicCandidatePicker, ChoosesWithinTheLimitInTheOrderChosenAndSearchesTheLabels) {
    SharedTopicCandidatePickerModel picker;
    const std::vector<SharedTopicCandidatePickerModel::Candidate> people{{"a", "Ana Lee"}, {"b", "Ben Ode"}, {"c", "Cara Ben"}};
    // The limit is 1. "gone" is no candidate and falls away without using the place, "b" takes it,
    // and "c" comes too late.
    picker.start(people, 1, {"gone", "b", "c"});
    EXPECT_EQ(picker.selected(), QStringList({"b"})) << "earlier choices kept in order, within the limit, only candidates";
    EXPECT_TRUE(picker.limitReached());
    // At the limit a tick for someone new is ignored. It does not push out the earlier choice.
    picker.toggle("a");
    EXPECT_EQ(picker.selected(), QStringList({"b"})) << "no adding at the limit";
    picker.toggle("b");
    picker.toggle("a");
    EXPECT_EQ(picker.result(), QStringList({"a"})) << "unticking frees the choice";
    EXPECT_TRUE(picker.canConfirm());

    struct Case {
        const char *query;
        // The search ignores case and looks inside the label: "BEN" finds "Ben Ode" and also "Cara
        // Ben".
        QStringList uids;
    } cases[] = {{"", {"a", "b", "c"}}, {"BEN", {"b", "c"}}, {"zz", {}}};
    for (const Case &c : cases) {
        picker.setQuery(QString::fromLatin1(c.query));
        QStringList shown;
        for (const QVariant &row : picker.rows()) shown << row.toMap().value("uid").toString();
        EXPECT_EQ(shown, c.uids) << c.query;
    }
    // The last query matched nobody, but there are still candidates; the view can tell an empty
    // search from an empty team.
    EXPECT_TRUE(picker.hasCandidates()) << "no matches is not the same as nobody to add";

    // The last argument adds the row for everyone, which excludes the single choices.
    picker.start(people, 3, {"a"}, true);
    picker.toggleEveryone();
    EXPECT_TRUE(picker.selected().isEmpty()) << "everyone empties the choice";
    picker.toggle("b");
    EXPECT_TRUE(picker.selected().isEmpty()) << "rows are off while everyone is on";
    // Everyone is told to the caller as a list with one null string, which differs from the empty
    // list of nobody chosen.
    EXPECT_EQ(picker.result(), QStringList({QString()}));
    picker.toggleEveryone();
    EXPECT_FALSE(picker.canConfirm()) << "with an everyone row, nobody chosen cannot be confirmed";
}

// ---- who can see a team topic: the people sheet's and the settings card's model

using TeamTopicPeople = TeamTopicSessions;

// Each row in one line: the label, "(you)" for the member, "[creator]", and in angle brackets the
// action offered. A row without brackets offers none.
QStringList rowTexts(const SharedTopicAccessModel &model) {
    QStringList out;
    for (const QVariant &v : model.rows()) {
        const QVariantMap row = v.toMap();
        QString text = row.value("label").toString();
        if (row.value("you").toBool()) text += QStringLiteral(" (you)");
        if (row.value("creator").toBool()) text += QStringLiteral(" [creator]");
        if (!row.value("action").toString().isEmpty()) text += QStringLiteral(" <") + row.value("action").toString() + QStringLiteral(">");
        out << text;
    }
    return out;
}

// Sets just the controller; the other functions of the environment keep their defaults.
SharedTopicAccessModel::Environment over(SharedTopicController *controller) {
    SharedTopicAccessModel::Environment e;
    e.controller = controller;
    return e;
}

TEST_F(TeamTopicPeople, TheListOffersWhatTheServerAllowsWithinTheLimitOfFiveHundred) {
    runTask(controller->reload());
    auto personOf = [](const QString &uid, const char *label, bool former = false) {
        return Value(Map{{"uid", uid}, {"label", label}, {"formerMember", former}});
    };
    // `people` people (the first two named), `candidates` candidates.
    auto answer = [&](int people, int candidates, bool manages, bool removesOthers, bool withAnn) {
        // Ann comes first if wanted, then Olga, then filler up to `people`, which counts them all:
        // `answer(2, ...)` with Ann adds no filler, and `answer(499, ..., false)` gives Olga and
        // 498 others.
        Array shown, others;
        if (withAnn) shown.push_back(personOf(ann, "Ann"));
        shown.push_back(personOf("old", "Olga", true));
        while (int(shown.size()) < people) shown.push_back(personOf(QStringLiteral("p%1").arg(shown.size()), "P"));
        for (int i = 0; i < candidates; ++i) others.push_back(personOf(QStringLiteral("c%1").arg(i), "C"));
        return Map{{"access", "restricted"}, {"createdByUid", ann}, {"people", Value(std::move(shown))},
                   {"candidates", Value(std::move(others))}, {"canManageMode", manages}, {"canRemoveOthers", removesOthers}};
    };
    // Room is 500 less the people listed: 2 leave 498, 499 leave 1, 500 leave none. Removing
    // others follows what the server allows. The admin missing from the list may add themselves
    // while there is room; in a full topic the offer is shown but off, and nobody can be added
    // despite three candidates.
    struct Case {
        const char *name;
        const char *role;
        Map reply;
        QStringList firstRows;
        bool addMe, addMeEnabled, limit, addPeople, everyonePresent;
        int pickLimit;
    } cases[] = {
        {"a member who may only leave", "member", answer(2, 1, false, false, true),
         {"Ann (you) [creator] <leave>", QString::fromUtf8("Olga \u00b7 Former member")}, false, false, false, true, false, 498},
        {"the creator, nobody left to add", "member", answer(2, 0, true, true, true),
         {"Ann (you) [creator] <leave>", QString::fromUtf8("Olga \u00b7 Former member <remove>")}, false, false, false, false, true, 498},
        {"an admin left out, room for one", "admin", answer(499, 3, true, true, false),
         {QString::fromUtf8("Olga \u00b7 Former member <remove>"), "P <remove>"}, true, true, false, true, false, 1},
        {"an admin left out of a full topic", "admin", answer(500, 3, true, true, false),
         {QString::fromUtf8("Olga \u00b7 Former member <remove>"), "P <remove>"}, true, false, true, false, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        access.role = QString::fromLatin1(c.role);
        runTask(controller->reload());
        // The script refers to the entry of the `cases` array, which outlives the loop, so the
        // last answer is still good for the model made after it.
        scripted["sharedTopicGetAccess"] = [&c](const Map &) { return c.reply; };
        SharedTopicAccessModel model(over(controller.get()), nullptr);
        // The id follows from the role, so the first two cases share one topic and the last two
        // another; each round reads the server's answer anew.
        model.setTopicId(QStringLiteral("t-%1").arg(c.role));
        model.open();
        ASSERT_TRUE(spinUntil([&] { return model.loaded(); }));
        EXPECT_TRUE(model.restricted());
        // Two rows are enough: the first shows how the member or the first stranger is treated,
        // and comparing 500 would add nothing.
        EXPECT_EQ(rowTexts(model).mid(0, 2), c.firstRows);
        EXPECT_EQ(model.showsAddMe(), c.addMe);
        EXPECT_EQ(model.addMeEnabled(), c.addMeEnabled);
        EXPECT_EQ(model.limitReached(), c.limit);
        EXPECT_EQ(model.showsAddPeople(), c.addPeople);
        EXPECT_EQ(model.everyonePresent(), c.everyonePresent);
        EXPECT_EQ(model.pickLimit(), c.pickLimit);
    }
    // The confirmation names the plain label, and tells the last person what leaving means.
    SharedTopicAccessModel model(over(controller.get()), nullptr);
    // The topic of the last two cases. Its people include Olga, who has left the team, so the
    // label with the addition can be told from the plain name in the confirmation.
    model.setTopicId(QStringLiteral("t-admin"));
    model.open();
    EXPECT_EQ(model.removeConfirmation("old").value("title").toString(), QStringLiteral("Remove Olga?"));
    EXPECT_EQ(model.removeConfirmation("old").value("body").toString(), QStringLiteral("Olga will lose access to this Topic and their Topic chat for it."));
    scripted["sharedTopicGetAccess"] = [&](const Map &) {
        return Map{{"access", "restricted"}, {"createdByUid", ann}, {"people", Array{personOf(ann, "Ann")}}, {"candidates", Array{}},
                   {"canManageMode", true}, {"canRemoveOthers", true}};
    };
    // Reads the list again under the new script, in which Ann is the only person left.
    runTask(model.load());
    EXPECT_TRUE(model.removeConfirmation(ann).value("body").toString().contains(QStringLiteral("You're the last person here")));
    // Removing oneself is called leaving, on the button as in the text.
    EXPECT_EQ(model.removeConfirmation(ann).value("confirmLabel").toString(), QStringLiteral("Leave"));
}

TEST_F(TeamTopicPeople, ChangesGoToTheServerOneAtATimeAndTheListIsReadAgainAfterEach) {
    // A third member, so that after choosing Ben there is still one candidate to add.
    const QString carl = cloud.createUser("carl@example.com", "secret-pw", Map{{"orgId", "acme"}, {"role", "member"}}, "Carl");
    runTask(controller->reload());
    ASSERT_TRUE(runTask(SharedTopicDelegate::teamCreate(controller.get())(draftNamed("Launch"), "restricted", {ben})));
    const QString id = controller->topics().at(0).topicId;
    SharedTopicAccessModel model(over(controller.get()), nullptr);
    QSignalSpy left(&model, &SharedTopicAccessModel::left);
    model.setTopicId(id);
    model.open();
    ASSERT_TRUE(spinUntil([&] { return model.loaded(); }));
    EXPECT_EQ(rowTexts(model), QStringList({"Ann (you) [creator] <leave>", "Ben <remove>"}));
    ASSERT_EQ(model.candidates().size(), 1);
    // Ann and Ben take two of the 500 places.
    EXPECT_EQ(model.pickLimit(), 498);

    // Adding, with a second change refused while the first runs.
    AsyncEvent gate;
    hold = &gate;
    holdName = QStringLiteral("sharedTopicManageAccess");
    holdAt = 1;
    // The same uid twice and an empty one: the request has to carry Carl once.
    model.add({carl, carl, QString()});
    ASSERT_TRUE(spinUntil([&] { return model.busy(); }));
    EXPECT_TRUE(model.listBusy());
    // Asked while the first change is held. It is dropped and not queued: after the gate opens one
    // call is counted, and Ben is still listed.
    model.remove(ben);
    gate.set();
    ASSERT_TRUE(spinUntil([&] { return !model.busy(); }));
    hold = nullptr;
    int manages = 0;
    // Adds 1 for each call of that name, since the comparison counts as a number.
    for (const auto &[name, request] : calls) manages += name == QStringLiteral("sharedTopicManageAccess");
    EXPECT_EQ(manages, 1) << "one change at a time";
    const Map *added = lastRequest(calls, QStringLiteral("sharedTopicManageAccess"));
    ASSERT_TRUE(added);
    EXPECT_EQ(added->value(u"op"), Value("add"));
    EXPECT_EQ(added->value(u"uids").array().size(), 1u) << "each uid once";
    // Carl appears without a new `open()`: the list was read again from the server after the
    // change.
    EXPECT_EQ(rowTexts(model), QStringList({"Ann (you) [creator] <leave>", "Ben <remove>", "Carl <remove>"}));
    // Nobody of the organisation is left to add.
    EXPECT_TRUE(model.everyonePresent());

    // Opening to the whole team is asked first; the same mode asks and does nothing.
    EXPECT_TRUE(model.asksBeforeMode("everyone"));
    // The topic is restricted already, so choosing that mode again changes nothing and needs no
    // question.
    EXPECT_FALSE(model.asksBeforeMode("restricted"));
    model.setMode("everyone");
    // Both conditions are needed, as the model is also not busy before the change has started.
    ASSERT_TRUE(spinUntil([&] { return !model.busy() && !model.restricted(); }));
    EXPECT_EQ(model.shownAccess(), QStringLiteral("everyone"));
    EXPECT_FALSE(controller->topicById(id)->isRestricted()) << "the team topics were reloaded";
    // With the whole team allowed in there are no single people to list.
    EXPECT_TRUE(model.rows().isEmpty());

    // Back to chosen people: the seed notice shows while it runs.
    AsyncEvent gate2;
    hold = &gate2;
    // The count still stands at 1 from the held add and `holdAt` is 1; without starting afresh the
    // next change would pass the gate.
    holdCalls = 0;
    model.setMode("restricted");
    ASSERT_TRUE(spinUntil([&] { return model.busy(); }));
    // The mode asked for is shown before the server has agreed to it, so the choice does not jump
    // back while waiting.
    EXPECT_EQ(model.shownAccess(), QStringLiteral("restricted")) << "the mode being set is shown";
    EXPECT_TRUE(model.showsSeedNotice());
    gate2.set();
    ASSERT_TRUE(spinUntil([&] { return !model.busy(); }));
    hold = nullptr;
    EXPECT_FALSE(model.showsSeedNotice());
    EXPECT_EQ(rowTexts(model).value(0), QStringLiteral("Ann (you) [creator] <leave>"));

    // A refused change says so and keeps the people shown.
    const QStringList before = rowTexts(model);
    scripted["sharedTopicManageAccess"] = [](const Map &) -> Map { throw std::runtime_error("offline"); };
    model.add({ben});
    // The toast is waited for first: right after `add` the model may not be busy yet, and waiting
    // for that alone could end too early.
    ASSERT_TRUE(spinUntil([&] { return !toastTexts(toasts).isEmpty(); }));
    ASSERT_TRUE(spinUntil([&] { return !model.busy(); }));
    EXPECT_EQ(toastTexts(toasts).value(0), QString::fromUtf8("Error / Couldn\u2019t update Topic access. Please try again."));
    EXPECT_EQ(rowTexts(model), before);
    scripted.erase("sharedTopicManageAccess");
    // None of the changes so far took Ann out, so the sheet was not told to close.
    EXPECT_EQ(left.count(), 0);

    // Leaving: the host is told to close.
    model.remove(ann);
    ASSERT_TRUE(spinUntil([&] { return left.count() == 1; }));
    const Map *leaving = lastRequest(calls, QStringLiteral("sharedTopicManageAccess"));
    ASSERT_TRUE(leaving);
    EXPECT_EQ(leaving->value(u"op"), Value("remove"));
    // Removing names one person under `uid`, whereas adding sends a list under `uids`.
    EXPECT_EQ(leaving->value(u"uid"), Value(ann));
}

TEST_F(TeamTopicPeople, AfterTheAccountOrTheTopicMovedNothingUpdatesItAndNothingIsSaid) {
    runTask(controller->reload());
    ASSERT_TRUE(runTask(SharedTopicDelegate::teamCreate(controller.get())(draftNamed("Launch"), "restricted", {ben})));
    const QString id = controller->topics().at(0).topicId;
    // `followsTopic` tells the two hosts apart: the sheet goes on over a reload, while the
    // settings card is over as soon as its topic leaves the list. A reset of the account ends
    // either of them.
    struct Case {
        const char *name;
        bool followsTopic;
        std::function<void()> meanwhile;  // while the change waits for the server
        bool current;
    } cases[] = {
        {"the account is reset", false, [&] { runTask(controller->resetUserData()); }, false},
        {"the sheet outlives a reload of its topic", false, [&] { runTask(controller->reload()); }, true},
        {"the settings card does not: the topic vanished", true,
         [&] { access.policy = SharedTopicPolicy::EnforceOff; runTask(controller->reload()); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The last case switches team topics off and each round needs them, so the policy is set
        // and reloaded first.
        access.policy = SharedTopicPolicy::MembersChoice;
        runTask(controller->reload());
        SharedTopicAccessModel model(over(controller.get()), nullptr);
        QSignalSpy left(&model, &SharedTopicAccessModel::left);
        model.setFollowsTopic(c.followsTopic);
        model.setTopicId(id);
        model.open();
        // Also ends when the model is outdated from the start, so the wait does not run out its
        // time for nothing.
        ASSERT_TRUE(spinUntil([&] { return model.loaded() || !model.isCurrent(); }));
        bool answered = false;
        scripted["sharedTopicManageAccess"] = [&answered](const Map &) -> Map {
            // Set before the throw: it tells the test that the held call has really reached its
            // answer.
            answered = true;
            throw std::runtime_error("offline");
        };
        AsyncEvent gate;
        hold = &gate;
        holdName = QStringLiteral("sharedTopicManageAccess");
        holdCalls = 0;
        holdAt = 1;
        model.remove(ann);
        // The change has to be waiting at the gate before the account or the topic moves, or
        // nothing would be overtaken.
        ASSERT_TRUE(spinUntil([&] { return model.busy(); }));
        c.meanwhile();
        gate.set();
        ASSERT_TRUE(spinUntil([&] { return answered; }));
        // After the failure a stale model does nothing that could be waited for, so the event loop
        // gets a few rounds in which a wrong toast or signal would show up.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        hold = nullptr;
        scripted.erase("sharedTopicManageAccess");
        EXPECT_EQ(model.isCurrent(), c.current);
        // The failure is the same in each case; the model that is still current reports it and the
        // outdated ones keep quiet.
        EXPECT_EQ(toastTexts(toasts).isEmpty(), !c.current) << "a stale model tells nothing";
        EXPECT_EQ(left.count(), 0);
        if (!c.current) {
            EXPECT_TRUE(model.listBusy()) << "every control stays off";
            model.add({ben});
            // The last change on record is still the remove from before: the add never became a
            // call.
            EXPECT_EQ(lastRequest(calls, QStringLiteral("sharedTopicManageAccess"))->value(u"op"), Value("remove")) << "nothing more is sent";
        }
        // Toasts of one round must not be taken for those of the next.
        ToastService::dismissAll();
    }
}

// One sheet shown for one topic, then for another: leaving the first, answered late, neither closes
// the second nor frees its list while its own change still runs.
TEST_F(TeamTopicPeople, ALateAnswerForTheLastTopicLeavesTheNextOneAlone) {
    runTask(controller->reload());
    ASSERT_TRUE(runTask(SharedTopicDelegate::teamCreate(controller.get())(draftNamed("Launch"), "restricted", {ben})));
    ASSERT_TRUE(runTask(SharedTopicDelegate::teamCreate(controller.get())(draftNamed("Budget"), "restricted", {ben})));
    ASSERT_EQ(controller->topics().size(), 2u);
    // The ids are taken in the order listed; which of the two names comes first makes no
    // difference to the test.
    const QString first = controller->topics().at(0).topicId, second = controller->topics().at(1).topicId;
    SharedTopicAccessModel model(over(controller.get()), nullptr);
    QSignalSpy left(&model, &SharedTopicAccessModel::left);
    model.setTopicId(first);
    model.open();
    ASSERT_TRUE(spinUntil([&] { return model.loaded(); }));

    // Two gates, so that both changes can wait at once and be let go in a chosen order. The call
    // already waiting on `leaving` is not affected when `hold` is pointed at `adding`.
    AsyncEvent leaving, adding;
    hold = &leaving;
    holdName = QStringLiteral("sharedTopicManageAccess");
    holdCalls = 0;
    holdAt = 1;
    model.remove(ann);
    // Waits for the call itself and not just for the busy state, so the leave is certainly on its
    // way before the model moves on.
    ASSERT_TRUE(spinUntil([&] { return holdCalls == 1; }));

    model.setTopicId(second);
    model.open();
    // Not busy although the leave is still held: being busy belongs to the topic shown, not to the
    // model as a whole.
    ASSERT_TRUE(spinUntil([&] { return model.loaded() && !model.busy(); }));
    hold = &adding;
    // The count goes on from 1, so the add is call number 2.
    holdAt = 2;
    model.add({QStringLiteral("nobody")});
    ASSERT_TRUE(spinUntil([&] { return holdCalls == 2; }));
    leaving.set();
    // Having left a restricted topic, Ann no longer sees it, so its disappearance from the list
    // tells that the first change is finished.
    ASSERT_TRUE(spinUntil([&] { return !controller->topicById(first); })) << "the first topic was left";
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    // A signal for the first topic would close a sheet that now shows the second.
    EXPECT_EQ(left.count(), 0) << "the sheet of the second topic stays open";
    // The end of the first change must not clear the state of the second, or its controls would
    // come on while a change is still running.
    EXPECT_TRUE(model.busy()) << "the second topic's change still runs";
    adding.set();
    ASSERT_TRUE(spinUntil([&] { return !model.busy(); }));
    hold = nullptr;
    EXPECT_EQ(left.count(), 0);
}

TEST_F(TeamTopicPeople, TheTopicDialogKeepsWhatThePeopleSheetChanged) {
    runTask(controller->reload());
    ASSERT_TRUE(runTask(SharedTopicDelegate::teamCreate(controller.get())(draftNamed("Launch"), "restricted", {ben})));
    const QString id = controller->topics().at(0).topicId;
    TopicDialogTwin::Script e;
    e.teamController = [this] { return controller.get(); };
    TopicDialogModel dialog(e);
    // The dialog takes over the access as listed now, "restricted". This is the value that could
    // wrongly be saved back later.
    ASSERT_TRUE(dialog.startEditTeamById(id));
    EXPECT_TRUE(dialog.showsEditPeople());
    EXPECT_EQ(dialog.teamTopicId(), id);

    // The sheet opens the topic to the whole team.
    SharedTopicAccessModel sheet(over(controller.get()), nullptr);
    // A model of its own beside the dialog, on the same controller; the dialog learns of its
    // changes through `peopleSheetClosed()`.
    sheet.setTopicId(id);
    sheet.open();
    ASSERT_TRUE(spinUntil([&] { return sheet.loaded(); }));
    sheet.setMode("everyone");
    ASSERT_TRUE(spinUntil([&] { return !sheet.busy() && !sheet.restricted(); }));
    dialog.peopleSheetClosed();
    // Taken over at once, before the people have been read again, which is waited for two lines
    // further down.
    EXPECT_EQ(dialog.access(), QStringLiteral("everyone"));
    EXPECT_FALSE(dialog.showsEditPeople());
    ASSERT_TRUE(spinUntil([&] { return !dialog.loadingAccess(); }));

    // Cleared after the sheet's own change, so that an access call found below could only come
    // from the dialog's save.
    calls.clear();
    dialog.setName(QStringLiteral("Launch plan"));
    runTask(dialog.saveTopic());
    EXPECT_FALSE(lastRequest(calls, QStringLiteral("sharedTopicManageAccess"))) << "the old access is not set back";
    EXPECT_FALSE(controller->topicById(id)->isRestricted());
}

TEST_F(TeamTopicPeople, TheSessionChoiceSavesForThoseWhoManageTheTopicAndShowsOnlyWhatTheServerConfirmed) {
    runTask(controller->reload());
    ASSERT_TRUE(runTask(SharedTopicDelegate::teamCreate(controller.get())(draftNamed("Launch"), "everyone", {})));
    const QString id = controller->topics().at(0).topicId;
    TeamTopicSessionContextChoiceModel choice([this] { return controller.get(); }, nullptr);
    choice.setTopicId(id);
    // Nobody has chosen yet; a missing value counts as yes.
    EXPECT_TRUE(choice.value()) << "a topic without a choice builds on its sessions";
    ASSERT_TRUE(choice.editable()) << "the creator chooses";
    // The awaitable form of `save`, so the outcome can be checked without spinning the event loop.
    runTask(choice.saveNow(false));
    EXPECT_FALSE(choice.value());
    EXPECT_EQ(lastRequest(calls, QStringLiteral("sharedTopicUpdate"))->value(u"useOtherSessions"), Value(false));

    // A refused save tells so and keeps what the server last confirmed.
    scripted["sharedTopicUpdate"] = [](const Map &) -> Map { throw std::runtime_error("offline"); };
    runTask(choice.saveNow(true));
    // The wish was true and the last confirmed value false: what is shown falls back to the
    // server's word.
    EXPECT_FALSE(choice.value());
    EXPECT_FALSE(choice.saving());
    EXPECT_EQ(toastTexts(toasts).value(0), QStringLiteral("Error / Couldn't save this choice. Try again."));
    scripted.erase("sharedTopicUpdate");

    // The people last read deny managing it: shown only.
    scripted["sharedTopicGetAccess"] = [&](const Map &) {
        return Map{{"access", "everyone"}, {"createdByUid", ann}, {"people", Array{}}, {"candidates", Array{}},
                   {"canManageMode", false}, {"canRemoveOthers", false}};
    };
    // The answer is read through the controller, not through the model; the model still follows
    // it, although Ann remains the creator of the topic.
    runTask(controller->getAccess(id));
    EXPECT_FALSE(choice.editable());
    scripted.erase("sharedTopicGetAccess");
    runTask(controller->getAccess(id));
    EXPECT_TRUE(choice.editable());

    // The tab moves on to another topic while a save runs: that topic's own save is not freed
    // for a second one, nor told of the first one's refusal.
    ASSERT_TRUE(runTask(SharedTopicDelegate::teamCreate(controller.get())(draftNamed("Budget"), "everyone", {})));
    // The order of the list is not assumed, so the one of the two that is not `id` is picked.
    const QString other = controller->topics().at(0).topicId == id ? controller->topics().at(1).topicId : controller->topics().at(0).topicId;
    ToastService::dismissAll();
    scripted["sharedTopicUpdate"] = [](const Map &) -> Map { throw std::runtime_error("offline"); };
    // As in the test of the people sheet, one gate for each save, so the first can fail while the
    // second is still waiting.
    AsyncEvent first, second;
    hold = &first;
    holdName = QStringLiteral("sharedTopicUpdate");
    holdCalls = 0;
    holdAt = 1;
    choice.save(true);
    ASSERT_TRUE(spinUntil([&] { return holdCalls == 1; }));
    // The model now stands for the other topic, while the save for the first one is still at its
    // gate.
    choice.setTopicId(other);
    hold = &second;
    holdAt = 2;
    choice.save(false);
    ASSERT_TRUE(spinUntil([&] { return holdCalls == 2; }));
    first.set();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    // Were the running save not tied to its topic, the end of the first would clear this and let a
    // second save through.
    EXPECT_TRUE(choice.saving()) << "the other topic's save still runs";
    // The first save was refused, but its topic is no longer on screen, so nothing is said.
    EXPECT_TRUE(toastTexts(toasts).isEmpty());
    second.set();
    ASSERT_TRUE(spinUntil([&] { return !choice.saving(); }));
    hold = nullptr;
    scripted.erase("sharedTopicUpdate");
    ToastService::dismissAll();

    // After the account changed it saves nothing.
    runTask(controller->resetUserData());
    runTask(controller->reload());
    // The topic is listed again and Ann is still its creator, but the model was set up before the
    // reset and stays off.
    EXPECT_FALSE(choice.editable());
    calls.clear();
    runTask(choice.saveNow(true));
    EXPECT_FALSE(lastRequest(calls, QStringLiteral("sharedTopicUpdate")));
}

}  // namespace

// The topic screen of a team topic over the loopback cloud: its overview is made from the team's
// rows of the topic's sessions and kept as the member's own (never as an own topic's), a chat
// question is asked with the team's context and kept in the member's tree, a second visit shows
// both without making the overview again, and a topic deleted on the server leaves nothing shown.
TEST_F(TeamTopicSessions, TheTopicScreenKeepsTheMembersOverviewAndChatAndAsksWithTheTeamsContext) {
    const SharedTopic launch =
        runTask(controller->service().create("acme", "Launch", "", "everyone", std::nullopt, std::nullopt, std::nullopt, {}, true));
    // The recap is the marker by which the contexts handed to the overview and to the chat are
    // recognised.
    fileSession(ben, "s-ben", launch.topicId, Map{{"title", "Retro"}, {"startTime", at("2026-03-04T09:00:00Z")}, {"recap", "Shipped late."}});
    runTask(controller->reload());
    const QString privatePath = "users/" + ann + "/shared_topic_chats/acme__" + launch.topicId;
    // How often an overview was streamed, how often one was stored as an own topic's, and how
    // often the unstreamed way was tried. The last two have to stay at 0.
    int streams = 0, ownStores = 0, oneShots = 0;
    QStringList overviewContexts;
    std::vector<TopicChatPaneModel::SendRequest> asked;
    // A function, because the topic is opened twice and each screen takes an environment of its
    // own. The closures refer to the counters above, which are declared first and so outlive both
    // screens.
    const auto environment = [&] {
        TopicDetailsTwin e;
        e.currentUid = [this] { return ann; };
        e.teamTopic = [this](QString id) -> std::optional<Topic> {
            const std::optional<SharedTopic> topic = controller->topicById(id);
            if (!topic) return std::nullopt;
            return SharedTopicDelegate(controller.get(), *topic).presentation();
        };
        e.teamDelegate = [this](QString id) -> std::shared_ptr<SharedTopicDelegate> {
            const std::optional<SharedTopic> topic = controller->topicById(id);
            // A new delegate for each visit; what is meant to last between visits therefore has to
            // come from the controller or the cloud.
            return topic ? std::make_shared<SharedTopicDelegate>(controller.get(), *topic) : nullptr;
        };
        e.loadTeamSessions = [](QString, std::shared_ptr<topics::TeamTopicVisit> delegate) { return delegate->loadSessions(); };
        e.overview.stream = [&](std::optional<QString>, int, QString context, QString, std::function<void(const TopicOverviewStreamUpdate &)>,
                                std::shared_ptr<AsyncEvent>) -> QCoro::Task<TopicOverviewResponse> {
            ++streams;
            overviewContexts << context;
            TopicOverviewResponse made;
            // The text depends on the run, so a kept overview can be told from one made again.
            made.overviewParagraphs = {streams == 1 ? QStringLiteral("Launch is on track.") : QStringLiteral("Launch slipped.")};
            co_return made;
        };
        e.overview.generate = [&](std::optional<QString>, int, QString, QString) -> QCoro::Task<TopicOverviewResponse> {
            ++oneShots;
            // Throws, so that a fall back to this way would also be seen as a failed overview.
            throw std::runtime_error("not streamed");
        };
        e.overview.store = [&](Topic, QString, QDateTime) -> QCoro::Task<bool> {
            ++ownStores;
            co_return true;
        };
        e.chat.currentUid = [this] { return ann; };
        e.chat.overviewText = [](const std::optional<QString> &stored) { return TopicOverviewResponse::renderOverviewText(stored); };
        e.chat.send = [&](TopicChatPaneModel::SendRequest request, TopicChatPaneModel::SendCallbacks callbacks) -> QCoro::Task<void> {
            asked.push_back(request);
            // The answer arrives in full within the call: one partial text, then the end.
            callbacks.onPartial(QStringLiteral("It shipped."));
            callbacks.onComplete();
            co_return;
        };
        return e;
    };
    const QString key = QString::fromLatin1(TopicDetailsOverlayState::kTeamKeyPrefix) + launch.topicId;
    {
        TopicDetailsOverlayState screen(environment());
        screen.setTopicKey(key);
        // The written document and the finished generation are both awaited, since either may come
        // first.
        ASSERT_TRUE(spinUntil([&] { return cloud.document("(default)", privatePath).has_value() && !screen.overview()->isGenerating(); }));
        ASSERT_EQ(overviewContexts.size(), 1);
        EXPECT_TRUE(overviewContexts[0].contains("Shipped late.")) << "made from the team's rows of the topic's sessions";
        EXPECT_EQ(ownStores, 0) << "never stored as one of the member's own topics";
        EXPECT_EQ(screen.overview()->paragraphs().size(), 1);
        EXPECT_TRUE(screen.currentTopic().cachedOverview.value_or(QString()).contains("Launch is on track."));

        screen.chat()->setInputText(QStringLiteral("What shipped?"));
        screen.chat()->send();
        // Two documents: the question and its answer.
        ASSERT_TRUE(spinUntil([&] { return cloud.documentPaths("(default)", privatePath + "/chat_items").size() == 2; }));
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_TRUE(asked[0].topicContext.contains("Shipped late.")) << "the team's context of the topic";
        EXPECT_TRUE(asked[0].topicContext.contains("Launch is on track.")) << "after the member's overview";
        ASSERT_EQ(screen.chat()->items().size(), 2u);
        // The newest item comes first, so the answer is at 0 and the question at 1.
        EXPECT_EQ(screen.chat()->items()[0].message, QStringLiteral("It shipped."));
        EXPECT_TRUE(screen.chat()->items()[1].isSent);
    }

    runTask(controller->resetUserData());  // the next start of the App
    runTask(controller->reload());
    TopicDetailsOverlayState screen(environment());
    screen.setTopicKey(key);
    // Chat and overview are read on separate paths, so both have to be there before the counters
    // mean anything.
    ASSERT_TRUE(spinUntil([&] { return screen.chat()->items().size() == 2 && !screen.overview()->paragraphs().isEmpty(); }));
    EXPECT_EQ(streams, 1) << "the kept overview matches the sessions listed: not made again";
    EXPECT_EQ(screen.sessions().size(), 1u);

    // Made anew while the member's tree refuses the write: shown and kept for this run of the App,
    // neither made a second time nor reported as a failed overview.
    treeRefused = true;
    // With the tree refused, the result can be shown but not stored. Text number 2 tells it from
    // the one kept in the cloud.
    screen.overview()->regenerate();
    ASSERT_TRUE(spinUntil([&] { return streams == 2 && !screen.overview()->isGenerating(); }));
    EXPECT_EQ(oneShots, 0) << "a failed write is no failed stream";
    EXPECT_TRUE(toastTexts(toasts).isEmpty());
    EXPECT_TRUE(screen.overview()->overviewText().contains("Launch slipped."));
    EXPECT_TRUE(screen.currentTopic().cachedOverview.value_or(QString()).contains("Launch slipped."));
    // The cloud still has the first text, which shows that the second lives only in memory.
    EXPECT_TRUE(cloud.document("(default)", privatePath)->value(u"overview").toString().contains("Launch is on track.")) << "nothing written";
    treeRefused = false;

    // Deleted on the server: a question finds no team context, says so and asks nothing.
    runTask(controller->service().remove("acme", launch.topicId));
    // The controller was not reloaded after the removal, so its list still has the topic. The
    // question is what finds out.
    screen.chat()->setInputText(QStringLiteral("Still there?"));
    screen.chat()->send();
    ASSERT_TRUE(spinUntil([&] { return toastTexts(toasts).contains(QStringLiteral("Error / Couldn\u2019t load team Topics")); }));
    // The number of questions is unchanged: without a team context nothing is sent, not even a
    // question with an empty one.
    EXPECT_EQ(asked.size(), 1u);
    // Only now does the controller notice that the topic is gone, and the open screen has to empty
    // itself.
    runTask(controller->reload());
    EXPECT_TRUE(screen.sessions().empty());
    EXPECT_TRUE(screen.chat()->items().empty());
    EXPECT_TRUE(screen.overview()->paragraphs().isEmpty());
    EXPECT_TRUE(screen.currentTopic().name.isEmpty()) << "nothing of the vanished topic stays shown";
    // The controller's chat of that id fills again (the member's tree still holds it until the next
    // listing): the wiped screen does not follow it.
    runTask(controller->loadPrivateState(launch.topicId));
    // Makes sure that there really is something to follow; otherwise the empty chat below would
    // prove nothing.
    ASSERT_FALSE(controller->chatItems(launch.topicId).empty());
    EXPECT_TRUE(screen.chat()->items().empty()) << "a wiped screen watches no chat";
}

// An overview is kept with the keys of the sessions it was made from. A session taken out of the
// topic while the overview is being made, and a chat question asked after that, must not let the
// overview pass as made from the sessions left: the next visit makes it anew.
TEST_F(TeamTopicSessions, AnOverviewKeepsTheSessionsItWasMadeFromWhenTheChatAsksMeanwhile) {
    const SharedTopic launch =
        runTask(controller->service().create("acme", "Launch", "", "everyone", std::nullopt, std::nullopt, std::nullopt, {}, true));
    // Two sessions of the topic, one of which is taken out while the overview is being made.
    fileSession(ben, "s-ben", launch.topicId, Map{{"title", "Retro"}, {"startTime", at("2026-03-04T09:00:00Z")}, {"recap", "Shipped late."}});
    fileSession(ben, "s-gone", launch.topicId, Map{{"title", "Ideas"}, {"startTime", at("2026-03-05T09:00:00Z")}, {"recap", "Dropped idea."}});
    runTask(controller->reload());
    const QString privatePath = "users/" + ann + "/shared_topic_chats/acme__" + launch.topicId;
    // Holds the first overview open, so that the removal and the chat question fall between its
    // start and its end.
    AsyncEvent release;
    int streams = 0;
    QStringList overviewContexts;
    std::vector<TopicChatPaneModel::SendRequest> asked;
    const auto environment = [&] {
        TopicDetailsTwin e;
        e.currentUid = [this] { return ann; };
        e.teamTopic = [this](QString id) -> std::optional<Topic> {
            const std::optional<SharedTopic> topic = controller->topicById(id);
            return topic ? std::optional(SharedTopicDelegate(controller.get(), *topic).presentation()) : std::nullopt;
        };
        e.teamDelegate = [this](QString id) -> std::shared_ptr<SharedTopicDelegate> {
            const std::optional<SharedTopic> topic = controller->topicById(id);
            return topic ? std::make_shared<SharedTopicDelegate>(controller.get(), *topic) : nullptr;
        };
        e.loadTeamSessions = [](QString, std::shared_ptr<topics::TeamTopicVisit> delegate) { return delegate->loadSessions(); };
        // The row is given back unchanged, as the content of the opened session does not matter
        // here.
        e.hydrateTeamSession = [](QString, nlohmann::ordered_json session) -> QCoro::Task<std::optional<nlohmann::ordered_json>> { co_return session; };
        e.canRemoveTeamSession = [](QString, const nlohmann::ordered_json &) { return true; };
        // Taken out of the topic on the server, as the member's store would.
        e.removeTeamSession = [&](QString, nlohmann::ordered_json) -> QCoro::Task<bool> {
            // Filed anew under another topic id, which replaces the document and so drops the
            // session from the next listing.
            fileSession(ben, "s-gone", QStringLiteral("elsewhere"), Map{{"title", "Ideas"}, {"recap", "Dropped idea."}});
            co_return true;
        };
        e.overview.stream = [&](std::optional<QString>, int, QString context, QString, std::function<void(const TopicOverviewStreamUpdate &)>,
                                std::shared_ptr<AsyncEvent>) -> QCoro::Task<TopicOverviewResponse> {
            // The number is fixed at the start. `streams` may have moved on by the time a held run
            // continues, and the run would then take the wrong text.
            const int run = ++streams;
            overviewContexts << context;
            if (run == 1) co_await release;
            TopicOverviewResponse made;
            made.overviewParagraphs = {run == 1 ? QStringLiteral("Two sessions.") : QStringLiteral("One session.")};
            co_return made;
        };
        e.overview.generate = [](std::optional<QString>, int, QString, QString) -> QCoro::Task<TopicOverviewResponse> {
            throw std::runtime_error("not streamed");
        };
        e.chat.currentUid = [this] { return ann; };
        e.chat.send = [&](TopicChatPaneModel::SendRequest request, TopicChatPaneModel::SendCallbacks callbacks) -> QCoro::Task<void> {
            asked.push_back(request);
            callbacks.onPartial(QStringLiteral("It shipped."));
            callbacks.onComplete();
            co_return;
        };
        return e;
    };
    const QString key = QString::fromLatin1(TopicDetailsOverlayState::kTeamKeyPrefix) + launch.topicId;
    // Read from the cloud at each call; a document that does not exist yet gives an empty list,
    // which the waits below rely on.
    const auto storedKeys = [&] {
        QStringList keys;
        if (const std::optional<Map> stored = cloud.document("(default)", privatePath))
            for (const Value &k : stored->value(u"overviewSessionKeys").array()) keys << k.toString();
        return keys;
    };
    {
        TopicDetailsOverlayState screen(environment());
        screen.setTopicKey(key);
        // The stream has started and both rows are listed, so the overview's sessions are settled
        // before one of them is removed.
        ASSERT_TRUE(spinUntil([&] { return streams == 1 && screen.sessions().size() == 2; }));
        EXPECT_TRUE(overviewContexts[0].contains("Dropped idea."));
        // Searched by its cloud id, so the test does not depend on where the listing puts it.
        const auto gone = std::find_if(screen.sessions().begin(), screen.sessions().end(),
                                       [](const nlohmann::ordered_json &row) { return row.value("firestore_id", std::string()) == "s-gone"; });
        ASSERT_NE(gone, screen.sessions().end());
        screen.selectSessionAt(int(gone - screen.sessions().begin()));
        // Selecting opens the session first; removing it is offered once that has finished.
        ASSERT_TRUE(spinUntil([&] { return screen.canRemoveSelectedSession() && !screen.isHydratingSession(); }));
        screen.removeSelectedFromTeamTopic();
        ASSERT_TRUE(spinUntil([&] { return screen.sessions().size() == 1; }));
        screen.chat()->setInputText(QStringLiteral("What shipped?"));
        screen.chat()->send();
        ASSERT_TRUE(spinUntil([&] { return asked.size() == 1u; }));
        // The question loads the sessions afresh, which is just what could replace the keys the
        // running overview will be saved with.
        EXPECT_FALSE(asked[0].topicContext.contains("Dropped idea.")) << "the chat asks over the sessions left";

        // Let go after the question was asked, so the overview is saved with the shorter list
        // already known to the delegate.
        release.set();
        ASSERT_TRUE(spinUntil([&] { return !storedKeys().isEmpty() && !screen.overview()->isGenerating(); }));
        QStringList madeFrom{ben + "/s-ben", ben + "/s-gone"};
        madeFrom.sort();
        // Two keys, although one session is left. If the overview were kept with the one key, the
        // next visit would take it as up to date while it still speaks of the dropped idea.
        EXPECT_EQ(storedKeys(), madeFrom) << "kept with the sessions it was made from, not those the chat saw";
        EXPECT_EQ(streams, 1);
    }

    runTask(controller->resetUserData());  // the next start of the App
    runTask(controller->reload());
    TopicDetailsOverlayState screen(environment());
    screen.setTopicKey(key);
    // The kept two keys do not match the one session listed, so a second overview is made and
    // stored with one key.
    ASSERT_TRUE(spinUntil([&] { return streams == 2 && !screen.overview()->isGenerating() && storedKeys().size() == 1; }));
    EXPECT_FALSE(overviewContexts[1].contains("Dropped idea.")) << "made anew from the sessions left";
    EXPECT_EQ(storedKeys(), QStringList{ben + "/s-ben"});
    EXPECT_TRUE(screen.overview()->overviewText().contains("One session."));
}

// Another account signs in while a topic screen loads its sessions: the load's rows are dropped,
// and the screen neither waits on as if loading nor shows anything of the topic it was opened for.
TEST_F(TeamTopicSessions, ATopicScreenLoadingWhenAnotherAccountSignsInStopsLoadingAndShowsNothingOfIt) {
    const SharedTopic launch =
        runTask(controller->service().create("acme", "Launch", "", "everyone", std::nullopt, std::nullopt, std::nullopt, {}, true));
    fileSession(ben, "s-ben", launch.topicId, Map{{"title", "Retro"}, {"startTime", at("2026-03-04T09:00:00Z")}, {"recap", "Shipped late."}});
    runTask(controller->reload());
    // An own topic for the first round, given to the screen directly; the team round uses `launch`
    // instead.
    Topic own;
    own.id = 7;
    own.userId = ann;
    own.name = QStringLiteral("Ann's plans");
    own.firestoreId = QStringLiteral("t-own");
    for (const bool team : {false, true}) {
        SCOPED_TRACE(team ? "a team topic" : "an own topic");
        // The round before ended with Ben signed in, so Ann is signed in again and the
        // controller's state is emptied.
        runTask(app->auth().signInWithEmailAndPassword("ann@example.com", "secret-pw"));
        access.uid = ann;
        runTask(controller->resetUserData());
        runTask(controller->reload());
        // Read through a reference by the screen and the chat, so assigning to it switches the
        // account under the open screen.
        QString uid = ann;
        AsyncEvent ownRows;
        TopicDetailsTwin e;
        e.currentUid = [&uid] { return uid; };
        e.topics = [&] { return std::vector<Topic>{own}; };
        e.loadOwnSessions = [&](Topic, TopicDetailsOverlayState::PageCallback) -> QCoro::Task<TopicDetailsOverlayState::SessionLoad> {
            // Keeps the rows back until the account has changed; they are then delivered complete,
            // as a late answer would be.
            co_await ownRows;
            TopicDetailsOverlayState::SessionLoad load;
            load.rows = {nlohmann::ordered_json{{"id", 1}, {"firestore_id", "s-own"}, {"title", "Ann's session"}}};
            load.complete = true;
            co_return load;
        };
        e.teamTopic = [this](QString id) -> std::optional<Topic> {
            const std::optional<SharedTopic> topic = controller->topicById(id);
            return topic ? std::optional(SharedTopicDelegate(controller.get(), *topic).presentation()) : std::nullopt;
        };
        e.teamDelegate = [this](QString id) -> std::shared_ptr<SharedTopicDelegate> {
            const std::optional<SharedTopic> topic = controller->topicById(id);
            return topic ? std::make_shared<SharedTopicDelegate>(controller.get(), *topic) : nullptr;
        };
        e.loadTeamSessions = [](QString, std::shared_ptr<topics::TeamTopicVisit> delegate) { return delegate->loadSessions(); };
        e.overview.stream = [](std::optional<QString>, int, QString, QString, std::function<void(const TopicOverviewStreamUpdate &)>,
                               std::shared_ptr<AsyncEvent>) -> QCoro::Task<TopicOverviewResponse> { throw std::runtime_error("not expected"); };
        e.chat.currentUid = [&uid] { return uid; };
        AsyncEvent teamRows;
        if (team) {
            hold = &teamRows;
            holdName = QStringLiteral("sharedTopicListSessions");
            holdCalls = 0;
            holdAt = 1;
        }
        TopicDetailsOverlayState screen(std::move(e));
        // A team topic is opened by its prefixed id, an own one by its cloud id alone.
        screen.setTopicKey(team ? QString::fromLatin1(TopicDetailsOverlayState::kTeamKeyPrefix) + launch.topicId : QStringLiteral("t-own"));
        ASSERT_TRUE(screen.isLoading());
        ASSERT_TRUE(screen.isLoadingSessions());
        // Makes sure that the listing is really under way, so the switch overtakes a running call
        // and not one that has yet to start.
        if (team) ASSERT_TRUE(spinUntil([&] { return holdCalls == 1; }));

        // The screen's uid, the controller's access and the Firebase sign-in change together, as
        // they all describe who is signed in.
        uid = ben;  // Ben signs in while the rows are on their way
        access.uid = ben;
        runTask(app->auth().signInWithEmailAndPassword("ben@example.com", "secret-pw"));
        runTask(controller->resetUserData());
        runTask(controller->reload());
        // Only now do Ann's rows arrive, with Ben already in place.
        team ? teamRows.set() : ownRows.set();
        ASSERT_TRUE(spinUntil([&] { return !screen.isLoading(); })) << "the spinner stays for a load that ended";
        EXPECT_FALSE(screen.isLoadingSessions());
        EXPECT_TRUE(screen.sessions().empty()) << "nothing of the topic opened for Ann";
        // Gone holds for the team topic, which the reset took away from the screen; an own topic
        // is not reported that way.
        EXPECT_EQ(screen.teamTopicGone(), team);
        if (team) EXPECT_TRUE(screen.currentTopic().name.isEmpty());
        // The gate ends with the round, so the pointer to it is cleared first.
        hold = nullptr;
    }
}

// Another account signs in while the topic screen still reads the member's private state: the old
// screen shows nothing of either member, even once the next member's chat of the same topic is
// read, and the next member's own screen shows only theirs.
TEST_F(TeamTopicSessions, ATopicScreenOvertakenByAnotherAccountShowsNeitherMembersOverviewOrChat) {
    const SharedTopic launch =
        runTask(controller->service().create("acme", "Launch", "", "everyone", std::nullopt, std::nullopt, std::nullopt, {}, true));
    fileSession(ben, "s-ben", launch.topicId, Map{{"title", "Retro"}, {"startTime", at("2026-03-04T09:00:00Z")}, {"recap", "Shipped late."}});
    // Gives a member an overview and one question for the same topic. The overview carries the key
    // of the one session listed, so it counts as up to date and none has to be made.
    const auto seed = [&](const QString &uid, const char *overview, const char *question) {
        const QString path = "users/" + uid + "/shared_topic_chats/acme__" + launch.topicId;
        cloud.putDocument("(default)", path, Map{{"overview", overview}, {"overviewSessionKeys", Array{Value(ben + "/s-ben")}}});
        cloud.putDocument("(default)", path + "/chat_items/" + uid,
                          Map{{"sender", "ChatItemSender.user"}, {"message", question}, {"timestamp", at("2026-03-05T10:00:00Z")},
                              {"is_sent", true}, {"is_loading", false}});
    };
    seed(ann, "{\"overviewParagraphs\":[\"Ann's plan\"]}", "Ann asks");
    seed(ben, "{\"overviewParagraphs\":[\"Ben's plan\"]}", "Ben asks");
    runTask(controller->reload());
    // The uid both screens read. Changing it turns the screen opened for Ann into one of a former
    // account without closing it.
    QString uid = ann;
    int streams = 0;
    const auto environment = [&] {
        TopicDetailsTwin e;
        e.currentUid = [&uid] { return uid; };
        e.teamTopic = [this](QString id) -> std::optional<Topic> {
            const std::optional<SharedTopic> topic = controller->topicById(id);
            return topic ? std::optional(SharedTopicDelegate(controller.get(), *topic).presentation()) : std::nullopt;
        };
        e.teamDelegate = [this](QString id) -> std::shared_ptr<SharedTopicDelegate> {
            const std::optional<SharedTopic> topic = controller->topicById(id);
            return topic ? std::make_shared<SharedTopicDelegate>(controller.get(), *topic) : nullptr;
        };
        e.loadTeamSessions = [](QString, std::shared_ptr<topics::TeamTopicVisit> delegate) { return delegate->loadSessions(); };
        e.overview.stream = [&](std::optional<QString>, int, QString, QString, std::function<void(const TopicOverviewStreamUpdate &)>,
                                std::shared_ptr<AsyncEvent>) -> QCoro::Task<TopicOverviewResponse> {
            ++streams;
            TopicOverviewResponse made;
            made.overviewParagraphs = {QStringLiteral("Made anew.")};
            co_return made;
        };
        e.overview.generate = [](std::optional<QString>, int, QString, QString) -> QCoro::Task<TopicOverviewResponse> {
            throw std::runtime_error("not streamed");
        };
        e.chat.currentUid = [&uid] { return uid; };
        return e;
    };
    const QString key = QString::fromLatin1(TopicDetailsOverlayState::kTeamKeyPrefix) + launch.topicId;

    // Stays alive to the end of the test, so that it could wrongly take up what is read for Ben.
    TopicDetailsOverlayState anns(environment());
    cloud.recordRequests();
    anns.setTopicKey(key);  // the chat's read of Ann's private state is on its way
    // Switched right after opening, before the event loop runs again, so Ann's read is still open
    // when the account changes.
    uid = ben;
    access.uid = ben;
    runTask(controller->resetUserData());
    runTask(app->auth().signInWithEmailAndPassword("ben@example.com", "secret-pw"));
    runTask(controller->reload());
    // Ann's read ends (its chat listing follows the document's answer) and lands nowhere.
    ASSERT_TRUE(spinUntil([&] { return cloud.requestsTo(QStringLiteral("shared_topic_chats")).size() >= 2; }));
    // Nothing is supposed to happen, so there is no condition to wait for; this gives a late
    // result the time to land if it were going to.
    processEventsFor(std::chrono::milliseconds(100));

    TopicDetailsOverlayState bens(environment());
    bens.setTopicKey(key);
    // Ben's chat and overview have been read in full, which is the moment at which the old screen
    // could pick them up.
    ASSERT_TRUE(spinUntil([&] { return bens.chat()->items().size() == 1 && !bens.overview()->paragraphs().isEmpty(); }));
    EXPECT_EQ(bens.chat()->items()[0].message, QStringLiteral("Ben asks"));
    EXPECT_TRUE(bens.overview()->overviewText().contains("Ben's plan"));
    // Both kept overviews match the sessions listed, so any stream would mean that a screen had
    // not used the kept one.
    EXPECT_EQ(streams, 0) << "Ben's kept overview matches; Ann's screen made none";

    EXPECT_TRUE(anns.chat()->items().empty()) << "neither Ann's chat nor Ben's on the screen Ann opened";
    EXPECT_TRUE(anns.overview()->paragraphs().isEmpty());
    EXPECT_TRUE(anns.overview()->overviewText().isEmpty());
    EXPECT_TRUE(anns.sessions().empty());
    EXPECT_TRUE(anns.currentTopic().name.isEmpty());
    // The screen remembers whom it was opened for even when emptied; that is how it can tell that
    // the present account is another.
    EXPECT_EQ(anns.currentTopic().userId, ann) << "the blank topic is still the one opened for Ann";
    // The controller is shared by both visits, so its list is checked as well as the screens.
    for (const TopicChatItem &item : controller->chatItems(launch.topicId)) EXPECT_NE(item.message, QStringLiteral("Ann asks"));
}

// A team chat question is asked without waiting for its write to the member's tree, and shows as
// not sent until the server has it: a refused write leaves it so, also once the answer is listed
// after it; a write the server does not acknowledge leaves it so while it waits, and once the
// server answers again the queued writes go through and it shows as sent.
TEST_F(TeamTopicSessions, ATeamChatQuestionIsAnsweredWhileItsWriteWaitsAndShownUnsentUntilTheServerHasIt) {
    // The two ways in which a question can fail to reach the server: refused for good, or
    // unanswered for a time and tried again.
    struct Case {
        const char *name;
        bool refused;  // else: every commit is answered 503 and retried
    };
    // The refused case first: the client may count itself offline after the 503s.
    const Case cases[] = {{"Refused", true}, {"NeverAcknowledged", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A topic of its own for each case, so the chat items and writes of the first do not show
        // up in the second.
        const SharedTopic topic =
            runTask(controller->service().create("acme", c.name, "", "everyone", std::nullopt, std::nullopt, std::nullopt, {}, true));
        // The case's name serves as the session id too, and so it comes up again in the key of the
        // kept overview below.
        fileSession(ben, c.name, topic.topicId, Map{{"title", "Retro"}, {"startTime", at("2026-03-04T09:00:00Z")}, {"recap", "Shipped late."}});
        const QString privatePath = "users/" + ann + "/shared_topic_chats/acme__" + topic.topicId;
        // A kept overview of these sessions: the screen makes none and writes nothing of its own.
        cloud.putDocument("(default)", privatePath,
                          Map{{"overview", "{\"overviewParagraphs\":[\"Ann's plan\"]}"},
                              {"overviewSessionKeys", Array{Value(ben + "/" + QString::fromLatin1(c.name))}}});
        runTask(controller->reload());
        // Collects what was asked; one entry while the write is still open shows that asking does
        // not wait for it.
        std::vector<TopicChatPaneModel::SendRequest> asked;
        TopicDetailsTwin e;
        e.currentUid = [this] { return ann; };
        e.teamTopic = [this](QString id) -> std::optional<Topic> {
            const std::optional<SharedTopic> found = controller->topicById(id);
            return found ? std::optional(SharedTopicDelegate(controller.get(), *found).presentation()) : std::nullopt;
        };
        e.teamDelegate = [this](QString id) -> std::shared_ptr<SharedTopicDelegate> {
            const std::optional<SharedTopic> found = controller->topicById(id);
            return found ? std::make_shared<SharedTopicDelegate>(controller.get(), *found) : nullptr;
        };
        e.loadTeamSessions = [](QString, std::shared_ptr<topics::TeamTopicVisit> delegate) { return delegate->loadSessions(); };
        e.overview.stream = [](std::optional<QString>, int, QString, QString, std::function<void(const TopicOverviewStreamUpdate &)>,
                               std::shared_ptr<AsyncEvent>) -> QCoro::Task<TopicOverviewResponse> { throw std::runtime_error("not expected"); };
        e.chat.currentUid = [this] { return ann; };
        e.chat.send = [&](TopicChatPaneModel::SendRequest request, TopicChatPaneModel::SendCallbacks callbacks) -> QCoro::Task<void> {
            asked.push_back(request);
            callbacks.onPartial(QStringLiteral("It shipped."));
            callbacks.onComplete();
            co_return;
        };
        TopicDetailsOverlayState screen(std::move(e));
        screen.setTopicKey(QString::fromLatin1(TopicDetailsOverlayState::kTeamKeyPrefix) + topic.topicId);
        // The overview and the sessions have to be there before the fault is set, so that it hits
        // the chat's writes and not the opening of the screen.
        ASSERT_TRUE(spinUntil([&] { return !screen.overview()->paragraphs().isEmpty() && !screen.sessions().empty(); }));

        // Refused writes end at once. In the other case each commit gets a 503, so the writes stay
        // queued in the client.
        if (c.refused) cloud.refuseWrites(privatePath);
        else cloud.addFault({firebase::fake::Fault::Kind::Status, "POST", ":commit", 503, {}, 0, -1});
        screen.chat()->setInputText(QStringLiteral("What shipped?"));
        screen.chat()->send();
        ASSERT_TRUE(spinUntil([&] {
            // The newest comes first: row 0 is the answer and row 1 the question. The wait ends
            // when the answer is complete while the question still counts as unsent.
            const QVariantList rows = screen.chat()->messagesView();
            return rows.size() == 2 && !rows[0].toMap()[QStringLiteral("loading")].toBool() &&
                   rows[1].toMap()[QStringLiteral("unsent")].toBool();
        }));
        processEventsFor(std::chrono::milliseconds(100));  // the answer's own write settles or waits
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_TRUE(asked[0].topicContext.contains("Shipped late.")) << "asked with the team's context";
        const QVariantList rows = screen.chat()->messagesView();
        ASSERT_EQ(rows.size(), 2);
        EXPECT_EQ(rows[0].toMap()[QStringLiteral("answer")].toString(), QStringLiteral("It shipped."));
        EXPECT_TRUE(rows[1].toMap()[QStringLiteral("unsent")].toBool());
        // The controller's own list, which a later screen of this topic starts from, has to agree
        // with what is shown now.
        const std::vector<TopicChatItem> &kept = controller->chatItems(topic.topicId);
        ASSERT_EQ(kept.size(), 2u);
        EXPECT_FALSE(kept[1].isSent) << "the controller's list says the same for a later visit";
        EXPECT_TRUE(cloud.documentPaths("(default)", privatePath + "/chat_items").isEmpty());
        // An unsent question is marked in its row and not reported by a toast.
        EXPECT_TRUE(toastTexts(toasts).isEmpty());
        cloud.clearFaults();
        // A refused write is not tried again, so nothing more is to come in this case.
        if (c.refused) continue;
        ASSERT_TRUE(spinUntil([&] {
            // The retries wait on virtual time, so the clock is moved at each turn of the wait.
            // Without that the queued writes would never go out.
            clock->advance(std::chrono::seconds(5));
            return cloud.documentPaths("(default)", privatePath + "/chat_items").size() == 2;
        }));
        // The mark goes away by itself once the write is acknowledged; the question is not sent a
        // second time.
        ASSERT_TRUE(spinUntil([&] { return !screen.chat()->messagesView()[1].toMap()[QStringLiteral("unsent")].toBool(); }))
            << "sent once the server has it";
        EXPECT_TRUE(controller->chatItems(topic.topicId)[1].isSent);
    }
}
