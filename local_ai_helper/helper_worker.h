// The worker thread: runs accepted operations one at a time against the inference library.
#pragma once

#include "helper_state.h"

#include <optional>
#include <string>

namespace rozi::local_ai_helper {

void run_worker(HelperState &state);
void worker_thread_entry(HelperState *state);

void on_native_progress(int32_t phase, int64_t completed, int64_t total, void *state);
void on_native_token(const char *bytes, int32_t length, void *state);

// Frees the operation's native handle when it is still the current one.
void release_operation_handle(HelperState &state, uint64_t operationId);

void release_generation_model(HelperState &state);
void release_embedding_model(HelperState &state);

struct CountResult {
    bool success = false;
    uint64_t count = 0;
    std::optional<std::string> code;
};
CountResult map_native_count_result(int32_t result, bool cancelled);

}  // namespace rozi::local_ai_helper
