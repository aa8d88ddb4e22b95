#pragma once

#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

class CallableService;
class HighlightController;
class SessionController;
class SessionHistoryController;
class SharedTopicController;
class TodoExportService;
class TopicController;
class TopicOverviewService;
class UserRepository;
struct Topic;

// The App's services the topic details screen reads. Start-up names each once it is made; one not
// named yet, or gone, reads as absent.
struct TopicDetailsServices {
    QPointer<TopicController> topics;
    QPointer<CallableService> callables;
    QPointer<SharedTopicController> teamTopics;
    QPointer<SessionHistoryController> store;
    QPointer<HighlightController> highlights;
    QPointer<SessionController> session;
    QPointer<UserRepository> users;
    QPointer<TodoExportService> todoExports;
    QPointer<TopicOverviewService> overviews;
};

// Hands the topic details screens the QML engine makes (and the topics' session rows) the App's
// services; until then they read none.
void installTopicDetailsServices(std::shared_ptr<const TopicDetailsServices> services);

// The session the next topic details screen opens in its sessions tab (set by a screen that opens a
// session inside its topic, such as a highlight's session tag); at most one, taken by that screen.
void setPendingTopicSession(const QString &sessionKey);
std::optional<QString> pendingTopicSession();
void clearPendingTopicSession();

// The session store's list rows filed under `topic` (by its local or its cloud id), newest first;
// none before start-up named the store.
std::vector<nlohmann::ordered_json> topicSessionRows(const Topic &topic);
