#pragma once

class AppRoot;
class QQuickWindow;

// ROZI_SESSION_DETAILS_PROBE=N (bench/session_details_open), with a development account whose store
// holds N sessions: once the dashboard has shown and the store has listed them, it shows the
// sessions page and, after two quiet seconds, prints "ROZI_PROBE select <ms>", selects the list's
// longest session (its list projection, as a tap does) and prints "ROZI_PROBE details_frame <ms>" at
// the first frame that shows the overlay's Details tab with the session's recap; after a pause it
// prints "ROZI_PROBE settings_set <ms>", shows the Settings tab and prints "ROZI_PROBE
// settings_frame <ms>" at the next frame, then quits. After each of the two frames it prints the
// screenshot's report (screenshot_probe.h). Times are steady-clock milliseconds. Exit 1 when the
// store has not listed N sessions within 60 s or the recap is not shown within 30 s.
bool sessionDetailsProbing();
void startSessionDetailsProbe(AppRoot *root, QQuickWindow *window);
