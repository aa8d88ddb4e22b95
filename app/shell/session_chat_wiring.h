#pragma once

// The session details chat over the chat subsystem: the stored chat of a session from its local
// rows (else its legacy text), the live chat of this device, and questions sent through the
// message service and recorded locally, in the cloud and in the legacy text.
#include "features/chat/conversation_history_controller.h"
#include "features/session_details/session_chat_services.h"
#include "shell/topic_chat_wiring.h"

#include <QObject>
#include <QPointer>

#include <memory>

class ChatHistoryRepository;
class CloudSyncController;
class CustomPromptController;
class DashboardController;
class MessageService;
class PickerVisibilityService;
class PromptUsageService;
class SessionController;
class SessionHistoryController;
class TopicController;

namespace session_chat_wiring {

// One exchange of the chat subsystem as the details chat shows it, and back.
ChatExchange toExchange(const QuestionAnswerModel &item);
QuestionAnswerModel fromExchange(const ChatExchange &exchange);

// What the details chat works over; a service left out reads as absent.
struct SessionChatSources {
    QPointer<ConversationHistoryController> liveChat;
    QPointer<MessageService> messages;
    QPointer<ChatHistoryRepository> chatHistory;
    QPointer<SessionHistoryController> store;
    QPointer<SessionController> session;
    QPointer<CloudSyncController> cloudSync;
    QPointer<TopicController> topics;
    QPointer<CustomPromptController> prompts;
    QPointer<DashboardController> dashboard;
    QPointer<PromptUsageService> promptUsage;
    QPointer<PickerVisibilityService> pickers;
    // The session notes services a question about a session filed under a topic reads.
    TopicNotesSources notes;
};
// Names the App's services to the details chats made from now on; one made before reads none.
void installSessionChatSources(std::shared_ptr<const SessionChatSources> sources);
// The services start-up named, for a details chat made after start-up; the picker store, which
// registers itself on first use, is the caller's to add.
SessionChatSources appSessionChatSources();

// The App's chat backend of the session details screen over `sources`; owned by `parent`.
SessionChatServices *createSessionChatServices(QObject *parent, SessionChatSources sources);
// The same over the services start-up named.
SessionChatServices *createSessionChatServices(QObject *parent);

}  // namespace session_chat_wiring
