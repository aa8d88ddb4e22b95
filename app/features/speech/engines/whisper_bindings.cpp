/*
 * Forwards calls to C functions of the host that are found by name with dlsym, so they need not be
 * known at link time. A wrapper that binds a symbol keeps the address in a static slot of its own:
 * the first call fills the slot, later calls load it and go straight to the function. Arguments
 * and results pass through unchanged, except that gpuBackend copies its text into a std::string
 * and gpuBackendOrNone turns a missing symbol into an empty one. accelerationLabel calls no host
 * function.
 */
#include "whisper_bindings.h"

#include <dlfcn.h>

#include <atomic>
#include <string>

namespace whisper_host {

namespace {

// One lazily bound symbol; concurrent first uses may both look it up, which is harmless.
template <typename Fn>
Fn bind(std::atomic<void *> &slot, const char *name) {
    // The acquire load pairs with the release store below. A failed lookup stores nothing, so the
    // slot stays null and the next call searches again.
    void *fn = slot.load(std::memory_order_acquire);
    if (!fn) {
        fn = dlsym(RTLD_DEFAULT, name);
        if (!fn) throw WhisperBindingError(std::string("Whisper host function not found: ") + name);
        slot.store(fn, std::memory_order_release);
    }
    // dlsym gives a bare address, so nothing checks Fn against the host's function; the type named
    // in a wrapper must match the host's signature exactly.
    return reinterpret_cast<Fn>(fn);
}

// Use this once, as the first statement of a wrapper: it declares fn and a static slot named after
// the symbol, so two wrappers do not share an address.
#define ROZI_WHISPER_BIND(name, type)            \
    static std::atomic<void *> slot_##name{nullptr}; \
    auto fn = bind<type>(slot_##name, #name)

}  // namespace

Context initFromFileWithOptions(const char *path, uint8_t useGpu, uint8_t flashAttn) {
    ROZI_WHISPER_BIND(run_whisper_init_from_file_with_options, Context (*)(const char *, uint8_t, uint8_t));
    return fn(path, useGpu, flashAttn);
}

std::string gpuBackend() {
    ROZI_WHISPER_BIND(run_whisper_gpu_backend, const char *(*)());
    const char *name = fn();
    // A null name becomes an empty string, since a std::string must not be built from a null
    // pointer.
    return name ? std::string(name) : std::string();
}

std::string gpuBackendOrNone() {
    try {
        return gpuBackend();
    } catch (const WhisperBindingError &) {
        return {};
    }
}

// useGpu is tested first: with backend "Metal" the label is "whisper_coreml_metal" when it is true
// and "whisper_cpu" when it is false. The match is case-sensitive, and the results are literals
// that need no freeing.
const char *accelerationLabel(bool useGpu, const std::string &backend) {
    if (!useGpu) return "whisper_cpu";
    if (backend == "Metal") return "whisper_coreml_metal";
    if (backend == "Vulkan") return "whisper_vulkan";
    return "unknown";
}

void free(Context ctx) {
    ROZI_WHISPER_BIND(run_whisper_free, void (*)(Context));
    fn(ctx);
}

using DecodeFn = int32_t (*)(Context, const float *, int32_t, const char *, const char *);

int32_t full(Context ctx, const float *samples, int32_t n, const char *language, const char *prompt) {
    ROZI_WHISPER_BIND(run_whisper_full, DecodeFn);
    return fn(ctx, samples, n, language, prompt);
}

int32_t fullShort(Context ctx, const float *samples, int32_t n, const char *language, const char *prompt) {
    ROZI_WHISPER_BIND(run_whisper_full_short, DecodeFn);
    return fn(ctx, samples, n, language, prompt);
}

int32_t fullTimed(Context ctx, const float *samples, int32_t n, const char *language, const char *prompt) {
    ROZI_WHISPER_BIND(run_whisper_full_timed, DecodeFn);
    return fn(ctx, samples, n, language, prompt);
}

int32_t nSegments(Context ctx) {
    ROZI_WHISPER_BIND(run_whisper_full_n_segments, int32_t (*)(Context));
    return fn(ctx);
}

const char *segmentText(Context ctx, int32_t segment) {
    ROZI_WHISPER_BIND(run_whisper_full_get_segment_text, const char *(*)(Context, int32_t));
    return fn(ctx, segment);
}

int64_t segmentT0(Context ctx, int32_t segment) {
    ROZI_WHISPER_BIND(run_whisper_segment_t0, int64_t (*)(Context, int32_t));
    return fn(ctx, segment);
}

int64_t segmentT1(Context ctx, int32_t segment) {
    ROZI_WHISPER_BIND(run_whisper_segment_t1, int64_t (*)(Context, int32_t));
    return fn(ctx, segment);
}

int32_t tokenCount(Context ctx, int32_t segment) {
    ROZI_WHISPER_BIND(run_whisper_token_count, int32_t (*)(Context, int32_t));
    return fn(ctx, segment);
}

const char *tokenText(Context ctx, int32_t segment, int32_t token) {
    ROZI_WHISPER_BIND(run_whisper_token_text, const char *(*)(Context, int32_t, int32_t));
    return fn(ctx, segment, token);
}

int64_t tokenT0(Context ctx, int32_t segment, int32_t token) {
    ROZI_WHISPER_BIND(run_whisper_token_t0, int64_t (*)(Context, int32_t, int32_t));
    return fn(ctx, segment, token);
}

int64_t tokenT1(Context ctx, int32_t segment, int32_t token) {
    ROZI_WHISPER_BIND(run_whisper_token_t1, int64_t (*)(Context, int32_t, int32_t));
    return fn(ctx, segment, token);
}

uint8_t tokenSpecial(Context ctx, int32_t segment, int32_t token) {
    ROZI_WHISPER_BIND(run_whisper_token_special, uint8_t (*)(Context, int32_t, int32_t));
    return fn(ctx, segment, token);
}

void configureVad(uint8_t enabled, const char *modelPath, float threshold, int32_t minSpeechMs, int32_t minSilenceMs,
                  float maxSpeechS, int32_t speechPadMs, float samplesOverlap) {
    ROZI_WHISPER_BIND(run_whisper_configure_vad,
                      void (*)(uint8_t, const char *, float, int32_t, int32_t, float, int32_t, float));
    fn(enabled, modelPath, threshold, minSpeechMs, minSilenceMs, maxSpeechS, speechPadMs, samplesOverlap);
}

}  // namespace whisper_host
