#include "desktop_llama_helper_operations.h"

#include "core/ai/llm_exception.h"

#include <QByteArray>

#include <limits>

using Json = nlohmann::ordered_json;

namespace {

const char *const kAcceptedFailureCodes[] = {
    "context_too_long",           "local_capacity_evidence_unavailable", "local_capacity_geometry_unknown",
    "local_capacity_insufficient", "local_generation_cancelled",          "local_helper_protocol_failure",
    "local_helper_recovering",    "local_initialization_cancelled",      "local_native_execution_failed",
    "local_native_invalid_input", "local_native_load_failed",
};

bool isAcceptedFailureCode(const Json &fields, QString &code) {
    const auto it = fields.find("code");
    if (it == fields.end() || !it->is_string()) return false;
    const std::string text = it->get<std::string>();
    for (const char *accepted : kAcceptedFailureCodes)
        if (text == accepted) {
            code = QString::fromStdString(text);
            return true;
        }
    return false;
}

std::optional<int64_t> integerField(const Json &fields, const char *key) {
    const auto it = fields.find(key);
    if (it == fields.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) {
        if (it->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return int64_t(it->get<uint64_t>());
    }
    return it->get<int64_t>();
}

QByteArray base64Decode(const std::string &text, bool &ok) {
    const auto result = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text), QByteArray::AbortOnBase64DecodingErrors);
    ok = bool(result);
    return *result;
}

}  // namespace

std::optional<QString> localAiHelperFailureCode(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const LLMException &e) {
        return e.code();
    } catch (...) {
    }
    return std::nullopt;
}

bool localAiHelperHasBool(const Json &fields, const char *key) {
    const auto it = fields.find(key);
    return it != fields.end() && it->is_boolean();
}

std::shared_ptr<LocalAiHelperOperation> LocalAiHelperOperations::begin(Kind kind, int64_t helperEpoch, int64_t modelEpoch,
                                                                       ProgressCallback onProgress, LocalAiHelperRole role) {
    auto operation = std::make_shared<Operation>();
    operation->kind = kind;
    operation->fence = Operation::Fence{helperEpoch, modelEpoch, ++lastOperationId_, role};
    operation->onProgress = std::move(onProgress);
    if (kind == Kind::generate) operation->decoder.emplace();
    active_ = operation;
    return operation;
}

Json LocalAiHelperOperations::envelope(const Operation &operation, const char *type) {
    Json message;
    message["type"] = type;
    message["role"] = LocalAiHelperNames::wireName(operation.fence.role).toStdString();
    message["protocolVersion"] = LocalAiHelperProtocol::kProtocolVersion;
    message["helperEpoch"] = operation.fence.helperEpoch;
    message["modelEpoch"] = operation.fence.modelEpoch;
    message["operationId"] = operation.fence.operationId;
    return message;
}

bool LocalAiHelperOperations::answersActive(const LocalAiHelperFrame &frame) const {
    const auto &operation = active_;
    return operation && frame.role == operation->fence.role && frame.helperEpoch == operation->fence.helperEpoch &&
           frame.modelEpoch == operation->fence.modelEpoch && frame.operationId == operation->fence.operationId;
}

LocalAiHelperOperations::Reading LocalAiHelperOperations::read(const LocalAiHelperFrame &frame) {
    const Json &fields = frame.fields;
    const auto operation = active_;
    const Reading protocolFailure{Verdict::protocolFailure, {}};
    const Reading handled{Verdict::handled, {}};
    const Reading completed{Verdict::completed, {}};
    const auto failWithCode = [&] {
        QString code;
        if (!isAcceptedFailureCode(fields, code)) return protocolFailure;
        return Reading{Verdict::failed, code};
    };
    using T = LocalAiHelperMessageType;
    switch (frame.type) {
    case T::loaded:
        if (operation->kind != Kind::load || !localAiHelperHasBool(fields, "success")) return protocolFailure;
        if (!fields["success"].get<bool>()) return failWithCode();
        return completed;
    case T::tokenCount: {
        if ((operation->kind != Kind::tokenize && operation->kind != Kind::embeddingTokenize) ||
            !localAiHelperHasBool(fields, "success"))
            return protocolFailure;
        if (!fields["success"].get<bool>()) return failWithCode();
        const auto count = integerField(fields, "tokenCount");
        if (!count || *count < 0) return protocolFailure;
        operation->tokenCount = count;
        return completed;
    }
    case T::progress: {
        const auto phaseIt = fields.find("phase");
        const auto phase = phaseIt != fields.end() && phaseIt->is_string()
                               ? LocalAiProgressEvent::phaseFromWireName(phaseIt->get<std::string>())
                               : std::nullopt;
        const auto completedCount = integerField(fields, "completed");
        if (!phase || !completedCount || *completedCount < 0) return protocolFailure;
        std::optional<int64_t> total;
        const auto totalIt = fields.find("total");
        if (totalIt != fields.end() && !totalIt->is_null()) {
            total = integerField(fields, "total");
            if (!total || *total < *completedCount) return protocolFailure;
        }
        if (operation->onProgress) operation->onProgress(LocalAiProgressEvent{*phase, *completedCount, total});
        return handled;
    }
    case T::token: {
        const auto bytes = fields.find("bytes");
        if (operation->kind != Kind::generate || !operation->decoder || bytes == fields.end() || !bytes->is_string())
            return protocolFailure;
        bool ok = false;
        const QByteArray raw = base64Decode(bytes->get<std::string>(), ok);
        if (!ok) return protocolFailure;
        const QString text = operation->decoder->add(raw);
        if (!text.isEmpty() && operation->streamOpen && operation->onText) operation->onText(text);
        return handled;
    }
    case T::cancelAck: return handled;
    case T::terminal:
        if (operation->kind != Kind::generate || !localAiHelperHasBool(fields, "success")) return protocolFailure;
        if (!fields["success"].get<bool>()) return failWithCode();
        operation->promptTokens = integerField(fields, "promptTokens");
        operation->generatedTokens = integerField(fields, "generatedTokens");
        operation->effectiveMaxTokens = integerField(fields, "effectiveMaxTokens");
        return completed;
    case T::unloaded:
        if (operation->kind != Kind::unload) return protocolFailure;
        return completed;
    case T::generationProbed:
        if (operation->kind != Kind::generationProbe || !localAiHelperHasBool(fields, "hasGpu") ||
            !localAiHelperHasBool(fields, "unsupported"))
            return protocolFailure;
        operation->probedHasGpu = fields["hasGpu"].get<bool>();
        operation->probedUnsupported = fields["unsupported"].get<bool>();
        return completed;
    case T::embeddingLoaded:
        if (operation->kind != Kind::embeddingLoad || !localAiHelperHasBool(fields, "success")) return protocolFailure;
        if (!fields["success"].get<bool>()) return failWithCode();
        return completed;
    case T::embedded: {
        if (operation->kind != Kind::embed || !localAiHelperHasBool(fields, "success")) return protocolFailure;
        if (!fields["success"].get<bool>()) return failWithCode();
        // A reply without a list of numbers leaves the vector absent: the caller reports it.
        const auto values = fields.find("vector");
        if (values != fields.end() && values->is_array()) {
            std::vector<float> vector;
            vector.reserve(values->size());
            bool numbers = true;
            for (const auto &v : *values) {
                if (!v.is_number()) {
                    numbers = false;
                    break;
                }
                vector.push_back(v.get<float>());
            }
            if (numbers) operation->vector = std::move(vector);
        }
        return completed;
    }
    case T::embeddingUnloaded:
        if (operation->kind != Kind::embeddingUnload) return protocolFailure;
        return completed;
    default:
        // Requests coming back.
        return protocolFailure;
    }
}

void LocalAiHelperOperations::complete(std::shared_ptr<Operation> operation) {
    operation->settled = true;
    operation->settledEvent.set();
    if (operation->streamOpen) {
        if (operation->decoder) {
            const QString rest = operation->decoder->flush();
            if (!rest.isEmpty() && operation->onText) operation->onText(rest);
        }
        operation->streamOpen = false;
    }
    if (active_ == operation) active_.reset();
    operation->result.set();
}

void LocalAiHelperOperations::fail(std::shared_ptr<Operation> operation, const QString &code, bool settled) {
    operation->settled = settled;
    if (operation->kind != Kind::generate && !operation->superseded)
        operation->error = std::make_exception_ptr(LLMException::local(code));
    if (operation->streamOpen) {
        if (operation->decoder) operation->decoder->flush();
        if (!operation->superseded && code != QLatin1String("local_generation_cancelled"))
            operation->streamError = std::make_exception_ptr(LLMException::local(code));
        operation->streamOpen = false;
    }
    if (active_ == operation) active_.reset();
    operation->settledEvent.set();
    operation->result.set();
}

QCoro::Task<void> LocalAiHelperOperations::awaitResult(std::shared_ptr<Operation> operation) {
    co_await operation->result;
    if (operation->error) std::rethrow_exception(operation->error);
}

QCoro::Task<bool> LocalAiHelperOperations::awaitSettled(std::shared_ptr<Operation> operation) {
    co_await operation->settledEvent;
    co_return operation->settled;
}

bool LocalAiHelperOperations::isEmbeddingKind(Kind kind) {
    return kind == Kind::embeddingLoad || kind == Kind::embed || kind == Kind::embeddingTokenize ||
           kind == Kind::embeddingUnload;
}
