#pragma once

// What the other features use of the local AI: the error kinds of a failed generation and the
// user texts chosen for them (LlmErrorMessageResolver), with the exceptions that carry them.
#include "core/ai/llm_exception.h"
// The embedding role of the shared helper, the models directory with its verified downloads, and
// the GGUF check.
#include "features/local_ai/embedding_role_ports.h"
#include "core/downloads/gguf_metadata_reader.h"
#include "core/ai/local_ai_state_error.h"
#include "core/downloads/model_download_manager.h"
