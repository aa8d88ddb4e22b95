// A library whose constants the page release tests load, touch and hand back, with pointers the
// loader relocates at every load (read-only after it, and written data).
#include "process_memory_fixture_pages.h"

ROZI_FIXTURE_PAGES(processMemoryLibraryWords, 65536);

extern "C" const unsigned processMemoryLibraryWords[];
extern "C" __attribute__((visibility("default"))) const unsigned *processMemoryFixtureWords() { return processMemoryLibraryWords; }

namespace {
const char kZero[] = "zero", kOne[] = "one", kTwo[] = "two";
}  // namespace
extern const char *const processMemoryRelocated[];
const char *const processMemoryRelocated[] = {kZero, kOne, kTwo};
const char *processMemoryWritten[] = {kZero, kOne, kTwo};

// Whether the relocated pointers and a word of every page of the constants read as loaded.
extern "C" __attribute__((visibility("default"))) bool processMemoryFixtureIntact() {
    if (processMemoryRelocated[1] != kOne || processMemoryWritten[2] != kTwo) return false;
    for (unsigned i = 0; i < 65536; i += 1024)
        if (static_cast<const volatile unsigned *>(processMemoryLibraryWords)[i] != i) return false;
    return true;
}
