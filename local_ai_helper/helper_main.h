// The helper program: start, receive loop, dispatch, the shared writer and shutdown.
#pragma once

#include "helper_state.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rozi::local_ai_helper {

// Exit codes of the helper process.
enum ExitCode : int {
    kExitOk = 0,
    kExitUsage = 64,
    kExitStartFailed = 70,
    kExitNoProcessGroup = 71,
    kExitPeerClosed = 74,
    kExitReceiveFailed = 75,
    kExitProtocolViolation = 76,
    kExitDispatchFailed = 77,
};

int helper_main(int argc, char **argv);

// True with the value when `argument` is "--<name>=<decimal digits>" (empty digits read 0).
bool parse_numeric_argument(std::string_view argument, std::string_view name, uint64_t &out);

// Writes one frame whole (with "runtimePoisoned" set). False when it could not be encoded (then
// nothing is written) or when a write failed (then the rest of the frame is dropped); callers
// that cannot go on without the frame act on it, the others carry on.
bool send_frame(HelperState &state, HelperMessage message);

// Writes already framed bytes whole under the write lock, after any frames held back. False
// when a write failed, in which case the rest of the bytes are dropped.
bool send_encoded(HelperState &state, const uint8_t *bytes, size_t length);
// Pieces that come less than this after the previous one are written together.
inline constexpr std::chrono::microseconds kTokenBatchWindow{2000};
// Writes a framed message of a running reply (a "token", or a "progress" of its evaluation), or
// holds it back when `streaming` (it came within the window of the previous piece, or the next
// piece follows it at once) and the oldest held frame is younger than the window. Whatever is held
// goes out before the next frame of either thread, in order, and at the latest when the oldest
// held frame has waited the window (see flush_held_frames_when_due).
bool send_stream_frame(HelperState &state, const std::string &frame, bool streaming,
                       std::chrono::steady_clock::time_point now);
// Writes the held frames when the oldest has waited the window by `now`; otherwise sets the flush
// timer for the moment it will have. Run by the reader thread when that timer expires.
void flush_held_frames_when_due(HelperState &state, std::chrono::steady_clock::time_point now);

// Sleeps for ever when ROZI_LOCAL_AI_HELPER_FAULT names this phase.
void check_fault_injection(std::string_view phase);

// Releases both models, queued descriptors and the worker thread object.
void destroy_helper_state(HelperState &state);

}  // namespace rozi::local_ai_helper
