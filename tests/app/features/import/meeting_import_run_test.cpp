// One tool's import run against a scripted tool and store: batches of ten without the meetings
// stored already, what each listed meeting settles as, the retry ladder's waits, and stopping.
#include "features/import/meeting_import_run.h"

#include "features/import/imported_meeting_row.h"
#include "features/import/meeting_import_parse_exception.h"
#include "runtime/clock.h"
#include "support/run_task.h"
#include "meeting_import_run_twin.h"

#include <gtest/gtest.h>

#include <deque>
#include <set>

using namespace std::chrono_literals;

namespace {

// The user the import runs for, and the only one for whom FakeStore reports stored rows.
const QString kUser = QStringLiteral("user-1");

// Meeting n starts n hours after 09:00 UTC on 1 May 2024, so ref(3) is at 12:00 and ref(22) at
// 07:00 the next day. An untimed ref leaves meetingAt empty.
SourceMeetingRef ref(int n, bool timed = true) {
    SourceMeetingRef r;
    r.source = MeetingSource::Krisp;
    r.id = QStringLiteral("m%1").arg(n);
    if (timed) r.meetingAt = QDateTime(QDate(2024, 5, 1), QTime(9, 0), Qt::UTC).addSecs(n * 3600);
    return r;
}

// Readiness keeps its default, which the run accepts for import; a test that wants an unfinished
// meeting sets it afterwards.
ImportedMeeting meetingFor(const SourceMeetingRef &r) {
    ImportedMeeting m;
    m.source = r.source;
    m.id = r.id;
    m.title = "Meeting " + r.id;
    m.meetingAt = r.meetingAt;
    return m;
}

// A step of the tool's script: throws, or lets the call through.
using Step = std::function<void()>;

struct FakeTool : MeetingSourceAdapter {
    // What a listing hands out, one inner vector for each call of next(). With no pages, the first
    // call already ends the listing.
    std::vector<std::vector<SourceMeetingRef>> pages;
    std::deque<Step> listSteps;   // consumed before each listing's first page
    std::deque<Step> fetchSteps;  // consumed before each fetch
    // Filled only after the step has let the call through, so failed attempts do not appear here,
    // while fetchAttemptsAt includes them.
    std::vector<std::size_t> fetchSizes;
    std::function<std::vector<ImportedMeeting>(const std::vector<SourceMeetingRef> &)> answer =
        [](const std::vector<SourceMeetingRef> &refs) {
            std::vector<ImportedMeeting> out;
            for (const SourceMeetingRef &r : refs) out.push_back(meetingFor(r));
            return out;
        };
    int closes = 0;
    int listings = 0;
    // The clock's reading at each attempt at a listing's first page and at each fetch.
    std::vector<qint64> listAttemptsAt;
    std::vector<qint64> fetchAttemptsAt;

    // Holds a plain pointer to the tool, which must outlive the listing. The position belongs to
    // the listing, so a new one starts again at the first page.
    struct Listing : MeetingListing {
        FakeTool *tool;
        std::size_t next_ = 0;
        explicit Listing(FakeTool *t) : tool(t) {}
        QCoro::Task<std::optional<std::vector<SourceMeetingRef>>> next() override {
            // A throwing step leaves next_ at 0, so a repeated attempt is recorded whether the run
            // asks the same listing again or opens a new one.
            if (next_ == 0) tool->listAttemptsAt.push_back(Clock::instance().monotonicMs());
            if (next_ == 0 && !tool->listSteps.empty()) {
                Step step = tool->listSteps.front();
                // The step is taken off the queue before it runs, because it may throw; left in
                // place, it would fail each later attempt too.
                tool->listSteps.pop_front();
                step();
            }
            if (next_ >= tool->pages.size()) co_return std::nullopt;
            co_return tool->pages[next_++];
        }
    };

    MeetingSource source() const override { return MeetingSource::Krisp; }
    std::unique_ptr<MeetingListing> listMeetings() override {
        ++listings;
        return std::make_unique<Listing>(this);
    }
    QCoro::Task<std::vector<ImportedMeeting>> fetch(std::vector<SourceMeetingRef> refs) override {
        // The time is noted before the step can throw, so that waits() sees failed attempts as
        // well.
        fetchAttemptsAt.push_back(Clock::instance().monotonicMs());
        if (!fetchSteps.empty()) {
            Step step = fetchSteps.front();
            fetchSteps.pop_front();
            step();
        }
        fetchSizes.push_back(refs.size());
        co_return answer(refs);
    }
    void close() override { ++closes; }
};

struct FakeStore : ImportedMeetingStore {
    std::set<QString> stored;  // session ids
    std::vector<QString> written;
    MeetingImportItemOutcome outcome = MeetingImportItemOutcome::Imported;
    // The user is compared too, so a run that asked on behalf of someone else would find nothing
    // stored.
    QCoro::Task<bool> hasLocalRow(QString sessionId, QString userId) override { co_return userId == kUser && stored.count(sessionId); }
    // Records the title and answers the scripted outcome. The row is not added to stored, so a
    // later hasLocalRow does not see it.
    QCoro::Task<MeetingImportItemOutcome> insertImportedMeeting(bool, QString, ImportedMeetingRow row, std::function<bool()>) override {
        written.push_back(QString::fromStdString(row.values["title"].get<std::string>()));
        co_return outcome;
    }
};

// The run waits on the Clock: a virtual one here, moved on by the tests.
struct World {
    // Declared first and therefore destroyed last, after the run that waits on it.
    ScopedVirtualClock clock;
    std::shared_ptr<FakeTool> tool = std::make_shared<FakeTool>();
    std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
    QString signedIn = kUser;
    bool regionReady = true;
    std::vector<std::pair<int, int>> progress;
    std::unique_ptr<MeetingImportRun> run;

    // The callbacks capture this World and read its fields at each call, so a test may change
    // signedIn or regionReady after make(). The World must stay in place while the run exists.
    void make() {
        MeetingImportRunTwin::Script m;
        m.adapter = tool;
        m.writer = store;
        m.userId = kUser;
        m.currentUserId = [this] { return signedIn; };
        m.deviceId = QStringLiteral("device-1");
        m.cloudAdmission = []() -> QCoro::Task<bool> { co_return true; };
        m.regionReady = [this] { return regionReady; };
        m.defaultSessionType = [] { return QStringLiteral("business_meetings"); };
        m.fallbackTitle = QStringLiteral("Krisp meeting");
        m.progress = [this](int done, int total) { progress.emplace_back(done, total); };
        run = std::make_unique<MeetingImportRun>(std::move(m));
    }
    // Runs the import, moving the clock on a second at a time while the run waits.
    MeetingImportSummary runWaiting() {
        // The clock moves only when a timer is pending; otherwise virtual time would pass while
        // the run is working and be counted as waiting.
        return rozi::test::runTaskAdvancing(run->run(), [this] {
            if (clock->pendingTimers() > 0) clock->advance(1s);
        });
    }
    // The waits between attempts at the same call, in order.
    std::vector<std::chrono::milliseconds> waits() const {
        std::vector<std::chrono::milliseconds> out;
        // Listing and fetch times are compared separately, so the gap between the last listing and
        // the first fetch is not taken for a wait. Attempts at 0, 2000 and 10000 ms give 2 s and 8
        // s. The result means retries only when the test has a single listing and a single batch;
        // otherwise gaps between different calls would be mixed in.
        for (const std::vector<qint64> *at : {&tool->listAttemptsAt, &tool->fetchAttemptsAt})
            for (std::size_t i = 1; i < at->size(); ++i) out.emplace_back((*at)[i] - (*at)[i - 1]);
        return out;
    }
    // With the default page size, 25 meetings make pages of 7, 7, 7 and 4, so the run's batches of
    // ten do not line up with the tool's pages.
    void listed(int count, int perPage = 7) {
        for (int i = 0; i < count; ++i) {
            if (i % perPage == 0) tool->pages.emplace_back();
            tool->pages.back().push_back(ref(i));
        }
    }
};

TEST(MeetingImportRun, AToolWithoutMeetingsReportsNothingToDo) {
    World w;
    w.make();
    const MeetingImportSummary summary = rozi::test::runTask(w.run->run());
    EXPECT_EQ(summary, MeetingImportSummary{});
    // Even an empty import reports its progress once, with a total of 0.
    EXPECT_EQ(w.progress, (std::vector<std::pair<int, int>>{{0, 0}}));
    EXPECT_TRUE(w.tool->fetchSizes.empty());
}

TEST(MeetingImportRun, FetchesTenAtATimeWithoutTheMeetingsStoredAlready) {
    World w;
    w.listed(25);
    // Stored meetings are known by a session id derived from the meeting's id, its source and the
    // user, so the test builds it with the same function. Meetings 10 to 19 and 22 are stored, 11
    // of the 25, which leaves ten in the first batch, none in the second and four in the last.
    for (int i = 10; i < 20; ++i) w.store->stored.insert(importedMeetingSessionId(ref(i).id, MeetingSource::Krisp, kUser));
    w.store->stored.insert(importedMeetingSessionId(ref(22).id, MeetingSource::Krisp, kUser));
    w.make();
    const MeetingImportSummary summary = rozi::test::runTask(w.run->run());
    // The middle batch is all stored: no call for it.
    EXPECT_EQ(w.tool->fetchSizes, (std::vector<std::size_t>{10, 4}));
    EXPECT_EQ(summary.imported(), 14);
    EXPECT_EQ(summary.alreadyInRozi(), 11);
    EXPECT_EQ(w.progress.front(), std::make_pair(0, 25));
    EXPECT_EQ(w.progress.back(), std::make_pair(25, 25));
    // One report before the first meeting and then one for each of the 25, stored ones included.
    EXPECT_EQ(w.progress.size(), 26u);
}

TEST(MeetingImportRun, SettlesEachListedMeetingByWhatTheToolReturned) {
    World w;
    // The second ref has no time. It counts as failed without being requested, which is why the
    // fetch below asks for five of the six.
    w.tool->pages = {{ref(0), ref(1, false), ref(2), ref(3), ref(4), ref(5)}};
    w.tool->answer = [](const std::vector<SourceMeetingRef> &refs) {
        std::vector<ImportedMeeting> out;
        for (const SourceMeetingRef &r : refs) {
            ImportedMeeting m = meetingFor(r);
            if (r.id == "m2") continue;                                            // not returned
            if (r.id == "m3") m.readiness = ImportReadiness::NotReadyYet;          // not finished
            if (r.id == "m4") m.id = "other";                                      // another id
            if (r.id == "m5") m.meetingAt.reset();                                 // no time
            out.push_back(m);
        }
        return out;
    };
    w.make();
    const MeetingImportSummary summary = rozi::test::runTask(w.run->run());
    // The three counts add up to the six listed meetings: each one settles exactly once.
    EXPECT_EQ(summary.imported(), 1);
    EXPECT_EQ(summary.failed(), 2);       // the ref and the meeting without a time
    EXPECT_EQ(summary.notReadyYet(), 3);  // missing, unfinished, returned under another id
    EXPECT_EQ(w.tool->fetchSizes, (std::vector<std::size_t>{5}));
    EXPECT_EQ(w.store->written, (std::vector<QString>{"Meeting m0"}));
}

// One row of the retry table. The waits are the gaps between attempts, so a case with n waits
// makes n + 1 attempts.
struct RetryCase {
    const char *name;
    std::vector<std::function<void()>> failures;  // before the call that succeeds (if any)
    std::vector<std::chrono::milliseconds> waits;
    bool fails;
};

// An empty value stands for a tool that asks for a pause without saying how long.
Step rateLimited(std::optional<int> seconds) {
    return [seconds] { throw MeetingSourceRateLimited(seconds); };
}
Step transient() {
    return [] { throw MeetingSourceTransientFailure(QStringLiteral("network")); };
}

class MeetingImportRunRetries : public ::testing::TestWithParam<RetryCase> {};

TEST_P(MeetingImportRunRetries, WaitAsTheLadderSays) {
    const RetryCase &c = GetParam();
    // Listing and fetching must follow the same ladder, so each case runs once with its failures
    // on either call. Three meetings fit in one page and one batch, which keeps the measured gaps
    // to retries.
    for (bool onListing : {true, false}) {
        World w;
        w.listed(3);
        for (const Step &s : c.failures) (onListing ? w.tool->listSteps : w.tool->fetchSteps).push_back(s);
        w.make();
        bool failed = false;
        // Only the failures a case may end with are caught; any other exception leaves the test
        // body and fails the test.
        try {
            w.runWaiting();
        } catch (const MeetingSourceTransientFailure &) {
            failed = true;
        } catch (const MeetingImportParseException &) {
            failed = true;
        }
        EXPECT_EQ(failed, c.fails) << (onListing ? "listing" : "fetching");
        EXPECT_EQ(w.waits(), c.waits) << (onListing ? "listing" : "fetching");
    }
}

// Transient failures wait 2, 8 and 30 s, and the fourth ends the run. A rate limit waits the
// tool's own time, held between 0 and 120 s, or 30 s if none is given, and leaves the ladder where
// it was. In rate_limit_uses_no_retry the first transient waits 2 s, the rate limit 30 s, the next
// two transients 8 and 30 s, and the last one fails the run.
const RetryCase kRetryCases[] = {
    {"rate_limit_capped_at_120_s", {rateLimited(500)}, {120s}, false},
    {"negative_rate_limit_is_0", {rateLimited(-5)}, {0s}, false},
    {"rate_limit_without_time_is_30_s", {rateLimited(std::nullopt)}, {30s}, false},
    {"three_transient_then_success", {transient(), transient(), transient()}, {2s, 8s, 30s}, false},
    {"four_transient_fail", {transient(), transient(), transient(), transient()}, {2s, 8s, 30s}, true},
    {"rate_limit_uses_no_retry", {transient(), rateLimited(std::nullopt), transient(), transient(), transient()}, {2s, 30s, 8s, 30s}, true},
    {"parse_failure_is_not_retried", {[] { throw MeetingImportParseException(QStringLiteral("krisp_invalid_search")); }}, {}, true},
};

INSTANTIATE_TEST_SUITE_P(MeetingImportRun, MeetingImportRunRetries, ::testing::ValuesIn(kRetryCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(MeetingImportRun, ARegionNotReadyFailsBeforeListing) {
    World w;
    w.listed(3);
    w.regionReady = false;
    w.make();
    EXPECT_THROW(rozi::test::runTask(w.run->run()), MeetingImportNotReady);
    // The tool must not even be asked for a listing, so a refused import makes no call to it.
    EXPECT_EQ(w.tool->listings, 0);
}

TEST(MeetingImportRun, CancelDuringAWaitAnswersTheCountsAtOnce) {
    World w;
    auto &clock = w.clock;
    w.listed(13, 13);
    // The empty step lets the batch of ten through. The other three fail the batch of three, and
    // the last of them puts the run into the 30 s wait.
    w.tool->fetchSteps = {[] {}, transient(), transient(), transient()};
    w.make();
    // Started without being waited for, since the test has to move the clock and cancel while the
    // run is under way.
    auto started = rozi::test::startTask(w.run->run());
    // The first batch is stored; the second waits 2 and 8 s, then 30 s.
    for (auto step : {2s, 8s}) {
        // The timer has to exist before the clock moves; an advance made earlier would not count
        // towards the wait, and the run would stay stuck in it.
        ASSERT_TRUE(rozi::test::spinUntil([&] { return clock->pendingTimers() > 0; }));
        clock->advance(step);
    }
    ASSERT_TRUE(rozi::test::spinUntil([&] { return clock->pendingTimers() > 0; }));
    // Ten of the 30 seconds pass, so the cancel falls in the middle of the wait.
    clock->advance(10s);
    w.run->cancel();
    // The second cancel must have no further effect: the tool is still closed once.
    w.run->cancel();
    // The clock stands still here, so the run can finish only by leaving its wait, not by the wait
    // running out.
    ASSERT_TRUE(rozi::test::spinUntil([&] { return started->done(); }));
    const MeetingImportSummary summary = started->result();
    EXPECT_EQ(summary.imported(), 10);
    EXPECT_EQ(w.tool->closes, 1);
    clock->advance(30s);  // the abandoned wait runs out and ends its timer
}

TEST(MeetingImportRun, ASignOutStopsAtTheNextStepWithTheCountsSoFar) {
    World w;
    w.listed(15, 15);
    w.make();
    // The fourth settled meeting finds another user signed in.
    auto &members = w;
    // A script of its own, because here the progress callback has to change the signed-in user in
    // the middle of the run.
    MeetingImportRunTwin::Script m;
    m.adapter = w.tool;
    m.writer = w.store;
    m.userId = kUser;
    m.currentUserId = [&members] { return members.signedIn; };
    m.cloudAdmission = []() -> QCoro::Task<bool> { co_return false; };
    m.regionReady = [] { return true; };
    m.fallbackTitle = QStringLiteral("Krisp meeting");
    m.progress = [&members](int done, int) {
        // The first report carries 0, so a count of 4 arrives once the fourth meeting is settled.
        // The fifth must then not be stored, although its batch has been fetched already.
        if (done == 4) members.signedIn = QStringLiteral("user-2");
    };
    MeetingImportRun run(std::move(m));
    const MeetingImportSummary summary = rozi::test::runTask(run.run());
    EXPECT_EQ(summary.imported(), 4);
    // The five remaining meetings would need a second fetch, which must not happen after the user
    // has changed.
    EXPECT_EQ(w.tool->fetchSizes, (std::vector<std::size_t>{10}));
    EXPECT_EQ(w.tool->closes, 0);  // a sign-out does not close the tool
}

}  // namespace
