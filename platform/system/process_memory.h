#pragma once

// The process's heap as the system sees it. glibc's allocator gives every thread that allocates its
// own arena (up to eight per core, each reserved in 64 MB steps) and keeps the pages of freed
// blocks inside them, so a decode's worker threads leave the memory of a finished session resident
// for good. `boundAllocator` caps the arenas; `releaseFreed` hands the free pages of every arena
// back once a large owner is gone.
#include <cstddef>
#include <string>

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

// The resident set of this process in bytes, 0 where it cannot be read.
std::size_t residentBytes();

}  // namespace process_memory
