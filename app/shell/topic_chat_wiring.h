#pragma once

#include "features/chat/topic_chat_service.h"
#include "features/topic_details/topic_chat_pane_model.h"

// The topic chat store over the session history store's database, the signed-in account and the
// cloud-sync switch.
TopicChatService::Environment topicChatServiceEnvironment();
// The topic chat pane's view of the App: the registered topic chat store, the topic's sessions as
// context, the session chat sender and the topic's quick prompts.
TopicChatPaneModel::Environment topicChatPaneEnvironment();
