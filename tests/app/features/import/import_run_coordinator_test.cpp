// The one gate of long imports: start decisions, a run's end (notice, failure kept for four
// seconds, cancellation) and a sign-out in the middle, on virtual time with scripted jobs.
#include "features/import/import_run_coordinator.h"

#include "runtime/clock.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "import_run_neighbours_twin.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace std::chrono_literals;
using rozi::test::spinUntil;

namespace {

// The coordinator with scripted neighbours that count or note what it calls. It is declared last
// and so destroyed first, while the counters its callbacks reach through this and the virtual
// clock still exist.
struct World {
    ScopedVirtualClock clock;
    rozi::test::ScopedLogCapture logs;
    // Both flags are read through callbacks, so a test can change them between two starts.
    bool liveSession = false;
    bool deviceTest = false;
    int refreshes = 0;
    int cleanups = 0;
    int cancels = 0;
    QStringList notices;  // "success:Title", "warning:Title", "error:Title|Message"
    std::unique_ptr<ImportRunCoordinator> coordinator;

    World() {
        ImportRunNeighboursTwin::Script a;
        a.refreshSessions = [this]() -> QCoro::Task<void> {
            ++refreshes;
            co_return;
        };
        // The notices go into one list, so a comparison checks their kind, number and order
        // together.
        a.successToast = [this](const ImportRunOutcome &o) { notices << "success:" + o.title; };
        a.warningToast = [this](const ImportRunOutcome &o) { notices << "warning:" + o.title; };
        a.errorToast = [this](const QString &t, const QString &m) { notices << "error:" + t + "|" + m; };
        a.isDeviceTestActive = [this] { return deviceTest; };
        a.isLiveSessionActive = [this] { return liveSession; };
        coordinator = std::make_unique<ImportRunCoordinator>(std::move(a));
    }

    // A job that waits one virtual second, then reports, then ends as `end` says: "ok", "warning",
    // "none" or "throw".
    ImportRunStartDecision startJob(QString end, std::optional<ImportRunHandle> *handleOut = nullptr,
                                    std::function<std::optional<QString>(const std::exception_ptr &)> describe = {}) {
        // The arguments are, in order, the run's cancel, its cleanup, the fallback failure
        // message, the describer of an exception, the failure title, the first stage, the job and
        // the run's title.
        return coordinator->start(
            [this]() -> QCoro::Task<void> {
                ++cancels;
                co_return;
            },
            [this]() -> QCoro::Task<void> {
                ++cleanups;
                co_return;
            },
            QStringLiteral("The file could not be imported."), std::move(describe), QStringLiteral("Import failed here"),
            ImportRunStage::Processing,
            [handleOut, end](ImportRunHandle handle) -> QCoro::Task<std::optional<ImportRunOutcome>> {
                // The test keeps a copy of the handle so that it can report or ask about
                // cancellation while the job is waiting.
                if (handleOut) *handleOut = handle;
                QCoro::Task<void> waiting = Clock::instance().sleep(1000ms);
                co_await std::move(waiting);
                // The report comes before the end is chosen, so a run that throws has also
                // reported its item.
                handle.updateItems(1, 2, QStringLiteral("Importing 1 of 2"));
                if (end == QLatin1String("throw")) throw std::runtime_error("disk full");
                if (end == QLatin1String("none")) co_return std::nullopt;
                ImportRunOutcome outcome;
                outcome.kind = end == QLatin1String("warning") ? ImportRunOutcome::Kind::Warning : ImportRunOutcome::Kind::Success;
                outcome.title = QStringLiteral("Imported");
                co_return outcome;
            },
            QStringLiteral("Budget.mp3"));
    }
    // Moving the clock makes sleeps due, and handling the events then lets work that was queued by
    // it run before the test looks.
    void advance(std::chrono::milliseconds by) {
        clock->advance(by);
        QCoreApplication::processEvents();
    }
    // Gives false when the state is not reached, so callers assert on the result.
    bool idle() { return spinUntil([this] { return coordinator->state() == ImportRunState::Idle; }); }
};

TEST(ImportRunCoordinator, RefusesInOrderBusyThenLiveSessionThenDeviceTestAndChangesNothing) {
    World w;
    // Both reasons to refuse hold at once, so the answer shows which one is checked first.
    w.liveSession = w.deviceTest = true;
    EXPECT_EQ(w.startJob("ok"), ImportRunStartDecision::LiveSessionActive);
    w.liveSession = false;
    EXPECT_EQ(w.startJob("ok"), ImportRunStartDecision::DeviceTestActive);
    // A refused start does not use up a generation and does not bring up the tile.
    EXPECT_EQ(w.coordinator->generation(), 0);
    EXPECT_FALSE(w.coordinator->tileVisible());

    w.deviceTest = false;
    ASSERT_EQ(w.startJob("ok"), ImportRunStartDecision::Started);
    EXPECT_EQ(w.coordinator->stateName(), "running");
    EXPECT_EQ(w.coordinator->runTitle(), QStringLiteral("Budget.mp3"));
    w.liveSession = w.deviceTest = true;
    // Both other reasons hold again, and the running import still decides the answer.
    EXPECT_EQ(w.startJob("ok"), ImportRunStartDecision::Busy) << "busy comes first";
    EXPECT_EQ(w.coordinator->generation(), 1);
}

// The three ways a job can end normally differ in their notice alone. Cleanup and refresh happen
// once in each, even when there is no outcome to tell about.
TEST(ImportRunCoordinator, ARunEndsWithItsNoticeAfterCleanupAndRefresh) {
    struct Case {
        const char *end;
        QStringList notices;
    };
    for (const Case &c : {Case{"ok", {"success:Imported"}}, Case{"warning", {"warning:Imported"}}, Case{"none", {}}}) {
        // A new world for each case starts the counters and the notices from nothing.
        World w;
        ASSERT_EQ(w.startJob(c.end), ImportRunStartDecision::Started) << c.end;
        // Exactly the job's own wait, after which it reports and ends.
        w.advance(1000ms);
        ASSERT_TRUE(w.idle()) << c.end;
        EXPECT_EQ(w.notices, c.notices) << c.end;
        EXPECT_EQ(w.cleanups, 1) << c.end;
        EXPECT_EQ(w.refreshes, 1) << c.end;
        EXPECT_EQ(w.cancels, 0) << c.end;
        // The fields keep the run's last report until the next run.
        EXPECT_EQ(w.coordinator->stageName(), "importingItems") << c.end;
        EXPECT_EQ(w.coordinator->itemsDone(), 1) << c.end;
    }
}

TEST(ImportRunCoordinator, AFailureIsShownForFourSecondsUnlessANewRunReplacesIt) {
    World w;
    // A blank description falls back to the caller's failure message.
    ASSERT_EQ(w.startJob("throw", nullptr, [](const std::exception_ptr &) { return QStringLiteral("  "); }), ImportRunStartDecision::Started);
    w.advance(1000ms);
    ASSERT_TRUE(spinUntil([&] { return w.coordinator->state() == ImportRunState::FailedVisible; }));
    // The describer returned just spaces, so the caller's message is used, together with the
    // caller's title.
    EXPECT_EQ(w.notices, QStringList{"error:Import failed here|The file could not be imported."});
    EXPECT_EQ(w.coordinator->failureMessage(), QStringLiteral("The file could not be imported."));
    EXPECT_TRUE(w.coordinator->tileVisible());
    EXPECT_EQ(w.cleanups, 1);
    EXPECT_TRUE(w.logs->contains(QStringLiteral("[ImportRunCoordinator] Media import failed")));
    // One millisecond short of four seconds the failure still shows, and the next millisecond ends
    // it, which pins the limit at 4000 ms.
    w.advance(3999ms);
    EXPECT_EQ(w.coordinator->state(), ImportRunState::FailedVisible);
    w.advance(1ms);
    EXPECT_TRUE(w.idle());

    // A described failure, then a new run while it shows: the old timer must not end the new run.
    ASSERT_EQ(w.startJob("throw", nullptr, [](const std::exception_ptr &) { return QStringLiteral(" Unsupported file. "); }),
              ImportRunStartDecision::Started);
    w.advance(1000ms);
    ASSERT_TRUE(spinUntil([&] { return w.coordinator->state() == ImportRunState::FailedVisible; }));
    // The description is trimmed before it is shown.
    EXPECT_EQ(w.coordinator->failureMessage(), QStringLiteral("Unsupported file."));
    w.advance(2000ms);
    ASSERT_EQ(w.startJob("ok"), ImportRunStartDecision::Started);
    // A new start clears the old failure at once and does not wait for its time to run out.
    EXPECT_TRUE(w.coordinator->failureMessage().isEmpty());
    // With the 2000 ms before the start this makes 4500 ms, past the old failure's limit of 4000.
    // The new job needs 1000 ms, so it has ended by itself, and its success notice shows that it
    // was not cut short.
    w.advance(2500ms);  // past the old failure's four seconds; the new job has been waiting meanwhile
    EXPECT_TRUE(w.idle());
    EXPECT_EQ(w.notices.last(), "success:Imported");
}

// Both endings are tried, since a cancelled run must stay silent whether its job finishes normally
// or throws on the way out.
TEST(ImportRunCoordinator, CancellingCallsTheRunsCancelOnceAndEndsWithoutANotice) {
    for (const char *end : {"ok", "throw"}) {
        World w;
        std::optional<ImportRunHandle> handle;
        ASSERT_EQ(w.startJob(end, &handle), ImportRunStartDecision::Started);
        // The run counts as started before this wait, but its handle exists for the test once the
        // job's body has begun.
        ASSERT_TRUE(spinUntil([&] { return handle.has_value(); }));
        rozi::test::runTask(w.coordinator->cancelActiveRun());
        // The second request finds the run already cancelling and does not call its cancel again.
        rozi::test::runTask(w.coordinator->cancelActiveRun());
        EXPECT_EQ(w.cancels, 1) << end;
        EXPECT_EQ(w.coordinator->stateName(), "cancelling") << end;
        EXPECT_TRUE(handle->isCancellationRequested()) << end;
        // Reports after the request change nothing.
        handle->updateDownload(QStringLiteral("Late"), 0.9, false);
        // An accepted download report would have moved the stage to "downloading", so the stage
        // left at "processing" shows that it was dropped.
        EXPECT_EQ(w.coordinator->stageName(), "processing") << end;
        EXPECT_TRUE(w.coordinator->downloadStatus().isEmpty()) << end;
        w.advance(1000ms);
        ASSERT_TRUE(w.idle()) << end;
        EXPECT_TRUE(w.notices.isEmpty()) << end;
        // Cancelling does not skip the cleanup.
        EXPECT_EQ(w.cleanups, 1) << end;
    }
    // Nothing runs: nothing to cancel.
    World idle;
    rozi::test::runTask(idle.coordinator->cancelActiveRun());
    EXPECT_EQ(idle.cancels, 0);
    EXPECT_EQ(idle.coordinator->state(), ImportRunState::Idle);
}

// The reset does not wait for the job, which is still sleeping when the state is already idle. The
// rest of the test lets that job finish and checks what its end may still do.
TEST(ImportRunCoordinator, ASignOutDuringARunEndsItAtOnceAndItsLateEndShowsNothing) {
    World w;
    std::optional<ImportRunHandle> handle;
    ASSERT_EQ(w.startJob("ok", &handle), ImportRunStartDecision::Started);
    ASSERT_TRUE(spinUntil([&] { return handle.has_value(); }));
    // An empty optional leaves its field as it was. The first call sets the status, the second the
    // progress, and afterwards both are there with the indeterminate flag still true.
    handle->updateDownload(QStringLiteral("Downloading"), std::nullopt, std::nullopt);
    handle->updateDownload(std::nullopt, 0.5, std::nullopt);
    EXPECT_EQ(w.coordinator->stageName(), "downloading");
    EXPECT_EQ(w.coordinator->downloadStatus(), QStringLiteral("Downloading"));
    EXPECT_DOUBLE_EQ(w.coordinator->downloadProgress(), 0.5);
    EXPECT_TRUE(w.coordinator->downloadIndeterminate());

    rozi::test::runTask(w.coordinator->resetUserData());
    EXPECT_EQ(w.coordinator->state(), ImportRunState::Idle);
    // The run's cancel is called by the reset too, although the handle does not report a request.
    EXPECT_EQ(w.cancels, 1);
    EXPECT_FALSE(handle->isCancellationRequested()) << "a superseded run is not the one asked";
    EXPECT_TRUE(w.coordinator->downloadStatus().isEmpty());
    EXPECT_FALSE(w.coordinator->runTitle());
    // The job left behind wakes up now, reports an item and returns a success.
    w.advance(1000ms);
    // Its cleanup still runs, so what the run holds is released, but the refresh and the notice
    // are left out.
    ASSERT_TRUE(spinUntil([&] { return w.cleanups == 1; }));
    EXPECT_EQ(w.refreshes, 0);
    EXPECT_TRUE(w.notices.isEmpty());
    EXPECT_EQ(w.coordinator->itemsDone(), 0) << "the old run's report is dropped";
}

}  // namespace
