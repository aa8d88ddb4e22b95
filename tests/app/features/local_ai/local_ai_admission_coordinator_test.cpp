// Admission control of local AI: one active lease, a bounded FIFO queue served before coalesced
// background intents, lifecycle generations, clean-up leases and retained native work.
#include "features/local_ai/local_ai_admission_coordinator.h"

#include "core/ai/llm_exception.h"
#include "core/ai/local_ai_state_error.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

using Lease = std::shared_ptr<LocalAiAdmissionLease>;

// A request in flight: the admit task driven to its end, its lease or its error code kept.
struct Request {
    bool done = false;
    Lease lease;
    QString code;  // the LLMException code when it failed
};

QCoro::Task<void> drive(QCoro::Task<Lease> task, std::shared_ptr<Request> out) {
    try {
        out->lease = co_await task;
    } catch (const LLMException &e) {
        out->code = e.code().value_or(QStringLiteral("?"));
    }
    out->done = true;
}

std::shared_ptr<Request> admit(LocalAiAdmissionCoordinator &c, const char *intent, int64_t generation = 0) {
    auto out = std::make_shared<Request>();
    drive(c.admit(QString::fromLatin1(intent), generation), out);
    return out;
}

bool isActive(const LocalAiAdmissionCoordinator &c, const std::shared_ptr<Request> &r) {
    return r->lease && c.activeLease() == r->lease;
}

TEST(LocalAiAdmission, IdleAdmitsAtOnceAndTheQueueIsServedInOrderBeforeBackgroundIntents) {
    LocalAiAdmissionCoordinator c;
    auto first = admit(c, "summary");  // a background intent is admitted at once when idle
    ASSERT_TRUE(first->done);
    EXPECT_TRUE(isActive(c, first));
    auto background = admit(c, "meeting_minutes");
    auto chat = admit(c, "chat");
    auto general = admit(c, "general");
    EXPECT_FALSE(background->done || chat->done || general->done);

    first->lease->release();
    EXPECT_TRUE(isActive(c, chat));  // ordinary waiters first, whatever the arrival order
    chat->lease->release();
    EXPECT_TRUE(isActive(c, general));
    general->lease->release();
    EXPECT_TRUE(isActive(c, background));
    EXPECT_GT(background->lease->id(), first->lease->id());
}

TEST(LocalAiAdmission, BoundsTheQueueAndCoalescesBackgroundIntents) {
    LocalAiAdmissionCoordinator c;
    auto holder = admit(c, "chat");
    std::vector<std::shared_ptr<Request>> queued;
    for (int i = 0; i < 4; ++i) queued.push_back(admit(c, "chat"));
    auto fifth = admit(c, "chat");
    EXPECT_EQ(fifth->code, "local_admission_overloaded");

    auto olderSummary = admit(c, "summary");
    auto newerSummary = admit(c, "summary");
    EXPECT_EQ(olderSummary->code, "local_admission_coalesced");
    EXPECT_FALSE(newerSummary->done);
    auto a = admit(c, "feedback_analysis");
    auto b = admit(c, "transcript_cleanup");
    auto d = admit(c, "speaker_identification");
    auto tooMany = admit(c, "transcript_summary");
    EXPECT_EQ(tooMany->code, "local_admission_overloaded");
    auto again = admit(c, "feedback_analysis");  // one of the four still replaces its predecessor
    EXPECT_EQ(a->code, "local_admission_coalesced");

    // Drain: the four ordinary waiters, then the background ones in their (re)insertion order.
    Lease current = holder->lease;
    std::vector<std::shared_ptr<Request>> expected = queued;
    expected.insert(expected.end(), {newerSummary, b, d, again});
    for (const auto &next : expected) {
        current->release();
        ASSERT_TRUE(isActive(c, next));
        current = next->lease;
    }
    current->release();
    EXPECT_TRUE(c.isIdle());
}

TEST(LocalAiAdmission, InvalidationFailsWaitersAndOldGenerations) {
    LocalAiAdmissionCoordinator c;
    auto holder = admit(c, "chat");
    auto waiting = admit(c, "chat");
    auto background = admit(c, "summary");
    c.invalidateQueued(0);  // not above the current generation: nothing changes
    EXPECT_FALSE(waiting->done);
    c.invalidateQueued(1);
    EXPECT_EQ(waiting->code, "local_initialization_cancelled");
    EXPECT_EQ(background->code, "local_initialization_cancelled");
    EXPECT_TRUE(isActive(c, holder));  // the active lease is not touched
    auto stale = admit(c, "chat", 0);
    EXPECT_EQ(stale->code, "local_initialization_cancelled");
    EXPECT_EQ(c.tryAcquireIdle(QStringLiteral("device_self_test"), 1), nullptr);  // busy
    holder->lease->release();
    EXPECT_NE(c.tryAcquireIdle(QStringLiteral("device_self_test"), 1), nullptr);
}

TEST(LocalAiAdmission, LifecycleCleanupClosesAdmissionUntilReleased) {
    LocalAiAdmissionCoordinator c;
    std::shared_ptr<LocalAiLifecycleLease> cleanup;
    [](LocalAiAdmissionCoordinator &c, std::shared_ptr<LocalAiLifecycleLease> &out) -> QCoro::Task<void> {
        out = co_await c.beginLifecycleCleanup();
    }(c, cleanup);
    ASSERT_TRUE(cleanup);
    bool secondRefused = false;
    [](LocalAiAdmissionCoordinator &c, bool &refused) -> QCoro::Task<void> {
        try {
            co_await c.beginLifecycleCleanup();
        } catch (const LocalAiStateError &e) {
            refused = QString::fromLatin1(e.what()) == "Local AI lifecycle cleanup is already active";
        }
    }(c, secondRefused);
    EXPECT_TRUE(secondRefused);
    auto waiting = admit(c, "chat");
    EXPECT_FALSE(waiting->done);
    EXPECT_EQ(c.tryAcquireIdle(QStringLiteral("device_self_test"), 0), nullptr);
    cleanup->release();
    cleanup->release();
    EXPECT_TRUE(isActive(c, waiting));
}

TEST(LocalAiAdmission, RetainedNativeWorkKeepsTheSlotUntilItSettles) {
    LocalAiAdmissionCoordinator c;
    auto holder = admit(c, "runtime_probe");
    auto next = admit(c, "chat");
    auto probeDone = std::make_shared<AsyncEvent>();
    SharedTask<void> probe([](std::shared_ptr<AsyncEvent> e) -> QCoro::Task<void> {
        co_await *e;
        throw std::runtime_error("the probe failed");  // an error settles it too
    }(probeDone));
    holder->lease->retainNativeUntil(probe);
    holder->lease->release();
    holder->lease->release();
    EXPECT_FALSE(next->done);
    EXPECT_THROW(holder->lease->retainNativeUntil(probe), LocalAiStateError);  // after release()
    probeDone->set();
    EXPECT_TRUE(isActive(c, next));
}

TEST(LocalAiAdmission, WhenIdleCompletesAfterTheLastLeaseAndWaiter) {
    LocalAiAdmissionCoordinator c;
    bool idle = false;
    auto watch = [](LocalAiAdmissionCoordinator &c, bool &flag) -> QCoro::Task<void> {
        co_await c.whenIdle();
        flag = true;
    };
    watch(c, idle);
    EXPECT_TRUE(idle);
    idle = false;
    auto holder = admit(c, "chat");
    auto waiting = admit(c, "chat");
    watch(c, idle);
    holder->lease->release();
    EXPECT_FALSE(idle);
    waiting->lease->release();
    EXPECT_TRUE(idle);
}

}  // namespace
