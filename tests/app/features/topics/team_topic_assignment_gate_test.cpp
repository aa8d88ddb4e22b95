// The pickers' team-topic gate: which sessions it checks (the one being recorded for an ordinary
// assignment, every one by its stored permission for a merge), no hint while the check runs, a
// check again only when the sessions, the switch or the account change, and the stale answer of an
// earlier check dropped.
#include "features/topics/team_topic_assignment_gate.h"
#include "support/team_topic_assignment_gate_twin.h"

#include "runtime/async_event.h"
#include "support/run_task.h"

#include <QCoreApplication>

#include <memory>
#include <set>

#include <gtest/gtest.h>

using rozi::test::spinUntil;
using Session = TeamTopicAssignmentGate::Session;

// Lives in the global namespace because googletest finds PrintTo by argument-dependent lookup, and
// QString is declared there. Without it a failed comparison would list the string character by
// character, as googletest does for containers. Being inline lets the same definition stand in
// several test sources linked into one program.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

const QString kLiveHint = QStringLiteral("You can add this Session to a team Topic after it ends.");
const QString kMergeHint = QStringLiteral("Sessions that are only on this device can't be merged into a team Topic.");

// Upload permissions by local id (a failing read for 99), the session being recorded, the switch,
// and the neighbours' change signal. `hold` keeps every permission read waiting until released.
struct Neighbours {
    QString uid = QStringLiteral("ann");
    std::set<qint64> allowed;
    std::optional<Session> live;
    // Three states: true while recording, false when idle, and none when there is no recording
    // controller. liveSession() below treats the last two alike, while sessionActive hands the
    // difference on to the gate.
    std::optional<bool> active = false;
    std::optional<bool> cloudSync = true;
    std::vector<std::pair<std::optional<qint64>, bool>> asked;  // local id, stored only
    std::shared_ptr<AsyncEvent> hold;
    std::vector<std::function<void()>> listeners;

    // The closures keep a pointer to this object, so a Neighbours must stay where it is and
    // outlive the gate built from it. The tests declare it before the gate, which is therefore
    // destroyed first. Because the closures read the fields at call time, changing a field in the
    // middle of a test changes the next answer.
    TeamTopicAssignmentGateTwin::Script environment() {
        TeamTopicAssignmentGateTwin::Script e;
        e.rules.uid = [this] { return uid; };
        e.rules.mayUpload = [this](QString, std::optional<qint64> localId, std::optional<QString>, bool storedOnly) -> QCoro::Task<bool> {
            asked.emplace_back(localId, storedOnly);
            // The local copy keeps the event alive while this read is suspended, even after a test
            // has taken it out of `hold`. The permission is looked up after the wait, so a held
            // read answers from the set as it stands on release.
            if (std::shared_ptr<AsyncEvent> waiting = hold) co_await *waiting;
            if (localId == 99) throw std::runtime_error("unreadable");
            co_return localId && allowed.count(*localId);
        };
        e.rules.liveSession = [this]() -> std::optional<Session> { return active.value_or(false) ? live : std::nullopt; };
        e.sessionActive = [this] { return active; };
        e.cloudSync = [this] { return cloudSync; };
        // With no connections returned, nothing takes a listener out again. Call changed() only
        // while the gate that registered is alive.
        e.watch = [this](QObject *, std::function<void()> changed) {
            listeners.push_back(std::move(changed));
            return std::vector<QMetaObject::Connection>{};
        };
        return e;
    }
    void changed() {
        // Walks a copy, since a listener that calls watch again would push into the vector and
        // could invalidate the iteration.
        for (const auto &listener : std::vector(listeners)) listener();
    }
};

QVariantMap tileSession(double id, const char *cloudId = nullptr) {
    QVariantMap map{{"id", id}};  // ids come back from QML as doubles
    if (cloudId) map["firestore_id"] = QString::fromLatin1(cloudId);
    return map;
}

// ASSERT_TRUE returns from this helper alone: after a timeout the calling test goes on, with the
// failure recorded.
void settle(TeamTopicAssignmentGate &gate) {
    ASSERT_TRUE(spinUntil([&] { return !gate.checking(); }));
}

TEST(TeamTopicAssignmentGate, AnOrdinaryAssignmentIsRefusedOnlyWhileTheSessionBeingRecordedMayNotGoToTheCloud) {
    struct Case {
        const char *what;
        bool active;
        std::vector<QVariantMap> sessions;
        std::set<qint64> allowed;
        QString hint;
    };
    const Session live{{"id", 7}, {"firestore_id", "live-doc"}};
    // Matching goes by cloud id first: the tile with id 99 still counts as the live session 7,
    // because both carry live-doc. A tile without a cloud id is matched by its local id, as in the
    // second row. The last row keeps `live` filled and turns off `active` alone, which is enough
    // for no hint.
    const std::vector<Case> cases{
        {"the live session, kept on this device", true, {tileSession(7, "live-doc")}, {}, kLiveHint},
        {"the live session by its local id only", true, {tileSession(7)}, {}, kLiveHint},
        {"the live session, allowed to upload", true, {tileSession(7, "live-doc")}, {7}, QString()},
        {"an unreadable permission counts as none", true, {tileSession(99, "live-doc")}, {}, kLiveHint},
        {"stored sessions only: never checked", true, {tileSession(3, "doc-3"), tileSession(4)}, {}, QString()},
        {"nothing is being recorded", false, {tileSession(7, "live-doc")}, {}, QString()},
    };
    for (const Case &c : cases) {
        Neighbours n;
        n.active = c.active;
        n.live = live;
        n.allowed = c.allowed;
        TeamTopicAssignmentGate gate(n.environment());
        QVariantList sessions;
        for (const QVariantMap &s : c.sessions) sessions << s;
        gate.setSessions(sessions);
        settle(gate);
        EXPECT_EQ(gate.hint(), c.hint) << c.what;
        EXPECT_EQ(gate.blocked(), !c.hint.isEmpty()) << c.what;
        // Picks out the stored-sessions row by its size, as it is the one row with two tiles. A
        // new row with two tiles that includes the live session would fail here.
        if (c.sessions.size() == 2) EXPECT_TRUE(n.asked.empty()) << "stored sessions are not read";
        for (const auto &[id, storedOnly] : n.asked) EXPECT_FALSE(storedOnly) << c.what << ": the switch counts";
    }
}

// The length of `asked` counts the checks made: 1 after the first, still 1 after an unrelated
// change, 2 after the switch, 3 after the account, and still 3 once the recording has ended.
TEST(TeamTopicAssignmentGate, FollowsTheRecordingAndTheSwitchAndChecksAgainOnlyWhenThoseChange) {
    Neighbours n;
    n.active = true;
    n.live = Session{{"id", 7}, {"firestore_id", "live-doc"}};
    TeamTopicAssignmentGate gate(n.environment());
    n.hold = std::make_shared<AsyncEvent>();
    gate.setSessions({tileSession(7, "live-doc")});
    EXPECT_TRUE(gate.checking());
    EXPECT_TRUE(gate.hint().isEmpty()) << "no hint while the check runs";
    std::shared_ptr<AsyncEvent> held = std::exchange(n.hold, nullptr);
    held->set();
    settle(gate);
    EXPECT_EQ(gate.hint(), kLiveHint);
    ASSERT_EQ(n.asked.size(), 1u);

    n.changed();  // e.g. a title edit of the recording: same session, same switch
    settle(gate);
    EXPECT_EQ(n.asked.size(), 1u) << "the same sessions and switch are not checked again";

    // The scripted permission ignores the switch, so the two changes do different work: cloudSync
    // causes the new check, and the allowed id 7 makes that check come back without a hint.
    n.allowed = {7};
    n.cloudSync = false;
    n.changed();
    settle(gate);
    EXPECT_EQ(n.asked.size(), 2u) << "the switch changed";
    EXPECT_TRUE(gate.hint().isEmpty());

    n.allowed.clear();
    n.uid = QStringLiteral("bob");
    n.changed();
    settle(gate);
    EXPECT_EQ(gate.hint(), kLiveHint) << "another account: checked again";

    n.active = false;  // the recording ended
    n.changed();
    EXPECT_FALSE(gate.checking());
    EXPECT_TRUE(gate.hint().isEmpty()) << "the ended session may join";
    EXPECT_EQ(n.asked.size(), 3u);
}

TEST(TeamTopicAssignmentGate, AnEarlierChecksLateAnswerIsDropped) {
    Neighbours n;
    n.active = true;
    n.live = Session{{"id", 7}};
    TeamTopicAssignmentGate gate(n.environment());
    n.hold = std::make_shared<AsyncEvent>();
    gate.setSessions({tileSession(7)});
    std::shared_ptr<AsyncEvent> first = std::exchange(n.hold, nullptr);
    // The first read is still waiting and will look up 7 in this set, so on release it answers no;
    // the second read looks up 8 and gets yes. The two answers differ, which is what makes a late
    // overwrite visible.
    n.allowed = {8};
    n.live = Session{{"id", 8}};
    gate.setSessions({tileSession(8)});  // answers "may upload" at once
    settle(gate);
    EXPECT_TRUE(gate.hint().isEmpty());
    first->set();  // the first check would say "needs an upload"
    QCoreApplication::processEvents();
    EXPECT_TRUE(gate.hint().isEmpty()) << "the first check's answer came too late";
}

TEST(TeamTopicAssignmentGate, AMergeIsRefusedWhenEitherSessionHasNoStoredPermission) {
    struct Case {
        const char *what;
        QVariantList sessions;
        std::set<qint64> allowed;
        QString hint;
    };
    const std::vector<Case> cases{
        {"both allowed", {tileSession(1, "a"), tileSession(2)}, {1, 2}, QString()},
        {"the second kept on this device", {tileSession(1, "a"), tileSession(2)}, {1}, kMergeHint},
        {"an id given as text", {QVariantMap{{"id", "12"}}, tileSession(1)}, {1}, kMergeHint},
        {"an id given as text, allowed", {QVariantMap{{"id", "12"}}, tileSession(1)}, {1, 12}, QString()},
    };
    for (const Case &c : cases) {
        Neighbours n;
        n.active = std::nullopt;  // no recording controller: a merge does not need one
        n.allowed = c.allowed;
        TeamTopicAssignmentGate gate(n.environment());
        // Merge mode is set before the sessions, so that their check already asks for the stored
        // permission; the loop below fails on a single read made the ordinary way.
        gate.setMerge(true);
        gate.setSessions(c.sessions);
        settle(gate);
        EXPECT_EQ(gate.hint(), c.hint) << c.what;
        // Guards the loop after it, which would pass without testing anything if no permission had
        // been read.
        ASSERT_FALSE(n.asked.empty()) << c.what;
        for (const auto &[id, storedOnly] : n.asked) EXPECT_TRUE(storedOnly) << c.what << ": the stored permission alone";
        EXPECT_TRUE(n.listeners.empty()) << c.what << ": a merge checks once and follows nothing";
    }
}

}  // namespace
