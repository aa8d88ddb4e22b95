/*
 * Runs the helper's model work on one thread: run_worker takes requests from the front of a shared
 * queue, marks each as running and dispatches it by type to a handler. The handlers keep the
 * generation and the embedding model in separate slots of the shared state, call the library on
 * them and answer with frames. During those calls the library reports phases and text pieces
 * through two callbacks, which find their request through the running pointer in that state. A
 * handler's last reply frees the operation handle before the frame is written, so any question
 * about cancellation has to be asked before that reply.
 */
#include "helper_worker.h"

#include "helper_main.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace rozi::local_ai_helper {
namespace {

using nlohmann::json;

// The lock covers the read of the pointer, not the use the caller makes of it, so handlers pass it
// to the library before they release their operation. After the release this gives null until
// another operation is set.
rozi_llama_operation *currentHandle(HelperState &state) {
    std::lock_guard lock(state.operationLock);
    return state.operation;
}

bool isCancelled(HelperState &state) { return rozi_llama_operation_is_cancelled(currentHandle(state)) != 0; }

// The role is a separate argument because some replies fix it whatever the request said: a load is
// answered as kGeneration, while a token count passes on the request's own role.
HelperMessage replyTo(const HelperState &state, const HelperRequest &request, int type, int role) {
    HelperMessage m;
    m.type = type;
    m.helperEpoch = state.helperEpoch;
    m.modelEpoch = request.modelEpoch;
    m.operationId = request.operationId;
    m.role = role;
    return m;
}

// Asked again for each frame rather than read from the probe cache, so a runtime that turns
// unsupported in mid-operation shows up in the very next frame.
bool runtimePoisoned() { return rozi_llama_is_unsupported() != 0; }

// A phase report of `request`, framed by the fixed-shape writer into the worker's reused buffer.
// One with impossible counts fails the writer's check and is dropped. A `streamed` report is held
// to travel with what follows it at once (see send_stream_frame).
void sendProgress(HelperState &state, const HelperRequest &request, uint64_t modelEpoch, std::string_view phase,
                  int64_t completed, int64_t total, bool streamed = false) {
    std::string &frame = state.progressFrame;
    if (!encode_progress_frame(frame, state.helperEpoch, modelEpoch, request.operationId, request.role, phase,
                               completed, total, runtimePoisoned()))
        return;
    if (streamed) {
        send_stream_frame(state, frame, true, std::chrono::steady_clock::now());
    } else {
        send_encoded(state, reinterpret_cast<const uint8_t *>(frame.data()), frame.size());
    }
}

// Appends the framed `last` (with "runtimePoisoned" set now) to `bytes`. A last frame the helper
// would itself refuse never reaches the socket.
void appendFrame(std::string &bytes, HelperMessage last) {
    // A reply built by replyTo alone, such as the one for an unload, has had no fields set, so an
    // object is put in place before a key is written to it.
    if (!last.fields.is_object()) last.fields = json::object();
    last.fields["runtimePoisoned"] = runtimePoisoned();
    try {
        // The frame is built in full before anything is appended, so when encoding throws, `bytes`
        // still holds what it had, such as the terminal phase report, and that part is still sent.
        const std::vector<uint8_t> frame = encode_frame(std::move(last));
        bytes.append(reinterpret_cast<const char *>(frame.data()), frame.size());
    } catch (const std::exception &) {
    }
}

// The terminal phase report, then the operation's last frame (appended by `appendLast`), in one
// write: the end of an operation wakes the App once. The handle is released between the two, as
// before the last frame.
template <class AppendLast>
void sendTerminalProgressThen(HelperState &state, const HelperRequest &request, AppendLast appendLast) {
    // The worker's progress buffer doubles as the place where both frames are joined. `appendLast`
    // must therefore not send a progress report itself, as that would overwrite the bytes gathered
    // so far.
    std::string &bytes = state.progressFrame;
    encode_progress_frame(bytes, state.helperEpoch, request.modelEpoch, request.operationId, kGeneration, "terminal",
                          1, 1, runtimePoisoned());
    // The state has room for one handle. Freeing it before the write means it is already gone when
    // the other side can read the last frame and react to it.
    release_operation_handle(state, request.operationId);
    appendLast(bytes);
    if (!bytes.empty()) send_encoded(state, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

void sendWithTerminalProgress(HelperState &state, const HelperRequest &request, HelperMessage last) {
    // Capturing `last` by reference and moving out of it works because the callable is run once,
    // before this function returns.
    sendTerminalProgressThen(state, request, [&last](std::string &bytes) { appendFrame(bytes, std::move(last)); });
}

void send_load_failure(HelperState &state, const HelperRequest &request, const char *code) {
    HelperMessage m = replyTo(state, request, kLoaded, kGeneration);
    m.fields = {{"success", false}, {"code", code}};
    sendWithTerminalProgress(state, request, std::move(m));
}

// The three counts travel only with success; a failure carries its code and leaves them out, which
// is why they can default to zero.
void send_generation_terminal(HelperState &state, const HelperRequest &request, bool success, const char *code,
                              int64_t promptTokens = 0, int64_t generatedTokens = 0, int64_t effectiveMax = 0) {
    if (success && code == nullptr) {
        // The usual end has a fixed shape: written straight into a reused buffer, as a piece is.
        sendTerminalProgressThen(state, request, [&](std::string &bytes) {
            // `bytes` is the progress buffer and already holds the phase report, so the terminal
            // frame is encoded into the other reused buffer and then appended. Encoding into the
            // same one would lose the report.
            std::string &frame = state.tokenFrame;
            if (encode_terminal_frame(frame, state.helperEpoch, request.modelEpoch, request.operationId, promptTokens,
                                      generatedTokens, effectiveMax, runtimePoisoned())) {
                bytes += frame;
                return;
            }
            // When the fixed-shape writer refuses the values, the same fields are tried through
            // the general JSON encoder, which applies its own checks.
            HelperMessage m = replyTo(state, request, kTerminal, kGeneration);
            m.fields = {{"success", true},
                        {"promptTokens", promptTokens},
                        {"generatedTokens", generatedTokens},
                        {"effectiveMaxTokens", effectiveMax}};
            appendFrame(bytes, std::move(m));
        });
        return;
    }
    HelperMessage m = replyTo(state, request, kTerminal, kGeneration);
    m.fields = {{"success", success}};
    if (code != nullptr) m.fields["code"] = code;
    if (success) {
        m.fields["promptTokens"] = promptTokens;
        m.fields["generatedTokens"] = generatedTokens;
        m.fields["effectiveMaxTokens"] = effectiveMax;
    }
    sendWithTerminalProgress(state, request, std::move(m));
}

void send_token_count(HelperState &state, const HelperRequest &request, const CountResult &result) {
    // A count ends without a terminal phase report, so the handle is released here directly
    // instead of through sendTerminalProgressThen.
    release_operation_handle(state, request.operationId);
    HelperMessage m = replyTo(state, request, kTokenCount, request.role);
    m.fields = {{"success", result.success}};
    if (result.code) m.fields["code"] = *result.code;
    if (result.success) m.fields["tokenCount"] = result.count;
    send_frame(state, m);
}

// Returns whether the frame was sent, which lets the embedding handlers treat an unsent success as
// a failure and go on to their cleanup. "success" is set after `fields` is moved in, so it wins
// over a value of that name.
bool send_operation_reply(HelperState &state, const HelperRequest &request, int type, bool success,
                          const char *code, json fields = json::object()) {
    release_operation_handle(state, request.operationId);
    HelperMessage m = replyTo(state, request, type, kEmbedding);
    m.fields = std::move(fields);
    m.fields["success"] = success;
    if (code != nullptr) m.fields["code"] = code;
    return send_frame(state, m);
}

// An optional integer field: the default when absent, nothing when present but not an integer.
std::optional<int64_t> optionalInteger(const json &fields, const char *key, int64_t fallback) {
    auto it = fields.find(key);
    if (it == fields.end()) return fallback;
    // Tested first because the JSON library also counts unsigned values as integers, and reading a
    // large one as int64_t would wrap. 9223372036854775808 becomes INT64_MAX here instead of a
    // negative number. A float such as 5.0 is neither kind and gives nothing.
    if (it->is_number_unsigned()) {
        const uint64_t v = it->get<uint64_t>();
        return v > static_cast<uint64_t>(INT64_MAX) ? std::optional<int64_t>(INT64_MAX) : static_cast<int64_t>(v);
    }
    if (it->is_number_integer()) return it->get<int64_t>();
    return std::nullopt;
}

std::optional<double> optionalNumber(const json &fields, const char *key, double fallback) {
    auto it = fields.find(key);
    if (it == fields.end()) return fallback;
    // Integers count as numbers too, so a topP of 1 is read as 1.0. Only other types and
    // non-finite values give nothing.
    if (!it->is_number()) return std::nullopt;
    const double v = it->get<double>();
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

// Saturates instead of wrapping: 5000000000 becomes 2147483647, where a bare cast would give an
// unrelated number.
int32_t clampToInt32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// True when the bytes hold more than a started, still incomplete UTF-8 sequence at their end:
// the App's decoder then has text to show (a malformed byte shows as a replacement character).
bool endsPastFirstCharacter(const std::string &bytes) {
    size_t held = 0;
    // Three bytes back are enough, since the longest unfinished UTF-8 sequence is a four-byte one
    // that lacks its last byte. The loop skips continuation bytes until it meets the byte that
    // starts the sequence.
    for (size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const auto b = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((b & 0xC0) == 0x80) continue;
        // For E2 82 the lead byte is found at back = 2 and announces 3 bytes, so held is 2 and the
        // result is false. Once AC follows, the lead is at back = 3, nothing is held and the
        // result is true. A byte that can't start a sequence gets length 0 and counts as something
        // to show.
        const size_t length = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (length > back) held = back;
        break;
    }
    return bytes.size() > held;
}

// Resets the caller's variable, so a second call, or one made after a stream took the descriptor
// over, does nothing.
void closeDescriptor(int &fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

FILE *openReadOnly(int &fd) {
    // On failure the descriptor stays open and still belongs to the caller, who has to close it.
    // On success only the stream may close it, so `fd` becomes -1.
    FILE *file = ::fdopen(fd, "rb");
    if (file != nullptr) fd = -1;  // the stream owns it now
    return file;
}

// Takes over `fd`: each early return closes either the descriptor or the stream made from it, and
// a successful load leaves the stream in the slot until the model is released.
void runLoad(HelperState &state, const HelperRequest &request, int fd) {
    const ProbeCache &probe = state.probe;
    // The cache starts with probed = false, so a load that comes before any probe is refused. The
    // library is asked again as well, because the cached answer is from the first probe and may be
    // out of date.
    if (!probe.probed || !probe.hasGpu || probe.unsupported || rozi_llama_is_unsupported() != 0) {
        send_load_failure(state, request, "local_platform_unsupported");
        closeDescriptor(fd);
        return;
    }
    check_fault_injection("model_load");
    // The old model goes before the new one is opened, so the two are not in memory together. The
    // price is that a load failing after this point leaves no generation model, and later
    // generations get "local_helper_recovering".
    release_generation_model(state);
    const std::optional<int64_t> fileBytes = optionalInteger(request.fields, "modelFileBytes", 0);
    // The size serves only as a gate here. A missing field reads as 0 and is refused just like a
    // negative size or a value of the wrong type.
    if (!fileBytes || *fileBytes <= 0) {
        send_load_failure(state, request, "local_capacity_insufficient");
        closeDescriptor(fd);
        return;
    }
    FILE *file = openReadOnly(fd);
    if (file == nullptr) {
        send_load_failure(state, request,
                          isCancelled(state) ? "local_initialization_cancelled" : "local_native_load_failed");
        closeDescriptor(fd);
        return;
    }
    const int32_t gpuLayers = clampToInt32(optionalInteger(request.fields, "nGpuLayers", 0).value_or(0));
    rozi_llama_model *model =
        rozi_llama_model_load_fp(file, gpuLayers, currentHandle(state), on_native_progress, &state);
    if (model == nullptr) {
        // isCancelled is evaluated as an argument, so it runs before the call releases the handle.
        // A null model alone doesn't tell a cancelled load from a broken one.
        send_load_failure(state, request,
                          isCancelled(state) ? "local_initialization_cancelled" : "local_native_load_failed");
        std::fclose(file);
        return;
    }
    ModelFacts facts;
    facts.weightBytes = rozi_llama_model_size(model);
    facts.parameterCount = rozi_llama_model_n_params(model);
    facts.layers = rozi_llama_model_n_layer(model);
    facts.embeddingWidth = rozi_llama_model_n_embd(model);
    facts.heads = rozi_llama_model_n_head(model);
    facts.headsKv = rozi_llama_model_n_head_kv(model);
    // These facts go into the memory estimate for each new context, so a model with a zero among
    // them is refused now. 32 heads with 8 key-value heads pass; 32 with 40 do not.
    if (facts.weightBytes == 0 || facts.parameterCount == 0 || facts.layers < 1 || facts.embeddingWidth < 1 ||
        facts.heads < 1 || facts.headsKv < 1 || facts.headsKv > facts.heads) {
        rozi_llama_model_free(model);
        send_load_failure(state, request, "local_capacity_insufficient");
        std::fclose(file);
        return;
    }
    // The slot is filled only after all checks, so a handler that finds a model in it can also
    // rely on its facts and its open file.
    GenerationSlot &slot = state.generation;
    slot.model = model;
    slot.file = file;
    slot.facts = facts;
    slot.trainingLength = rozi_llama_n_ctx_train(model);
    // Unlike the sampling values of a generation, an nBatch of the wrong type is not refused but
    // replaced by 512, the same value as for an absent one.
    slot.batchSize = clampToInt32(optionalInteger(request.fields, "nBatch", 512).value_or(512));
    slot.contextLength = 0;
    slot.reservedBytes = 0;
    // The epoch is in place before the reply goes out, so whoever learns of the successful load
    // can already count on it.
    state.generationEpoch.store(request.modelEpoch, std::memory_order_release);
    HelperMessage m = replyTo(state, request, kLoaded, kGeneration);
    m.fields = {{"success", true},
                {"maxCtx", slot.trainingLength},
                {"modelBytes", facts.weightBytes},
                {"parameterCount", facts.parameterCount}};
    sendWithTerminalProgress(state, request, std::move(m));
}

// A prompt up to this size is tokenised in one pass into a buffer sized from its bytes.
constexpr size_t kOnePassPromptBytes = size_t(1) << 20;
// Tokens a prompt may have beyond one per byte: the start token and a leading space, with room.
constexpr size_t kTokensBeyondBytes = 16;

// The prompt's tokens (with the model's start token), empty when the library refuses the text or
// the operation was cancelled. A token takes at least one byte of text, so a buffer sized from the
// bytes mostly holds them all in one pass; when it does not, they are counted first and then read.
std::vector<int32_t> tokenizePrompt(HelperState &state, rozi_llama_model *model, const std::string &prompt) {
    // The cast can't overflow because runGenerate has already refused prompts longer than
    // INT32_MAX bytes.
    const auto bytes = static_cast<int32_t>(prompt.size());
    std::vector<int32_t> tokens;
    if (prompt.size() <= kOnePassPromptBytes) {
        // An 11-byte prompt gets 27 slots. At the one-pass limit of 1 MiB the buffer takes about 4
        // MiB, as a token is four bytes wide. Longer prompts are counted first so that this factor
        // doesn't apply to them.
        tokens.resize(prompt.size() + kTokensBeyondBytes);
        const int32_t r = rozi_llama_tokenize(model, prompt.data(), bytes, tokens.data(),
                                              static_cast<int32_t>(tokens.size()), 1, currentHandle(state),
                                              on_native_progress, &state);
        if (r > 0) {
            tokens.resize(static_cast<size_t>(r));
            return tokens;
        }
        // Other results that are not positive fall through to the counting pass below, which finds
        // the exact size.
        if (r == INT32_MIN || isCancelled(state)) return {};
    }
    // With no buffer and no capacity this call only counts. It gets no progress callback, so the
    // tokenise phase is not reported for a pass that yields no tokens.
    const int32_t counted = rozi_llama_tokenize(model, prompt.data(), bytes, nullptr, 0, 1, currentHandle(state),
                                                nullptr, nullptr);
    if (counted == 0 || counted == INT32_MIN) return {};
    // The count may come back negative, so -12 means 12 tokens. INT32_MIN has to be ruled out
    // before this line because its negation doesn't fit in int32_t.
    const int32_t n = counted < 0 ? -counted : counted;
    tokens.assign(static_cast<size_t>(n), 0);
    // The buffer has exactly the counted size, so any other result means the read didn't complete
    // as counted, and the whole prompt is given up rather than used in part.
    if (rozi_llama_tokenize(model, prompt.data(), bytes, tokens.data(), n, 1, currentHandle(state), on_native_progress,
                            &state) != n)
        return {};
    return tokens;
}

// Tokenises the prompt, plans a context length, replaces the context if the present one can't be
// kept, and then generates. Each early return sends its own terminal frame first, so a new exit
// must do the same or the request stays unanswered.
void runGenerate(HelperState &state, const HelperRequest &request) {
    GenerationSlot &slot = state.generation;
    if (slot.model == nullptr) {
        send_generation_terminal(state, request, false, "local_helper_recovering");
        return;
    }
    const json &f = request.fields;
    // A missing or non-string prompt throws here. run_worker catches that and answers through
    // sendUnexpectedFailure. The reference stays valid because the request outlives this call.
    const std::string &prompt = f.at("prompt").get_ref<const std::string &>();
    // An unsigned budget above INT64_MAX is capped instead of turning negative, which the check
    // for at least one token would otherwise refuse.
    const int64_t maxTokens = f.at("maxTokens").is_number_unsigned()
                                  ? static_cast<int64_t>(std::min<uint64_t>(f.at("maxTokens").get<uint64_t>(), INT64_MAX))
                                  : f.at("maxTokens").get<int64_t>();
    const auto temperature = optionalNumber(f, "temperature", 0.7);
    const auto topP = optionalNumber(f, "topP", 0.9);
    const auto topK = optionalInteger(f, "topK", 40);
    const auto presence = optionalNumber(f, "presencePenalty", 0.0);
    // Sampling values of the wrong type and budgets below one token are refused, not defaulted.
    if (!temperature || !topP || !topK || !presence || maxTokens < 1 || prompt.size() > INT32_MAX) {
        send_generation_terminal(state, request, false, "local_native_invalid_input");
        return;
    }
    check_fault_injection("tokenize");
    std::vector<int32_t> tokens = tokenizePrompt(state, slot.model, prompt);
    if (tokens.empty()) {
        // An empty result stands for both a refused text and a cancelled operation, so the handle
        // is asked which of the two it was.
        send_generation_terminal(state, request, false,
                                 isCancelled(state) ? "local_generation_cancelled" : "local_native_invalid_input");
        return;
    }
    const auto n = static_cast<int32_t>(tokens.size());

    check_fault_injection("context_plan");
    sendProgress(state, request, state.generationEpoch.load(std::memory_order_acquire), "context_plan", 1, 1, true);

    const ContextPlan plan = plan_context(n, maxTokens, slot.trainingLength, slot.contextLength);
    if (plan.tooLong) {
        send_generation_terminal(state, request, false, "context_too_long");
        return;
    }
    if (!plan.keepContext) {
        // An absent, negative or wrongly typed capacity counts as no grant at all.
        const uint64_t granted = static_cast<uint64_t>(
            std::max<int64_t>(0, optionalInteger(f, "availableCapacityBytes", 0).value_or(0)));
        const uint64_t kv = rozi_llama_model_kv_bytes(slot.model, static_cast<int32_t>(plan.newLength), slot.batchSize);
        const std::optional<uint64_t> need =
            context_memory_need(slot.facts, plan.newLength, kv, granted, slot.reservedBytes);
        // The estimate is settled before the old context is touched, so a refusal leaves that
        // context in place for a later, shorter request.
        if (!need) {
            send_generation_terminal(state, request, false, "local_capacity_insufficient");
            return;
        }
        check_fault_injection("context_create");
        // Must be noted before the old context is freed and its pointer cleared.
        // on_native_progress reads it during creation to report "context_grow" instead of
        // "context_create".
        slot.growing = slot.context != nullptr;
        // Freed before the new one is created, so the two never take memory together. Length and
        // reservation are cleared with it; if creation fails, the slot describes a model without a
        // context and the next generation plans from there.
        rozi_llama_context_free(slot.context);
        slot.context = nullptr;
        slot.contextLength = 0;
        slot.reservedBytes = 0;
        slot.context = rozi_llama_context_create(slot.model, static_cast<int32_t>(plan.newLength), slot.batchSize,
                                                 currentHandle(state), on_native_progress, &state);
        slot.growing = false;
        if (slot.context == nullptr) {
            send_generation_terminal(state, request, false,
                                     isCancelled(state) ? "local_generation_cancelled" : "local_capacity_insufficient");
            return;
        }
        slot.contextLength = static_cast<int32_t>(plan.newLength);
        // Recorded only once the context exists, since the next plan's estimate takes this as the
        // amount already reserved.
        slot.reservedBytes = *need;
    }
    check_fault_injection("prompt_eval");
    const auto grammarIt = f.find("grammar");
    // Stays null for an absent, empty or non-string grammar. Otherwise it points into the
    // request's own JSON string, which lives until generation has returned.
    const char *grammar = nullptr;
    if (grammarIt != f.end() && grammarIt->is_string() && !grammarIt->get_ref<const std::string &>().empty())
        grammar = grammarIt->get_ref<const std::string &>().c_str();
    check_fault_injection("decode");
    // Clears what the previous generation left behind. Otherwise its textShown would let the first
    // pieces of this reply be batched instead of going out at once.
    state.lastTokenAt = {};
    state.unshownBytes.clear();
    state.textShown = false;
    // The reports so far stay held: they go out with the first piece, or from the reader thread
    // once they have waited the batching window, so a long prompt's evaluation is still reported
    // while it runs. Writing them here would cost the first piece a write and a wake of the App.
    const int32_t r = rozi_llama_generate(
        slot.model, slot.context, tokens.data(), n, static_cast<int32_t>(plan.effectiveMaxTokens),
        static_cast<float>(*temperature), static_cast<float>(*topP), clampToInt32(*topK), static_cast<float>(*presence),
        on_native_token, &state, grammar, currentHandle(state), on_native_progress, &state);
    // Any result from 0 up is the number of generated tokens, so an empty answer is a success too.
    // As this is tested first, a cancellation that arrives after the library has finished doesn't
    // turn the result into a failure.
    if (r >= 0) {
        send_generation_terminal(state, request, true, nullptr, n, r, plan.effectiveMaxTokens);
    } else if (r == ROZI_LLAMA_GENERATE_CANCELLED || isCancelled(state)) {
        send_generation_terminal(state, request, false, "local_generation_cancelled");
    } else if (r == ROZI_LLAMA_GENERATE_TOO_LONG) {
        send_generation_terminal(state, request, false, "context_too_long");
    } else {
        send_generation_terminal(state, request, false, "local_native_execution_failed");
    }
}

void runTokenize(HelperState &state, const HelperRequest &request) {
    // The same text can have different counts in the two models, so the request's role decides
    // which one counts it. No tokens are kept.
    rozi_llama_model *model = request.role == kEmbedding ? state.embedding.model : state.generation.model;
    if (model == nullptr) {
        send_token_count(state, request, {false, 0, "local_helper_recovering"});
        return;
    }
    const std::string &prompt = request.fields.at("prompt").get_ref<const std::string &>();
    if (prompt.size() > INT32_MAX) {
        send_token_count(state, request, {false, 0, "local_native_invalid_input"});
        return;
    }
    // Cancellation is read before and after the count, and one seen at either moment wins over a
    // number the library may still have returned.
    const bool cancelledBefore = isCancelled(state);
    const int32_t r = rozi_llama_tokenize(model, prompt.data(), static_cast<int32_t>(prompt.size()), nullptr, 0, 1,
                                          currentHandle(state), nullptr, nullptr);
    send_token_count(state, request, map_native_count_result(r, cancelledBefore || isCancelled(state)));
}

void runUnload(HelperState &state, const HelperRequest &request) {
    release_generation_model(state);
    // Moves past the unloaded model's epoch, for example from 7 to 8, so the old number no longer
    // matches. The reply still carries the epoch from the request.
    state.generationEpoch.fetch_add(1, std::memory_order_acq_rel);
    sendWithTerminalProgress(state, request, replyTo(state, request, kUnloaded, kGeneration));
}

void runProbe(HelperState &state, const HelperRequest &request) {
    ProbeCache &probe = state.probe;
    // The library is queried once per process, and later probes get the same answer from the
    // cache. runLoad depends on this having run.
    if (!probe.probed) {
        probe.hasGpu = rozi_llama_has_gpu() != 0;
        probe.unsupported = rozi_llama_is_unsupported() != 0;
        probe.probed = true;
    }
    release_operation_handle(state, request.operationId);
    HelperMessage m = replyTo(state, request, kGenerationProbed, kGeneration);
    m.fields = {{"hasGpu", probe.hasGpu}, {"unsupported", probe.unsupported}};
    send_frame(state, m);
}

void runEmbeddingLoad(HelperState &state, const HelperRequest &request, int fd) {
    release_embedding_model(state);
    const int32_t backend = clampToInt32(optionalInteger(request.fields, "backend", 0).value_or(0));
    const int32_t threads = clampToInt32(optionalInteger(request.fields, "threads", 2).value_or(2));
    // Set before the load is tried, so it holds the request's epoch even if loading fails below.
    state.embeddingEpoch.store(request.modelEpoch, std::memory_order_release);
    bool ok = false;
    try {
        EmbeddingSlot &slot = state.embedding;
        // From here either the slot's stream or `fd` owns the file, never both. The cleanup below
        // can therefore call closeDescriptor and release_embedding_model one after the other
        // without closing it twice.
        slot.file = openReadOnly(fd);
        if (slot.file != nullptr) {
            slot.model = rozi_llama_embedding_model_load_fp(slot.file, backend, currentHandle(state),
                                                            on_native_progress, &state);
        }
        // A model with another output width gets no context and ends in the failure path, so
        // runEmbed can size its vector from the constant.
        if (slot.model != nullptr && rozi_llama_embedding_output_dimension(slot.model) == ROZI_LLAMA_EMBEDDING_DIMENSION) {
            slot.context = rozi_llama_embedding_context_create(slot.model, backend, threads, currentHandle(state),
                                                               on_native_progress, &state);
        }
        if (slot.context != nullptr && !isCancelled(state)) {
            // If the reply can't be sent, `ok` stays false and the model just loaded is released
            // again below.
            ok = send_operation_reply(state, request, kEmbeddingLoaded, true, nullptr,
                                      {{"dimension", ROZI_LLAMA_EMBEDDING_DIMENSION}});
        }
    } catch (const std::exception &) {
        ok = false;
    }
    if (ok) return;
    closeDescriptor(fd);
    const bool cancelled = isCancelled(state);
    release_embedding_model(state);
    send_operation_reply(state, request, kEmbeddingLoaded, false,
                         cancelled ? "local_initialization_cancelled" : "local_native_load_failed");
}

void runEmbed(HelperState &state, const HelperRequest &request) {
    EmbeddingSlot &slot = state.embedding;
    if (slot.model == nullptr || slot.context == nullptr) {
        send_operation_reply(state, request, kEmbedded, false, "local_helper_recovering");
        return;
    }
    // Starts as a failure so that an input too long for the library's length type, which is never
    // passed on, still ends in "local_native_execution_failed".
    int32_t r = ROZI_LLAMA_EMBED_FAILED;
    bool sent = false;
    try {
        const std::string &text = request.fields.at("input").get_ref<const std::string &>();
        std::vector<float> vector(ROZI_LLAMA_EMBEDDING_DIMENSION);
        if (text.size() <= INT32_MAX) {
            r = rozi_llama_embed(slot.model, slot.context, text.data(), static_cast<int32_t>(text.size()),
                                 vector.data(), ROZI_LLAMA_EMBEDDING_DIMENSION, currentHandle(state));
        }
        bool finite = true;
        // A single NaN or infinity spoils the whole vector, because JSON has no number for either.
        // The request then fails instead of carrying a gap.
        for (float v : vector) finite = finite && std::isfinite(v);
        if (r == ROZI_LLAMA_EMBEDDING_DIMENSION && !isCancelled(state) && finite) {
            json values = json::array();
            for (float v : vector) values.push_back(v);
            sent = send_operation_reply(state, request, kEmbedded, true, nullptr, {{"vector", std::move(values)}});
        }
    } catch (const std::exception &) {
        sent = false;
    }
    if (sent) return;
    const char *code = r == ROZI_LLAMA_EMBED_CANCELLED || isCancelled(state) ? "local_generation_cancelled"
                       : r == ROZI_LLAMA_EMBED_TOO_LONG                     ? "context_too_long"
                                                                            : "local_native_execution_failed";
    send_operation_reply(state, request, kEmbedded, false, code);
}

void runEmbeddingUnload(HelperState &state, const HelperRequest &request) {
    release_embedding_model(state);
    state.embeddingEpoch.fetch_add(1, std::memory_order_acq_rel);
    send_operation_reply(state, request, kEmbeddingUnloaded, true, nullptr);
}

// The reply an operation gets when something unforeseen goes wrong inside it.
void sendUnexpectedFailure(HelperState &state, const HelperRequest &request) {
    // Can run before or after the handler released its handle. The reply helpers release by
    // operation id, so a second release finds nothing to free.
    switch (request.type) {
    case kLoad: send_load_failure(state, request, "local_native_load_failed"); break;
    case kGenerate: send_generation_terminal(state, request, false, "local_native_execution_failed"); break;
    case kTokenize: send_token_count(state, request, {false, 0, "local_native_invalid_input"}); break;
    case kEmbeddingLoad: send_operation_reply(state, request, kEmbeddingLoaded, false, "local_native_load_failed"); break;
    case kEmbed: send_operation_reply(state, request, kEmbedded, false, "local_native_execution_failed"); break;
    default: break;
    }
}

// `fd` is meant for the two loads, which take it over. A request of unknown type has no handler to
// do so, and its descriptor is closed here.
void runOperation(HelperState &state, const HelperRequest &request, int fd) {
    switch (request.type) {
    case kLoad: runLoad(state, request, fd); break;
    case kGenerate: runGenerate(state, request); break;
    case kTokenize: runTokenize(state, request); break;
    case kUnload: runUnload(state, request); break;
    case kGenerationProbe: runProbe(state, request); break;
    case kEmbeddingLoad: runEmbeddingLoad(state, request, fd); break;
    case kEmbed: runEmbed(state, request); break;
    case kEmbeddingUnload: runEmbeddingUnload(state, request); break;
    default:
        if (fd >= 0) ::close(fd);
        break;
    }
}

// Frees a slot's context, model and file, in that order, and empties it.
template <class Slot> void release_slot(Slot &slot) {
    // The context depends on the model and the model was loaded from the file, so they go in
    // reverse order of creation. The fresh Slot also resets lengths, facts and reservation, which
    // would otherwise describe a model that is gone.
    rozi_llama_context_free(slot.context);
    rozi_llama_model_free(slot.model);
    if (slot.file != nullptr) std::fclose(slot.file);
    slot = Slot{};
}

}  // namespace

CountResult map_native_count_result(int32_t result, bool cancelled) {
    if (cancelled) return {false, 0, "local_generation_cancelled"};
    if (result == 0 || result == INT32_MIN) return {false, 0, "local_native_invalid_input"};
    // Widened before the sign is dropped. Both 12 and -12 give a count of 12, as a call without a
    // buffer may report the number it needs as a negative.
    const int64_t v = result;
    return {true, static_cast<uint64_t>(v < 0 ? -v : v), std::nullopt};
}

void release_operation_handle(HelperState &state, uint64_t operationId) {
    std::lock_guard lock(state.operationLock);
    // The id check keeps a late release from hitting a newer operation: if 8 is already set,
    // releasing 7 does nothing. It also makes repeated calls harmless, which the worker loop
    // relies on after each request.
    if (state.operation == nullptr || state.operationId != operationId) return;
    rozi_llama_operation_free(state.operation);
    state.operation = nullptr;
    state.operationId = 0;
    state.operationModelEpoch = 0;
}

void release_generation_model(HelperState &state) { release_slot(state.generation); }

void release_embedding_model(HelperState &state) { release_slot(state.embedding); }

void on_native_progress(int32_t phase, int64_t completed, int64_t total, void *user) {
    auto &state = *static_cast<HelperState *>(user);
    const HelperRequest *request = state.running;
    // `running` is set only while run_worker is inside an operation, so a report outside one has
    // no request to belong to and is ignored.
    if (request == nullptr) return;
    const char *name = nullptr;
    switch (phase) {
    case ROZI_LLAMA_PHASE_MODEL_LOAD: name = "model_load"; break;
    case ROZI_LLAMA_PHASE_TOKENIZE: name = "tokenize"; break;
    case ROZI_LLAMA_PHASE_CONTEXT_CREATE: name = state.generation.growing ? "context_grow" : "context_create"; break;
    case ROZI_LLAMA_PHASE_PROMPT_EVAL: name = "prompt_eval"; break;
    case ROZI_LLAMA_PHASE_DECODE: name = "decode"; break;
    default: return;
    }
    // A generation's reports up to its first piece come microseconds apart and travel together
    // with it, or go out on their own once the oldest has waited the batching window (a long
    // prompt). A decoding report sends the pieces held before it, as it always has, except the one
    // at the budget: the last frames follow it at once and go out with it in one write.
    const bool held = request->type == kGenerate && (phase != ROZI_LLAMA_PHASE_DECODE || completed == total);
    sendProgress(state, *request, request->modelEpoch, name, completed, total, held);
}

void on_native_token(const char *bytes, int32_t length, void *user) {
    auto &state = *static_cast<HelperState *>(user);
    const HelperRequest *request = state.running;
    if (request == nullptr || bytes == nullptr || length <= 0) return;
    // A piece that follows the previous one closely is batched with it: a small model makes
    // thousands a second, and a write for each wakes the host for each. Pieces go out at once
    // until the App can show a first character (a piece may end inside one), and after a pause.
    const auto now = std::chrono::steady_clock::now();
    // Uses textShown and lastTokenAt as the previous piece left them, so both must be read before
    // the updates below. If a three-byte character arrives split in two, both pieces still go out
    // at once, and batching can begin only with the piece after them.
    const bool streaming = state.textShown && now - state.lastTokenAt < kTokenBatchWindow;
    state.lastTokenAt = now;
    if (!state.textShown) {
        // Bytes are gathered only until the first character can be shown, so this buffer stays
        // short however long the reply gets.
        state.unshownBytes.append(bytes, static_cast<size_t>(length));
        state.textShown = endsPastFirstCharacter(state.unshownBytes);
    }
    // The token frame has a fixed shape: it is written straight into a reused buffer, with no
    // JSON object built for each piece.
    std::string &frame = state.tokenFrame;
    if (encode_token_frame(frame, state.helperEpoch, request->modelEpoch, request->operationId,
                           reinterpret_cast<const uint8_t *>(bytes), static_cast<size_t>(length),
                           runtimePoisoned()))
        send_stream_frame(state, frame, streaming, now);
}

void run_worker(HelperState &state) {
    for (;;) {
        QueuedRequest next;
        {
            std::unique_lock lock(state.queueLock);
            // The condition is checked under the queue lock, so a wake-up without cause just waits
            // again. A stop alone doesn't end the thread: requests still queued are run first.
            state.wake.wait(lock, [&] { return state.stop || !state.requests.empty(); });
            if (state.requests.empty()) return;  // stop requested and nothing left
            // Moved out of the queue so that the lock is free during the operation and the reader
            // thread can go on adding requests.
            next = std::move(state.requests.front());
            state.requests.pop_front();
        }
        // Points into this iteration's local, so it has to be cleared before `next` goes away at
        // the end of the loop body.
        state.running = &next.request;
        try {
            runOperation(state, next.request, next.fd);
        } catch (const std::exception &) {
            sendUnexpectedFailure(state, next.request);
        }
        state.running = nullptr;
        // Covers operations that ended without a reply of their own, such as an unknown type.
        // After the usual handlers the handle is already gone and this returns at once.
        release_operation_handle(state, next.request.operationId);
    }
}

void worker_thread_entry(HelperState *state) { run_worker(*state); }

}  // namespace rozi::local_ai_helper
