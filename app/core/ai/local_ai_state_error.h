#pragma once

#include <stdexcept>

// Misuse of the local AI engine or its bookkeeping (no model loaded, a second generation on one
// engine, a lease used after release, …): a fixed text, never an LLMException.
struct LocalAiStateError : std::logic_error {
    using std::logic_error::logic_error;
};
