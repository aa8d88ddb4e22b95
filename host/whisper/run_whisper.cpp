/*
 * Runs Whisper decodes behind a C interface and keeps a context's latest result for reading back.
 * The three decode entry points share one routine that locks the context, drops the old result,
 * cuts the chunk down to its speech when detection is usable, runs whisper.cpp and copies segments
 * and tokens out with their times mapped back to the chunk. The read-back calls index into that
 * copy without taking the lock, so they must not overlap a decode on the same context. A
 * process-wide count of live contexts decides when detectors kept between decodes are released.
 */
#include "run_whisper.h"

#include "cpu/usable_cpus.h"
#include "decode_threads.h"
#include "ggml_model_check.h"
#include "speech_detection.h"

#include <ggml-backend.h>
#include <whisper.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using namespace rozi::whisper_host;

namespace {

// Times are hundredths of a second on the chunk's timeline. They are meaningful only after a Timed
// decode, since the other kinds do not ask whisper.cpp for token times.
struct Token {
    std::string text;
    int64_t t0 = 0;
    int64_t t1 = 0;
    bool special = false;
};

struct Segment {
    std::string text;
    int64_t t0 = 0;
    int64_t t1 = 0;
    std::vector<Token> tokens;
};

enum class DecodeKind { Full, Short, Timed };

void quietLog(enum ggml_log_level, const char *, void *) {}

// The log callback is global to whisper.cpp, so it is set once per process however many contexts
// are loaded; call_once also covers two loads at the same time.
void silenceLibraryLogs() {
    static std::once_flag once;
    std::call_once(once, [] { whisper_log_set(quietLog, nullptr); });
}

// The contexts made and not yet freed: with the last one gone (a session's stop) no decode asks
// for detection, and the detectors kept between decodes are freed.
std::atomic<int> liveContexts{0};

}  // namespace

// Between one and four threads: 12 usable CPUs give 4, 2 give 2, and a count of 0 still gives 1.
int rozi::whisper_host::decodeThreads() {
    return static_cast<int>(std::clamp(rozi::cpu::usableCpus(), 1u, 4u));
}

// Owns ctx, which run_whisper_free releases. The mutex is held for a whole decode, and segments
// holds the strings behind the text pointers handed to callers.
struct rozi_whisper_context {
    whisper_context *ctx = nullptr;
    std::mutex decodeMutex;
    std::vector<Segment> segments;
};

namespace {

// The sign is tested before the cast to size_t, because a negative index would otherwise become a
// huge one. The pointer leads into the vector and dies when the next decode clears it.
const Segment *segmentAt(rozi_whisper_context *c, int32_t i) {
    if (!c || i < 0 || static_cast<size_t>(i) >= c->segments.size()) return nullptr;
    return &c->segments[static_cast<size_t>(i)];
}

const Token *tokenAt(rozi_whisper_context *c, int32_t i, int32_t j) {
    const Segment *s = segmentAt(c, i);
    if (!s || j < 0 || static_cast<size_t>(j) >= s->tokens.size()) return nullptr;
    return &s->tokens[static_cast<size_t>(j)];
}

// Returns -1 without a context, -2 without samples, -5 after an exception, and otherwise
// whisper_full's own code. Exceptions end here because the callers are C functions.
int32_t decode(rozi_whisper_context *c, const float *samples, int32_t n, const char *language, const char *prompt,
               DecodeKind kind) {
    if (!c || !c->ctx) return -1;
    std::lock_guard lock(c->decodeMutex);
    // Cleared before the samples are checked, so a call that fails with -2 also drops the previous
    // result and its text pointers.
    c->segments.clear();
    if (!samples || n <= 0) return -2;
    try {
        const VadConfig vad = currentVadConfig();  // one copy per decode: a reconfiguration applies to later decodes
        // The upper bound for mapped times, rounded down: 24,079 samples give 150, and the last 79
        // samples add nothing.
        const int64_t chunkCs = int64_t(n) / kSamplesPerCentisecond;

        DecodePlan plan;
        const float *audio = samples;
        int32_t audioLen = n;
        if (vad.enabled && !vad.modelPath.empty()) {
            const SpeechDetector detector = speechDetector();
            std::optional<std::vector<SampleSpan>> spans;
            if (detector) spans = detector(samples, static_cast<size_t>(n), vad);
            if (spans) {
                // Without a usable detector the whole chunk is decoded and times are already the chunk's.
                plan = planSpeechDecode(samples, static_cast<size_t>(n), std::move(*spans), vad);
                if (plan.pieces.empty()) return 0;  // no speech: no segments
                // This points into plan, which therefore has to outlive whisper_full; its pieces
                // are needed again below to map the times.
                audio = plan.audio.data();
                audioLen = static_cast<int32_t>(plan.audio.size());
            }
        }

        whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
        params.n_threads = decodeThreads();
        params.print_progress = false;
        params.print_realtime = false;
        params.print_timestamps = false;
        params.print_special = false;
        params.temperature_inc = 0.0f;  // greedy, no temperature fallback
        params.language = (language && *language) ? language : "en";
        // With this set, whisper_full would return after identifying the language, without any
        // text. The language "auto" still detects and then decodes.
        params.detect_language = false;
        params.initial_prompt = (prompt && *prompt) ? prompt : nullptr;
        // Text from earlier decodes on this context is not carried over, so only the prompt
        // argument conditions the result.
        params.no_context = true;
        params.token_timestamps = kind == DecodeKind::Timed;
        if (kind == DecodeKind::Short) {
            params.single_segment = true;
            params.no_timestamps = true;
        }

        const int rc = whisper_full(c->ctx, params, audio, audioLen);
        if (rc != 0) return rc;

        // Whisper numbers its ordinary words below the end-of-text id, so ids from eot upwards are
        // control, language or timestamp tokens.
        const int eot = whisper_token_eot(c->ctx);
        const int nSegments = whisper_full_n_segments(c->ctx);
        c->segments.reserve(static_cast<size_t>(std::max(0, nSegments)));
        for (int i = 0; i < nSegments; ++i) {
            Segment s;
            const char *text = whisper_full_get_segment_text(c->ctx, i);
            s.text = text ? text : "";
            // whisper.cpp counts time in the audio it was given, which may be the shortened one.
            // With an empty plan the mapping only clamps to the chunk.
            s.t0 = mapDecodedCentiseconds(plan, whisper_full_get_segment_t0(c->ctx, i), chunkCs);
            s.t1 = mapDecodedCentiseconds(plan, whisper_full_get_segment_t1(c->ctx, i), chunkCs);
            const int nTokens = whisper_full_n_tokens(c->ctx, i);
            for (int j = 0; j < nTokens; ++j) {
                Token t;
                const char *tt = whisper_full_get_token_text(c->ctx, i, j);
                t.text = tt ? tt : "";
                t.special = whisper_full_get_token_id(c->ctx, i, j) >= eot;
                const whisper_token_data d = whisper_full_get_token_data(c->ctx, i, j);
                t.t0 = mapDecodedCentiseconds(plan, d.t0, chunkCs);
                t.t1 = mapDecodedCentiseconds(plan, d.t1, chunkCs);
                // The mapping keeps times in order, so this acts only when the decoder itself
                // reports an end before its start; the length then becomes zero instead of
                // negative.
                if (t.t1 < t.t0) t.t1 = t.t0;
                s.tokens.push_back(std::move(t));
            }
            if (s.t1 < s.t0) s.t1 = s.t0;
            c->segments.push_back(std::move(s));
        }
        return 0;
    } catch (...) {
        // An exception halfway through the copy must not leave part of a result for the read-back
        // calls.
        c->segments.clear();
        return -5;
    }
}

}  // namespace

extern "C" {

rozi_whisper_context *run_whisper_init_from_file_with_options(const char *path, uint8_t use_gpu, uint8_t flash_attn) {
    if (!path || !*path) return nullptr;
    silenceLibraryLogs();
    try {
        if (checkWhisperModelFile(path)) return nullptr;  // damaged or not a model: never handed to the loader
        whisper_context_params params = whisper_context_default_params();
        params.use_gpu = use_gpu != 0;
        params.flash_attn = flash_attn != 0;
        whisper_context *ctx = whisper_init_from_file_with_params(path, params);
        if (!ctx) return nullptr;
        auto *c = new rozi_whisper_context;
        c->ctx = ctx;
        // Counted only once the context is complete. run_whisper_free takes one off per context,
        // so the two must stay paired.
        ++liveContexts;
        // The detector's library is loaded here, beside the model and off the audio thread, not
        // by the session's first decode.
        try {
            // The inner try keeps a failed preparation away from the outer catch, which would
            // return null although the model is loaded.
            if (const VadConfig vad = currentVadConfig(); vad.enabled && !vad.modelPath.empty()) prepareSpeechDetector();
        } catch (...) {
        }
        return c;
    } catch (...) {
        return nullptr;
    }
}

// Takes the first discrete or integrated GPU in ggml's device order and passes over CPU and other
// accelerator devices. The fallback name keeps a GPU that was found but has no name from being
// reported as null.
const char *run_whisper_gpu_backend(void) {
    try {
        for (size_t i = 0; i < ggml_backend_dev_count(); ++i) {
            ggml_backend_dev_t dev = ggml_backend_dev_get(i);
            const enum ggml_backend_dev_type type = ggml_backend_dev_type(dev);
            if (type != GGML_BACKEND_DEVICE_TYPE_GPU && type != GGML_BACKEND_DEVICE_TYPE_IGPU) continue;
            ggml_backend_reg_t reg = ggml_backend_dev_backend_reg(dev);
            const char *name = reg ? ggml_backend_reg_name(reg) : nullptr;
            return name ? name : "GPU";
        }
    } catch (...) {
    }
    return nullptr;
}

void run_whisper_free(rozi_whisper_context *ctx) {
    if (!ctx) return;
    {
        // Waits for a decode still running on this context. The inner scope ends the lock before
        // the delete, since the mutex is a member and must not be destroyed while held.
        std::lock_guard lock(ctx->decodeMutex);
        whisper_free(ctx->ctx);
        ctx->ctx = nullptr;
    }
    delete ctx;
    // Decrement and test use one atomic result, so when several threads free contexts only the one
    // that reaches 0 releases the detectors.
    if (--liveContexts == 0) rozi::whisper_host::releaseKeptSpeechDetectors();
}

int32_t run_whisper_full(rozi_whisper_context *ctx, const float *samples, int32_t n, const char *language,
                         const char *prompt) {
    return decode(ctx, samples, n, language, prompt, DecodeKind::Full);
}

int32_t run_whisper_full_short(rozi_whisper_context *ctx, const float *samples, int32_t n, const char *language,
                               const char *prompt) {
    return decode(ctx, samples, n, language, prompt, DecodeKind::Short);
}

int32_t run_whisper_full_timed(rozi_whisper_context *ctx, const float *samples, int32_t n, const char *language,
                               const char *prompt) {
    return decode(ctx, samples, n, language, prompt, DecodeKind::Timed);
}

int32_t run_whisper_full_n_segments(rozi_whisper_context *ctx) {
    return ctx ? static_cast<int32_t>(ctx->segments.size()) : 0;
}

const char *run_whisper_full_get_segment_text(rozi_whisper_context *ctx, int32_t segment) {
    const Segment *s = segmentAt(ctx, segment);
    return s ? s->text.c_str() : nullptr;
}

// A bad index gives 0, the same as a segment that starts at zero; the segment count tells them
// apart.
int64_t run_whisper_segment_t0(rozi_whisper_context *ctx, int32_t segment) {
    const Segment *s = segmentAt(ctx, segment);
    return s ? s->t0 : 0;
}

int64_t run_whisper_segment_t1(rozi_whisper_context *ctx, int32_t segment) {
    const Segment *s = segmentAt(ctx, segment);
    return s ? s->t1 : 0;
}

int32_t run_whisper_token_count(rozi_whisper_context *ctx, int32_t segment) {
    const Segment *s = segmentAt(ctx, segment);
    return s ? static_cast<int32_t>(s->tokens.size()) : 0;
}

const char *run_whisper_token_text(rozi_whisper_context *ctx, int32_t segment, int32_t token) {
    const Token *t = tokenAt(ctx, segment, token);
    return t ? t->text.c_str() : nullptr;
}

int64_t run_whisper_token_t0(rozi_whisper_context *ctx, int32_t segment, int32_t token) {
    const Token *t = tokenAt(ctx, segment, token);
    return t ? t->t0 : 0;
}

int64_t run_whisper_token_t1(rozi_whisper_context *ctx, int32_t segment, int32_t token) {
    const Token *t = tokenAt(ctx, segment, token);
    return t ? t->t1 : 0;
}

uint8_t run_whisper_token_special(rozi_whisper_context *ctx, int32_t segment, int32_t token) {
    const Token *t = tokenAt(ctx, segment, token);
    return t && t->special ? 1 : 0;
}

// Fills a complete configuration first and then swaps it in, so a decode starting meanwhile copies
// the old or the new one, never a mix.
void run_whisper_configure_vad(uint8_t enabled, const char *model_path, float threshold, int32_t min_speech_ms,
                               int32_t min_silence_ms, float max_speech_s, int32_t speech_pad_ms,
                               float samples_overlap) {
    VadConfig config;
    config.enabled = enabled != 0 && model_path != nullptr;
    // A std::string cannot be built from null. The decode also skips detection when this path is
    // empty.
    config.modelPath = model_path ? model_path : "";
    config.threshold = threshold;
    config.minSpeechMs = min_speech_ms;
    config.minSilenceMs = min_silence_ms;
    config.maxSpeechS = max_speech_s;
    config.speechPadMs = speech_pad_ms;
    config.samplesOverlapS = samples_overlap;
    setVadConfig(std::move(config));
}

}  // extern "C"
