#pragma once

#include "features/assistant/model_request_ports.h"

#include <memory>

namespace assistant {

// The App's model requests: the language-model gateway of the user's AI choice.
std::shared_ptr<ModelRequests> makeLlmModelRequests();

}  // namespace assistant
