// A library whose constants the page release tests load, touch and hand back.
#include "process_memory_fixture_pages.h"

ROZI_FIXTURE_PAGES(processMemoryLibraryWords, 65536);

extern "C" const unsigned processMemoryLibraryWords[];
extern "C" __attribute__((visibility("default"))) const unsigned *processMemoryFixtureWords() { return processMemoryLibraryWords; }
