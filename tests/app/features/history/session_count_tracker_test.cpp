// The cloud session count: when it is asked again (cool-down, staleness, retries), which answer
// wins when several are in flight, and what a reset drops.
#include "features/history/session_count_tracker.h"

#include "runtime/async_event.h"
#include "runtime/clock.h"

#include "support/log_capture.h"
#include "support/run_task.h"

#include <firebase/errors.h>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <deque>
#include <memory>

using namespace rozi::test;
using namespace std::chrono_literals;

namespace {

// A scripted count query: every call waits for the test to answer it.
struct ScriptedCount {
    struct Call {
        QString uid;
        std::shared_ptr<AsyncEvent> answered = std::make_shared<AsyncEvent>();
        std::shared_ptr<std::optional<qint64>> value = std::make_shared<std::optional<qint64>>();
        std::shared_ptr<QString> errorCode = std::make_shared<QString>();
    };
    std::deque<Call> calls;
    QString uid = QStringLiteral("u1");
    ScopedVirtualClock clock;
    std::unique_ptr<SessionCountTracker> tracker;

    ScriptedCount() {
        tracker = std::make_unique<SessionCountTracker>(
            [this](QString user) -> QCoro::Task<qint64> {
                Call call;
                call.uid = user;
                calls.push_back(call);
                co_await *call.answered;
                if (!call.errorCode->isEmpty()) throw firebase::FirestoreException(*call.errorCode, QStringLiteral("scripted"));
                co_return call.value->value_or(0);
            },
            [this] { return uid; });
    }
    // A query the test left unanswered is answered when the test ends, as the cloud would answer
    // it; otherwise its wait would outlive the test.
    ~ScriptedCount() {
        for (const Call &c : calls)
            if (!c.answered->isSet()) c.answered->set();
        settle();
    }
    void settle() {
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    }
    void answer(std::size_t index, qint64 value) {
        *calls.at(index).value = value;
        calls.at(index).answered->set();
        settle();
    }
    void fail(std::size_t index, const char *code) {
        *calls.at(index).errorCode = QString::fromLatin1(code);
        calls.at(index).answered->set();
        settle();
    }
    void advance(std::chrono::milliseconds by) {
        clock->advance(by);
        settle();
    }
    void refreshNow() {
        tracker->ensureFresh(uid, true);
        settle();
    }
};

}  // namespace

TEST(SessionCountTracker, ListenerSnapshotsRefreshOnlyOnMembershipChangesAndRespectTheCooldown) {
    ScriptedCount f;
    f.refreshNow();
    f.answer(0, 10);
    ASSERT_EQ(f.tracker->count(), 10);

    // Only modifications, fresh count, or a cached snapshot: nothing.
    f.tracker->onListenerSnapshot(f.uid, false, false);
    f.tracker->onListenerSnapshot(f.uid, true, true);
    f.settle();
    EXPECT_EQ(f.calls.size(), 1u);

    // Additions within the cool-down: one refresh when it is over, not before; exactly 300 s is
    // still inside.
    f.advance(60s);
    f.tracker->onListenerSnapshot(f.uid, true, false);
    f.advance(100s);
    f.tracker->onListenerSnapshot(f.uid, true, false);
    f.advance(139s);
    EXPECT_EQ(f.calls.size(), 1u);
    f.advance(1s);  // 300 s after the last attempt
    EXPECT_EQ(f.calls.size(), 2u);
    f.answer(1, 11);
    EXPECT_EQ(f.tracker->count(), 11);

    // Right after that attempt a snapshot still waits for the cool-down.
    f.tracker->onListenerSnapshot(f.uid, true, false);
    f.settle();
    EXPECT_EQ(f.calls.size(), 2u);
}

TEST(SessionCountTracker, NewestAnswerWinsAndAResetDropsWhatIsInFlight) {
    ScriptedCount f;
    f.refreshNow();  // A
    f.refreshNow();  // B
    ASSERT_EQ(f.calls.size(), 2u);
    f.answer(1, 7);
    f.answer(0, 3);
    EXPECT_EQ(f.tracker->count(), 7);

    f.refreshNow();
    f.tracker->reset();
    f.answer(2, 99);
    EXPECT_EQ(f.tracker->count(), std::nullopt);

    // A refresh for a user who signed out meanwhile writes nothing either.
    f.refreshNow();
    f.uid = QStringLiteral("u2");
    f.answer(3, 5);
    EXPECT_EQ(f.tracker->count(), std::nullopt);
}

TEST(SessionCountTracker, TransientFailuresRetryOnceOthersWaitForTheNextRefresh) {
    struct Case {
        const char *code;
        bool transient;
    };
    for (const Case &c : std::vector<Case>{{"unavailable", true}, {"permission-denied", false}}) {
        SCOPED_TRACE(c.code);
        ScopedLogCapture logs;
        ScriptedCount f;
        f.refreshNow();
        f.answer(0, 4);
        f.advance(10min);
        f.refreshNow();
        f.fail(1, c.code);
        EXPECT_EQ(f.tracker->count(), 4);  // a failure keeps the known count
        EXPECT_TRUE(logs->contains("Failed to fetch total session count"));
        f.advance(5s);
        EXPECT_EQ(f.calls.size(), c.transient ? 3u : 2u);
        if (c.transient) {
            f.fail(2, c.code);
            f.advance(5s);
            EXPECT_EQ(f.calls.size(), 3u);  // no second retry
        }
        // The 30-minute refresh is still scheduled.
        const std::size_t before = f.calls.size();
        f.advance(30min);
        EXPECT_EQ(f.calls.size(), before + 1);
    }
    EXPECT_TRUE(SessionCountTracker::isTransientFirestoreError(firebase::FirestoreException("aborted", "x")));
    EXPECT_FALSE(SessionCountTracker::isTransientFirestoreError(std::runtime_error("unavailable")));
}
