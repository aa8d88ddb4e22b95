// rozi_llama over llama.cpp's public API.
#include "rozi_llama.h"

#include "cpu/usable_cpus.h"

#include <llama.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

// One cancellable request. The flag goes from false to true and nothing resets it, so a new
// attempt after a cancellation needs a new operation.
struct rozi_llama_operation {
    uint64_t id = 0;
    std::atomic<bool> cancelled{false};
};

// Pairs a model with its vocabulary. The vocabulary pointer belongs to the llama_model, so it is
// not freed separately and is invalid once the model is gone.
struct rozi_llama_model {
    llama_model *model = nullptr;
    const llama_vocab *vocab = nullptr;
    bool embedding = false;
};

struct rozi_llama_context {
    llama_context *ctx = nullptr;
    // The size llama.cpp reports for the finished context, which can differ from the size asked
    // for. rozi_llama_generate checks prompt plus budget against this value.
    int32_t n_ctx = 0;
    // The largest token count given to one llama_decode call: evaluate cuts a prompt into pieces
    // of this size, while rozi_llama_embed refuses a text that exceeds it.
    int32_t n_batch = 0;
    // Set by rozi_llama_embedding_context_create. rozi_llama_embed refuses a context without it,
    // since a generation context is not set up for pooled vectors.
    bool embedding = false;
};

namespace {

bool envIs(const char *name, const char *value) {
    const char *v = std::getenv(name);
    return v != nullptr && std::strcmp(v, value) == 0;
}

// The CPU backend is built for a fixed baseline (x86-64-v3: SSE4.2, AVX, AVX2, FMA, F16C, BMI2),
// not for the building machine. On a CPU below it ggml's kernels would stop the process at their
// first instruction, so the library answers "unsupported" and loads nothing there instead.
bool cpuHasBaseline() {
#if defined(__x86_64__)
    // Worked out on the first call and kept in a local static, whose initialisation C++ makes
    // thread-safe, so the question may come from any thread.
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
        // OSXSAVE has to be among the tested bits: without it the xgetbv below is an illegal
        // instruction, so this test must come first.
        const unsigned leaf1 = bit_SSE4_2 | bit_AVX | bit_FMA | bit_F16C | bit_OSXSAVE;
        if ((c & leaf1) != leaf1) return false;
        unsigned lo = 0, hi = 0;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        // Both bits are needed: a low word of 7 passes, while 3 fails even though the CPU itself
        // reports AVX.
        if ((lo & 0x6u) != 0x6u) return false;  // the system saves the SSE and AVX registers
        if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
        return (b & bit_AVX2) != 0 && (b & bit_BMI2) != 0;
    }();
    return has;
#else
    return true;
#endif
}

// A null operation stands for a call that cannot be cancelled. The acquire load pairs with the
// release store in rozi_llama_operation_cancel, which may happen on another thread.
bool cancelled(const rozi_llama_operation *op) {
    return op != nullptr && op->cancelled.load(std::memory_order_acquire);
}

// llama.cpp's abort callback: the running decode stops once the operation is cancelled.
bool abortWhenCancelled(void *data) {
    return cancelled(static_cast<const rozi_llama_operation *>(data));
}

void logFilter(ggml_log_level level, const char *text, void *) {
    // The setting is read once, at the first message; changing the environment later has no
    // effect.
    static const bool verbose = envIs("ROZI_LLAMA_LOG", "1");
    if (verbose || level == GGML_LOG_LEVEL_ERROR) std::fputs(text, stderr);
}

// What onLoadProgress needs during one load. It lives on loadModel's stack, so its address is good
// only until that function returns.
struct LoadProgress {
    rozi_llama_operation *op;
    rozi_llama_progress_cb progress;
    void *user;
    // Starts outside 0..100 so that a first report of 0 percent still counts as a change.
    int64_t last = -1;
};

bool onLoadProgress(float fraction, void *data) {
    auto *p = static_cast<LoadProgress *>(data);
    // Whole percent, so repeats can be dropped: 0.426 gives 43 and is reported, a following 0.431
    // gives 43 again and is not.
    const int64_t done = std::clamp<int64_t>(static_cast<int64_t>(std::lround(fraction * 100.0f)), 0, 100);
    if (p->progress != nullptr && done != p->last) {
        p->last = done;
        p->progress(ROZI_LLAMA_PHASE_MODEL_LOAD, done, 100, p->user);
    }
    // False makes llama.cpp give up the load, so a cancellation takes effect at the next progress
    // step.
    return !cancelled(p->op);
}

// Allocates the wrapper for a handle llama.cpp has just made. When the handle is missing, the
// operation was cancelled meanwhile or the wrapper cannot be allocated, the handle is released
// and the answer is nullptr.
template <typename Wrapper, typename Handle>
Wrapper *wrapHandle(Handle *handle, void (*release)(Handle *), const rozi_llama_operation *op) {
    if (handle == nullptr) return nullptr;
    if (cancelled(op)) {
        release(handle);
        return nullptr;
    }
    // The fields still hold their defaults: the caller fills them in, and with them takes over the
    // handle. After a nullptr answer the caller must not touch the handle again.
    auto *out = new (std::nothrow) Wrapper;
    if (out == nullptr) release(handle);
    return out;
}

rozi_llama_model *loadModel(FILE *file, int32_t n_gpu_layers, bool embedding, rozi_llama_operation *op,
                            rozi_llama_progress_cb progress, void *user) {
    // The CPU check is repeated here because llama.cpp must not be entered at all below the
    // baseline. ROZI_LLAMA_UNSUPPORTED is not consulted: it changes only what
    // rozi_llama_is_unsupported answers.
    if (file == nullptr || cancelled(op) || !cpuHasBaseline()) return nullptr;
    if (std::fseek(file, 0, SEEK_SET) != 0) return nullptr;
    LoadProgress state{op, progress, user};
    llama_model_params params = llama_model_default_params();
    params.n_gpu_layers = n_gpu_layers;
    params.progress_callback = onLoadProgress;
    params.progress_callback_user_data = &state;
    llama_model *model = nullptr;
    // The callers are C functions, which must not let a C++ exception out, so a throw counts as a
    // failed load.
    try {
        model = llama_model_load_from_file_ptr(file, params);
    } catch (...) {
        model = nullptr;
    }
    auto *out = wrapHandle<rozi_llama_model>(model, llama_model_free, op);
    if (out == nullptr) return nullptr;
    out->model = model;
    out->vocab = llama_model_get_vocab(model);
    out->embedding = embedding;
    return out;
}

int32_t defaultThreads(const llama_model *model) {
    // A value from 1 to 256 overrides the automatic choice. atoi gives 0 for text that is no
    // number, which, like 300, falls through to the rules below.
    if (const char *v = std::getenv("ROZI_LLAMA_THREADS")) {
        const int n = std::atoi(v);
        if (n >= 1 && n <= 256) return n;
    }
    // Small models lose more to thread hand-offs than they gain from them.
    if (llama_model_n_params(model) < 100'000'000ull) return 1;
    // The CPUs usable now (affinity mask, cgroup quota): more threads than those make generation crawl.
    return static_cast<int32_t>(std::clamp(rozi::cpu::usableCpus(), 1u, 4u));
}

uint32_t generationSeed() {
    if (const char *v = std::getenv("ROZI_LLAMA_SEED")) {
        char *end = nullptr;
        const unsigned long long seed = std::strtoull(v, &end, 10);
        // The whole text has to be a number: "12x" is ignored and a random seed drawn. Larger
        // values keep their low 32 bits, so 4294967297 acts as 1.
        if (end != v && *end == '\0') return static_cast<uint32_t>(seed);
    }
    return std::random_device{}();
}

void report(rozi_llama_progress_cb progress, void *user, int32_t phase, int64_t done, int64_t total) {
    if (progress != nullptr) progress(phase, done, total, user);
}

// Clears the context's memory so each call starts from an empty cache.
void clearMemory(llama_context *ctx) {
    // Some contexts have no memory, hence the null test. The true argument clears the stored data
    // as well as the bookkeeping.
    if (llama_memory_t mem = llama_get_memory(ctx)) llama_memory_clear(mem, true);
}

// Settings shared by generation and embedding contexts: one sequence, no timing counters.
llama_context_params contextParams(int32_t n_ctx, int32_t batch, int32_t threads) {
    llama_context_params params = llama_context_default_params();
    params.n_ctx = static_cast<uint32_t>(n_ctx);
    // Logical and physical batch sizes are equal, so a batch is not split further inside
    // llama.cpp. Pooling depends on this: the tokens of one text have to share a physical batch.
    params.n_batch = params.n_ubatch = static_cast<uint32_t>(batch);
    params.n_seq_max = 1;
    params.n_threads = params.n_threads_batch = threads;
    params.no_perf = true;
    return params;
}

// llama_init_from_model with a throw taken as a failure.
llama_context *initContext(llama_model *model, const llama_context_params &params) {
    try {
        return llama_init_from_model(model, params);
    } catch (...) {
        return nullptr;
    }
}

// Wraps a new context, or releases it (see wrapHandle). n_batch and the kind are the caller's.
rozi_llama_context *wrapContext(llama_context *ctx, const rozi_llama_operation *op) {
    auto *out = wrapHandle<rozi_llama_context>(ctx, llama_free, op);
    if (out == nullptr) return nullptr;
    out->ctx = ctx;
    out->n_ctx = static_cast<int32_t>(llama_n_ctx(ctx));
    return out;
}

// Runs `tokens` through the context in batches; false when a batch fails or is aborted.
int32_t evaluate(llama_context *ctx, llama_token *tokens, int32_t n, int32_t batch, rozi_llama_operation *op,
                 rozi_llama_progress_cb progress, void *user, int32_t phase) {
    // Returns 0 once all tokens are decoded. With n = 10 and batch = 4 the pieces hold 4, 4 and 2
    // tokens. Positions continue from the context's memory, so the pieces must go in order and the
    // caller clears the memory before a new prompt.
    for (int32_t at = 0; at < n; at += batch) {
        if (cancelled(op)) return ROZI_LLAMA_GENERATE_CANCELLED;
        const int32_t count = std::min(batch, n - at);
        const int32_t rc = llama_decode(ctx, llama_batch_get_one(tokens + at, count));
        // llama_decode answers 2 when the abort callback stopped it. Other non-zero answers, such
        // as 1 for no room in the cache, are failures unless the operation was cancelled
        // meanwhile.
        if (rc != 0) return cancelled(op) || rc == 2 ? ROZI_LLAMA_GENERATE_CANCELLED : ROZI_LLAMA_GENERATE_FAILED;
        // Phase 0 is no reported phase: the sampling loop passes it for its single tokens, because
        // it reports its own progress.
        if (phase != 0) report(progress, user, phase, at + count, n);
    }
    return 0;
}

// The text of `token` into `piece`, grown when llama.cpp needs more room. Returns the byte count
// (0 for a token without text), or -1 when the piece cannot be had.
int32_t tokenPiece(const llama_vocab *vocab, llama_token token, std::vector<char> &piece) {
    // A negative answer is minus the size needed: a 300-byte token against a 256-byte piece gives
    // -300, the piece grows to 300 and the second call fills it. It keeps that size for later
    // tokens.
    int32_t n = llama_token_to_piece(vocab, token, piece.data(), static_cast<int32_t>(piece.size()), 0, false);
    if (n >= 0) return n;
    // INT32_MIN has no positive counterpart in 32 bits, so it is sorted out before the negation
    // below.
    if (n == INT32_MIN) return -1;
    try {
        piece.resize(static_cast<size_t>(-n));
    } catch (...) {
        return -1;
    }
    n = llama_token_to_piece(vocab, token, piece.data(), static_cast<int32_t>(piece.size()), 0, false);
    return n >= 0 ? n : -1;
}

}  // namespace

extern "C" {

void rozi_llama_backend_init(void) {
    if (!cpuHasBaseline()) return;
    // Installed before the backend starts, so that messages from the start already pass through
    // the filter.
    llama_log_set(logFilter, nullptr);
    llama_backend_init();
}

void rozi_llama_backend_free(void) {
    // Skipped exactly where the initialisation was skipped, so the two calls stay paired.
    if (cpuHasBaseline()) llama_backend_free();
}

int rozi_llama_is_unsupported(void) { return envIs("ROZI_LLAMA_UNSUPPORTED", "1") || !cpuHasBaseline() ? 1 : 0; }

int rozi_llama_has_gpu(void) {
    // The CPU backend is this build's accelerator unless the setting says there is none.
    return envIs("ROZI_LLAMA_GPU", "0") ? 0 : 1;
}

rozi_llama_operation *rozi_llama_operation_create(uint64_t operation_id) {
    auto *op = new (std::nothrow) rozi_llama_operation;
    if (op != nullptr) op->id = operation_id;
    return op;
}

void rozi_llama_operation_cancel(rozi_llama_operation *operation) {
    if (operation != nullptr) operation->cancelled.store(true, std::memory_order_release);
}

int rozi_llama_operation_is_cancelled(const rozi_llama_operation *operation) { return cancelled(operation) ? 1 : 0; }

void rozi_llama_operation_free(rozi_llama_operation *operation) { delete operation; }

rozi_llama_model *rozi_llama_model_load_fp(FILE *file, int32_t n_gpu_layers, rozi_llama_operation *operation,
                                           rozi_llama_progress_cb progress, void *user_data) {
    return loadModel(file, n_gpu_layers, false, operation, progress, user_data);
}

uint64_t rozi_llama_model_size(const rozi_llama_model *model) {
    return model != nullptr ? llama_model_size(model->model) : 0;
}
uint64_t rozi_llama_model_n_params(const rozi_llama_model *model) {
    return model != nullptr ? llama_model_n_params(model->model) : 0;
}
int32_t rozi_llama_model_n_layer(const rozi_llama_model *model) {
    return model != nullptr ? llama_model_n_layer(model->model) : 0;
}
int32_t rozi_llama_model_n_embd(const rozi_llama_model *model) {
    return model != nullptr ? llama_model_n_embd(model->model) : 0;
}
int32_t rozi_llama_model_n_head(const rozi_llama_model *model) {
    return model != nullptr ? llama_model_n_head(model->model) : 0;
}
int32_t rozi_llama_model_n_head_kv(const rozi_llama_model *model) {
    return model != nullptr ? llama_model_n_head_kv(model->model) : 0;
}
int32_t rozi_llama_n_ctx_train(const rozi_llama_model *model) {
    return model != nullptr ? llama_model_n_ctx_train(model->model) : 0;
}

uint64_t rozi_llama_model_kv_bytes(const rozi_llama_model *model, int32_t n_ctx, int32_t n_batch) {
    if (model == nullptr || n_ctx < 1) return 0;
    const uint64_t layers = static_cast<uint64_t>(std::max(0, llama_model_n_layer(model->model)));
    const int32_t heads = llama_model_n_head(model->model);
    const int32_t headsKv = llama_model_n_head_kv(model->model);
    const uint64_t embd = static_cast<uint64_t>(std::max(0, llama_model_n_embd(model->model)));
    // An unknown fact makes the whole estimate unknown; the test also keeps the division by heads
    // below from dividing by zero.
    if (layers == 0 || heads < 1 || headsKv < 1 || embd == 0) return 0;
    // Width of the keys (or values) of one position: 4096 * 8 / 32 = 1024 for 8 key/value heads
    // out of 32. With 32 layers and 4096 positions the cache then takes 2 * 32 * 4096 * 1024 * 2 =
    // 536870912 bytes.
    const uint64_t embdKv = embd * static_cast<uint64_t>(headsKv) / static_cast<uint64_t>(heads);
    // K and V in 16-bit floats for every layer and position.
    const uint64_t cache = 2ull * layers * static_cast<uint64_t>(n_ctx) * embdKv * 2ull;
    // Compute buffers: logits and activations of one batch.
    const uint64_t vocab = static_cast<uint64_t>(std::max(0, llama_vocab_n_tokens(model->vocab)));
    const uint64_t batch = static_cast<uint64_t>(std::clamp(n_batch, 1, n_ctx));
    // Four bytes a value: a batch of 512 with 32000 vocabulary entries and width 4096 gives 512 *
    // (32000 + 32768) * 4 = 132644864 bytes.
    const uint64_t compute = batch * (vocab + 8ull * embd) * 4ull;
    return cache + compute;
}

rozi_llama_context *rozi_llama_context_create(rozi_llama_model *model, int32_t n_ctx, int32_t n_batch,
                                              rozi_llama_operation *operation, rozi_llama_progress_cb progress,
                                              void *user_data) {
    if (model == nullptr || n_ctx < 1 || cancelled(operation)) return nullptr;
    report(progress, user_data, ROZI_LLAMA_PHASE_CONTEXT_CREATE, 0, 1);
    // 2048 asked for with n_ctx = 512 becomes 512, and 0 becomes 1. std::clamp needs n_ctx >= 1,
    // which the test above has made sure of.
    const int32_t batch = std::clamp(n_batch, 1, n_ctx);
    const llama_context_params params = contextParams(n_ctx, batch, defaultThreads(model->model));
    rozi_llama_context *out = wrapContext(initContext(model->model, params), operation);
    if (out == nullptr) return nullptr;
    out->n_batch = batch;
    report(progress, user_data, ROZI_LLAMA_PHASE_CONTEXT_CREATE, 1, 1);
    return out;
}

void rozi_llama_context_free(rozi_llama_context *context) {
    if (context == nullptr) return;
    llama_free(context->ctx);
    delete context;
}

void rozi_llama_model_free(rozi_llama_model *model) {
    if (model == nullptr) return;
    llama_model_free(model->model);
    delete model;
}

int32_t rozi_llama_tokenize(const rozi_llama_model *model, const char *text, int32_t length, int32_t *tokens,
                            int32_t capacity, int32_t add_special, rozi_llama_operation *operation,
                            rozi_llama_progress_cb progress, void *user_data) {
    if (model == nullptr || length < 0 || (text == nullptr && length > 0) || cancelled(operation)) return 0;
    // A null buffer asks for the count and has to come with capacity 0.
    if (tokens == nullptr && capacity != 0) return 0;
    static const char empty = '\0';
    int32_t rc = 0;
    try {
        if (tokens == nullptr) {
            rc = llama_tokenize(model->vocab, text != nullptr ? text : &empty, length, nullptr, 0, add_special != 0, false);
            // llama.cpp answers minus the count when no buffer is given; 0 tokens is a failure here.
            if (rc > 0) rc = -rc;
        } else {
            if (progress != nullptr) progress(ROZI_LLAMA_PHASE_TOKENIZE, 0, length, user_data);
            rc = llama_tokenize(model->vocab, text != nullptr ? text : &empty, length, tokens, capacity,
                                add_special != 0, false);
            if (rc < 0 && rc != INT32_MIN) rc = 0;  // buffer too small
            if (rc > 0 && progress != nullptr) progress(ROZI_LLAMA_PHASE_TOKENIZE, length, length, user_data);
        }
    } catch (...) {
        return INT32_MIN;
    }
    // A cancellation during the call hides the result, even when the buffer has already been
    // filled.
    if (cancelled(operation)) return 0;
    return rc;
}

int32_t rozi_llama_generate(rozi_llama_model *model, rozi_llama_context *context, const int32_t *tokens,
                            int32_t n_tokens, int32_t max_new_tokens, float temperature, float top_p, int32_t top_k,
                            float presence_penalty, rozi_llama_token_cb on_token, void *token_user_data,
                            const char *grammar, rozi_llama_operation *operation, rozi_llama_progress_cb progress,
                            void *progress_user_data) {
    if (model == nullptr || context == nullptr || tokens == nullptr || n_tokens < 1 || max_new_tokens < 0)
        return ROZI_LLAMA_GENERATE_FAILED;
    if (cancelled(operation)) return ROZI_LLAMA_GENERATE_CANCELLED;
    // Added in 64 bits so that the sum cannot overflow. In a context of 4096, a prompt of 4000
    // with a budget of 96 passes and one of 97 is too long. Checking first means generation cannot
    // run out of room halfway.
    if (static_cast<int64_t>(n_tokens) + max_new_tokens > context->n_ctx) return ROZI_LLAMA_GENERATE_TOO_LONG;

    llama_context *ctx = context->ctx;
    // The context keeps this raw pointer. It has to be taken off again before returning, since the
    // caller may free the operation while the context lives on.
    llama_set_abort_callback(ctx, abortWhenCancelled, operation);
    clearMemory(ctx);

    llama_sampler *chain = llama_sampler_chain_init(llama_sampler_chain_default_params());
    // The grammar goes in first: it rules out forbidden tokens before top-k and top-p shorten the
    // list. Placed after them, it could find that all the remaining candidates are forbidden.
    if (grammar != nullptr && grammar[0] != '\0') {
        llama_sampler *g = llama_sampler_init_grammar(model->vocab, grammar, "root");
        if (g == nullptr) {
            llama_sampler_free(chain);
            llama_set_abort_callback(ctx, nullptr, nullptr);
            return ROZI_LLAMA_GENERATE_FAILED;
        }
        // The chain takes ownership of what is added, so freeing the chain later frees this
        // sampler too.
        llama_sampler_chain_add(chain, g);
    }
    if (presence_penalty != 0.0f && std::isfinite(presence_penalty))
        llama_sampler_chain_add(chain, llama_sampler_init_penalties(llama_vocab_n_tokens(model->vocab), 64, 1.0f, 0.0f, presence_penalty));
    if (top_k > 0) llama_sampler_chain_add(chain, llama_sampler_init_top_k(top_k));
    if (top_p > 0.0f && top_p < 1.0f) llama_sampler_chain_add(chain, llama_sampler_init_top_p(top_p, 1));
    // The last sampler added picks the token. A temperature that is 0, negative or not finite
    // selects the highest-scoring token, and no seed is drawn.
    if (temperature > 0.0f && std::isfinite(temperature)) {
        llama_sampler_chain_add(chain, llama_sampler_init_temp(temperature));
        llama_sampler_chain_add(chain, llama_sampler_init_dist(generationSeed()));
    } else {
        llama_sampler_chain_add(chain, llama_sampler_init_greedy());
    }

    int32_t result = 0;
    // llama_batch_get_one takes a pointer to non-const tokens, hence a copy of the caller's array.
    std::vector<llama_token> prompt(tokens, tokens + n_tokens);
    result = evaluate(ctx, prompt.data(), n_tokens, context->n_batch, operation, progress, progress_user_data,
                      ROZI_LLAMA_PHASE_PROMPT_EVAL);
    int32_t generated = 0;
    // Most pieces are a few bytes; a longer one grows the buffer to the size llama.cpp asks for.
    std::vector<char> piece;
    try {
        piece.resize(256);
    } catch (...) {
        result = ROZI_LLAMA_GENERATE_FAILED;
    }
    // A failed or cancelled prompt skips the loop. With a budget of 0 the prompt is still
    // evaluated and the answer is 0.
    while (result == 0 && generated < max_new_tokens) {
        if (cancelled(operation)) {
            result = ROZI_LLAMA_GENERATE_CANCELLED;
            break;
        }
        // Index -1 reads the scores of the last decoded token. The call also accepts the chosen
        // token into the chain, moving the grammar and penalty state on; a separate accept would
        // count it twice.
        llama_token next = llama_sampler_sample(chain, ctx, -1);
        // The end token is neither counted nor handed out, so a model that stops at once gives 0.
        if (llama_vocab_is_eog(model->vocab, next)) break;
        ++generated;
        const int32_t n = tokenPiece(model->vocab, next, piece);
        if (n < 0) {
            result = ROZI_LLAMA_GENERATE_FAILED;
            break;
        }
        if (n > 0 && on_token != nullptr) on_token(piece.data(), n, token_user_data);
        // Decode progress every 16 tokens and at the budget, to keep the report cheap.
        if (generated % 16 == 0 || generated == max_new_tokens)
            report(progress, progress_user_data, ROZI_LLAMA_PHASE_DECODE, generated, max_new_tokens);
        // Nothing is sampled after the last token, so it need not be decoded: a budget of 3 takes
        // three samples but only two decodes after the prompt.
        if (generated == max_new_tokens) break;
        result = evaluate(ctx, &next, 1, 1, operation, nullptr, nullptr, 0);
    }
    // The loop leaves by break rather than return so that its ends meet here, where the samplers
    // are freed and the operation is taken off the context.
    llama_sampler_free(chain);
    llama_set_abort_callback(ctx, nullptr, nullptr);
    if (result != 0) return result;
    // Pieces already given to on_token stay delivered, but a cancelled call does not return their
    // count.
    if (cancelled(operation)) return ROZI_LLAMA_GENERATE_CANCELLED;
    return generated;
}

rozi_llama_model *rozi_llama_embedding_model_load_fp(FILE *file, int32_t backend, rozi_llama_operation *operation,
                                                     rozi_llama_progress_cb progress, void *user_data) {
    (void)backend;  // both backends run on the CPU in this build
    return loadModel(file, 0, true, operation, progress, user_data);
}

int32_t rozi_llama_embedding_output_dimension(const rozi_llama_model *model) {
    if (model == nullptr) return 0;
    const int32_t out = llama_model_n_embd_out(model->model);
    return out > 0 ? out : llama_model_n_embd(model->model);
}

rozi_llama_context *rozi_llama_embedding_context_create(rozi_llama_model *model, int32_t backend, int32_t threads,
                                                        rozi_llama_operation *operation,
                                                        rozi_llama_progress_cb progress, void *user_data) {
    (void)backend;
    if (model == nullptr || cancelled(operation)) return nullptr;
    report(progress, user_data, ROZI_LLAMA_PHASE_CONTEXT_CREATE, 0, 1);
    const int32_t trained = llama_model_n_ctx_train(model->model);
    // A trained length of 32768 gives 8192, 2048 stays 2048, and an unknown one gives 512. The
    // batch is made equally large so that rozi_llama_embed can decode a whole text at once.
    const int32_t n_ctx = trained > 0 ? std::min(trained, 8192) : 512;
    llama_context_params params = contextParams(n_ctx, n_ctx, std::clamp(threads, 1, 64));
    params.embeddings = true;
    llama_context *ctx = initContext(model->model, params);
    // A model without its own pooling gets mean pooling: one vector per text.
    if (ctx != nullptr && llama_pooling_type(ctx) == LLAMA_POOLING_TYPE_NONE) {
        // Pooling is fixed when a context is created, so the first context is freed and a second
        // one made with the new setting.
        llama_free(ctx);
        params.pooling_type = LLAMA_POOLING_TYPE_MEAN;
        ctx = initContext(model->model, params);
    }
    rozi_llama_context *out = wrapContext(ctx, operation);
    if (out == nullptr) return nullptr;
    out->n_batch = static_cast<int32_t>(llama_n_batch(ctx));
    out->embedding = true;
    report(progress, user_data, ROZI_LLAMA_PHASE_CONTEXT_CREATE, 1, 1);
    return out;
}

int32_t rozi_llama_embed(rozi_llama_model *model, rozi_llama_context *context, const char *text, int32_t length,
                         float *out, int32_t capacity, rozi_llama_operation *operation) {
    if (model == nullptr || context == nullptr || !context->embedding || out == nullptr || length < 0 ||
        (text == nullptr && length > 0))
        return ROZI_LLAMA_EMBED_FAILED;
    // The loops at the end read capacity values from the model's vector, so a larger capacity
    // would run past it.
    if (capacity != rozi_llama_embedding_output_dimension(model)) return ROZI_LLAMA_EMBED_FAILED;
    if (cancelled(operation)) return ROZI_LLAMA_EMBED_CANCELLED;
    static const char empty = '\0';
    const char *src = text != nullptr ? text : &empty;
    int32_t n = 0;
    std::vector<llama_token> tokens;
    try {
        n = -llama_tokenize(model->vocab, src, length, nullptr, 0, true, false);
        if (n <= 0) return ROZI_LLAMA_EMBED_FAILED;
        // Unlike a prompt, the text is not cut into pieces, because pooling needs it in one batch;
        // both limits therefore apply.
        if (n > context->n_ctx || n > context->n_batch) return ROZI_LLAMA_EMBED_TOO_LONG;
        tokens.resize(static_cast<size_t>(n));
        if (llama_tokenize(model->vocab, src, length, tokens.data(), n, true, false) != n) return ROZI_LLAMA_EMBED_FAILED;
    } catch (...) {
        return ROZI_LLAMA_EMBED_FAILED;
    }
    llama_context *ctx = context->ctx;
    llama_set_abort_callback(ctx, abortWhenCancelled, operation);
    clearMemory(ctx);
    const int32_t rc = llama_decode(ctx, llama_batch_get_one(tokens.data(), n));
    llama_set_abort_callback(ctx, nullptr, nullptr);
    // Asked before rc is looked at: a decode stopped by the callback also gives a non-zero code
    // and would otherwise pass for a failure.
    if (cancelled(operation)) return ROZI_LLAMA_EMBED_CANCELLED;
    if (rc != 0) return ROZI_LLAMA_EMBED_FAILED;
    // llama_batch_get_one puts its tokens in sequence 0. The vector belongs to the context, so the
    // values are copied out below.
    const float *vec = llama_get_embeddings_seq(ctx, 0);
    if (vec == nullptr) return ROZI_LLAMA_EMBED_FAILED;
    double norm = 0.0;
    for (int32_t i = 0; i < capacity; ++i) norm += static_cast<double>(vec[i]) * vec[i];
    norm = std::sqrt(norm);
    // (3, 4) has length 5 and becomes (0.6, 0.8). An all-zero vector has no direction and is
    // copied unchanged instead of being divided by zero.
    for (int32_t i = 0; i < capacity; ++i) out[i] = norm > 0.0 ? static_cast<float>(vec[i] / norm) : vec[i];
    return capacity;
}

}  // extern "C"
