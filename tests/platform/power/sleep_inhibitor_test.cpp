#include "power/sleep_inhibitor.h"

#include <gtest/gtest.h>

namespace {

struct CountingBackend : SleepInhibitor::Backend {
    int acquired = 0;
    int released = 0;
    bool grant = true;
    QString lastWho;
    std::function<void()> acquire(const QString &who, const QString &) override {
        ++acquired;
        lastWho = who;
        if (!grant) return {};
        return [this] { ++released; };
    }
};

class SleepInhibitorTest : public ::testing::Test {
protected:
    void SetUp() override { SleepInhibitor::setBackend(backend); }
    void TearDown() override { SleepInhibitor::setBackend(nullptr); }
    std::shared_ptr<CountingBackend> backend = std::make_shared<CountingBackend>();
};

TEST_F(SleepInhibitorTest, OneLockSharedByHoldersReleasedWhenTheLastTokenDies) {
    auto first = SleepInhibitor::hold(QStringLiteral("Rozi"), QStringLiteral("Recording"));
    auto second = SleepInhibitor::hold(QStringLiteral("Rozi"), QStringLiteral("Transcribing"));
    EXPECT_EQ(backend->acquired, 1);
    first.reset();
    EXPECT_EQ(backend->released, 0);
    auto copy = second;
    second.reset();
    EXPECT_EQ(backend->released, 0);
    copy.reset();
    EXPECT_EQ(backend->released, 1);
    // A later hold takes a fresh lock.
    auto again = SleepInhibitor::hold(QStringLiteral("Rozi"), QStringLiteral("Recording"));
    EXPECT_EQ(backend->acquired, 2);
}

TEST_F(SleepInhibitorTest, RefusedLockStillGivesAHarmlessToken) {
    backend->grant = false;
    auto token = SleepInhibitor::hold(QStringLiteral("Rozi"), QStringLiteral("Recording"));
    ASSERT_TRUE(token);
    token.reset();
    EXPECT_EQ(backend->released, 0);
}

}  // namespace
