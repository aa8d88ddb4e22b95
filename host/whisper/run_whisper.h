/* The host's Whisper functions: decoding through whisper.cpp, exported by the executable `rozi` and
 * bound by name by the App on first use.
 *
 * A context is an opaque pointer made by run_whisper_init_from_file_with_options and released by
 * run_whisper_free. It keeps the segments and tokens of its last decode until the next decode on
 * it; the read-back functions return that result, with every time (hundredths of a second) on the
 * decoded chunk's own timeline and clamped to the chunk. Text pointers stay valid until the next
 * decode on, or the release of, the same context.
 *
 * Threads: a context is used by one thread at a time (decodes on one context are serialised by a
 * lock as a safeguard). run_whisper_configure_vad may be called from any thread at any time: the
 * configuration sits behind a mutex and each decode copies it when it starts.
 *
 * Every function accepts a null context: decodes then return -1, counts 0, times 0, texts NULL. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RUN_WHISPER_API __attribute__((visibility("default")))

typedef struct rozi_whisper_context rozi_whisper_context;

/* Loads a ggml Whisper model. Returns NULL when the file is missing or cannot be loaded; never
 * throws. Blocks while the model loads. */
RUN_WHISPER_API rozi_whisper_context *run_whisper_init_from_file_with_options(const char *path, uint8_t use_gpu,
                                                                              uint8_t flash_attn);
/* The name of the backend ("Metal", "Vulkan", "CUDA", ...) of the first GPU device whisper.cpp was
 * built with and found (a context made with use_gpu then runs there), or NULL when every context
 * runs on the CPU. The text lives as long as the process. Never blocks on a model; may be called
 * from any thread. */
RUN_WHISPER_API const char *run_whisper_gpu_backend(void);
/* Releases a context made above; NULL is ignored. */
RUN_WHISPER_API void run_whisper_free(rozi_whisper_context *ctx);

/* Decodes n 16 kHz mono samples in -1..1. language is a Whisper code ("auto" detects); an empty or
 * NULL prompt means none. Returns 0 on success (also when detection finds no speech, which leaves
 * no segments), non-zero on failure (the previous result is then gone). Blocks while decoding.
 * full: the committed transcript; short: one quick segment for tentative text; timed: with token
 * times. */
RUN_WHISPER_API int32_t run_whisper_full(rozi_whisper_context *ctx, const float *samples, int32_t n,
                                         const char *language, const char *prompt);
RUN_WHISPER_API int32_t run_whisper_full_short(rozi_whisper_context *ctx, const float *samples, int32_t n,
                                               const char *language, const char *prompt);
RUN_WHISPER_API int32_t run_whisper_full_timed(rozi_whisper_context *ctx, const float *samples, int32_t n,
                                               const char *language, const char *prompt);

RUN_WHISPER_API int32_t run_whisper_full_n_segments(rozi_whisper_context *ctx);
/* NUL-terminated UTF-8 (possibly split inside a character at a segment boundary); NULL when the
 * index is out of range. */
RUN_WHISPER_API const char *run_whisper_full_get_segment_text(rozi_whisper_context *ctx, int32_t segment);
RUN_WHISPER_API int64_t run_whisper_segment_t0(rozi_whisper_context *ctx, int32_t segment);
RUN_WHISPER_API int64_t run_whisper_segment_t1(rozi_whisper_context *ctx, int32_t segment);
RUN_WHISPER_API int32_t run_whisper_token_count(rozi_whisper_context *ctx, int32_t segment);
RUN_WHISPER_API const char *run_whisper_token_text(rozi_whisper_context *ctx, int32_t segment, int32_t token);
RUN_WHISPER_API int64_t run_whisper_token_t0(rozi_whisper_context *ctx, int32_t segment, int32_t token);
RUN_WHISPER_API int64_t run_whisper_token_t1(rozi_whisper_context *ctx, int32_t segment, int32_t token);
RUN_WHISPER_API uint8_t run_whisper_token_special(rozi_whisper_context *ctx, int32_t segment, int32_t token);

/* Sets the one voice-detection configuration of the process, used by every decode that starts
 * afterwards. The path is copied; NULL means no model (detection then stays off). */
RUN_WHISPER_API void run_whisper_configure_vad(uint8_t enabled, const char *model_path, float threshold,
                                               int32_t min_speech_ms, int32_t min_silence_ms, float max_speech_s,
                                               int32_t speech_pad_ms, float samples_overlap);

#ifdef __cplusplus
}
#endif
