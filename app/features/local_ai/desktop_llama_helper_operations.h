#pragma once

#include "local_ai_helper_protocol.h"
#include "runtime/async_event.h"
#include "core/text/streaming_token_decoder.h"

#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

// One request to the local AI helper process and what its answers filled in.
struct LocalAiHelperOperation {
    using ProgressCallback = std::function<void(const LocalAiProgressEvent &)>;
    enum class Kind { load, tokenize, generate, unload, generationProbe, embeddingLoad, embed, embeddingTokenize, embeddingUnload };
    // The exact identity the helper's answers must repeat.
    struct Fence {
        int64_t helperEpoch;
        int64_t modelEpoch;
        int64_t operationId;
        LocalAiHelperRole role;
    };

    Kind kind;
    Fence fence;
    ProgressCallback onProgress;
    std::optional<StreamingTokenDecoder> decoder;
    AsyncEvent result;
    std::exception_ptr error;
    AsyncEvent settledEvent;
    bool settled = false;
    std::function<void(const QString &)> onText;
    bool streamOpen = false;
    std::exception_ptr streamError;
    std::optional<int64_t> tokenCount, promptTokens, generatedTokens, effectiveMaxTokens;
    std::optional<std::vector<float>> vector;
    std::optional<bool> probedHasGpu, probedUnsupported;
    bool cancelSent = false;
    bool superseded = false;
};

// The local code of an LLMException, none for any other error.
std::optional<QString> localAiHelperFailureCode(const std::exception_ptr &error);

// True when `fields` holds `key` as a boolean.
bool localAiHelperHasBool(const nlohmann::ordered_json &fields, const char *key);

// The request bookkeeping of the helper driver: the one operation in flight, the ids of its
// fence, the envelope of its requests and the reading of the frames that answer it. It knows
// nothing of the process; the driver decides what a reading means for the helper.
class LocalAiHelperOperations {
public:
    using Operation = LocalAiHelperOperation;
    using Kind = LocalAiHelperOperation::Kind;
    using ProgressCallback = LocalAiHelperOperation::ProgressCallback;

    // What a frame for the active operation asks of the driver.
    enum class Verdict { handled, completed, failed, protocolFailure };
    struct Reading {
        Verdict verdict;
        QString code;  // the helper's failure code when failed
    };

    const std::shared_ptr<Operation> &active() const { return active_; }
    int64_t lastOperationId() const { return lastOperationId_; }

    // Makes the next operation the active one.
    std::shared_ptr<Operation> begin(Kind kind, int64_t helperEpoch, int64_t modelEpoch, ProgressCallback onProgress,
                                     LocalAiHelperRole role);
    static nlohmann::ordered_json envelope(const Operation &operation, const char *type);

    // True when the frame repeats the active operation's fence exactly.
    bool answersActive(const LocalAiHelperFrame &frame) const;
    // Reads a frame that answers the active operation into it; progress and text go to its
    // callbacks. Nothing is settled here: the driver completes or fails the operation.
    Reading read(const LocalAiHelperFrame &frame);

    // Ends the operation with its answer, flushing the rest of its text.
    void complete(std::shared_ptr<Operation> operation);  // by value: callers pass active()
    // Ends the operation with the failure `code`; `settled` tells whether the process settled it.
    void fail(std::shared_ptr<Operation> operation, const QString &code, bool settled);

    static QCoro::Task<void> awaitResult(std::shared_ptr<Operation> operation);
    static QCoro::Task<bool> awaitSettled(std::shared_ptr<Operation> operation);
    static bool isEmbeddingKind(Kind kind);

private:
    std::shared_ptr<Operation> active_;
    int64_t lastOperationId_ = 0;
};
