#include "system/process_memory.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <cstdio>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <link.h>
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
    } catch (const std::exception &) {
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
    try {
        std::thread([] {
            int expected;
            do {
                pending.store(1);
                releaseFreedNow();
                expected = 1;
            } while (!pending.compare_exchange_strong(expected, 0));
        }).detach();
    } catch (const std::exception &) {
        // No thread to be had now: the free pages wait for the next release.
        pending.store(0);
    }
}

std::size_t releaseFilePages(const std::string &path) {
    if (path.empty()) return 0;
    std::FILE *smaps = std::fopen("/proc/self/smaps", "r");
    if (!smaps) return 0;
    // One mapping of the file: its range, whether it may be released and what it holds so far.
    struct Mapping {
        std::uintptr_t start = 0, end = 0;
        bool candidate = false;
        long residentKb = 0, anonymousKb = -1, swappedKb = -1;
    };
    std::size_t released = 0;
    Mapping current;
    auto finish = [&] {
        // Only pages backed by the file itself: refaulting them gives back exactly what was there.
        // A private copy may also be out in swap (relocated data gone out under pressure), which
        // Anonymous does not count: such a mapping is left alone too.
        if (current.candidate && current.residentKb > 0 && current.anonymousKb == 0 && current.swappedKb == 0 &&
            ::madvise(reinterpret_cast<void *>(current.start), current.end - current.start, MADV_DONTNEED) == 0)
            released += std::size_t(current.residentKb) * 1024;
        current = Mapping{};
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
            current.candidate = mapped == path && perms[1] != 'w' && perms[3] == 'p';
            continue;
        }
        if (!current.candidate) continue;
        long kb = 0;
        if (std::sscanf(line, "Rss: %ld kB", &kb) == 1) current.residentKb = kb;
        else if (std::sscanf(line, "Anonymous: %ld kB", &kb) == 1) current.anonymousKb = kb;
        else if (std::sscanf(line, "Swap: %ld kB", &kb) == 1) current.swappedKb = kb;
        else if (std::sscanf(line, "Locked: %ld kB", &kb) == 1 && kb > 0) current.candidate = false;
    }
    finish();
    std::fclose(smaps);
    return released;
}

struct LibraryPagesSnapshot::Segment {
    std::uintptr_t start = 0, end = 0;
    std::string object;
    // One bit a page: mapped in when the snapshot was taken.
    std::vector<std::uint64_t> present;
};

namespace {

// /proc/self/pagemap's flags of a page.
constexpr std::uint64_t kPresent = 1ull << 63, kFilePage = 1ull << 61;

std::uintptr_t pageSize() { return std::uintptr_t(sysconf(_SC_PAGESIZE)); }

bool hasTextRelocations(const dl_phdr_info *info) {
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &header = info->dlpi_phdr[i];
        if (header.p_type != PT_DYNAMIC) continue;
        for (auto *entry = reinterpret_cast<const ElfW(Dyn) *>(info->dlpi_addr + header.p_vaddr); entry->d_tag != DT_NULL; ++entry)
            if (entry->d_tag == DT_TEXTREL || (entry->d_tag == DT_FLAGS && (entry->d_un.d_val & DF_TEXTREL))) return true;
    }
    return false;
}

// Calls `visit(object, start, end)` with the page ranges of an object's segments that are never
// written once it is loaded: read-only loads less the relocated constants. The kernel's own
// object and objects whose code is relocated in place (written while other threads run) give none.
template <typename Visit>
void forEachReadOnlyRange(const dl_phdr_info *info, Visit &&visit) {
    const char *object = info->dlpi_name ? info->dlpi_name : "";
    if (std::strstr(object, "linux-vdso") || std::strstr(object, "linux-gate") || hasTextRelocations(info)) return;
    const std::uintptr_t page = pageSize();
    auto range = [&](const ElfW(Phdr) &header) {
        const std::uintptr_t from = info->dlpi_addr + header.p_vaddr;
        return std::pair{from & ~(page - 1), (from + header.p_memsz + page - 1) & ~(page - 1)};
    };
    std::uintptr_t relroStart = 0, relroEnd = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i)
        if (info->dlpi_phdr[i].p_type == PT_GNU_RELRO) std::tie(relroStart, relroEnd) = range(info->dlpi_phdr[i]);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD || (header.p_flags & PF_W) || header.p_memsz == 0) continue;
        const auto [start, end] = range(header);
        if (relroStart < end && start < relroEnd) {
            if (start < relroStart) visit(object, start, relroStart);
            if (relroEnd < end) visit(object, relroEnd, end);
        } else {
            visit(object, start, end);
        }
    }
}

// Calls `visit(index, flags)` with the pagemap flags of every page of [start, end); false where
// the map cannot be read.
template <typename Visit>
bool forEachPage(int pagemap, std::uintptr_t start, std::uintptr_t end, std::vector<std::uint64_t> &buffer, Visit &&visit) {
    const std::uintptr_t page = pageSize();
    const std::size_t count = (end - start) / page;
    buffer.resize(4096);
    for (std::size_t done = 0; done < count;) {
        const std::size_t batch = std::min(buffer.size(), count - done);
        const ssize_t read = ::pread(pagemap, buffer.data(), batch * sizeof(std::uint64_t),
                                     off_t((start / page + done) * sizeof(std::uint64_t)));
        if (read <= 0 || read % ssize_t(sizeof(std::uint64_t)) != 0) return false;
        const std::size_t got = std::size_t(read) / sizeof(std::uint64_t);
        for (std::size_t i = 0; i < got; ++i) visit(done + i, buffer[i]);
        done += got;
    }
    return true;
}

// Drops the pages of [start, end) that are mapped in and still the file's own, but those
// `kept(index)` names, in runs; answers their bytes.
template <typename Kept>
std::size_t dropFilePages(int pagemap, std::uintptr_t start, std::uintptr_t end, std::vector<std::uint64_t> &buffer,
                          std::vector<std::uintptr_t> &runs, Kept &&kept) {
    const std::uintptr_t page = pageSize();
    runs.clear();
    const bool read = forEachPage(pagemap, start, end, buffer, [&](std::size_t i, std::uint64_t flags) {
        if (!(flags & kPresent) || !(flags & kFilePage) || kept(i)) return;
        const std::uintptr_t address = start + i * page;
        if (!runs.empty() && runs.back() == address) runs.back() += page;
        else runs.insert(runs.end(), {address, address + page});
    });
    std::size_t dropped = 0;
    for (std::size_t r = 0; read && r < runs.size(); r += 2)
        if (::madvise(reinterpret_cast<void *>(runs[r]), runs[r + 1] - runs[r], MADV_DONTNEED) == 0) dropped += runs[r + 1] - runs[r];
    return dropped;
}

}  // namespace

LibraryPagesSnapshot::LibraryPagesSnapshot() = default;
LibraryPagesSnapshot::~LibraryPagesSnapshot() = default;

std::shared_ptr<const LibraryPagesSnapshot> LibraryPagesSnapshot::take() {
    std::shared_ptr<LibraryPagesSnapshot> snapshot(new LibraryPagesSnapshot);
    const int pagemap = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (pagemap < 0) return snapshot;
    struct Walk {
        LibraryPagesSnapshot *snapshot;
        int pagemap;
        bool complete = true;
        std::vector<std::uint64_t> buffer;
    } walk{snapshot.get(), pagemap, true, {}};
    dl_iterate_phdr(
        [](dl_phdr_info *info, std::size_t, void *data) noexcept {
            auto &w = *static_cast<Walk *>(data);
            try {
                forEachReadOnlyRange(info, [&](const char *object, std::uintptr_t start, std::uintptr_t end) {
                    Segment segment{start, end, object, std::vector<std::uint64_t>(((end - start) / pageSize() + 63) / 64)};
                    w.complete &= forEachPage(w.pagemap, start, end, w.buffer, [&](std::size_t i, std::uint64_t flags) {
                        if (flags & kPresent) segment.present[i / 64] |= 1ull << (i % 64);
                    });
                    w.snapshot->segments_.push_back(std::move(segment));
                });
            } catch (const std::bad_alloc &) {
                w.complete = false;
            }
            return w.complete ? 0 : 1;
        },
        &walk);
    ::close(pagemap);
    std::sort(snapshot->segments_.begin(), snapshot->segments_.end(),
              [](const Segment &a, const Segment &b) { return a.start < b.start; });
    // A snapshot with a hole would release pages in use before it.
    snapshot->taken_ = walk.complete;
    if (!walk.complete) snapshot->segments_.clear();
    return snapshot;
}

std::size_t LibraryPagesSnapshot::releaseAddedSince() const {
    if (!taken_ || superseded_) return 0;
    static std::mutex oneAtATime;
    const std::lock_guard lock(oneAtATime);
    const int pagemap = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (pagemap < 0) return 0;
    struct Walk {
        const LibraryPagesSnapshot *snapshot;
        int pagemap;
        std::size_t released = 0;
        std::vector<std::uint64_t> buffer;
        std::vector<std::uintptr_t> runs;

        // Drops the pages of [start, end) mapped in since the snapshot and still the file's own.
        void release(const char *object, std::uintptr_t start, std::uintptr_t end) {
            const auto &segments = snapshot->segments_;
            const auto at = std::lower_bound(segments.begin(), segments.end(), start,
                                             [](const Segment &s, std::uintptr_t v) { return s.start < v; });
            const Segment *before = at != segments.end() && at->start == start && at->end == end && at->object == object ? &*at : nullptr;
            released += dropFilePages(pagemap, start, end, buffer, runs,
                                      [&](std::size_t i) { return before && (before->present[i / 64] >> (i % 64) & 1); });
        }
    } walk{this, pagemap, 0, {}, {}};
    // Under the loader's lock: every object listed stays mapped as it is until the walk ends; of
    // its ranges, only those no relocation writes are walked.
    dl_iterate_phdr(
        [](dl_phdr_info *info, std::size_t, void *data) noexcept {
            auto &w = *static_cast<Walk *>(data);
            if (w.snapshot->superseded_) return 1;
            // No exception may leave the loader's walk: what cannot be noted stays resident.
            try {
                forEachReadOnlyRange(info, [&](const char *object, std::uintptr_t start, std::uintptr_t end) { w.release(object, start, end); });
            } catch (const std::bad_alloc &) {
                return 1;
            }
            return 0;
        },
        &walk);
    ::close(pagemap);
    return walk.released;
}

std::size_t releaseLinkingTables(const void *inObject) {
    const int pagemap = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (pagemap < 0) return 0;
    struct Walk {
        std::uintptr_t address;
        int pagemap;
        std::size_t released = 0;
        std::vector<std::uint64_t> buffer;
        std::vector<std::uintptr_t> runs;
    } walk{reinterpret_cast<std::uintptr_t>(inObject), pagemap, 0, {}, {}};
    dl_iterate_phdr(
        [](dl_phdr_info *info, std::size_t, void *data) noexcept {
            auto &w = *static_cast<Walk *>(data);
            const ElfW(Phdr) *first = nullptr;
            bool holds = false;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr) &header = info->dlpi_phdr[i];
                if (header.p_type != PT_LOAD) continue;
                if (!first) first = &header;
                const std::uintptr_t from = info->dlpi_addr + header.p_vaddr;
                holds |= w.address >= from && w.address < from + header.p_memsz;
            }
            if (!holds) return 0;
            // Only a first segment of tables alone: neither code nor anything written.
            if (!first || first->p_offset != 0 || (first->p_flags & (PF_W | PF_X))) return 1;
            // The range is read off the program headers before any page of it goes (they lie in it).
            std::uintptr_t start = 0, end = 0;
            forEachReadOnlyRange(info, [&](const char *, std::uintptr_t from, std::uintptr_t to) {
                if (!start) std::tie(start, end) = std::pair{from, to};
            });
            if (start != ((info->dlpi_addr + first->p_vaddr) & ~(pageSize() - 1))) return 1;
            try {
                w.released += dropFilePages(w.pagemap, start, end, w.buffer, w.runs, [](std::size_t) { return false; });
            } catch (const std::bad_alloc &) {
                // What cannot be noted stays resident.
            }
            return 1;
        },
        &walk);
    ::close(pagemap);
    return walk.released;
}

void LibraryPagesSnapshot::releaseAddedSinceLater(std::shared_ptr<const LibraryPagesSnapshot> snapshot) {
    if (!snapshot) return;
    try {
        std::thread([snapshot = std::move(snapshot)] { snapshot->releaseAddedSince(); }).detach();
    } catch (const std::exception &) {
        // No thread to be had now: the pages stay until the next release.
    }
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
