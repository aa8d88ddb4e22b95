#pragma once

#include <cstddef>
#include <functional>

class AppRoot;
class QQuickWindow;

// What the host's probes share: their probe lines, the wait for the next frame, and (the sessions
// page's and the session details' probes) the wait for the store to list the account's sessions.
namespace host_probe {

// "ROZI_PROBE <event> <ms>" on stderr, in steady-clock milliseconds as the start-up probes'.
void printProbe(const char *event);
// The screenshot's report of the window (screenshot_probe.h) on stderr.
void printShown(QQuickWindow *window);
// Calls `then` at the first frame swapped after now (the window is asked for one).
void atNextFrame(QQuickWindow *window, std::function<void()> then);
// Once the dashboard has shown and the session store, its database ready and not loading, lists at
// least `expected` sessions, calls `listed` once; after 60 s without, calls `failed` with the reason.
void whenSessionsListed(AppRoot *root, QQuickWindow *window, std::size_t expected, std::function<void()> listed,
                        std::function<void(const char *why)> failed);

}  // namespace host_probe
