// The process's heap against what /proc reports: pages freed inside the allocator's arenas come
// back once released (from the main thread's arena and a worker's), and a burst of release calls
// still ends in a trim after the last free. Each case starts from a trimmed heap. A file's mapped
// pages are handed back only where the mapping holds nothing but the file's own contents.
#include "system/process_memory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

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

// Defined first, so that it runs before any release has fixed the trim threshold: a large block
// come and gone raises it far above what a worker then frees at its arena's top, as a session's
// buffers do, and only a release gives those pages back.
TEST(PlatformProcessMemoryArenaTop, AWorkersFreedTopGoesBackOnceReleased) {
    process_memory::boundAllocator();
    const std::size_t before = residentBytes();
    {
        void *large = std::malloc(24 * kMb);
        ASSERT_TRUE(large);
        std::memset(large, 0x5A, 24 * kMb);
        std::free(large);
    }
    std::thread([] {
        std::vector<void *> blocks;
        for (std::size_t made = 0; made < 32 * kMb; made += 4096) {
            blocks.push_back(std::malloc(4000));
            std::memset(blocks.back(), 0x5A, 4000);
        }
        for (void *block : blocks) std::free(block);
    }).join();
    process_memory::releaseFreed();
    EXPECT_TRUE(residentFallsTo(before + 8 * kMb)) << residentBytes() / kMb << " MB resident, " << before / kMb << " before";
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

// A file of `bytes` with a position-dependent pattern, removed with the object.
struct PatternFile {
    std::string path;
    std::size_t bytes;
    explicit PatternFile(std::size_t size) : bytes(size) {
        char name[] = "/tmp/rozi-file-pages-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) return;
        std::vector<unsigned char> data(size);
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>(i * 7 + i / 4096);
        const bool written = ::write(fd, data.data(), size) == static_cast<ssize_t>(size);
        ::close(fd);
        char real[PATH_MAX];
        if (written && ::realpath(name, real)) path = real;
        if (path.empty()) ::unlink(name);
    }
    ~PatternFile() {
        if (!path.empty()) ::unlink(path.c_str());
    }
    static unsigned char expected(std::size_t i) { return static_cast<unsigned char>(i * 7 + i / 4096); }
};

enum class Use { readOnly, written, writtenThenReadOnly };

struct FilePagesCase {
    const char *name;
    Use use;
    bool released;
};

class PlatformProcessMemoryFilePages : public ::testing::TestWithParam<FilePagesCase> {};

TEST_P(PlatformProcessMemoryFilePages, OnlyPagesHoldingTheFileAloneGoBack) {
    const FilePagesCase &c = GetParam();
    constexpr std::size_t kBytes = 32 * kMb;
    PatternFile file(kBytes);
    ASSERT_FALSE(file.path.empty());
    const int fd = ::open(file.path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const int prot = c.use == Use::readOnly ? PROT_READ : PROT_READ | PROT_WRITE;
    auto *map = static_cast<unsigned char *>(::mmap(nullptr, kBytes, prot, MAP_PRIVATE, fd, 0));
    ::close(fd);
    ASSERT_NE(map, MAP_FAILED);
    // Every page resident; the written cases change one byte per page, as relocations would.
    unsigned sum = 0;
    for (std::size_t i = 0; i < kBytes; i += 4096) {
        if (c.use == Use::readOnly) sum += static_cast<volatile unsigned char *>(map)[i];
        else map[i] = static_cast<unsigned char>(~PatternFile::expected(i));
    }
    if (c.use == Use::writtenThenReadOnly) {
        ASSERT_EQ(::mprotect(map, kBytes, PROT_READ), 0);
    }
    const std::size_t before = residentBytes();

    EXPECT_EQ(process_memory::releaseFilePages(file.path + ".other"), 0u);
    const std::size_t released = process_memory::releaseFilePages(file.path);
    if (c.released) {
        EXPECT_GE(released, kBytes - kMb);
        EXPECT_LT(residentBytes(), before - kBytes / 2) << residentBytes() / kMb << " MB resident, " << before / kMb << " before";
    } else {
        EXPECT_EQ(released, 0u);
    }
    // The mapping reads as before either way: the file where it was only read, the writes where
    // it was written.
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < kBytes; i += 509) {
        const bool written = c.use != Use::readOnly && i % 4096 == 0;
        const unsigned char want = written ? static_cast<unsigned char>(~PatternFile::expected(i)) : PatternFile::expected(i);
        if (map[i] != want) ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
    (void)sum;
    ::munmap(map, kBytes);
}

INSTANTIATE_TEST_SUITE_P(Platform, PlatformProcessMemoryFilePages,
                         ::testing::Values(FilePagesCase{"readOnly", Use::readOnly, true},
                                           FilePagesCase{"written", Use::written, false},
                                           FilePagesCase{"writtenThenReadOnly", Use::writtenThenReadOnly, false}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
