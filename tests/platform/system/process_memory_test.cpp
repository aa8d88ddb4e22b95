// The process's heap against what /proc reports: pages freed inside the allocator's arenas come
// back once released (from the main thread's arena and a worker's), and a burst of release calls
// still ends in a trim after the last free. Each case starts from a trimmed heap.
#include "system/process_memory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using process_memory::residentBytes;

constexpr std::size_t kMb = 1024 * 1024;

// Many small touched blocks with a small one kept after every 64, so that freeing them leaves
// holes between kept blocks, which the arena never shrinks on its own: only a trim gives their
// pages back.
struct SmallBlocks {
    std::vector<void *> blocks, pins;
    void allocate(std::size_t total) {
        for (std::size_t made = 0; made < total; made += 4096) {
            void *block = std::malloc(4000);
            std::memset(block, 0x5A, 4000);
            blocks.push_back(block);
            if (blocks.size() % 64 == 0) pins.push_back(std::malloc(64));
        }
    }
    void freeBlocks() {
        for (void *block : blocks) std::free(block);
        blocks.clear();
    }
    ~SmallBlocks() {
        freeBlocks();
        for (void *pin : pins) std::free(pin);
    }
};

// Polls the resident set for at most 10 s until it is at most `limit`.
bool residentFallsTo(std::size_t limit) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (residentBytes() > limit) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

void startTrimmed() {
    process_memory::boundAllocator();
    process_memory::releaseFreedNow();
    ASSERT_GT(residentBytes(), 0u);
}

class PlatformProcessMemory : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { startTrimmed(); }
};

TEST_P(PlatformProcessMemory, FreedPagesInsideAnArenaGoBackOnceReleased) {
    const bool onWorker = GetParam();
    SmallBlocks held;
    const std::size_t before = residentBytes();
    auto fill = [&] {
        held.allocate(160 * kMb);
        held.freeBlocks();
    };
    if (onWorker) {
        std::thread worker(fill);
        worker.join();
    } else {
        fill();
    }
    ASSERT_GT(residentBytes(), before + 120 * kMb) << "the freed pages were handed back without a trim";
    process_memory::releaseFreed();
    EXPECT_TRUE(residentFallsTo(before + 40 * kMb)) << residentBytes() / kMb << " MB resident, " << before / kMb << " before";
}

INSTANTIATE_TEST_SUITE_P(Platform, PlatformProcessMemory, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? std::string("worker") : std::string("main"); });

TEST(PlatformProcessMemoryRelease, ABurstOfReleasesStillTrimsAfterTheLastFree) {
    startTrimmed();
    SmallBlocks held;
    const std::size_t before = residentBytes();
    held.allocate(160 * kMb);
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([] {
            for (int j = 0; j < 50; ++j) process_memory::releaseFreed();
        });
    for (std::thread &caller : callers) caller.join();
    held.freeBlocks();
    process_memory::releaseFreed();
    EXPECT_TRUE(residentFallsTo(before + 40 * kMb)) << residentBytes() / kMb << " MB resident, " << before / kMb << " before";
}

}  // namespace
