// The process's heap against what /proc reports: pages freed inside the allocator's arenas come
// back once released (from the main thread's arena and a worker's), and a burst of release calls
// still ends in a trim after the last free. Each case starts from a trimmed heap. A file's mapped
// pages are handed back only where the mapping holds nothing but the file's own contents. The
// loaded objects' pages against a snapshot: only those mapped in since it was taken and still the
// file's own go back, and they read as before.
#include "system/process_memory.h"

#include "process_memory_fixture_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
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

// 1 MB of the test program's own constants.
constexpr std::size_t kProgramWords = 262144;
ROZI_FIXTURE_PAGES(processMemoryProgramWords, 262144);
extern "C" const unsigned processMemoryProgramWords[];

// The pages of [from, from + bytes) mapped in now (/proc/self/pagemap's present bit).
std::size_t presentPages(const void *from, std::size_t bytes) {
    const int pagemap = ::open("/proc/self/pagemap", O_RDONLY);
    if (pagemap < 0) return 0;
    std::vector<std::uint64_t> entries(bytes / 4096);
    const ssize_t read = ::pread(pagemap, entries.data(), entries.size() * sizeof(std::uint64_t),
                                 off_t(reinterpret_cast<std::uintptr_t>(from) / 4096 * sizeof(std::uint64_t)));
    ::close(pagemap);
    std::size_t present = 0;
    for (std::size_t i = 0; read > 0 && i < std::size_t(read) / sizeof(std::uint64_t); ++i) present += (entries[i] >> 63) & 1;
    return present;
}

// Whether this system's /proc shows which of this process's pages are mapped in: without it the
// releases below hand nothing back, by design.
bool pagemapShowsPages() {
    void *page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return false;
    static_cast<volatile char *>(page)[0] = 1;
    const bool shows = presentPages(page, 4096) == 1;
    ::munmap(page, 4096);
    return shows;
}

// Reads one word of every page of [from, to) of `words`.
unsigned touch(const unsigned *words, std::size_t from, std::size_t to) {
    unsigned sum = 0;
    for (std::size_t i = from; i < to; i += 1024) sum += static_cast<const volatile unsigned *>(words)[i];
    return sum;
}

// Words that no longer hold their index, where `written` (if any) holds its complement.
std::size_t wrongWords(const unsigned *words, std::size_t count, std::size_t written = SIZE_MAX) {
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < count; ++i)
        if (words[i] != (i == written ? ~unsigned(i) : unsigned(i))) ++wrong;
    return wrong;
}

enum class Since { touched, written, superseded, loaded };

struct SnapshotCase {
    const char *name;
    Since since;
};

class PlatformProcessMemoryLibraryPages : public ::testing::TestWithParam<SnapshotCase> {};

TEST_P(PlatformProcessMemoryLibraryPages, OnlyPagesMappedInSinceTheSnapshotGoBack) {
    const Since since = GetParam().since;
    constexpr std::size_t kPage = 4096, kWordsPerPage = kPage / sizeof(unsigned);
    if (::sysconf(_SC_PAGESIZE) != long(kPage) || !pagemapShowsPages()) GTEST_SKIP() << "no 4 kB pages shown in /proc/self/pagemap";
    if (since == Since::loaded) {
        const auto snapshot = process_memory::LibraryPagesSnapshot::take();
        void *library = ::dlopen(PROCESS_MEMORY_FIXTURE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_TRUE(library) << ::dlerror();
        const auto words = reinterpret_cast<const unsigned *(*)()>(::dlsym(library, "processMemoryFixtureWords"))();
        touch(words, 0, 65536);
        ASSERT_EQ(presentPages(words, 65536 * 4), 64u);
        EXPECT_GE(snapshot->releaseAddedSince(), 64 * kPage);
        EXPECT_EQ(presentPages(words, 65536 * 4), 0u);
        EXPECT_EQ(wrongWords(words, 65536), 0u);
        ::dlclose(library);
        return;
    }
    const unsigned *words = processMemoryProgramWords;
    // Each case starts with none of the program's fixture pages mapped in (and none written).
    ASSERT_EQ(::madvise(const_cast<unsigned *>(words), kProgramWords * 4, MADV_DONTNEED), 0);
    constexpr std::size_t kHalf = kProgramWords / 2, kHalfPages = kHalf / kWordsPerPage;
    touch(words, 0, kHalf);
    const auto snapshot = process_memory::LibraryPagesSnapshot::take();
    touch(words, kHalf, kProgramWords);
    // One page of the second half written since, as a relocation in place would.
    const std::size_t written = since == Since::written ? kHalf + 5 * kWordsPerPage + 3 : SIZE_MAX;
    if (written != SIZE_MAX) {
        auto *page = const_cast<unsigned *>(words + written / kWordsPerPage * kWordsPerPage);
        ASSERT_EQ(::mprotect(page, kPage, PROT_READ | PROT_WRITE), 0);
        const_cast<unsigned *>(words)[written] = ~unsigned(written);
        ASSERT_EQ(::mprotect(page, kPage, PROT_READ), 0);
    }
    ASSERT_EQ(presentPages(words, kProgramWords * 4), 2 * kHalfPages);
    if (since == Since::superseded) snapshot->supersede();

    const std::size_t released = snapshot->releaseAddedSince();
    const std::size_t firstHalf = presentPages(words, kHalf * 4), secondHalf = presentPages(words + kHalf, kHalf * 4);
    EXPECT_EQ(firstHalf, kHalfPages) << "pages in use before the snapshot were released";
    if (since == Since::superseded) {
        EXPECT_EQ(released, 0u);
        EXPECT_EQ(secondHalf, kHalfPages);
    } else {
        const std::size_t kept = since == Since::written ? 1 : 0;
        EXPECT_GE(released, (kHalfPages - kept) * kPage);
        EXPECT_EQ(secondHalf, kept);
    }
    EXPECT_EQ(wrongWords(words, kProgramWords, written), 0u);
}

INSTANTIATE_TEST_SUITE_P(Platform, PlatformProcessMemoryLibraryPages,
                         ::testing::Values(SnapshotCase{"touchedSince", Since::touched},
                                           SnapshotCase{"writtenSince", Since::written},
                                           SnapshotCase{"superseded", Since::superseded},
                                           SnapshotCase{"loadedSince", Since::loaded}),
                         [](const auto &info) { return std::string(info.param.name); });

// A loaded library's linking tables (its first segment: symbols, names, relocations) go back
// once asked for where that segment holds nothing else, and the library still links and reads as
// before; where it holds the code too, or for an address in no object, nothing goes.
struct TablesCase {
    const char *name;
    const char *library;
    bool released;
};

class PlatformProcessMemoryLinkingTables : public ::testing::TestWithParam<TablesCase> {};

TEST_P(PlatformProcessMemoryLinkingTables, OnlyATablesAloneSegmentGoesBackAndTheLibraryStillLinks) {
    const TablesCase &c = GetParam();
    if (::sysconf(_SC_PAGESIZE) != 4096 || !pagemapShowsPages()) GTEST_SKIP() << "no 4 kB pages shown in /proc/self/pagemap";
    void *library = ::dlopen(c.library, RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(library) << ::dlerror();
    using Words = const unsigned *(*)();
    const auto words = reinterpret_cast<Words>(::dlsym(library, "processMemoryFixtureWords"))();
    Dl_info where{};
    ASSERT_NE(::dladdr(words, &where), 0);
    const auto *elf = static_cast<const ElfW(Ehdr) *>(where.dli_fbase);
    const auto *headers = reinterpret_cast<const ElfW(Phdr) *>(static_cast<const char *>(where.dli_fbase) + elf->e_phoff);
    std::size_t first = 0;
    for (int i = 0; i < elf->e_phnum && !first; ++i)
        if (headers[i].p_type == PT_LOAD) first = (headers[i].p_memsz + 4095) / 4096 * 4096;
    ASSERT_GT(first, 0u);
    // The first segment of the joined layout holds the constants too: only its tables' pages count.
    const std::size_t tables = std::min<std::size_t>(first, reinterpret_cast<const char *>(words) - static_cast<const char *>(where.dli_fbase));
    for (std::size_t at = 0; at < tables; at += 4096) (void)static_cast<const volatile char *>(where.dli_fbase)[at];
    ASSERT_EQ(presentPages(where.dli_fbase, tables), tables / 4096);

    char onTheStack = 0;
    EXPECT_EQ(process_memory::releaseLinkingTables(&onTheStack), 0u);
    EXPECT_EQ(process_memory::releaseLinkingTables(words), c.released ? tables : 0u);
    EXPECT_EQ(presentPages(where.dli_fbase, tables), c.released ? 0u : tables / 4096);
    const auto intact = reinterpret_cast<bool (*)()>(::dlsym(library, "processMemoryFixtureIntact"));
    ASSERT_TRUE(intact);
    EXPECT_TRUE(intact());
    EXPECT_EQ(wrongWords(words, 65536), 0u);
    ::dlclose(library);
}

INSTANTIATE_TEST_SUITE_P(Platform, PlatformProcessMemoryLinkingTables,
                         ::testing::Values(TablesCase{"tablesAlone", PROCESS_MEMORY_FIXTURE_LIBRARY, true},
                                           TablesCase{"tablesWithCode", PROCESS_MEMORY_FIXTURE_JOINED, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// Releases walking the loaded objects again and again while another thread loads, checks and
// closes a library whose pointers the loader relocates each time: no walk ever drops what a load
// wrote, whether the object was listed yet or not.
TEST(PlatformProcessMemoryLibraryPagesWhileLoading, ALibraryLoadedAndClosedMeanwhileReadsAsLoaded) {
    const auto snapshot = process_memory::LibraryPagesSnapshot::take();
    std::atomic<bool> done{false};
    std::atomic<int> broken{0}, walks{0};
    std::thread walker([&] {
        while (!done) {
            snapshot->releaseAddedSince();
            ++walks;
            // The loader's lock is not fair: a pause lets the loads take it between walks.
            std::this_thread::sleep_for(50us);
        }
    });
    for (int i = 0; i < 200; ++i) {
        void *library = ::dlopen(i % 2 ? PROCESS_MEMORY_FIXTURE_LIBRARY : PROCESS_MEMORY_FIXTURE_JOINED, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            ++broken;
            continue;
        }
        const auto intact = reinterpret_cast<bool (*)()>(::dlsym(library, "processMemoryFixtureIntact"));
        // Read a few times while walks come and go.
        for (int k = 0; k < 3; ++k) {
            if (!intact || !intact()) ++broken;
            std::this_thread::sleep_for(200us);
        }
        ::dlclose(library);
    }
    done = true;
    walker.join();
    EXPECT_EQ(broken.load(), 0);
    EXPECT_GT(walks.load(), 0);
}

}  // namespace
