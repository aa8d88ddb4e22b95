// Single-flight live segment sync against fakes of the session row and the cloud session document.
#include "core/transcript/live_transcript_segment_sync.h"

#include "support/run_task.h"
#include "transcript_test_support.h"

#include <QCoreApplication>

#include <deque>
#include <stdexcept>

using Json = nlohmann::ordered_json;
using Coordinator = LiveTranscriptSegmentSyncCoordinator;
using Issue = LiveTranscriptSegmentSyncIssue;
using Request = LiveTranscriptSegmentSyncRequest;
using Pair = LiveTranscriptSegmentPair;

namespace {

using Gate = std::shared_ptr<LiveSegmentDrainSignal>;

// The session controller's side: the current session row and the cloud document, each call
// optionally held at a gate until the test opens it.
struct FakeSession {
    qint64 currentLocalId = 1;
    QString currentCloudId = "c1";
    QString rowTranscript;
    std::optional<TranscriptSegmentMaps> rowSegments;
    std::optional<Json> rowSpeakerMap = Json::object({{"1", Json::object({{"name", "Ana"}})}});

    bool holdPersist = false;
    bool holdCloud = false;
    std::deque<Gate> persistGates;
    std::deque<Gate> cloudGates;
    bool failPersist = false;
    bool failReadBack = false;
    bool failCloud = false;

    QStringList persisted;  // transcripts written to the row
    std::vector<std::pair<Request, Pair>> cloudWrites;
    struct Report {
        Issue issue;
        bool first;
        QString transcript;
    };
    std::vector<Report> reports;

    void openPersist() {
        ASSERT_FALSE(persistGates.empty());
        Gate g = persistGates.front();
        persistGates.pop_front();
        g->complete();
        settle();
    }
    void openCloud() {
        ASSERT_FALSE(cloudGates.empty());
        Gate g = cloudGates.front();
        cloudGates.pop_front();
        g->complete();
        settle();
    }
    static void settle() {
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    }
};

QCoro::Task<bool> persistLocal(std::shared_ptr<FakeSession> s, Request r) {
    if (s->holdPersist) {
        Gate gate = std::make_shared<LiveSegmentDrainSignal>();
        s->persistGates.push_back(gate);
        co_await gate->wait();
    }
    if (s->failPersist) throw std::runtime_error("disk full");
    if (r.localId() != s->currentLocalId || r.cloudId() != s->currentCloudId) co_return false;
    s->persisted << r.transcript();
    s->rowTranscript = r.transcript();
    // The row keeps what it was given, marked so the test can tell a read-back from the request.
    TranscriptSegmentMaps stored = r.segments();
    for (auto &m : stored) m["fromRow"] = true;
    s->rowSegments = stored;
    co_return true;
}

QCoro::Task<std::optional<Pair>> readBack(std::shared_ptr<FakeSession> s, Request) {
    if (s->failReadBack) throw std::runtime_error("db locked");
    if (!s->rowSegments || !s->rowSpeakerMap) co_return std::nullopt;
    co_return Pair(*s->rowSegments, *s->rowSpeakerMap);
}

QCoro::Task<void> writeCloud(std::shared_ptr<FakeSession> s, Request r, Pair p) {
    s->cloudWrites.emplace_back(r, p);
    if (s->holdCloud) {
        Gate gate = std::make_shared<LiveSegmentDrainSignal>();
        s->cloudGates.push_back(gate);
        co_await gate->wait();
    }
    if (s->failCloud) throw std::runtime_error("permission denied");
}

class AppUtilsTranscriptLiveSync : public ::testing::Test {
protected:
    std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
    Coordinator coordinator{
        [s = session](Request r) { return persistLocal(s, std::move(r)); },
        [s = session](Request r) { return readBack(s, std::move(r)); },
        [s = session](Request r, Pair p) { return writeCloud(s, std::move(r), std::move(p)); },
        [s = session](const Request &r, Issue issue, bool first) { s->reports.push_back({issue, first, r.transcript()}); }};

    static Request request(const QString &text, qint64 localId = 1, const QString &cloudId = "c1") {
        return Request(localId, cloudId, text, {TranscriptTurn{0, "Speaker 1", text, 1.0, 2.0, false}.toJson()});
    }
    static QString cloudText(const Pair &p) { return QString::fromStdString(p.segments().front()["text"].get<std::string>()); }
};

TEST_F(AppUtilsTranscriptLiveSync, RapidEnqueuesReachTheCloudAsOneWriteOfTheLatestReadBack) {
    session->holdPersist = true;
    coordinator.enqueue(request("one"));
    coordinator.enqueue(request("two"));
    coordinator.enqueue(request("three"));
    ASSERT_EQ(session->persistGates.size(), 1u);  // one local sync at a time
    session->openPersist();                       // "one" lands, but it is no longer the latest
    EXPECT_TRUE(session->cloudWrites.empty());
    ASSERT_EQ(session->persistGates.size(), 1u);  // "three" replaced "two"
    session->openPersist();
    EXPECT_EQ(session->persisted, (QStringList{"one", "three"}));
    ASSERT_EQ(session->cloudWrites.size(), 1u);
    const auto &[req, pair] = session->cloudWrites.front();
    EXPECT_EQ(req.transcript(), "three");
    EXPECT_EQ(cloudText(pair), "three");
    EXPECT_TRUE(pair.segments().front().value("fromRow", false));  // what the row holds, not the request
    EXPECT_EQ(pair.speakerMap(), *session->rowSpeakerMap);
    EXPECT_TRUE(session->reports.empty());
    EXPECT_FALSE(coordinator.isLocalRunning());
    EXPECT_FALSE(coordinator.isCloudRunning());
}

TEST_F(AppUtilsTranscriptLiveSync, AfterTheCloudSessionEndsAWaitingWriteNeverRuns) {
    session->holdCloud = true;
    coordinator.enqueue(request("one"));
    FakeSession::settle();
    ASSERT_EQ(session->cloudWrites.size(), 1u);  // in flight
    coordinator.enqueue(request("two"));
    FakeSession::settle();
    ASSERT_EQ(session->cloudWrites.size(), 1u);  // waiting behind it
    coordinator.endCloudSession();
    ASSERT_EQ(session->reports.size(), 1u);
    EXPECT_EQ(session->reports[0].issue, Issue::CloudWritePendingAtSessionEnd);
    EXPECT_TRUE(session->reports[0].first);
    EXPECT_EQ(session->reports[0].transcript, "two");
    session->openCloud();
    EXPECT_EQ(session->cloudWrites.size(), 1u);
    EXPECT_FALSE(coordinator.isCloudRunning());
}

TEST_F(AppUtilsTranscriptLiveSync, AWriteForAnotherSessionDropsTheWaitingOne) {
    session->holdCloud = true;
    coordinator.enqueue(request("a1"));
    coordinator.enqueue(request("a2"));
    session->currentLocalId = 2;
    session->currentCloudId = "c2";
    coordinator.enqueue(request("b1", 2, "c2"));
    FakeSession::settle();
    ASSERT_EQ(session->cloudWrites.size(), 1u);
    session->openCloud();
    ASSERT_EQ(session->cloudWrites.size(), 2u);
    EXPECT_EQ(session->cloudWrites[1].first.transcript(), "b1");
    session->openCloud();
    EXPECT_EQ(session->cloudWrites.size(), 2u);
}

TEST_F(AppUtilsTranscriptLiveSync, AStaleSessionWritesAndReportsNothing) {
    coordinator.enqueue(request("old", 7, "gone"));
    FakeSession::settle();
    EXPECT_TRUE(session->persisted.isEmpty());
    EXPECT_TRUE(session->cloudWrites.empty());
    EXPECT_TRUE(session->reports.empty());
}

struct FailureCase {
    const char *name;
    void (*arrange)(FakeSession &);
    Issue issue;
    size_t cloudWrites;
};

const FailureCase kFailureCases[] = {
    {"persist_throws", [](FakeSession &s) { s.failPersist = true; }, Issue::LocalPersistenceFailure, 0},
    {"read_back_throws", [](FakeSession &s) { s.failReadBack = true; }, Issue::PersistedPairReadFailure, 0},
    {"no_speaker_map", [](FakeSession &s) { s.rowSpeakerMap.reset(); }, Issue::PersistedPairUnavailable, 0},
    {"cloud_throws", [](FakeSession &s) { s.failCloud = true; }, Issue::CloudWriteFailure, 1},
};

class AppUtilsTranscriptLiveSyncFailure : public AppUtilsTranscriptLiveSync,
                                          public ::testing::WithParamInterface<FailureCase> {};

TEST_P(AppUtilsTranscriptLiveSyncFailure, IsReportedFirstOncePerSession) {
    GetParam().arrange(*session);
    coordinator.enqueue(request("a"));
    FakeSession::settle();
    coordinator.enqueue(request("b"));
    FakeSession::settle();
    session->currentLocalId = 2;
    coordinator.enqueue(request("c", 2));
    FakeSession::settle();
    ASSERT_EQ(session->reports.size(), 3u);
    for (const auto &r : session->reports) EXPECT_EQ(r.issue, GetParam().issue);
    EXPECT_TRUE(session->reports[0].first);
    EXPECT_FALSE(session->reports[1].first);
    EXPECT_TRUE(session->reports[2].first);  // a new session key clears what was reported
    EXPECT_EQ(session->cloudWrites.size(), 3 * GetParam().cloudWrites);
    EXPECT_FALSE(coordinator.isLocalRunning());
    EXPECT_FALSE(coordinator.isCloudRunning());
}

INSTANTIATE_TEST_SUITE_P(Cases, AppUtilsTranscriptLiveSyncFailure, ::testing::ValuesIn(kFailureCases),
                         [](const auto &info) { return caseName(info.param.name); });

TEST_F(AppUtilsTranscriptLiveSync, AFailedCloudWriteStillLetsTheWaitingOneRun) {
    session->holdCloud = true;
    session->failCloud = true;
    coordinator.enqueue(request("one"));
    coordinator.enqueue(request("two"));
    FakeSession::settle();
    session->openCloud();
    ASSERT_EQ(session->cloudWrites.size(), 2u);
    EXPECT_EQ(session->cloudWrites[1].first.transcript(), "two");
    session->openCloud();
    ASSERT_EQ(session->reports.size(), 2u);
    EXPECT_TRUE(session->reports[0].first);
    EXPECT_FALSE(session->reports[1].first);
}

TEST_F(AppUtilsTranscriptLiveSync, SupersedeLetsTheRunningSyncFinishWithoutACloudStep) {
    session->holdPersist = true;
    coordinator.enqueue(request("one"));
    coordinator.enqueue(request("two"));
    bool done = false;
    auto waiter = [](Coordinator *c, bool *flag) -> QCoro::Task<void> {
        co_await c->supersedeAndWait();
        *flag = true;
    }(&coordinator, &done);
    FakeSession::settle();
    EXPECT_FALSE(done);
    session->openPersist();
    EXPECT_TRUE(rozi::test::spinUntil([&] { return done; }));
    EXPECT_EQ(session->persisted, QStringList{"one"});
    EXPECT_TRUE(session->cloudWrites.empty());
    EXPECT_TRUE(session->persistGates.empty());
    EXPECT_FALSE(coordinator.isLocalRunning());
}

TEST_F(AppUtilsTranscriptLiveSync, SupersedeWithNothingRunningEndsTheCloudSideAtOnce) {
    rozi::test::runTask(coordinator.localDrainCompletion());  // nothing ran: already complete
    session->holdCloud = true;
    coordinator.enqueue(request("one"));
    FakeSession::settle();
    rozi::test::runTask(coordinator.localDrainCompletion());
    rozi::test::runTask(coordinator.supersedeAndWait());
    ASSERT_EQ(session->reports.size(), 1u);
    EXPECT_EQ(session->reports[0].issue, Issue::CloudWritePendingAtSessionEnd);
    session->openCloud();
    EXPECT_EQ(session->cloudWrites.size(), 1u);
    // A later session starts a fresh cloud side.
    session->holdCloud = false;
    coordinator.enqueue(request("two"));
    FakeSession::settle();
    EXPECT_EQ(session->cloudWrites.size(), 2u);
}

TEST_F(AppUtilsTranscriptLiveSync, WorkInFlightWhenTheCoordinatorGoesAwayEndsQuietly) {
    auto owned = std::make_unique<Coordinator>(
        [s = session](Request r) { return persistLocal(s, std::move(r)); },
        [s = session](Request r) { return readBack(s, std::move(r)); },
        [s = session](Request r, Pair p) { return writeCloud(s, std::move(r), std::move(p)); },
        [s = session](const Request &r, Issue issue, bool first) { s->reports.push_back({issue, first, r.transcript()}); });
    session->holdPersist = true;
    owned->enqueue(request("one"));
    owned->enqueue(request("two"));
    owned.reset();
    session->openPersist();
    EXPECT_EQ(session->persisted, QStringList{"one"});
    EXPECT_TRUE(session->persistGates.empty());
    EXPECT_TRUE(session->cloudWrites.empty());
    EXPECT_TRUE(session->reports.empty());
}

TEST(AppUtilsTranscriptLiveSyncRequest, KeysTheSessionAndDecodesRowSegments) {
    const Request r(12, "abc", "t", {});
    EXPECT_EQ(r.sessionKey(), "12:abc");
    EXPECT_FALSE(decodePersistedSegmentMaps("  ").has_value());
    EXPECT_FALSE(decodePersistedSegmentMaps("{}").has_value());
    EXPECT_FALSE(decodePersistedSegmentMaps("[{}, 1]").has_value());
    EXPECT_FALSE(decodePersistedSegmentMaps("[{").has_value());
    ASSERT_TRUE(decodePersistedSegmentMaps(R"([{"text":"a"}])").has_value());
    EXPECT_EQ(liveTranscriptSegmentSyncIssueText(Issue::CloudWritePendingAtSessionEnd),
              "[LiveSegments] Paired cloud write still pending at Session end");
}

}  // namespace
