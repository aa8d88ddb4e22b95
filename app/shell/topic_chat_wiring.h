#pragma once

#include "features/chat/topic_chat_service.h"
#include "features/topic_details/topic_chat_pane_model.h"

#include <QPointer>

#include <memory>

class CloudSyncController;
class ContextRetrievalService;
class CustomPromptController;
class DashboardController;
class MessageService;
class PickerVisibilityService;
class PromptUsageService;
class SessionHistoryController;
class SessionNotesCloudFill;
class SessionNotesEmbeddingQueue;
class SessionNotesIndex;

// The topic chat store's sources over the session history store's database and the cloud-sync
// switch; a service gone reads as absent.
std::shared_ptr<TopicChatService::Sources> topicChatServiceSources(SessionHistoryController *store, CloudSyncController *cloudSync);
// The signed-in account the topic chat store writes for.
std::shared_ptr<SessionHistoryAccount> topicChatAccount();

// What a topic's notes background reads and keeps up to date: the session notes index, its cloud
// fill and embedding queue, and the retrieval service that embeds the question; a service left out
// reads as absent.
struct TopicNotesSources {
    QPointer<SessionNotesIndex> index;
    QPointer<SessionNotesCloudFill> cloudFill;
    QPointer<SessionNotesEmbeddingQueue> embedding;
    QPointer<ContextRetrievalService> retrieval;
};

// What the topic chat pane keeps its items in, sends and lists its quick prompts through; a service
// left out reads as absent.
struct TopicChatSources {
    QPointer<TopicChatService> store;
    TopicNotesSources notes;
    QPointer<MessageService> messages;
    QPointer<DashboardController> dashboard;
    QPointer<CustomPromptController> prompts;
    QPointer<PickerVisibilityService> pickers;
    QPointer<PromptUsageService> promptUsage;
};
// Names the App's services to the topic chat panes (and the session chat's topic notes) made from
// now on; a pane made before reads none.
void installTopicChatSources(std::shared_ptr<const TopicChatSources> sources);
// The services start-up named, and the picker store, for a topic chat pane made after start-up.
TopicChatSources appTopicChatSources();

// The topic chat pane's view of the App: the topic chat store, the topic's sessions as context, the
// session chat sender and the topic's quick prompts.
TopicChatPaneModel::Environment topicChatPaneEnvironment(const TopicChatSources &sources);
// The same over the App's services as they stand when it is made.
TopicChatPaneModel::Environment topicChatPaneEnvironment();
// The earlier sessions of a topic for a chat question: the whole history of a small topic, else the
// newest sessions and the excerpts the session notes index of `notes` finds for the question.
QCoro::Task<QString> topicNotesBackground(Topic topic, std::function<QCoro::Task<std::vector<nlohmann::ordered_json>>()> loadSessions,
                                          std::function<QCoro::Task<QSet<QString>>(std::vector<nlohmann::ordered_json>)> uploadableKeys,
                                          bool uploadableOnly, QString question, QString overviewText,
                                          TopicNotesSources notes);
