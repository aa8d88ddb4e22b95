// The helper's side of the frame protocol: 4-byte big-endian length, then one JSON object.
#pragma once

#include "framing/frame_buffer.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace rozi::local_ai_helper {

inline constexpr uint32_t kMaxFrameBytes = 16u * 1024u * 1024u;
inline constexpr int64_t kProtocolVersion = 3;

// Every violation of the protocol; its message and code are the error name.
class RoziLocalAiProtocolError : public std::runtime_error {
public:
    explicit RoziLocalAiProtocolError(const std::string &code) : std::runtime_error(code), code_(code) {}
    const std::string &code() const { return code_; }

private:
    std::string code_;
};

// Message numbers, in wire order.
enum MessageType : int {
    kHello = 0,
    kHealth,
    kHealthReply,
    kLoad,
    kLoaded,
    kGenerate,
    kTokenize,
    kTokenCount,
    kProgress,
    kToken,
    kCancel,
    kCancelAck,
    kTerminal,
    kUnload,
    kUnloaded,
    kShutdown,
    kProtocolError,
    kGenerationProbe,
    kGenerationProbed,
    kEmbeddingLoad,
    kEmbeddingLoaded,
    kEmbed,
    kEmbedded,
    kEmbeddingUnload,
    kEmbeddingUnloaded,
    kMessageTypeCount,
};

enum Role : int { kControl = 0, kGeneration = 1, kEmbedding = 2, kRoleCount = 3 };

// A checked incoming frame; fields is the whole object, envelope keys included.
struct HelperRequest {
    int type = 0;
    int64_t protocolVersion = kProtocolVersion;
    uint64_t helperEpoch = 0;
    uint64_t modelEpoch = 0;
    uint64_t operationId = 0;
    nlohmann::json fields;
    int role = kControl;
};

// One outgoing frame before encoding.
struct HelperMessage {
    int type = 0;
    int64_t protocolVersion = kProtocolVersion;
    uint64_t helperEpoch = 0;
    uint64_t modelEpoch = 0;
    uint64_t operationId = 0;
    nlohmann::json fields = nlohmann::json::object();
    int role = kControl;
};

// Receive buffer of one connection (shared with the other framed child processes).
using FrameBuffer = rozi::framing::FrameBuffer;
static_assert(rozi::framing::kDefaultFrameLimit == kMaxFrameBytes);

// Builds the name tables; call once before any other function of this header (idempotent).
void init_message_type_names();

// The wire name of a message number; throws "unknown_message_type" for a number without one.
const std::string &message_type_name(int type);
// The wire name of a role number; throws "invalid_role" for a number without one.
const std::string &role_name(int role);

// The key's value as a non-negative signed 64-bit integer, else "invalid_field".
uint64_t require_non_negative_int(const nlohmann::json &object, std::string_view key);

// Checks one decoded JSON value against every envelope and field rule.
HelperRequest parse_request(const nlohmann::json &object);

// Appends the bytes and returns every complete, checked frame in arrival order. On an error
// nothing is returned (the error is thrown) and the connection must be given up.
std::vector<HelperRequest> decode_frames(FrameBuffer &buffer, const uint8_t *bytes, size_t length);

// The framed JSON text of one message, checked as a received frame would be.
std::vector<uint8_t> encode_frame(HelperMessage message);

// Standard Base64 with "=" padding.
std::string base64_encode(const uint8_t *bytes, size_t length);

// The framed "token" message of one generated piece, written into `out` (replacing its content and
// reusing its capacity): byte for byte what encode_frame writes for a generation "token" with
// the fields "bytes" (the piece in Base64) and "runtimePoisoned", without building a JSON object.
// False, with `out` empty, where encode_frame would refuse the message (an epoch or id above the
// signed 64-bit range, or a frame over the size limit).
bool encode_token_frame(std::string &out, uint64_t helperEpoch, uint64_t modelEpoch, uint64_t operationId,
                        const uint8_t *piece, size_t length, bool runtimePoisoned);

// The framed "progress" message of one phase report, written into `out` as encode_token_frame
// writes a token: byte for byte what encode_frame writes for a "progress" with the fields "phase",
// "completed", "total" and "runtimePoisoned". False, with `out` empty, where encode_frame would
// refuse the message (an unknown phase or role, a count below zero, a total below the count, an
// epoch or id above the signed 64-bit range).
bool encode_progress_frame(std::string &out, uint64_t helperEpoch, uint64_t modelEpoch, uint64_t operationId,
                           int role, std::string_view phase, int64_t completed, int64_t total, bool runtimePoisoned);

// The framed "terminal" of a successful generation, written into `out` as encode_token_frame
// writes a token: byte for byte what encode_frame writes for a "terminal" with "success" true, the
// three counts and "runtimePoisoned". False, with `out` empty, for a count below zero or an epoch
// or id above the signed 64-bit range (the general encoder then writes the frame).
bool encode_terminal_frame(std::string &out, uint64_t helperEpoch, uint64_t modelEpoch, uint64_t operationId,
                           int64_t promptTokens, int64_t generatedTokens, int64_t effectiveMaxTokens,
                           bool runtimePoisoned);

}  // namespace rozi::local_ai_helper
