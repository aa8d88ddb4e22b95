// A scripted stand-in for the helper process behind the transport: answers start with a pid,
// records the frames the driver sends and lets a script answer each of them.
#pragma once

#include "runtime/clock.h"
#include "features/local_ai/desktop_llama_helper_transport.h"
#include "features/local_ai/local_ai_helper_protocol.h"

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace rozi::test {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Plays the host and the helper: answers start with a pid, records frames, and lets a script
// answer each frame the driver sends.
class ScriptedTransport : public DesktopLlamaHelperTransport {
public:
    std::function<void(ScriptedTransport &, const Json &)> onFrame;
    std::function<void(ScriptedTransport &)> onStarted;
    std::vector<Json> sent;
    std::vector<std::optional<QString>> modelPaths;
    int64_t epoch = 0;

    QCoro::Task<void> start(int64_t helperEpoch) override {
        epoch = helperEpoch;
        pid_ = 4000 + helperEpoch;
        if (onStarted) {
            // The hello arrives on a later turn, as the host would deliver it.
            Clock::instance().singleShot(0ms, this, [this] { onStarted(*this); });
        }
        co_return;
    }
    QCoro::Task<void> send(QByteArray frame, std::optional<QString> modelPath) override {
        LocalAiHelperFrameDecoder decoder;
        const Json message = decoder.add(frame).at(0).fields;
        sent.push_back(message);
        modelPaths.push_back(modelPath);
        if (message["type"] == "shutdown") Clock::instance().singleShot(0ms, this, [this] { completeExit(0); });
        if (onFrame) {
            Clock::instance().singleShot(0ms, this, [this, message] { onFrame(*this, message); });
        }
        co_return;
    }
    QCoro::Task<void> close() override {
        closed_ = true;
        co_return;
    }
    QCoro::Task<DesktopLlamaHelperExit> terminateExact() override {
        completeExit(137);
        co_return DesktopLlamaHelperExit{pid_, 137};
    }
    void die(int code) { completeExit(code); }

    // A frame from the helper, framed as on the wire.
    void reply(Json message) {
        message["runtimePoisoned"] = false;
        emit bytes(LocalAiHelperProtocol::encode(message));
    }
    void hello(Json overrides = Json::object()) {
        Json message{{"type", "hello"}, {"role", "control"}, {"protocolVersion", 3}, {"helperEpoch", epoch},
                     {"modelEpoch", 0}, {"operationId", 0}, {"pid", pid_}, {"jobHandle", 0}, {"unsupported", false}};
        message.update(overrides);
        reply(message);
    }
    // A reply to `request` with the same fence.
    void answer(const Json &request, const char *type, Json fields = Json::object()) {
        Json message{{"type", type}, {"role", request["role"]}, {"protocolVersion", 3}, {"helperEpoch", request["helperEpoch"]},
                     {"modelEpoch", request["modelEpoch"]}, {"operationId", request["operationId"]}};
        message.update(fields);
        reply(message);
    }
};

// A helper that says hello and answers probe, load, tokenize, generate and unload.
inline void cooperativeHelper(ScriptedTransport &t, const Json &request) {
    const std::string type = request["type"];
    if (type == "generation_probe") t.answer(request, "generation_probed", {{"hasGpu", true}, {"unsupported", false}});
    if (type == "load") t.answer(request, "loaded", {{"success", true}, {"maxCtx", 2048}, {"modelBytes", 1}, {"parameterCount", 1}});
    if (type == "tokenize") t.answer(request, "token_count", {{"success", true}, {"tokenCount", 42}});
    if (type == "unload") t.answer(request, "unloaded");
    if (type == "generate") {
        t.answer(request, "progress", {{"phase", "decode"}, {"completed", 1}, {"total", nullptr}});
        t.answer(request, "token", {{"bytes", "aMM="}});  // "h" and the lead byte of "é"
        t.answer(request, "token", {{"bytes", "qWxv"}});  // the rest of "é", then "lo"
        t.answer(request, "terminal", {{"success", true}, {"promptTokens", 6}, {"generatedTokens", 2}, {"effectiveMaxTokens", 8}});
    }
}

}  // namespace rozi::test
