#pragma once

#include <QPointer>

class CloudSyncController;
class DashboardController;
class SessionController;
class SessionHistoryController;
class SharedTopicController;
class TopicController;
class UserRepository;

// The services the topic wiring reads (the topic assignment and suggestion, the team-topic choice
// and gate, the topic contexts, the topics page and dialog). Start-up names each here right after
// it makes it; one not named yet, or gone, reads as absent.
struct TopicServices {
    QPointer<SessionHistoryController> history;
    QPointer<CloudSyncController> cloudSync;
    QPointer<UserRepository> users;
    QPointer<TopicController> topics;
    QPointer<SharedTopicController> teamTopics;
    QPointer<SessionController> session;
    QPointer<DashboardController> dashboard;
};

// The App's one set.
TopicServices &topicServices();
