#pragma once

class AppRoot;
class QQuickWindow;

// ROZI_TOPIC_DETAILS_PROBE=N (bench/topic_details_open), with a development account whose store
// holds a topic "Budget planning" of N sessions: once the dashboard has shown, the store has listed
// at least N sessions and the topics are loaded, it shows the topics page and, after two quiet
// seconds, prints "ROZI_PROBE open <ms>", opens the topic (as a tap on its row does) and prints
// "ROZI_PROBE overview_frame <ms>" at the first frame that shows the topic's screen with its overview
// and its N sessions listed; after a pause it prints "ROZI_PROBE todos_set <ms>", shows the To-Dos
// tab and prints "ROZI_PROBE todos_frame <ms>" at the first frame that shows its list, then quits.
// After each of the two frames it prints the screenshot's report (screenshot_probe.h). Times are
// steady-clock milliseconds. Exit 1 when the store or the topic is not there within 60 s or a frame
// does not come within 30 s.
bool topicDetailsProbing();
void startTopicDetailsProbe(AppRoot *root, QQuickWindow *window);
