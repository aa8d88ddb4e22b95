#pragma once

#include <QPointer>

class ActiveSessionController;
class RealtimeSyncService;
class SessionController;
class SessionHistoryController;
class SharedTopicController;
class TopicController;

// The services the session list actions reach, as a start-up built them (one that is missing is
// skipped, or fails the action that needs it).
struct SessionListActionsServices {
    QPointer<SessionHistoryController> store;
    QPointer<SessionController> live;
    QPointer<RealtimeSyncService> follower;
    QPointer<ActiveSessionController> activeSessions;
    QPointer<SharedTopicController> teamTopics;
    QPointer<TopicController> topics;
};

// Gives the App's session list actions these services. The actions are made by the window, which
// outlives a start-up: each start-up installs the services it built.
void installSessionListActionsServices(const SessionListActionsServices &services);
