#pragma once

// What the other features use of the local AI: the error kinds of a failed generation and the
// user texts chosen for them (LlmErrorMessageResolver), with the exceptions that carry them.
#include "features/local_ai/llm_exception.h"
