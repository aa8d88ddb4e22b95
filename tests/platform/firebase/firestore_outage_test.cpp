// The document database client through short failures around it: a token service that cannot
// refresh, a sign-out in the middle of a refresh, a cache file that refuses a change, a listener
// callback that throws and a poll answer that arrives after a newer write. Nothing queued is lost,
// nothing is sent as nobody, and every listener keeps going.
#include <SQLiteCpp/SQLiteCpp.h>

#include <optional>
#include <stdexcept>

#include <firebase/errors.h>

#include "cloud_fixture.h"
#include "support/log_capture.h"

using namespace firebase;
using namespace std::chrono_literals;

namespace {

class FirebaseFirestoreOutage : public firebase::testing::SignedInCloudFixture {
protected:
    bool onServer(const QString &rest) const { return cloud_.document("(default)", minePath(rest)).has_value(); }
    // Runs a write, moving virtual time on so that its retry timer can fire. Each step first gives
    // the loopback server real time to answer: a request's own time limit is virtual, and a burst
    // of empty turns on a loaded machine would otherwise time every request out before its answer.
    void finishWrite(QCoro::Task<void> write) {
        rozi::test::runTaskAdvancing(std::move(write), [this] {
            rozi::test::processEventsFor(5ms);
            clock_->advance(1s);
        });
    }
    // Every commit that reached the server carried a token.
    void expectEveryCommitSignedIn() {
        for (const auto &commit : cloud_.requestsTo(":commit")) EXPECT_TRUE(commit.headers.contains("authorization"));
    }
    // The next request needs a token refresh (the ID token is within five minutes of expiry).
    void letTheTokenGoStale() { clock_->advance(56min); }
};

TEST_F(FirebaseFirestoreOutage, QueuedWritesWaitOutATokenServiceOutageAndAllArriveAfterIt) {
    letTheTokenGoStale();
    cloud_.addFault({fake::Fault::Kind::Status, "POST", "/v1/token", 503, {}, 0, -1});
    cloud_.clearRequests();
    auto w1 = mine("notes/n1").set(Map{{"n", Value(1)}});
    auto w2 = mine("notes/n2").set(Map{{"n", Value(2)}});
    auto w3 = mine("notes/n3").set(Map{{"n", Value(3)}});
    // The flush asked for a token twice; none came, so nothing was sent and nothing dropped.
    settle([&] { return cloud_.requestsTo("/v1/token").size() >= 2; });
    EXPECT_EQ(db_->pendingWriteCount(), 3);
    EXPECT_TRUE(run(mine("notes/n2").get(Source::Cache)).metadata().hasPendingWrites);

    cloud_.clearFaults();
    finishWrite(std::move(w1));
    finishWrite(std::move(w2));
    finishWrite(std::move(w3));
    EXPECT_EQ(db_->pendingWriteCount(), 0);
    EXPECT_TRUE(onServer("notes/n1") && onServer("notes/n2") && onServer("notes/n3"));
    expectEveryCommitSignedIn();
}

TEST_F(FirebaseFirestoreOutage, AWriteOfAnAccountSignedOutDuringARefreshWaitsForItsNextSignIn) {
    letTheTokenGoStale();
    std::optional<QCoro::Task<void>> signingOut;
    // The account signs out while its token is being refreshed for the write.
    cloud_.setRequestObserver([&](const fake::RecordedRequest &r) {
        if (r.path.contains("/v1/token") && !signingOut) signingOut.emplace(app_->auth().signOut());
    });
    cloud_.clearRequests();
    auto write = mine("notes/n1").set(Map{{"n", Value(1)}});
    settle([&] { return signingOut.has_value(); });
    run(std::move(*signingOut));
    cloud_.setRequestObserver({});
    EXPECT_EQ(app_->auth().currentUid(), QString());
    EXPECT_FALSE(write.isReady()) << "neither sent as nobody nor dropped";

    run(app_->auth().signInWithEmailAndPassword("ann@example.com", "secret-pw"));
    finishWrite(std::move(write));
    EXPECT_TRUE(onServer("notes/n1"));
    expectEveryCommitSignedIn();
}

TEST_F(FirebaseFirestoreOutage, AStorageFailureDuringAFlushLeavesTheQueueRunning) {
    rozi::test::ScopedLogCapture logs;
    run(mine("notes/n0").set(Map{{"n", Value(0)}}));
    // Another connection to the cache file makes every removal from the write queue fail, as a
    // full disk or an I/O error would.
    SQLite::Database side((dir_.path() + QStringLiteral("/a/rozi-dev-_default_.sqlite")).toStdString(), SQLite::OPEN_READWRITE);
    side.exec("CREATE TRIGGER refuse_removal BEFORE DELETE ON mutation_batches BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
    auto w1 = mine("notes/n1").set(Map{{"n", Value(1)}});
    settle([&] { return logs->contains(QStringLiteral("write queue cannot be updated")); });
    EXPECT_TRUE(onServer("notes/n1"));
    EXPECT_FALSE(w1.isReady());

    side.exec("DROP TRIGGER refuse_removal");
    auto w2 = mine("notes/n2").set(Map{{"n", Value(2)}});
    finishWrite(std::move(w1));
    finishWrite(std::move(w2));
    EXPECT_EQ(db_->pendingWriteCount(), 0);
    EXPECT_TRUE(cloud_.document("(default)", minePath("notes/n1")).value() == (Map{{"n", Value(1)}}));
    EXPECT_TRUE(onServer("notes/n2"));
}

TEST_F(FirebaseFirestoreOutage, ACallbackThatThrowsNeitherEndsTheAppNorStopsOtherListeners) {
    const auto bad = mine("settings/bad"), good = mine("settings/good");
    run(bad.set(Map{{"v", Value(1)}}));  // cached: its first snapshot goes out from a timer
    run(good.set(Map{{"v", Value(1)}}));
    int thrown = 0;
    auto throwing = bad.addSnapshotListener([&](const DocumentSnapshot &) {
        ++thrown;
        throw FirestoreException(QStringLiteral("invalid-argument"), QStringLiteral("Invalid document path: users/u/sessions/"));
    });
    std::vector<DocumentSnapshot> seen;
    auto other = good.addSnapshotListener([&](const DocumentSnapshot &s) { seen.push_back(s); });
    settle([&] { return thrown == 1 && !seen.empty(); });
    // Each poll delivers to the thrower again; the other listener keeps getting every change.
    for (int v = 2; v <= 3; ++v) {
        cloud_.putDocument("(default)", bad.path(), Map{{"v", Value(v)}});
        cloud_.putDocument("(default)", good.path(), Map{{"v", Value(v)}});
        clock_->advance(5s);
        settle([&] { return seen.back().get("v") == Value(v) && thrown == v; });
    }
    EXPECT_TRUE(throwing.isActive());
    EXPECT_TRUE(other.isActive());
}

TEST_F(FirebaseFirestoreOutage, APollAnswerOvertakenByAWriteDoesNotBringTheOldStateBack) {
    const auto held = mine("settings/held"), next = mine("settings/next");
    cloud_.putDocument("(default)", held.path(), Map{{"v", Value(1)}});
    std::vector<DocumentSnapshot> seen;
    bool nextSeen = false;
    auto heldListener = held.addSnapshotListener([&](const DocumentSnapshot &s) { seen.push_back(s); });
    auto nextListener = next.addSnapshotListener([&](const DocumentSnapshot &) { nextSeen = true; });
    settle([&] { return !seen.empty() && nextSeen; });  // both first answers are in

    // A poll reads the held document (v1) and its answer arrives only after v2 was written.
    cloud_.addFault({fake::Fault::Kind::Held, "GET", "settings/held", 0, {}, 500, 1});
    db_->refreshNow();
    settle([&] { return cloud_.requestsTo("settings/held").size() >= 2; });
    run(held.set(Map{{"v", Value(2)}}));
    ASSERT_TRUE(seen.back().get("v") == Value(2));
    // The poll asks for the next listener's document once the held answer was taken in.
    const size_t nextReads = cloud_.requestsTo("settings/next").size();
    settle([&] { return cloud_.requestsTo("settings/next").size() > nextReads; });
    EXPECT_TRUE(run(held.get(Source::Cache)).get("v") == Value(2));
    EXPECT_TRUE(seen.back().get("v") == Value(2));
}

// A listener ends on the server's refusal of a request that carried the account's token, and only
// then: an expired token's 401 and a token that cannot be had are retried at the next poll.
TEST_F(FirebaseFirestoreOutage, AListenerOutlastsAuthHiccupsAndEndsOnARealRefusal) {
    struct Case {
        const char *name;
        fake::Fault fault;
        bool ends;
    };
    const Case cases[] = {
        {"token service down", {fake::Fault::Kind::Status, "POST", "/v1/token", 503, {}, 0, 2}, false},
        {"token refused as expired", {fake::Fault::Kind::Status, "GET", "settings/watched", 401,
                                      R"({"error":{"code":401,"status":"UNAUTHENTICATED","message":"expired"}})", 0, 1}, false},
        {"rules refuse the read", {fake::Fault::Kind::Status, "GET", "settings/watched", 403,
                                   R"({"error":{"code":403,"status":"PERMISSION_DENIED","message":"no"}})", 0, -1}, true},
    };
    for (const Case &c : cases) {
        std::optional<QString> error;
        int snapshots = 0;
        auto reg = mine("settings/watched").addSnapshotListener([&](const DocumentSnapshot &) { ++snapshots; },
                                                                 [&](const FirestoreException &e) { error = e.code(); });
        settle([&] { return snapshots > 0; });
        letTheTokenGoStale();
        cloud_.addFault(c.fault);
        const size_t reads = cloud_.requestsTo("settings/watched").size();
        clock_->advance(5s);
        if (c.ends) {
            settle([&] {
                clock_->advance(5s);
                return error.has_value();
            });
            EXPECT_EQ(*error, QStringLiteral("permission-denied")) << c.name;
            EXPECT_FALSE(reg.isActive()) << c.name;
        } else {
            // The next poll reads again, now with a fresh token.
            settle([&] {
                clock_->advance(5s);
                return cloud_.requestsTo("settings/watched").size() > reads + 1;
            });
            EXPECT_FALSE(error.has_value()) << c.name;
            EXPECT_TRUE(reg.isActive()) << c.name;
        }
        cloud_.clearFaults();
    }
}

}  // namespace
