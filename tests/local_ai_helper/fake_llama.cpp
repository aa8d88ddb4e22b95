// A scripted stand-in for the inference library, for failures llama.cpp cannot produce on demand.
// The script comes from ROZI_LLAMA_FAKE, comma-separated key=value pairs:
//   ctx_train, size, params, layers, embd, heads, heads_kv, kv_bytes, dim   numbers
//   load=fail  context=fail  tokenize=zero|invalid|<count>
//   generate=<tokens>|too_long|fail|cancelled|hang|burst_hang|burst_stall
//            (hang: one piece, then until the operation is cancelled; burst_hang: four at once, then the same;
//             burst_stall: three at once, a pause of stall_ms (default 3000), one more, then done;
//             eval_stall: the prompt's evaluation reported, a pause of stall_ms, one piece, then done)
//   pieces=with_empty    progress=odd    embed=nan|inf|too_long|fail|hang
// ROZI_LLAMA_FAKE_LOG names a file that gets one line per interesting call.
#include <rozi_llama.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

// Carries a cancel from one thread to another. The flag is atomic because a cancel can be set
// while a library call on a different thread polls it. It only ever goes from false to true, so a
// cancelled operation stays cancelled until it is freed.
struct rozi_llama_operation {
    uint64_t id = 0;
    std::atomic<bool> cancelled{false};
};
struct rozi_llama_model {
    bool embedding = false;
};
struct rozi_llama_context {
    int32_t n_ctx = 0;
};

namespace {

// Splits at commas, then each item at its first equals sign. In "ctx_train=4096,tokenize=100" the
// comma is at index 14, so the first item is substr(0, 14) and the next search begins at 15. An
// item without an equals sign is dropped, a repeated key keeps its last value, and an unset
// variable gives an empty map.
std::map<std::string, std::string> script() {
    std::map<std::string, std::string> out;
    const char *text = std::getenv("ROZI_LLAMA_FAKE");
    std::string s = text != nullptr ? text : "";
    size_t at = 0;
    while (at < s.size()) {
        size_t end = s.find(',', at);
        if (end == std::string::npos) end = s.size();
        const std::string item = s.substr(at, end - at);
        const size_t eq = item.find('=');
        if (eq != std::string::npos) out[item.substr(0, eq)] = item.substr(eq + 1);
        at = end + 1;
    }
    return out;
}

std::string get(const char *key, const char *fallback = "") {
    // Parsed once per process, at the first lookup, so the script must be in the environment
    // before the helper starts; a later change has no effect.
    static const auto values = script();
    auto it = values.find(key);
    return it == values.end() ? fallback : it->second;
}

// An absent or empty value gives the fallback, while "size=0" gives a real 0, which is how a test
// asks for a zero. Text that does not begin with a number also counts as 0.
long long number(const char *key, long long fallback) {
    const std::string v = get(key);
    return v.empty() ? fallback : std::atoll(v.c_str());
}

void log(const std::string &line) {
    const char *path = std::getenv("ROZI_LLAMA_FAKE_LOG");
    if (path == nullptr) return;
    // The file is opened, appended to and closed for each line, so a test can read a line while
    // the helper is still running. If it cannot be opened the line is dropped and the call goes
    // on.
    if (FILE *f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

bool cancelled(const rozi_llama_operation *op) { return op != nullptr && op->cancelled.load(); }

// Polls about once a millisecond for at most 600000 rounds, roughly ten minutes, so a test that
// never cancels does not leave the process stuck for good. The result is true for a cancel and
// false when the time ran out; a null operation can only run out.
bool hangUntilCancelled(const rozi_llama_operation *op) {
    for (int i = 0; i < 600000 && !cancelled(op); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return cancelled(op);
}

}  // namespace

extern "C" {

void rozi_llama_backend_init(void) { log("backend_init"); }
void rozi_llama_backend_free(void) { log("backend_free"); }
// Both platform answers need an exact value to leave the default: "1" makes the platform
// unsupported, and "0" below takes the GPU away. With neither variable set, the platform is
// supported and has a GPU.
int rozi_llama_is_unsupported(void) {
    const char *v = std::getenv("ROZI_LLAMA_UNSUPPORTED");
    return v != nullptr && std::strcmp(v, "1") == 0;
}
int rozi_llama_has_gpu(void) {
    log("has_gpu");
    const char *v = std::getenv("ROZI_LLAMA_GPU");
    return !(v != nullptr && std::strcmp(v, "0") == 0);
}
rozi_llama_operation *rozi_llama_operation_create(uint64_t id) {
    auto *op = new rozi_llama_operation;
    op->id = id;
    return op;
}
void rozi_llama_operation_cancel(rozi_llama_operation *op) {
    if (op != nullptr) op->cancelled = true;
}
int rozi_llama_operation_is_cancelled(const rozi_llama_operation *op) { return cancelled(op) ? 1 : 0; }
void rozi_llama_operation_free(rozi_llama_operation *op) { delete op; }

rozi_llama_model *rozi_llama_model_load_fp(FILE *file, int32_t, rozi_llama_operation *op, rozi_llama_progress_cb progress,
                                           void *user) {
    log("model_load");
    // A failed load reports no progress at all, because this check comes before the first report.
    if (file == nullptr || get("load") == "fail" || cancelled(op)) return nullptr;
    if (progress != nullptr) {
        progress(ROZI_LLAMA_PHASE_MODEL_LOAD, 0, 100, user);
        // Reports that cannot be true are placed between two good ones, so a test can see that the
        // bad ones are dropped and the good ones on both sides survive.
        if (get("progress") == "odd") {
            progress(6, 1, 1, user);
            progress(ROZI_LLAMA_PHASE_MODEL_LOAD, 7, 3, user);
            progress(ROZI_LLAMA_PHASE_MODEL_LOAD, -1, 100, user);
        }
        progress(ROZI_LLAMA_PHASE_MODEL_LOAD, 100, 100, user);
    }
    return new rozi_llama_model{false};
}
// For this getter and those down to n_ctx_train, a null model gives 0 whatever the script says;
// otherwise the script's number or the default applies.
uint64_t rozi_llama_model_size(const rozi_llama_model *m) { return m ? number("size", 1000000) : 0; }
uint64_t rozi_llama_model_n_params(const rozi_llama_model *m) { return m ? number("params", 1000) : 0; }
int32_t rozi_llama_model_n_layer(const rozi_llama_model *m) { return m ? number("layers", 2) : 0; }
int32_t rozi_llama_model_n_embd(const rozi_llama_model *m) { return m ? number("embd", 64) : 0; }
int32_t rozi_llama_model_n_head(const rozi_llama_model *m) { return m ? number("heads", 4) : 0; }
int32_t rozi_llama_model_n_head_kv(const rozi_llama_model *m) { return m ? number("heads_kv", 4) : 0; }
int32_t rozi_llama_n_ctx_train(const rozi_llama_model *m) { return m ? number("ctx_train", 1024) : 0; }
uint64_t rozi_llama_model_kv_bytes(const rozi_llama_model *, int32_t, int32_t) { return number("kv_bytes", 0); }

rozi_llama_context *rozi_llama_context_create(rozi_llama_model *, int32_t n_ctx, int32_t, rozi_llama_operation *op,
                                              rozi_llama_progress_cb progress, void *user) {
    // Logged before the checks, so an attempt that fails or is cancelled leaves a line too. The
    // size in the line is what the tests compare.
    log("context_create " + std::to_string(n_ctx));
    if (progress != nullptr) progress(ROZI_LLAMA_PHASE_CONTEXT_CREATE, 0, 1, user);
    if (get("context") == "fail" || cancelled(op)) return nullptr;
    if (progress != nullptr) progress(ROZI_LLAMA_PHASE_CONTEXT_CREATE, 1, 1, user);
    return new rozi_llama_context{n_ctx};
}
void rozi_llama_context_free(rozi_llama_context *c) {
    // The size is read for the log before the delete. Freeing null is allowed and leaves no line.
    if (c != nullptr) log("context_free " + std::to_string(c->n_ctx));
    delete c;
}
void rozi_llama_model_free(rozi_llama_model *m) { delete m; }

int32_t rozi_llama_tokenize(const rozi_llama_model *, const char *, int32_t length, int32_t *tokens, int32_t capacity,
                            int32_t add_special, rozi_llama_operation *op, rozi_llama_progress_cb progress, void *user) {
    // A cancelled call returns 0, as "zero" and a buffer that is too small do, so the return value
    // alone does not tell these apart.
    if (cancelled(op)) return 0;
    const std::string mode = get("tokenize");
    if (mode == "zero") return 0;
    if (mode == "invalid") return INT32_MIN;
    const int32_t count = mode.empty() ? length + (add_special ? 1 : 0) : static_cast<int32_t>(std::atoll(mode.c_str()));
    // Without a buffer the call only measures: five bytes of text with add_special set count as 5
    // + 1 = 6 tokens and return -6. A second call with room for six fills them and returns 6.
    if (tokens == nullptr) return -count;
    if (capacity < count) return 0;
    for (int32_t i = 0; i < count; ++i) tokens[i] = i % 256;
    if (progress != nullptr) progress(ROZI_LLAMA_PHASE_TOKENIZE, count, count, user);
    return count;
}

int32_t rozi_llama_generate(rozi_llama_model *, rozi_llama_context *ctx, const int32_t *, int32_t n_tokens,
                            int32_t max_new, float, float, int32_t, float, rozi_llama_token_cb on_token, void *token_user,
                            const char *, rozi_llama_operation *op, rozi_llama_progress_cb progress, void *user) {
    log("generate " + std::to_string(n_tokens) + " " + std::to_string(max_new) + " ctx " +
        std::to_string(ctx ? ctx->n_ctx : 0));
    const std::string mode = get("generate");
    // These three endings come before the prompt evaluation report, so no such progress is seen
    // with them.
    if (mode == "too_long") return ROZI_LLAMA_GENERATE_TOO_LONG;
    if (mode == "fail") return -5;
    if (mode == "cancelled") return ROZI_LLAMA_GENERATE_CANCELLED;
    if (progress != nullptr) progress(ROZI_LLAMA_PHASE_PROMPT_EVAL, n_tokens, n_tokens, user);
    if (mode == "eval_stall") {
        std::this_thread::sleep_for(std::chrono::milliseconds(number("stall_ms", 3000)));
        if (on_token != nullptr) on_token("a", 1, token_user);
        return 1;
    }
    // "hang" leaves the loop after one piece, while "burst_hang" sends all four without a pause.
    // The pieces go out before the wait, so a test that has received one knows that the call is
    // running.
    if (mode == "hang" || mode == "burst_hang") {
        // The burst's first character comes in two pieces.
        const char *const pieces[] = {mode == "hang" ? "a" : "\xC3", "\xA9", "b", "c"};
        for (const char *piece : pieces) {
            if (on_token != nullptr) on_token(piece, 1, token_user);
            if (mode == "hang") break;
        }
        return hangUntilCancelled(op) ? ROZI_LLAMA_GENERATE_CANCELLED : ROZI_LLAMA_GENERATE_FAILED;
    }
    if (mode == "burst_stall") {
        const char *const pieces[] = {"a", "b", "c", "d"};
        for (int i = 0; i < 4; ++i) {
            // Only the fourth piece is delayed. The cancel check follows the pause, so a cancel
            // during the stall keeps that piece from being sent.
            if (i == 3) std::this_thread::sleep_for(std::chrono::milliseconds(number("stall_ms", 3000)));
            if (cancelled(op)) return ROZI_LLAMA_GENERATE_CANCELLED;
            if (on_token != nullptr) on_token(pieces[i], 1, token_user);
        }
        return 4;
    }
    // The script can shorten a reply but not exceed the budget: "generate=3" with max_new 8 makes
    // 3 pieces, and with max_new 2 makes 2.
    const int32_t count = mode.empty() ? max_new : std::min<int32_t>(max_new, std::atoi(mode.c_str()));
    const bool withEmpty = get("pieces") == "with_empty";
    for (int32_t i = 0; i < count; ++i) {
        if (cancelled(op)) return ROZI_LLAMA_GENERATE_CANCELLED;
        const char piece[3] = {'x', static_cast<char>('0' + i % 10), '\0'};
        // With empty pieces on, odd indexes send length 0 but still count in the result: six
        // rounds give three pieces with text and return 6.
        if (on_token != nullptr) on_token(withEmpty && i % 2 == 1 ? "" : piece, withEmpty && i % 2 == 1 ? 0 : 2, token_user);
        if (progress != nullptr) progress(ROZI_LLAMA_PHASE_DECODE, i + 1, count, user);
    }
    return count;
}

rozi_llama_model *rozi_llama_embedding_model_load_fp(FILE *file, int32_t, rozi_llama_operation *op,
                                                     rozi_llama_progress_cb progress, void *user) {
    log("embedding_model_load");
    if (file == nullptr || get("load") == "fail" || cancelled(op)) return nullptr;
    if (progress != nullptr) progress(ROZI_LLAMA_PHASE_MODEL_LOAD, 1, 1, user);
    return new rozi_llama_model{true};
}
int32_t rozi_llama_embedding_output_dimension(const rozi_llama_model *m) { return m ? number("dim", 768) : 0; }
rozi_llama_context *rozi_llama_embedding_context_create(rozi_llama_model *, int32_t, int32_t threads,
                                                        rozi_llama_operation *op, rozi_llama_progress_cb, void *) {
    log("embedding_context_create " + std::to_string(threads));
    if (get("context") == "fail" || cancelled(op)) return nullptr;
    return new rozi_llama_context{512};
}
int32_t rozi_llama_embed(rozi_llama_model *, rozi_llama_context *, const char *, int32_t, float *out, int32_t capacity,
                         rozi_llama_operation *op) {
    const std::string mode = get("embed");
    if (mode == "too_long") return ROZI_LLAMA_EMBED_TOO_LONG;
    if (mode == "fail") return ROZI_LLAMA_EMBED_FAILED;
    if (mode == "hang") return hangUntilCancelled(op) ? ROZI_LLAMA_EMBED_CANCELLED : ROZI_LLAMA_EMBED_FAILED;
    for (int32_t i = 0; i < capacity; ++i) out[i] = 1.0f / static_cast<float>(i + 1);
    // One value in the middle is spoiled here, and the very first one below; with 768 values these
    // are indexes 384 and 0. A check of just one end of the vector would miss one of the two.
    if (mode == "nan") out[capacity / 2] = std::nanf("");
    if (mode == "inf") out[0] = INFINITY;
    return capacity;
}

}  // extern "C"
