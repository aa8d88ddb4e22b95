/*
 * Turns JSON messages into length-prefixed bytes and the helper's byte stream back into frames.
 * Both directions pass through checkedEnvelope(): encode() runs it before serialising, and the
 * decoder reaches it through decode() once a payload is complete and parsed. Every violation ends
 * in fail(), which throws an exception carrying a short code. The name tables tie enum values to
 * their wire spelling by position, so they and the enums in the header must change together.
 */
#include "local_ai_helper_protocol.h"
#include "runtime/json_variant.h"

#include <array>
#include <limits>

namespace {

using Json = nlohmann::ordered_json;

// Indexed by the enum's numeric value: hello is 0 and reads "hello", healthReply is 2 and reads
// "health_reply". An entry inserted in the table but not at the same place in the enum would shift
// every later name. The explicit size also matters: with too few strings the tail would be null
// pointers, which the lookup loop compares against.
constexpr std::array<const char *, 25> kTypeNames = {
    "hello",     "health",   "health_reply",     "load",              "loaded",         "generate",
    "tokenize",  "token_count", "progress",      "token",             "cancel",         "cancel_ack",
    "terminal",  "unload",   "unloaded",         "shutdown",          "protocol_error", "generation_probe",
    "generation_probed", "embedding_load", "embedding_loaded", "embed", "embedded", "embedding_unload",
    "embedding_unloaded",
};
constexpr std::array<const char *, 3> kRoleNames = {"control", "generation", "embedding"};
constexpr std::array<const char *, 8> kPhaseNames = {"model_load",   "tokenize",    "context_plan", "context_create",
                                                      "context_grow", "prompt_eval", "decode",       "terminal"};

[[noreturn]] void fail(const char *code) { throw LocalAiHelperProtocolException(QString::fromLatin1(code)); }

// Pairs each message type with the roles that may carry it. Progress, cancel and tokenize traffic
// belongs to either working role but not to control. A type not listed falls to the default and is
// accepted for generation only, so a new control or embedding type needs its own case.
bool roleAllowed(LocalAiHelperMessageType type, LocalAiHelperRole role) {
    using T = LocalAiHelperMessageType;
    using R = LocalAiHelperRole;
    switch (type) {
    case T::hello:
    case T::health:
    case T::healthReply:
    case T::shutdown:
    case T::protocolError: return role == R::control;
    case T::embeddingLoad:
    case T::embeddingLoaded:
    case T::embeddingUnload:
    case T::embeddingUnloaded:
    case T::embed:
    case T::embedded: return role == R::embedding;
    case T::progress:
    case T::cancel:
    case T::cancelAck:
    case T::tokenize:
    case T::tokenCount: return role != R::control;
    default: return role == R::generation;
    }
}

// A non-negative integer under `key`, else "invalid_field".
int64_t requireId(const Json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end() || !LocalAiHelperProtocol::isNonNegativeInteger(*it)) fail("invalid_field");
    // The JSON library keeps unsigned and signed integers apart, and an id can be stored either
    // way. The range check above has already bounded the unsigned one, so this cast cannot turn it
    // negative.
    return it->is_number_unsigned() ? static_cast<int64_t>(it->get<uint64_t>()) : it->get<int64_t>();
}

}  // namespace

QString LocalAiHelperNames::wireName(LocalAiHelperMessageType type) {
    // No bounds check: the value must be a declared enumerator.
    return QString::fromLatin1(kTypeNames[static_cast<size_t>(type)]);
}

std::optional<LocalAiHelperMessageType> LocalAiHelperNames::messageTypeFromWireName(const std::string &name) {
    for (size_t i = 0; i < kTypeNames.size(); ++i)
        if (name == kTypeNames[i]) return static_cast<LocalAiHelperMessageType>(i);
    return std::nullopt;
}

QString LocalAiHelperNames::wireName(LocalAiHelperRole role) {
    return QString::fromLatin1(kRoleNames[static_cast<size_t>(role)]);
}

std::optional<LocalAiHelperRole> LocalAiHelperNames::roleFromWireName(const std::string &name) {
    for (size_t i = 0; i < kRoleNames.size(); ++i)
        if (name == kRoleNames[i]) return static_cast<LocalAiHelperRole>(i);
    return std::nullopt;
}

QString LocalAiHelperNames::wireName(LocalAiProgressPhase phase) {
    return QString::fromLatin1(kPhaseNames[static_cast<size_t>(phase)]);
}

std::optional<LocalAiProgressPhase> LocalAiProgressEvent::phaseFromWireName(const std::string &name) {
    for (size_t i = 0; i < kPhaseNames.size(); ++i)
        if (name == kPhaseNames[i]) return static_cast<LocalAiProgressPhase>(i);
    return std::nullopt;
}

// Members are initialised in declaration order, code_ first, so what_ is built from the stored
// code and not from the moved-out parameter. Keeping the text in a member lets what() return a
// pointer that lives as long as the exception.
LocalAiHelperProtocolException::LocalAiHelperProtocolException(QString code)
    : code_(std::move(code)), what_("Local AI helper protocol error: " + code_.toStdString()) {}

bool LocalAiHelperProtocol::isNonNegativeInteger(const nlohmann::ordered_json &value) {
    // The upper bound is what allows requireId() to hand out int64_t: 9223372036854775807 passes,
    // 9223372036854775808 does not.
    if (value.is_number_unsigned())
        return value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (value.is_number_integer()) return value.get<int64_t>() >= 0;
    return false;
}

namespace {

// The envelope's checks, in their order; the frame it returns has no fields yet.
LocalAiHelperFrame checkedEnvelope(const Json &object) {
    // The order decides which code a message with several errors reports. An unknown type wins
    // over a wrong version, and a wrong version over a bad role.
    if (!object.is_object()) fail("unknown_message_type");
    const auto typeIt = object.find("type");
    if (typeIt == object.end() || !typeIt->is_string()) fail("unknown_message_type");
    const auto type = LocalAiHelperNames::messageTypeFromWireName(typeIt->get<std::string>());
    if (!type) fail("unknown_message_type");

    // A missing or non-integer version fails inside requireId() as "invalid_field"; only a
    // readable number other than 3 gives "version_mismatch".
    if (requireId(object, "protocolVersion") != LocalAiHelperProtocol::kProtocolVersion) fail("version_mismatch");

    const auto roleIt = object.find("role");
    if (roleIt == object.end() || !roleIt->is_string()) fail("invalid_role");
    const auto role = LocalAiHelperNames::roleFromWireName(roleIt->get<std::string>());
    if (!role || !roleAllowed(*type, *role)) fail("invalid_role");

    // Positional initialisation: the values follow the field order of LocalAiHelperFrame, with
    // role last.
    LocalAiHelperFrame frame{*type, LocalAiHelperProtocol::kProtocolVersion, 0, 0, 0, {}, *role};
    frame.helperEpoch = requireId(object, "helperEpoch");
    frame.modelEpoch = requireId(object, "modelEpoch");
    frame.operationId = requireId(object, "operationId");
    return frame;
}

}  // namespace

LocalAiHelperFrame LocalAiHelperProtocol::decode(const nlohmann::ordered_json &object) {
    LocalAiHelperFrame frame = checkedEnvelope(object);
    frame.fields = object;
    return frame;
}

LocalAiHelperFrame LocalAiHelperProtocol::decode(nlohmann::ordered_json &&object) {
    // The checks read the object, so they must finish before it is moved into the frame.
    LocalAiHelperFrame frame = checkedEnvelope(object);
    frame.fields = std::move(object);
    return frame;
}

QByteArray LocalAiHelperProtocol::encode(const nlohmann::ordered_json &message) {
    checkedEnvelope(message);  // the message itself is not copied
    std::string text;
    try {
        text = message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    } catch (const nlohmann::json::exception &) {
        fail("malformed_frame");  // a text that is not valid UTF-8
    }
    // Tested before the narrowing to 32 bits below, so the length prefix always matches the
    // payload.
    if (text.empty() || text.size() > kMaxPayloadBytes) fail("frame_oversized");
    const auto n = static_cast<uint32_t>(text.size());
    QByteArray bytes;
    bytes.reserve(qsizetype(text.size()) + 4);
    // Most significant byte first, as add() reads it: a 300-byte payload gets the prefix 00 00 01
    // 2C.
    bytes.append(char((n >> 24) & 0xff));
    bytes.append(char((n >> 16) & 0xff));
    bytes.append(char((n >> 8) & 0xff));
    bytes.append(char(n & 0xff));
    bytes.append(text.data(), qsizetype(text.size()));
    return bytes;
}

std::vector<LocalAiHelperFrame> LocalAiHelperFrameDecoder::add(const QByteArray &chunk) {
    if (chunk.isEmpty()) return {};
    // The chunk joins the pending bytes in place: copying them into a new buffer for every chunk
    // made a large frame that arrives in small reads cost the square of its size.
    const qsizetype before = pending_.size();
    pending_.append(chunk);
    std::vector<LocalAiHelperFrame> frames;
    // Marks how much of the buffer is consumed. Nothing is removed while the loop runs, which is
    // what makes the rollback below a plain truncate.
    qsizetype at = 0;
    try {
        while (pending_.size() - at >= 4) {
            const auto *p = reinterpret_cast<const unsigned char *>(pending_.constData() + at);
            const uint32_t length = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
            if (length == 0) fail("invalid_frame_length");
            // Judged from the prefix alone, so an oversized frame is refused before its payload is
            // collected.
            if (length > LocalAiHelperProtocol::kMaxPayloadBytes) fail("frame_oversized");
            // The prefix stays in the buffer along with the partial payload. With a length of 20
            // and 10 bytes pending, 6 of 20 have arrived; the next call reads the same prefix
            // again.
            if (pending_.size() - at - 4 < qsizetype(length)) break;
            const char *payload = pending_.constData() + at + 4;
            Json object;
            try {
                object = JsonVariant::parseTextOrThrow<Json>(std::string_view(payload, std::size_t(length)));
            } catch (const nlohmann::json::exception &) {
                fail("malformed_frame");
            }
            if (!object.is_object()) fail("malformed_frame");
            frames.push_back(LocalAiHelperProtocol::decode(std::move(object)));
            at += 4 + qsizetype(length);
        }
    } catch (...) {
        // Also drops frames already decoded in this call, since the vector is never returned.
        pending_.truncate(before);
        throw;
    }
    // Emptied, the buffer lets its storage go rather than keep the largest frame's size.
    if (at == pending_.size()) pending_.clear();
    else pending_.remove(0, at);
    return frames;
}
