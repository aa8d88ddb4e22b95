#include "system/process_memory.h"

#include <atomic>
#include <cstdio>
#include <system_error>
#include <thread>

#include <cstdint>
#include <cstring>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace process_memory {

namespace {

// The free space at an arena's top it keeps past a free, once the first release has fixed it.
constexpr int kTrimThreshold = 2 * 1024 * 1024;

// 0 idle, 1 a trim runs, 2 a trim runs and another was asked for meanwhile.
std::atomic<int> pending{0};

}  // namespace

void boundAllocator() {
#ifdef __GLIBC__
    static const bool bounded = [] {
        mallopt(M_ARENA_MAX, kArenaLimit);
        return true;
    }();
    (void)bounded;
#endif
}

void releaseFreedNow() {
#ifdef __GLIBC__
    // malloc_trim hands back the free pages inside every arena and the main arena's top, but not
    // the top of a thread's arena, which only shrinks on a free into it with the top above the
    // trim threshold; glibc raises that threshold as large blocks come and go (up to 64 MB), so a
    // session's decode and capture threads leave their arena's top resident. The threshold is
    // fixed (which also keeps the large-block size glibc has learnt so far), and a block freed from
    // a fresh thread, each bound to the next arena in turn, shrinks every arena's top.
    static const bool fixed = [] {
        mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
        return true;
    }();
    (void)fixed;
    malloc_trim(0);
    try {
        for (int arena = 0; arena < 2 * kArenaLimit; ++arena)
            std::thread([] {
                // Above the size glibc consolidates and trims at (64 kB), below its smallest mapped one.
                if (void *block = std::malloc(96 * 1024)) {
                    static_cast<volatile char *>(block)[0] = 0;
                    std::free(block);
                }
            }).join();
    } catch (const std::system_error &) {
        // No thread to be had now: the arenas' tops wait for the next release.
    }
#endif
}

void releaseFreed() {
    if (pending.fetch_add(1) > 0) {
        // One is running: make sure exactly one more follows it.
        pending.store(2);
        return;
    }
    std::thread([] {
        int expected;
        do {
            pending.store(1);
            releaseFreedNow();
            expected = 1;
        } while (!pending.compare_exchange_strong(expected, 0));
    }).detach();
}

namespace {

// A read-only private mapping of a file, as /proc/self/smaps lists it.
struct FileMapping {
    std::uintptr_t start = 0, end = 0;
    std::string path;
    // Only pages backed by the file itself: dropping them and refaulting gives back exactly what
    // was there. A private copy may also be out in swap (relocated data gone out under pressure),
    // which Anonymous does not count: such a mapping is not clean either.
    bool clean = false;
    long residentKb = 0;
};

// Calls `visit` with every read-only private mapping of a file in the process; only `withUsage`
// reads what each holds (`clean`, `residentKb`), from smaps, which costs the kernel a walk of
// every mapping's pages.
template <typename Visit>
void forEachFileMapping(bool withUsage, Visit &&visit) {
    std::FILE *smaps = std::fopen(withUsage ? "/proc/self/smaps" : "/proc/self/maps", "r");
    if (!smaps) return;
    FileMapping current;
    bool candidate = false;
    long anonymousKb = -1, swappedKb = -1;
    bool locked = false;
    auto finish = [&] {
        if (candidate) {
            current.clean = withUsage && anonymousKb == 0 && swappedKb == 0 && !locked;
            visit(current);
        }
        current = FileMapping{};
        candidate = locked = false;
        anonymousKb = swappedKb = -1;
    };
    char line[4096];
    while (std::fgets(line, sizeof line, smaps)) {
        unsigned long start = 0, end = 0;
        char perms[8] = {};
        int pathAt = 0;
        if (std::sscanf(line, "%lx-%lx %7s %*s %*s %*s %n", &start, &end, perms, &pathAt) == 3 && pathAt > 0) {
            finish();
            std::string mapped(line + pathAt);
            if (!mapped.empty() && mapped.back() == '\n') mapped.pop_back();
            current.start = start;
            current.end = end;
            candidate = !mapped.empty() && mapped.front() == '/' && perms[1] != 'w' && perms[3] == 'p';
            current.path = std::move(mapped);
            continue;
        }
        if (!candidate) continue;
        long kb = 0;
        if (std::sscanf(line, "Rss: %ld kB", &kb) == 1) current.residentKb = kb;
        else if (std::sscanf(line, "Anonymous: %ld kB", &kb) == 1) anonymousKb = kb;
        else if (std::sscanf(line, "Swap: %ld kB", &kb) == 1) swappedKb = kb;
        else if (std::sscanf(line, "Locked: %ld kB", &kb) == 1 && kb > 0) locked = true;
    }
    finish();
    std::fclose(smaps);
}

// Which pages of [start, end) are mapped in now (/proc/self/pagemap: bit 63 present), one flag a page.
std::vector<bool> presentPages(int pagemap, std::uintptr_t start, std::uintptr_t end) {
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    const std::size_t count = (end - start) / page;
    std::vector<bool> present(count, false);
    std::vector<std::uint64_t> entries(std::min<std::size_t>(count, 4096));
    for (std::size_t done = 0; done < count;) {
        const std::size_t batch = std::min(entries.size(), count - done);
        const ssize_t read = ::pread(pagemap, entries.data(), batch * sizeof(std::uint64_t),
                                     off_t((start / page + done) * sizeof(std::uint64_t)));
        if (read <= 0) break;
        const std::size_t got = std::size_t(read) / sizeof(std::uint64_t);
        for (std::size_t i = 0; i < got; ++i) present[done + i] = (entries[i] >> 63) & 1;
        done += got;
    }
    return present;
}

}  // namespace

std::size_t releaseFilePages(const std::string &path) {
    if (path.empty()) return 0;
    std::size_t released = 0;
    forEachFileMapping(true, [&](const FileMapping &m) {
        if (m.path == path && m.clean && m.residentKb > 0 &&
            ::madvise(reinterpret_cast<void *>(m.start), m.end - m.start, MADV_DONTNEED) == 0)
            released += std::size_t(m.residentKb) * 1024;
    });
    return released;
}

struct FilePagesSnapshot::Mapping {
    std::uintptr_t start, end;
    std::string path;
    std::vector<bool> present;
};

FilePagesSnapshot::FilePagesSnapshot() = default;
FilePagesSnapshot::FilePagesSnapshot(FilePagesSnapshot &&other) noexcept
    : mappings_(std::move(other.mappings_)), taken_(std::exchange(other.taken_, false)) {
    other.mappings_.clear();
}
FilePagesSnapshot &FilePagesSnapshot::operator=(FilePagesSnapshot &&other) noexcept {
    mappings_ = std::move(other.mappings_);
    other.mappings_.clear();
    taken_ = std::exchange(other.taken_, false);
    return *this;
}
FilePagesSnapshot::~FilePagesSnapshot() = default;

FilePagesSnapshot FilePagesSnapshot::take() {
    FilePagesSnapshot snapshot;
    const int pagemap = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (pagemap < 0) return snapshot;
    forEachFileMapping(false, [&](const FileMapping &m) {
        snapshot.mappings_.push_back({m.start, m.end, m.path, presentPages(pagemap, m.start, m.end)});
    });
    ::close(pagemap);
    snapshot.taken_ = true;
    return snapshot;
}

std::size_t FilePagesSnapshot::releaseAddedSince() const {
    if (!taken_) return 0;
    const int pagemap = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (pagemap < 0) return 0;
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    std::size_t released = 0;
    forEachFileMapping(true, [&](const FileMapping &m) {
        if (!m.clean || m.residentKb == 0) return;
        const Mapping *before = nullptr;
        for (const Mapping &kept : mappings_)
            if (kept.start == m.start && kept.end == m.end && kept.path == m.path) before = &kept;
        const std::vector<bool> now = presentPages(pagemap, m.start, m.end);
        // Runs of pages in now that were not then; a mapping new since the snapshot is all new.
        for (std::size_t i = 0; i < now.size();) {
            if (!now[i] || (before && before->present[i])) {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < now.size() && now[j] && !(before && before->present[j])) ++j;
            if (::madvise(reinterpret_cast<void *>(m.start + i * page), (j - i) * page, MADV_DONTNEED) == 0)
                released += (j - i) * page;
            i = j;
        }
    });
    ::close(pagemap);
    return released;
}

std::size_t residentBytes() {
    std::FILE *statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return 0;
    unsigned long size = 0, resident = 0;
    const int read = std::fscanf(statm, "%lu %lu", &size, &resident);
    std::fclose(statm);
    return read == 2 ? std::size_t(resident) * std::size_t(sysconf(_SC_PAGESIZE)) : 0;
}

}  // namespace process_memory
