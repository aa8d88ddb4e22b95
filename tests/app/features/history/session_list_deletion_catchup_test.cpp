// The deletion catch-up's choice of candidates and its run over scripted tombstones and
// confirmations: chunks of 30, failed or cached chunks left unsettled, live sessions skipped.
#include "features/history/session_list_deletion_catchup.h"

#include "support/deletion_catchup_steps_twin.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace session_list_deletion_catchup;
using rozi::test::runTask;
using rozi::test::ScopedLogCapture;

namespace {

// Checks which sessions the deletion catch-up picks and how it settles them chunk by chunk. Small
// helpers build rows and id lists; the runs replace the row load, the tombstone fetch and the
// confirmation by lambdas in a Script, which goes to runCatchUp and is driven to its end by
// runTask. The lambdas share counters with the test body, so a step can fail by chunk number or
// stop the run after a given count of confirmations. Outcomes are read from the returned result
// and from the summary line in the log.
CatchUpRow row(const char *id, std::optional<const char *> date) {
    return CatchUpRow{QString::fromLatin1(id), date ? std::optional(QString::fromLatin1(*date)) : std::nullopt};
}

std::vector<QString> ids(std::initializer_list<const char *> list) {
    std::vector<QString> out;
    for (const char *id : list) out.push_back(QString::fromLatin1(id));
    return out;
}

}  // namespace

TEST(SessionListDeletionCatchUp, CandidatesAreTheUnlistedIdsNewestFirstThenUndatedById) {
    const std::vector<CatchUpRow> rows{
        row("old", "2024-01-01T10:00:00"),
        row("listed", "2024-09-01T10:00:00"),
        row("excluded", "2024-08-01T10:00:00"),
        row("undated-b", std::nullopt),
        row("undated-a", "not a date"),
        row("twin", std::nullopt),
        row("twin", "2024-03-01T10:00:00"),   // a dated twin row replaces an undated one
        row("new", "2024-06-01T10:00:00"),
        row("new", std::nullopt),             // an undated twin never replaces a date
        row("tie-b", "2024-02-01T10:00:00"),
        row("tie-a", "2024-02-01T10:00:00"),
    };
    // The text that parses as no date counts as undated, so undated-a sorts by id after the dated
    // rows. tie-a and tie-b share one time and fall back to id order too.
    EXPECT_EQ(selectCandidates({QStringLiteral("excluded")}, rows, {QStringLiteral("listed")}),
              ids({"new", "twin", "tie-a", "tie-b", "old", "undated-a", "undated-b"}));
}

TEST(SessionListDeletionCatchUp, RunsInChunksAndLeavesFailedCachedOrLiveCandidatesUnsettled) {
    struct Case {
        const char *name;
        int failingChunk;  // 1-based; 0: none
        int cachedChunk;
        bool liveTombstoned;
        std::optional<int> stopAfterConfirms;
        int expectChunks;
        bool expectComplete;
        int expectRemoved;
    };
    // 65 candidates; every third one has a tombstone; each tombstoned one is confirmed removed.
    const std::vector<Case> cases{
        {"all settled", 0, 0, false, std::nullopt, 3, true, 22},
        {"second chunk fails", 2, 0, false, std::nullopt, 3, false, 12},
        {"second chunk from the cache", 0, 2, false, std::nullopt, 3, false, 12},
        {"a tombstoned live session is skipped", 0, 0, true, std::nullopt, 3, false, 21},
        {"stopped while running", 0, 0, false, 5, 1, false, 5},
    };
    // Ids s00 to s63 in steps of three make 22 tombstones. The second chunk, s30 to s59, holds 10
    // of them, so losing it leaves 12; skipping the live s00 leaves 21.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLogCapture logs;
        std::vector<CatchUpRow> rows;
        // The number is padded to two digits because undated rows are ordered by id text;
        // unpadded, s10 would come before s2 and the chunks would hold other sessions.
        for (int i = 0; i < 65; ++i) rows.push_back(CatchUpRow{QStringLiteral("s%1").arg(i, 2, 10, QLatin1Char('0')), std::nullopt});
        std::vector<std::size_t> chunkSizes;
        int confirms = 0;
        CatchUpStepsTwin::Script steps;
        steps.canContinue = [&] { return !c.stopAfterConfirms || confirms < *c.stopAfterConfirms; };
        steps.isActive = [&](const QString &id) { return c.liveTombstoned && id == QStringLiteral("s00"); };
        steps.loadRows = [&]() -> QCoro::Task<std::vector<CatchUpRow>> { co_return rows; };
        steps.confirm = [&](QString) -> QCoro::Task<RemovalOutcome> {
            ++confirms;
            co_return RemovalOutcome::removed;
        };
        steps.fetchTombstones = [&](std::vector<QString> chunk) -> QCoro::Task<std::optional<std::set<QString>>> {
            // Counted before the throw and the cache answer below, so a failed or cached chunk
            // still appears among the 3 expected.
            chunkSizes.push_back(chunk.size());
            const int number = int(chunkSizes.size());
            if (number == c.failingChunk) throw std::runtime_error("unavailable");
            // No value stands for an unsettled chunk, whereas an empty set says that none of its
            // sessions has a tombstone.
            if (number == c.cachedChunk) co_return std::nullopt;
            std::set<QString> found;
            for (const QString &id : chunk)
                if (id.mid(1).toInt() % 3 == 0) found.insert(id);
            co_return found;
        };
        const CatchUpResult result = runTask(runCatchUp(std::move(steps), {}, 7, {}));
        EXPECT_EQ(int(chunkSizes.size()), c.expectChunks);
        if (c.expectChunks == 3) EXPECT_EQ(chunkSizes, (std::vector<std::size_t>{30, 30, 5}));
        EXPECT_EQ(result.complete, c.expectComplete);
        EXPECT_EQ(result.removed, c.expectRemoved);
        // Kept is what remains of the 65, whatever the cause: the run stopped after 5 removals
        // reports 60.
        EXPECT_TRUE(logs->contains(QStringLiteral("[DeletionCatchUp] generation=7 candidates=65 chunks=%1 removed=%2 kept=%3")
                                       .arg(c.expectChunks)
                                       .arg(c.expectRemoved)
                                       .arg(65 - c.expectRemoved)));
    }
}

TEST(SessionListDeletionCatchUp, AFailedRowLoadEndsTheRunAsFailed) {
    ScopedLogCapture logs;
    CatchUpStepsTwin::Script steps;
    steps.canContinue = [] { return true; };
    steps.isActive = [](const QString &) { return false; };
    // Without a co_return this lambda is a plain function, so the exception leaves the call itself
    // before a task exists. The run still has to end with a result and its log line.
    steps.loadRows = []() -> QCoro::Task<std::vector<CatchUpRow>> { throw std::runtime_error("database gone"); };
    steps.confirm = [](QString) -> QCoro::Task<RemovalOutcome> { co_return RemovalOutcome::removed; };
    steps.fetchTombstones = [](std::vector<QString>) -> QCoro::Task<std::optional<std::set<QString>>> { co_return std::set<QString>{}; };
    const CatchUpResult result = runTask(runCatchUp(std::move(steps), {}, 3, {}));
    EXPECT_FALSE(result.complete);
    EXPECT_TRUE(logs->contains("[DeletionCatchUp] generation=3 candidates=0 chunks=0 removed=0 kept=0"));
}
