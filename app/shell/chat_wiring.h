#pragma once

#include "features/chat/chat_history_repository.h"
#include "features/chat/conversation_history_controller.h"
#include "features/chat/conversation_sync_service.h"
#include "features/chat/message_service.h"
#include "features/chat/realtime_chat_service.h"

#include <QPointer>

class ActiveSessionController;
class AuthenticationRepository;
class CloudSyncController;
class CustomSessionTypeController;
class DeviceInfoService;
class LLMController;
class STTProviderManager;
class SessionController;
class SessionHistoryController;
class UserRepository;

namespace chat_wiring {

// The cloud chat messages over the signed-in account's regional database and the upload permission
// of the session history store.
std::shared_ptr<FirestoreChatRepository> cloudChatMessages(SessionHistoryController *store);
// The realtime chat's signed-in account, the active session and the installation id.
std::shared_ptr<RealtimeChatService::Sources> realtimeChatSources(ActiveSessionController *active);
// The chat sync's account: the authentication repository's user and the cloud-sync switch.
std::shared_ptr<const ChatSyncAccount> chatSyncAccount(AuthenticationRepository *auth, CloudSyncController *cloudSync);
// What the chat history readers read: the session history store, the live chat, the active
// session, the session controller, the cloud-sync switch and the authentication repository. Some
// readers are made before the live chat and the session controller, so start-up names each once
// it is made; one not named yet, or gone, reads as absent.
struct ChatHistoryServices {
    QPointer<SessionHistoryController> store;
    QPointer<ConversationHistoryController> liveChat;
    QPointer<ActiveSessionController> active;
    QPointer<SessionController> session;
    QPointer<CloudSyncController> cloudSync;
    QPointer<AuthenticationRepository> auth;
};
// The chat history reader's sources over `services`, each read at use.
std::shared_ptr<ChatHistoryRepository::Sources> chatHistorySources(std::shared_ptr<const ChatHistoryServices> services);
// Names the App's services for the private readers made from now on.
void installChatHistoryServices(std::shared_ptr<const ChatHistoryServices> services);
// A private reader over the services start-up named (none before), for the services that keep their own.
std::shared_ptr<ChatHistoryRepository> chatHistory();
// The live chat's items as exchanges.
std::vector<QuestionAnswerModel> liveChatExchanges(const ChatItemList &items);

// What the live chat works over; a service left out reads as absent.
struct LiveChatServices {
    QPointer<AuthenticationRepository> auth;
    QPointer<UserRepository> users;
    QPointer<ActiveSessionController> active;
    QPointer<DeviceInfoService> device;
    QPointer<SessionHistoryController> store;
    QPointer<CloudSyncController> cloudSync;
    QPointer<RealtimeChatService> realtime;
    QPointer<ConversationSyncService> sync;
};
// The live chat over the regional database, the signed-in user, the active session, the history
// store's current session, the cloud chat, the local chat rows and the session-health record.
std::shared_ptr<LiveChatSources> liveChatSources(const LiveChatServices &services);

// What the session chat sender works over; a service left out reads as absent.
struct MessageServices {
    QPointer<LLMController> llm;
    QPointer<SessionController> session;
    QPointer<CustomSessionTypeController> sessionTypes;
    QPointer<UserRepository> users;
    QPointer<STTProviderManager> stt;
    QPointer<SessionHistoryController> store;
};
// The session chat sender's sources over the LLM controller, the session controller, the user
// repository, the vocabulary, the calendar context and the session history store.
std::shared_ptr<ChatSenderSources> chatSenderSources(const MessageServices &services);

// Gives the live chat the sign-in changes of the authentication repository.
void followSignIn(ConversationHistoryController *chat, AuthenticationRepository *auth);
// Mirrors the active session's cloud messages into the live chat, and looks this device's id up.
void followCloudMessages(ConversationHistoryController *chat, ActiveSessionController *active, RealtimeChatService *realtime);
// Keeps the realtime chat on the active session's messages.
void followActiveSession(RealtimeChatService *realtimeChat, ActiveSessionController *active);

}  // namespace chat_wiring
