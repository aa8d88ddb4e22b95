/*
 * Turns received bytes into checked requests, and messages into framed JSON. Both directions meet
 * in checkFrame, which tests the envelope, the role and then the fields of the type, so
 * encode_frame refuses what decode_frames would refuse. The token, progress and terminal encoders
 * bypass the JSON object and write their text directly, repeating the needed checks themselves; a
 * change to the envelope or to those messages must be made in both places. The name tables are
 * built once and only read afterwards. Violations are thrown as error names, while the direct
 * encoders return false.
 */
#include "helper_protocol.h"
#include "json/json_parse_text.h"

#include <array>
#include <climits>
#include <mutex>
#include <unordered_map>

namespace rozi::local_ai_helper {
namespace {

using nlohmann::json;

// Indexed by MessageType, so the order must follow the enum. A name missing from the list would
// leave a null pointer at the end, which init_message_type_names would turn into a string.
constexpr std::array<const char *, kMessageTypeCount> kTypeNames = {
    "hello",          "health",           "health_reply",      "load",           "loaded",
    "generate",       "tokenize",         "token_count",       "progress",       "token",
    "cancel",         "cancel_ack",       "terminal",          "unload",         "unloaded",
    "shutdown",       "protocol_error",   "generation_probe",  "generation_probed", "embedding_load",
    "embedding_loaded", "embed",          "embedded",          "embedding_unload", "embedding_unloaded",
};
constexpr std::array<const char *, kRoleCount> kRoleNames = {"control", "generation", "embedding"};
// Shared by checkMessageFields and encode_progress_frame, so a phase added here is accepted by
// both.
constexpr std::array<const char *, 8> kPhaseNames = {"tokenize",    "model_load", "context_create", "context_plan",
                                                     "context_grow", "prompt_eval", "decode",        "terminal"};

// Names by number for encoding and numbers by name for checking. Both directions are filled from
// the same arrays and so agree.
struct NameTables {
    std::vector<std::string> typeNames;
    std::vector<std::string> roleNames;
    std::unordered_map<std::string, int> typeByName;
    std::unordered_map<std::string, int> roleByName;
};

// The static local is created on first use and lives to the end of the process, which lets
// message_type_name and role_name hand out references into it.
NameTables &tables() {
    static NameTables t;
    return t;
}
// Guards the filling of the tables. Threads that arrive during the first call wait for it, and
// later reads need no lock because nothing changes the tables again.
std::once_flag tablesOnce;

// Being noreturn, it lets callers dereference a pointer right after the null check that calls it,
// and lets require_non_negative_int end without a return.
[[noreturn]] void fail(const char *code) { throw RoziLocalAiProtocolError(code); }

bool isInteger(const json &v) { return v.is_number_integer(); }  // signed or unsigned, no fraction

// The pointer refers into the object itself, so it holds only while that object is alive and the
// entry stays in place. A key holding JSON null is found, not reported as missing.
const json *find(const json &object, std::string_view key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

void requireString(const json &object, std::string_view key) {
    const json *v = find(object, key);
    if (v == nullptr || !v->is_string()) fail("invalid_field");
}
void requireBool(const json &object, std::string_view key) {
    const json *v = find(object, key);
    if (v == nullptr || !v->is_boolean()) fail("invalid_field");
}
// Checks the kind of number only: negative and very large values pass, so whoever reads the field
// must check its range.
void requireInteger(const json &object, std::string_view key) {
    const json *v = find(object, key);
    if (v == nullptr || !isInteger(*v)) fail("invalid_field");
}
// A 32-bit integer within [lo, hi].
void requireIntIn(const json &object, std::string_view key, int64_t lo, int64_t hi) {
    const json *v = find(object, key);
    if (v == nullptr || !isInteger(*v)) fail("invalid_field");
    // The upper bound is compared while the value is still unsigned; a number above INT64_MAX cast
    // first would turn negative. The bound hi must itself be non-negative for its cast to hold.
    if (v->is_number_unsigned()) {
        if (v->get<uint64_t>() > static_cast<uint64_t>(hi)) fail("invalid_field");
        if (static_cast<int64_t>(v->get<uint64_t>()) < lo) fail("invalid_field");
        return;
    }
    const int64_t n = v->get<int64_t>();
    if (n < lo || n > hi) fail("invalid_field");
}
// "code" must be a string when present.
void optionalCode(const json &object) {
    // A "code" of JSON null counts as present and is refused.
    const json *v = find(object, "code");
    if (v != nullptr && !v->is_string()) fail("invalid_field");
}

// Which role may carry which message. The default branch covers the load, generate, token,
// terminal, unload and probe messages, so a new type belongs to generation alone until it is given
// a case.
bool roleAllowed(int type, int role) {
    switch (type) {
    case kHello: case kHealth: case kHealthReply: case kShutdown: case kProtocolError:
        return role == kControl;
    case kEmbeddingLoad: case kEmbeddingLoaded: case kEmbeddingUnload: case kEmbeddingUnloaded: case kEmbed:
    case kEmbedded:
        return role == kEmbedding;
    case kTokenize: case kTokenCount: case kProgress: case kCancel: case kCancelAck:
        return role == kGeneration || role == kEmbedding;
    default:
        return role == kGeneration;
    }
}

// Checks just the fields named here. Unknown extra keys pass, and types without a case need
// nothing beyond the envelope.
void checkMessageFields(int type, const json &o) {
    switch (type) {
    case kLoad:
        requireInteger(o, "nCtx");
        requireInteger(o, "nBatch");
        requireInteger(o, "nGpuLayers");
        break;
    case kLoaded: case kTerminal: case kEmbeddingLoaded: case kEmbedded: case kEmbeddingUnloaded:
        requireBool(o, "success");
        optionalCode(o);
        break;
    case kTokenCount:
        requireBool(o, "success");
        optionalCode(o);
        // The count is demanded only on success, so a failed reply may leave it out. Reading
        // "success" with at() relies on requireBool having run first.
        if (o.at("success").get<bool>()) require_non_negative_int(o, "tokenCount");
        break;
    case kGenerate:
        requireString(o, "prompt");
        requireInteger(o, "maxTokens");
        break;
    case kTokenize:
        requireString(o, "prompt");
        break;
    case kProgress: {
        const json *phase = find(o, "phase");
        if (phase == nullptr || !phase->is_string()) fail("invalid_field");
        bool known = false;
        for (const char *name : kPhaseNames) known = known || phase->get_ref<const std::string &>() == name;
        if (!known) fail("invalid_field");
        const uint64_t completed = require_non_negative_int(o, "completed");
        const json *total = find(o, "total");
        // The total may be absent or null when it is not known. When given it must reach the
        // count: completed 10 with total 5 is refused, 10 with 10 passes.
        if (total != nullptr && !total->is_null()) {
            if (require_non_negative_int(o, "total") < completed) fail("invalid_field");
        }
        break;
    }
    case kToken:
        requireString(o, "bytes");
        break;
    case kGenerationProbed:
        requireBool(o, "hasGpu");
        requireBool(o, "unsupported");
        break;
    case kEmbeddingLoad:
        requireIntIn(o, "backend", 0, 1);
        requireIntIn(o, "threads", 1, 64);
        break;
    case kEmbed:
        requireString(o, "input");
        break;
    default:
        break;
    }
}

// Reads four bytes unconditionally; decode_frames makes sure they are there. Each byte is widened
// before the shift so that a high first byte does not overflow a signed int.
uint32_t readLength(const uint8_t *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

}  // namespace

// The loop index becomes the number stored for each name, which ties the wire names to the enum
// values.
void init_message_type_names() {
    std::call_once(tablesOnce, [] {
        NameTables &t = tables();
        for (int i = 0; i < kMessageTypeCount; ++i) {
            t.typeNames.emplace_back(kTypeNames[i]);
            t.typeByName.emplace(kTypeNames[i], i);
        }
        for (int i = 0; i < kRoleCount; ++i) {
            t.roleNames.emplace_back(kRoleNames[i]);
            t.roleByName.emplace(kRoleNames[i], i);
        }
    });
}

const std::string &message_type_name(int type) {
    init_message_type_names();
    if (type < 0 || type >= kMessageTypeCount) fail("unknown_message_type");
    return tables().typeNames[static_cast<size_t>(type)];
}

const std::string &role_name(int role) {
    init_message_type_names();
    if (role < 0 || role >= kRoleCount) fail("invalid_role");
    return tables().roleNames[static_cast<size_t>(role)];
}

uint64_t require_non_negative_int(const json &object, std::string_view key) {
    const json *v = find(object, key);
    if (v == nullptr) fail("invalid_field");
    // The JSON library keeps signed and unsigned integers apart, so both kinds are handled. Values
    // above INT64_MAX are refused although uint64_t could hold them. A fraction such as 3.0 is
    // neither kind and ends in the last fail.
    if (v->is_number_unsigned()) {
        const uint64_t n = v->get<uint64_t>();
        if (n > static_cast<uint64_t>(INT64_MAX)) fail("invalid_field");
        return n;
    }
    if (v->is_number_integer()) {
        const int64_t n = v->get<int64_t>();
        if (n < 0) fail("invalid_field");
        return static_cast<uint64_t>(n);
    }
    fail("invalid_field");
}

namespace {

// Every rule of a frame, without copying the object.
HelperRequest checkFrame(const json &object) {
    init_message_type_names();
    const NameTables &t = tables();
    // The order of the checks decides which error is reported: an unknown type comes before a
    // wrong version, and a wrong version before a bad role. A missing version gives
    // "invalid_field", not "version_mismatch".
    if (!object.is_object()) fail("unknown_message_type");
    const json *type = find(object, "type");
    if (type == nullptr || !type->is_string()) fail("unknown_message_type");
    const auto typeIt = t.typeByName.find(type->get_ref<const std::string &>());
    if (typeIt == t.typeByName.end()) fail("unknown_message_type");

    if (require_non_negative_int(object, "protocolVersion") != static_cast<uint64_t>(kProtocolVersion))
        fail("version_mismatch");

    const json *role = find(object, "role");
    if (role == nullptr || !role->is_string()) fail("invalid_role");
    const auto roleIt = t.roleByName.find(role->get_ref<const std::string &>());
    if (roleIt == t.roleByName.end()) fail("invalid_role");

    // protocolVersion keeps its default, which the comparison above has shown to equal the
    // received one. The fields stay empty here; each caller copies or moves the object in if it
    // needs it.
    HelperRequest out;
    out.type = typeIt->second;
    out.role = roleIt->second;
    out.helperEpoch = require_non_negative_int(object, "helperEpoch");
    out.modelEpoch = require_non_negative_int(object, "modelEpoch");
    out.operationId = require_non_negative_int(object, "operationId");
    if (!roleAllowed(out.type, out.role)) fail("invalid_role");
    checkMessageFields(out.type, object);
    return out;
}

}  // namespace

// Copies the object only after it has passed, so a refused one costs no copy.
HelperRequest parse_request(const json &object) {
    HelperRequest out = checkFrame(object);
    out.fields = object;
    return out;
}

std::vector<HelperRequest> decode_frames(FrameBuffer &buffer, const uint8_t *bytes, size_t length) {
    // Size of what earlier calls left over, normally the start of an unfinished frame. The error
    // path cuts back to it.
    const size_t before = buffer.bytes.size();
    if (length > 0) buffer.bytes.insert(buffer.bytes.end(), bytes, bytes + length);
    std::vector<HelperRequest> out;
    size_t at = 0;
    try {
        // Nothing is removed while the loop runs; `at` marks the end of the last finished frame.
        // With a 14-byte frame followed by 3 bytes, `at` becomes 14, the 3 bytes are too few for a
        // length, and they stay for the next call.
        while (buffer.bytes.size() - at >= 4) {
            const uint32_t n = readLength(buffer.bytes.data() + at);
            if (n == 0) fail("invalid_frame_length");
            // Tested before waiting for the payload, so an oversized frame is refused as soon as
            // its length is in, without collecting its body.
            if (n > buffer.limit) fail("frame_oversized");
            // The loop condition guarantees at least four bytes, so this unsigned subtraction
            // cannot wrap.
            if (buffer.bytes.size() - at - 4 < n) break;
            const uint8_t *payload = buffer.bytes.data() + at + 4;
            json value;
            try {
                value = JsonVariant::parseTextOrThrow<json>(
                    std::string_view(reinterpret_cast<const char *>(payload), static_cast<size_t>(n)));
            } catch (const std::exception &) {
                fail("malformed_frame");
            }
            try {
                HelperRequest request = checkFrame(value);
                // Moved after the check, which keeps no reference into the value, so a long prompt
                // is not copied.
                request.fields = std::move(value);
                out.push_back(std::move(request));
            } catch (const RoziLocalAiProtocolError &) {
                // Caught ahead of std::exception, its base, so that the specific error name
                // survives instead of becoming "malformed_frame".
                throw;
            } catch (const std::exception &) {
                fail("malformed_frame");
            }
            at += 4 + static_cast<size_t>(n);
        }
    } catch (...) {
        // Leave no partial state behind: the buffer is as it was before this call.
        buffer.bytes.resize(before);
        throw;
    }
    // Removes all finished frames in one go, which moves the remaining bytes once instead of once
    // per frame.
    buffer.bytes.erase(buffer.bytes.begin(), buffer.bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return out;
}

std::vector<uint8_t> encode_frame(HelperMessage message) {
    // Fields that are not an object are replaced by an empty one. The envelope keys are set
    // afterwards and overwrite entries of the same name; the version written is the constant, not
    // the message's own member.
    json object = message.fields.is_object() ? std::move(message.fields) : json::object();
    init_message_type_names();
    const NameTables &t = tables();
    // A number outside the table gets a text that is no valid name, so checkFrame throws the
    // matching error and the table is not read out of bounds. The role below is handled the same
    // way.
    object["type"] = message.type >= 0 && message.type < kMessageTypeCount
                         ? t.typeNames[static_cast<size_t>(message.type)]
                         : std::string("unknown_message_type");
    object["protocolVersion"] = kProtocolVersion;
    object["helperEpoch"] = message.helperEpoch;
    object["modelEpoch"] = message.modelEpoch;
    object["operationId"] = message.operationId;
    object["role"] = message.role >= 0 && message.role < kRoleCount ? t.roleNames[static_cast<size_t>(message.role)]
                                                                    : std::string("invalid_role");
    checkFrame(object);
    std::string text;
    try {
        // Text beyond ASCII is written as it is, and the strict handler throws on invalid UTF-8,
        // which becomes "malformed_frame".
        text = object.dump(-1, ' ', /*ensure_ascii=*/false, json::error_handler_t::strict);
    } catch (const json::exception &) {
        fail("malformed_frame");
    }
    // The limit also ensures that the size fits the 32-bit length written below.
    if (text.empty() || text.size() > kMaxFrameBytes) fail("frame_oversized");
    std::vector<uint8_t> out(4 + text.size());
    const auto n = static_cast<uint32_t>(text.size());
    out[0] = static_cast<uint8_t>(n >> 24);
    out[1] = static_cast<uint8_t>(n >> 16);
    out[2] = static_cast<uint8_t>(n >> 8);
    out[3] = static_cast<uint8_t>(n);
    std::copy(text.begin(), text.end(), out.begin() + 4);
    return out;
}

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Appends the Base64 text of the bytes to `out`.
void appendBase64(std::string &out, const uint8_t *bytes, size_t length) {
    const char *const kAlphabet = kBase64Alphabet;
    size_t i = 0;
    // Three bytes become four characters of six bits each: "Man" gives "TWFu".
    for (; i + 3 <= length; i += 3) {
        const uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes are left over. They are padded with zero bits, and "=" fills the group to
    // four characters: "M" gives "TQ==" and "Ma" gives "TWE=".
    if (const size_t rest = length - i; rest > 0) {
        uint32_t v = uint32_t(bytes[i]) << 16;
        if (rest == 2) v |= uint32_t(bytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
}

// Appends the decimal digits of n.
void appendDecimal(std::string &out, uint64_t n) {
    // Twenty digits are enough for the largest uint64_t, 18446744073709551615.
    char digits[20];
    size_t count = 0;
    // The body runs at least once, so zero gives "0". Digits come out lowest first, 120 as 0, 2,
    // 1, and the loop after it appends them in reverse.
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (count > 0) out += digits[--count];
}

}  // namespace

std::string base64_encode(const uint8_t *bytes, size_t length) {
    std::string out;
    // The exact final size, with a started group counted whole: 4 bytes give 8 characters.
    out.reserve((length + 2) / 3 * 4);
    appendBase64(out, bytes, length);
    return out;
}

namespace {

// Writes the frame's length, big-endian, into the four bytes reserved at the start of `out`; false
// (and `out` emptied) when the body is over the frame limit.
bool sealFrame(std::string &out) {
    // Needs the four reserved bytes to be present, or the subtraction would wrap. They are not
    // counted in the length: a body of 300 bytes gets 00 00 01 2C.
    const size_t n = out.size() - 4;
    if (n > kMaxFrameBytes) {
        out.clear();
        return false;
    }
    out[0] = static_cast<char>(static_cast<uint8_t>(n >> 24));
    out[1] = static_cast<char>(static_cast<uint8_t>(n >> 16));
    out[2] = static_cast<char>(static_cast<uint8_t>(n >> 8));
    out[3] = static_cast<char>(static_cast<uint8_t>(n));
    return true;
}

// The frame's ids, each key after a comma, in the encoder's sorted order.
void appendFrameIds(std::string &out, uint64_t helperEpoch, uint64_t modelEpoch, uint64_t operationId) {
    // Starts with a comma, so the caller must already have written a key. The three ids can be
    // written together because no other key of these frames sorts between them.
    out += ",\"helperEpoch\":";
    appendDecimal(out, helperEpoch);
    out += ",\"modelEpoch\":";
    appendDecimal(out, modelEpoch);
    out += ",\"operationId\":";
    appendDecimal(out, operationId);
}

}  // namespace

bool encode_token_frame(std::string &out, uint64_t helperEpoch, uint64_t modelEpoch, uint64_t operationId,
                        const uint8_t *piece, size_t length, bool runtimePoisoned) {
    out.clear();
    constexpr uint64_t kLargest = static_cast<uint64_t>(INT64_MAX);
    // The same bound that require_non_negative_int sets for the general encoder, tested before
    // anything is written so that `out` is still empty on refusal.
    if (helperEpoch > kLargest || modelEpoch > kLargest || operationId > kLargest) return false;
    // Keys in the encoder's sorted order; Base64 and decimal digits need no escaping.
    out.append(4, '\0');
    out += "{\"bytes\":\"";
    appendBase64(out, piece, length);
    out += '"';
    appendFrameIds(out, helperEpoch, modelEpoch, operationId);
    out += ",\"protocolVersion\":";
    appendDecimal(out, static_cast<uint64_t>(kProtocolVersion));
    out += runtimePoisoned ? ",\"role\":\"generation\",\"runtimePoisoned\":true,\"type\":\"token\"}"
                           : ",\"role\":\"generation\",\"runtimePoisoned\":false,\"type\":\"token\"}";
    // The size is judged only now, on the finished text, because Base64 makes the piece about a
    // third longer.
    return sealFrame(out);
}

bool encode_progress_frame(std::string &out, uint64_t helperEpoch, uint64_t modelEpoch, uint64_t operationId,
                           int role, std::string_view phase, int64_t completed, int64_t total, bool runtimePoisoned) {
    out.clear();
    constexpr uint64_t kLargest = static_cast<uint64_t>(INT64_MAX);
    if (helperEpoch > kLargest || modelEpoch > kLargest || operationId > kLargest) return false;
    // With completed known to be non-negative, the second test also rules out a negative total.
    // Unlike the general encoder, this one has no way to leave the total out.
    if (completed < 0 || total < completed) return false;
    if (role != kGeneration && role != kEmbedding) return false;  // the roles a progress may name
    bool known = false;
    for (const char *name : kPhaseNames) known = known || phase == name;
    // The phase is copied into the JSON text unescaped below, so only the known names may get past
    // this point.
    if (!known) return false;
    // Keys in the encoder's sorted order; phase names, digits and role names need no escaping.
    out.append(4, '\0');
    out += "{\"completed\":";
    appendDecimal(out, static_cast<uint64_t>(completed));
    appendFrameIds(out, helperEpoch, modelEpoch, operationId);
    out += ",\"phase\":\"";
    out += phase;
    out += "\",\"protocolVersion\":";
    appendDecimal(out, static_cast<uint64_t>(kProtocolVersion));
    out += role == kGeneration ? ",\"role\":\"generation\"" : ",\"role\":\"embedding\"";
    out += runtimePoisoned ? ",\"runtimePoisoned\":true,\"total\":" : ",\"runtimePoisoned\":false,\"total\":";
    appendDecimal(out, static_cast<uint64_t>(total));
    out += ",\"type\":\"progress\"}";
    return sealFrame(out);
}

bool encode_terminal_frame(std::string &out, uint64_t helperEpoch, uint64_t modelEpoch, uint64_t operationId,
                           int64_t promptTokens, int64_t generatedTokens, int64_t effectiveMaxTokens,
                           bool runtimePoisoned) {
    out.clear();
    constexpr uint64_t kLargest = static_cast<uint64_t>(INT64_MAX);
    if (helperEpoch > kLargest || modelEpoch > kLargest || operationId > kLargest) return false;
    // Only the signs are checked, because the casts below would turn a negative count into a huge
    // number. How the counts relate to each other is not tested.
    if (promptTokens < 0 || generatedTokens < 0 || effectiveMaxTokens < 0) return false;
    // Keys in the encoder's sorted order; digits and the fixed names need no escaping.
    out.append(4, '\0');
    out += "{\"effectiveMaxTokens\":";
    appendDecimal(out, static_cast<uint64_t>(effectiveMaxTokens));
    out += ",\"generatedTokens\":";
    appendDecimal(out, static_cast<uint64_t>(generatedTokens));
    appendFrameIds(out, helperEpoch, modelEpoch, operationId);
    out += ",\"promptTokens\":";
    appendDecimal(out, static_cast<uint64_t>(promptTokens));
    out += ",\"protocolVersion\":";
    appendDecimal(out, static_cast<uint64_t>(kProtocolVersion));
    out += runtimePoisoned ? ",\"role\":\"generation\",\"runtimePoisoned\":true,\"success\":true,\"type\":\"terminal\"}"
                           : ",\"role\":\"generation\",\"runtimePoisoned\":false,\"success\":true,\"type\":\"terminal\"}";
    // With at most 19 digits for each number the body stays far below the frame limit, so sealing
    // does not fail here.
    return sealFrame(out);
}

}  // namespace rozi::local_ai_helper
