#pragma once

// The process's heap as the system sees it. glibc's allocator gives every thread that allocates its
// own arena (up to eight per core, each reserved in 64 MB steps) and keeps the pages of freed
// blocks inside them, so a decode's worker threads leave the memory of a finished session resident
// for good. `boundAllocator` caps the arenas; `releaseFreed` hands the free pages of every arena
// back once a large owner is gone.
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace process_memory {

// The arenas every thread shares. Call it first in main, before any thread exists; a second call
// changes nothing.
inline constexpr int kArenaLimit = 2;
void boundAllocator();

// Trims the free pages of every arena on a worker thread, off the caller's; calls made while one
// runs fold into one more run after it.
void releaseFreed();

// The same, in the calling thread; answers once done.
void releaseFreedNow();

// Hands back the resident pages of the file at `path` (as /proc shows it: the real path) where the
// process maps it read-only and has never written to the mapping, such as a library's code and
// constants: the pages stay in the system's file cache and are mapped again on their next use,
// with the same contents. Mappings holding pages of their own (written, or relocated and then made
// read-only, whether resident or out in swap) are left alone. Answers the bytes that were resident in the released mappings.
std::size_t releaseFilePages(const std::string &path);

// Which pages of the loaded objects' code and constants (the read-only segments of the program and
// of every library the dynamic loader holds) are mapped in at one moment, so that those first
// touched later (by a session, say) can be handed back once their user is done while those in use
// before stay. The walk runs under the loader's own lock, which keeps every object it lists mapped
// as it is (an object being loaded is listed only once mapped, and its relocation writes only its
// writable and relocated-then-read-only ranges, which are never walked); objects with text
// relocations are left alone, and only pages that still hold the file's own contents go. A page
// first written between its check and its release (a debugger's breakpoint, code patched in
// place) would lose that write: nothing in the App writes to read-only segments.
class LibraryPagesSnapshot {
public:
    // The pages mapped in now; an empty snapshot, which releases nothing, where /proc cannot be read.
    static std::shared_ptr<const LibraryPagesSnapshot> take();

    // Hands back the pages mapped in now that were not when the snapshot was taken (all of those
    // of an object loaded since) and answers their bytes. One release runs at a time; a superseded
    // snapshot releases nothing more.
    std::size_t releaseAddedSince() const;
    // The same on a thread of its own; nothing where no thread can be started.
    static void releaseAddedSinceLater(std::shared_ptr<const LibraryPagesSnapshot> snapshot);
    // A newer user of the pages has begun: what it maps in is not this snapshot's to release.
    void supersede() const { superseded_ = true; }

    struct Segment;
    ~LibraryPagesSnapshot();

private:
    LibraryPagesSnapshot();
    std::vector<Segment> segments_;
    bool taken_ = false;
    mutable std::atomic<bool> superseded_{false};
};

// Hands back the resident pages of the dynamic-linking tables (symbols, their names and hashes,
// relocations: the read-only segment before the code) of the loaded object holding `inObject`,
// which the loader reads through at the object's load and only here and there after; answers
// their bytes. Walked as the snapshot's release is, and only pages still the file's own go.
std::size_t releaseLinkingTables(const void *inObject);

// The resident set of this process in bytes, 0 where it cannot be read.
std::size_t residentBytes();

}  // namespace process_memory
