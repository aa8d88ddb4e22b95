#pragma once

class AppRoot;
class QQuickWindow;

// ROZI_TOPICS_PAGE_PROBE=N (bench/topics_page), with a development account whose store holds N
// topics, cloud sync off: once the dashboard has shown and the topic controller has listed the N
// topics, it stays on the home page for two quiet seconds, prints "ROZI_PROBE page_switch <ms>",
// shows the topics page and prints "ROZI_PROBE page_first_frame <ms>" at the first frame after it;
// after a pause it prints "ROZI_PROBE sort_set <ms>", sorts by name and prints
// "ROZI_PROBE sort_frame <ms>" at the next frame, then quits. After each of the two frames it prints
// the screenshot's report of the page and the window's size ("ROZI_PROBE_INFO window=WxH"). Exit 1
// when the topics are not listed within 60 s.
bool topicsPageProbing();
void startTopicsPageProbe(AppRoot *root, QQuickWindow *window);
