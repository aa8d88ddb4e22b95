#pragma once

#include <chrono>
#include <cstdint>

// Every time and size limit of document extraction in one place; tests shrink it.
struct ExtractionLimits {
    // How long the client waits for the worker before it kills the child.
    std::chrono::milliseconds readyTimeout{10'000};
    std::chrono::milliseconds openTimeout{300'000};
    std::chrono::milliseconds requestTimeout{60'000};  // "next", "stats", "close"
    std::chrono::milliseconds cancelGrace{5'000};      // after cancel() while a reply is awaited

    // The worker's own process limits.
    uint64_t addressSpaceBytes = 4ull << 30;

    // ZIP bombs: a directory may list this many entries; an entry declaring more than
    // `zipLargeEntryBytes` may declare at most `zipMaxRatio` times its compressed size; the entries
    // one document streams may declare this many bytes together.
    int64_t zipMaxEntries = 100'000;
    int64_t zipLargeEntryBytes = 1ll << 20;
    int64_t zipMaxRatio = 200;
    int64_t zipMaxDocumentBytes = 1ll << 30;
};
