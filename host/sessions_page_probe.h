#pragma once

class AppRoot;
class QQuickWindow;

// ROZI_SESSIONS_PAGE_PROBE=N (bench/sessions_page), with a development account whose store holds N
// sessions: once the dashboard has shown, it moves to the home page and waits until the session
// store has listed the N sessions; then it prints "ROZI_PROBE page_switch <ms>", shows the sessions
// page and prints "ROZI_PROBE page_first_frame <ms>" at the first frame after it; after a pause it
// prints "ROZI_PROBE filter_set <ms>", sets the store's filter to sessions of 30 to 60 minutes and
// prints "ROZI_PROBE filter_frame <ms>" at the next frame, then quits. After each of the two frames
// it prints the screenshot's report of the page (screenshot_probe.h), and the window's size as
// "ROZI_PROBE_INFO window=WxH". Times are steady-clock milliseconds, as the start-up probes'. Exit 1
// when the store has not listed N sessions within 60 s.
bool sessionsPageProbing();
void startSessionsPageProbe(AppRoot *root, QQuickWindow *window);
