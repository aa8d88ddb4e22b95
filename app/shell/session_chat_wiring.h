#pragma once

// The session details chat over the chat subsystem: the stored chat of a session from its local
// rows (else its legacy text), the live chat of this device, and questions sent through the
// message service and recorded locally, in the cloud and in the legacy text.
#include "features/chat/conversation_history_controller.h"
#include "features/session_details/session_chat_services.h"

#include <QObject>

namespace session_chat_wiring {

// One exchange of the chat subsystem as the details chat shows it, and back.
ChatExchange toExchange(const QuestionAnswerModel &item);
QuestionAnswerModel fromExchange(const ChatExchange &exchange);

// The App's chat backend of the session details screen; owned by `parent`.
SessionChatServices *createSessionChatServices(QObject *parent);

}  // namespace session_chat_wiring
