#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// The App's end of the helper's frame protocol: a 4-byte big-endian length and one JSON object.

enum class LocalAiHelperMessageType {
    hello,
    health,
    healthReply,
    load,
    loaded,
    generate,
    tokenize,
    tokenCount,
    progress,
    token,
    cancel,
    cancelAck,
    terminal,
    unload,
    unloaded,
    shutdown,
    protocolError,
    generationProbe,
    generationProbed,
    embeddingLoad,
    embeddingLoaded,
    embed,
    embedded,
    embeddingUnload,
    embeddingUnloaded,
};

enum class LocalAiHelperRole { control, generation, embedding };

enum class LocalAiProgressPhase { modelLoad, tokenize, contextPlan, contextCreate, contextGrow, promptEval, decode, terminal };

namespace LocalAiHelperNames {
QString wireName(LocalAiHelperMessageType type);
std::optional<LocalAiHelperMessageType> messageTypeFromWireName(const std::string &name);
QString wireName(LocalAiHelperRole role);
std::optional<LocalAiHelperRole> roleFromWireName(const std::string &name);
QString wireName(LocalAiProgressPhase phase);
}  // namespace LocalAiHelperNames

struct LocalAiProgressEvent {
    LocalAiProgressPhase phase;
    int64_t completed;
    std::optional<int64_t> total;

    static std::optional<LocalAiProgressPhase> phaseFromWireName(const std::string &name);
};

// A protocol violation by either end; what() is "Local AI helper protocol error: " + code.
class LocalAiHelperProtocolException : public std::exception {
public:
    explicit LocalAiHelperProtocolException(QString code);
    const QString &code() const { return code_; }
    const char *what() const noexcept override { return what_.c_str(); }

private:
    QString code_;
    std::string what_;
};

// One checked frame; fields is a copy of the whole decoded object, envelope keys included.
struct LocalAiHelperFrame {
    LocalAiHelperMessageType type;
    int protocolVersion = 3;
    int64_t helperEpoch = 0;
    int64_t modelEpoch = 0;
    int64_t operationId = 0;
    nlohmann::ordered_json fields;
    LocalAiHelperRole role;
};

namespace LocalAiHelperProtocol {
inline constexpr int kProtocolVersion = 3;
inline constexpr uint32_t kMaxPayloadBytes = 16u * 1024u * 1024u;

// Checks the envelope (type, version, role and its rule, the three ids) of a parsed object.
LocalAiHelperFrame decode(const nlohmann::ordered_json &object);
// The same checks; the frame takes the object over instead of copying it.
LocalAiHelperFrame decode(nlohmann::ordered_json &&object);
// The frame bytes of `message`, which must pass decode() itself.
QByteArray encode(const nlohmann::ordered_json &message);
// Whether `value` is a JSON integer in 0 … 2^63−1 (3.0 is not an integer).
bool isNonNegativeInteger(const nlohmann::ordered_json &value);
}  // namespace LocalAiHelperProtocol

// Splits the helper's byte stream into checked frames. One decoder serves one helper process.
class LocalAiHelperFrameDecoder {
public:
    // The frames completed by `chunk`, in order. On an error nothing of this call is kept: the
    // pending bytes stay as they were and the caller gives the connection up.
    std::vector<LocalAiHelperFrame> add(const QByteArray &chunk);
    qsizetype pendingBytes() const { return pending_.size(); }

private:
    QByteArray pending_;
};
