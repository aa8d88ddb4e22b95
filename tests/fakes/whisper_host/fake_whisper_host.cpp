/*
 * Answers the whisper host calls from a script instead of a model. The fake_whisper functions fill
 * and read one process-wide state, and the extern "C" functions take their outcomes from it under
 * its mutex. A decode logs itself, waits at the gate, takes the oldest queued outcome and stores
 * it in its context. The result getters then read only that context, so they show its latest
 * decode.
 */
#include "fake_whisper_host.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

// Owns the segments and tokens of its latest decode; text pointers given to callers point into it,
// so they end with the next decode on this context or its release.
struct rozi_whisper_context {
    int id = 0;
    fake_whisper::Decode last;
};

namespace fake_whisper {
namespace {

struct State {
    std::mutex m;
    std::condition_variable cv;
    std::deque<Decode> queue;
    std::vector<std::string> failParts;
    std::vector<std::string> log;
    std::map<int, rozi_whisper_context *> live;
    int nextId = 1;
    // Absolute init numbers, counted like initCalls, not distances from now.
    std::vector<int> failCalls;
    int initCalls = 0;
    bool gateOpen = true;
    std::string gpuBackend = "Metal";
    int waiting = 0;
};

State &state() {
    static State s;
    return s;
}

std::string fileName(const std::string &path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void reset() {
    auto &s = state();
    std::lock_guard lock(s.m);
    s.queue.clear();
    s.failParts.clear();
    s.failCalls.clear();
    s.log.clear();
    s.nextId = 1;
    s.initCalls = 0;
    s.gateOpen = true;
    s.gpuBackend = "Metal";
    // Decodes held at the gate wake here; they find the queue emptied and so succeed with no
    // segments.
    s.cv.notify_all();
}

void setGpuBackend(const std::string &backend) {
    auto &s = state();
    std::lock_guard lock(s.m);
    s.gpuBackend = backend;
}

void failInitFor(const std::string &part) {
    auto &s = state();
    std::lock_guard lock(s.m);
    s.failParts.push_back(part);
}

void failInitCall(int n) {
    auto &s = state();
    std::lock_guard lock(s.m);
    // After two inits, n = 1 stores 3, and the next init raises the count to 3 and fails.
    s.failCalls.push_back(s.initCalls + n);
}

// One queue serves all contexts: outcomes go out in the order decodes pass the gate, whichever
// context they run on.
void queueDecode(Decode decode) {
    auto &s = state();
    std::lock_guard lock(s.m);
    s.queue.push_back(std::move(decode));
}

void setDecodeGate(bool open) {
    auto &s = state();
    std::lock_guard lock(s.m);
    s.gateOpen = open;
    s.cv.notify_all();
}

// A decode that finds the gate open raises and lowers the count within one hold of the lock, so it
// is never seen here. With the gate closed, a counted decode is already in the log.
int decodesWaiting() {
    auto &s = state();
    std::lock_guard lock(s.m);
    return s.waiting;
}

std::vector<std::string> calls() {
    auto &s = state();
    std::lock_guard lock(s.m);
    return s.log;
}

int liveContexts() {
    auto &s = state();
    std::lock_guard lock(s.m);
    return int(s.live.size());
}

}  // namespace fake_whisper

namespace {

using fake_whisper::state;

// The null context logs as #0, which no real one has since ids start at 1. A line reads "full #1
// n=16000 lang=en prompt=null".
int32_t decode(rozi_whisper_context *ctx, int32_t n, const char *language, const char *prompt, const char *kind) {
    auto &s = state();
    std::unique_lock lock(s.m);
    s.log.push_back(std::string(kind) + " #" + std::to_string(ctx ? ctx->id : 0) + " n=" + std::to_string(n) +
                    " lang=" + (language ? language : "null") + " prompt=" + (prompt ? prompt : "null"));
    ++s.waiting;
    // The wait gives up the mutex while blocked; otherwise setDecodeGate could never take it to
    // open the gate.
    s.cv.wait(lock, [&] { return s.gateOpen; });
    --s.waiting;
    fake_whisper::Decode d;
    // Taken only after the gate, so an outcome queued while the decode waits still counts. An
    // empty queue leaves the default: status 0, no segments.
    if (!s.queue.empty()) {
        d = std::move(s.queue.front());
        s.queue.pop_front();
    }
    // A failed decode wipes the earlier result, so the getters don't return stale segments, and
    // segments queued with a non-zero status are dropped. Without a context the outcome is still
    // used up.
    if (ctx) ctx->last = d.status == 0 ? d : fake_whisper::Decode{};
    return d.status;
}

// Null for a missing context or an index out of range; the getters turn that into 0 or a null
// text.
const fake_whisper::Segment *segment(rozi_whisper_context *ctx, int32_t i) {
    if (!ctx || i < 0 || size_t(i) >= ctx->last.segments.size()) return nullptr;
    return &ctx->last.segments[size_t(i)];
}

const fake_whisper::Token *token(rozi_whisper_context *ctx, int32_t i, int32_t j) {
    const auto *seg = segment(ctx, i);
    if (!seg || j < 0 || size_t(j) >= seg->tokens.size()) return nullptr;
    return &seg->tokens[size_t(j)];
}

}  // namespace

extern "C" {

// Default visibility keeps the symbol exported even in a build that hides symbols.
__attribute__((visibility("default"))) const char *run_whisper_gpu_backend(void) {
    auto &s = state();
    std::lock_guard lock(s.m);
    // Kept until the next change of backend, as the host's name lives as long as its process.
    static std::string answer;
    answer = s.gpuBackend;
    return answer.empty() ? nullptr : answer.c_str();
}

__attribute__((visibility("default"))) rozi_whisper_context *run_whisper_init_from_file_with_options(const char *path, uint8_t use_gpu,
                                                                                      uint8_t flash_attn) {
    auto &s = state();
    std::lock_guard lock(s.m);
    const std::string p = path ? path : "";
    bool fail = p.empty();
    // Matches anywhere in the full path, folders included, though the log shows just the file
    // name.
    for (const auto &part : s.failParts) fail = fail || p.find(part) != std::string::npos;
    // Counted before the comparison and for failing inits too, so a path refused by its name also
    // uses up a number.
    ++s.initCalls;
    for (int n : s.failCalls) fail = fail || n == s.initCalls;
    rozi_whisper_context *ctx = nullptr;
    if (!fail) {
        ctx = new rozi_whisper_context;
        // Only successful inits take an id: if the first fails, the second is still #1.
        ctx->id = s.nextId++;
        s.live[ctx->id] = ctx;
    }
    s.log.push_back("init " + fake_whisper::fileName(p) + " gpu=" + std::to_string(use_gpu) + " flash=" +
                    std::to_string(flash_attn) + " -> " + (ctx ? "#" + std::to_string(ctx->id) : std::string("null")));
    return ctx;
}

__attribute__((visibility("default"))) void run_whisper_free(rozi_whisper_context *ctx) {
    if (!ctx) return;
    auto &s = state();
    std::lock_guard lock(s.m);
    // Logged before the delete because the line needs the id; freeing null leaves no line.
    s.log.push_back("free #" + std::to_string(ctx->id));
    s.live.erase(ctx->id);
    delete ctx;
}

// The samples are never read; only their count reaches the log.
__attribute__((visibility("default"))) int32_t run_whisper_full(rozi_whisper_context *ctx, const float *, int32_t n, const char *language,
                                                 const char *prompt) {
    return decode(ctx, n, language, prompt, "full");
}

__attribute__((visibility("default"))) int32_t run_whisper_full_short(rozi_whisper_context *ctx, const float *, int32_t n, const char *language,
                                                       const char *prompt) {
    return decode(ctx, n, language, prompt, "short");
}

__attribute__((visibility("default"))) int32_t run_whisper_full_timed(rozi_whisper_context *ctx, const float *, int32_t n, const char *language,
                                                       const char *prompt) {
    return decode(ctx, n, language, prompt, "timed");
}

__attribute__((visibility("default"))) int32_t run_whisper_full_n_segments(rozi_whisper_context *ctx) {
    return ctx ? int32_t(ctx->last.segments.size()) : 0;
}

__attribute__((visibility("default"))) const char *run_whisper_full_get_segment_text(rozi_whisper_context *ctx, int32_t i) {
    const auto *seg = segment(ctx, i);
    // Null both for a missing segment and for one scripted without text.
    return seg && seg->text ? seg->text->c_str() : nullptr;
}

__attribute__((visibility("default"))) int64_t run_whisper_segment_t0(rozi_whisper_context *ctx, int32_t i) {
    const auto *seg = segment(ctx, i);
    return seg ? seg->t0 : 0;
}

__attribute__((visibility("default"))) int64_t run_whisper_segment_t1(rozi_whisper_context *ctx, int32_t i) {
    const auto *seg = segment(ctx, i);
    return seg ? seg->t1 : 0;
}

__attribute__((visibility("default"))) int32_t run_whisper_token_count(rozi_whisper_context *ctx, int32_t i) {
    const auto *seg = segment(ctx, i);
    return seg ? int32_t(seg->tokens.size()) : 0;
}

__attribute__((visibility("default"))) const char *run_whisper_token_text(rozi_whisper_context *ctx, int32_t i, int32_t j) {
    const auto *t = token(ctx, i, j);
    return t && t->text ? t->text->c_str() : nullptr;
}

__attribute__((visibility("default"))) int64_t run_whisper_token_t0(rozi_whisper_context *ctx, int32_t i, int32_t j) {
    const auto *t = token(ctx, i, j);
    return t ? t->t0 : 0;
}

__attribute__((visibility("default"))) int64_t run_whisper_token_t1(rozi_whisper_context *ctx, int32_t i, int32_t j) {
    const auto *t = token(ctx, i, j);
    return t ? t->t1 : 0;
}

__attribute__((visibility("default"))) uint8_t run_whisper_token_special(rozi_whisper_context *ctx, int32_t i, int32_t j) {
    const auto *t = token(ctx, i, j);
    return t && t->special ? 1 : 0;
}

// Changes no decode: it only logs the switch, the model's file name and the threshold, and ignores
// the other settings.
__attribute__((visibility("default"))) void run_whisper_configure_vad(uint8_t enabled, const char *model_path, float threshold, int32_t,
                                                       int32_t, float, int32_t, float) {
    auto &s = state();
    std::lock_guard lock(s.m);
    char buf[32];
    // Two decimals keep the logged text predictable: 0.5 reads "0.50".
    std::snprintf(buf, sizeof buf, "%.2f", double(threshold));
    s.log.push_back("vad " + std::to_string(enabled) + " " + (model_path ? fake_whisper::fileName(model_path) : "null") +
                    " " + buf);
}

}  // extern "C"
