// Preloaded into the sanitizer runs only: a library unloaded before the process ends leaves
// LeakSanitizer's exit report with frames of no module, so neither the report nor the suppressions
// (which match library names) can tell whose leak it is. Qt unloads its plug-ins on the way out;
// with dlclose doing nothing every library stays mapped until the end, as the process ends anyway.
extern "C" int dlclose(void *) { return 0; }
