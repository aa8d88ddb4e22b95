#pragma once

#include "features/chat/chat_history_repository.h"
#include "features/chat/conversation_history_controller.h"
#include "features/chat/conversation_sync_service.h"
#include "features/chat/message_service.h"
#include "features/chat/realtime_chat_service.h"

namespace chat_wiring {

// The cloud chat messages over the signed-in account's regional database, the upload permission
// of the session history store, the installation id and the active session.
RealtimeChatService::Environment realtimeChatEnvironment();
// Sends while a user is signed in and cloud sync is on.
ConversationSyncService::Environment conversationSyncEnvironment();
// The chat history reader over the session history store, the live chat, the active session, the
// session controller and the cloud-sync switch, each looked up at every use.
ChatHistoryRepository::Environment chatHistoryEnvironment();
// A private reader with the same sources, for the services that keep their own.
std::shared_ptr<ChatHistoryRepository> chatHistory();
// The live chat's items as exchanges.
std::vector<QuestionAnswerModel> liveChatExchanges(const ChatItemList &items);
// The live chat over the regional database, the signed-in user, the active session, the history
// store's current session, the cloud chat, the local chat rows and the session-health record.
ConversationHistoryController::Environment conversationHistoryEnvironment();
// The session chat sender over the LLM controller, the session controller, the user repository,
// the vocabulary, the calendar context and the session history store.
MessageService::Environment messageServiceEnvironment();
// Gives the live chat the sign-in changes of the authentication repository.
void followSignIn(ConversationHistoryController *chat);
// Mirrors the active session's cloud messages into the live chat, and looks this device's id up.
void followCloudMessages(ConversationHistoryController *chat);
// Keeps the realtime chat on the active session's messages.
void followActiveSession(RealtimeChatService *realtimeChat);

}  // namespace chat_wiring
