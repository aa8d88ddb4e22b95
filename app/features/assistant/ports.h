#pragma once

// What other features use of the language-model gateway: the message and request types with the
// prompt size limit, and the callbacks through which one chat question reports back.
#include "features/assistant/chat_answer_ports.h"
#include "core/ai/llm_request.h"
// Sending the model one request: a gateway of the user's AI choice, for features that only ask.
#include "features/assistant/model_request_ports.h"
// Local embedding work under the local-AI admission, and the embedding model's release.
#include "features/assistant/embedding_work_port.h"
// The gateway's local route, which the local AI feature provides.
#include "features/assistant/local_generation_port.h"

#include "core/config/data_protection_region.h"

#include <QString>

#include <optional>

namespace assistant {

// The account the cloud gateway calls for; nothing while nobody is signed in. May throw.
std::optional<QString> gatewaySignedInUid();
// The AI region the cloud gateway routes `uid`'s calls to. May throw when it cannot be resolved.
DataProtectionRegion gatewayAiRegion(const QString &uid);

}  // namespace assistant
