#pragma once

// The host's Whisper functions, bound by name from the running process's own symbols on first use
// of each. A missing symbol fails that first use with WhisperBindingError. Safe from any thread.
#include <cstdint>
#include <stdexcept>

struct rozi_whisper_context;

class WhisperBindingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace whisper_host {

using Context = rozi_whisper_context *;

Context initFromFileWithOptions(const char *path, uint8_t useGpu, uint8_t flashAttn);
// Whether contexts can run on a GPU in this build; throws WhisperBindingError like the others.
bool gpuAvailable();
// The same, false for a host without the answer.
bool gpuAvailableOrNone();
void free(Context ctx);
int32_t full(Context ctx, const float *samples, int32_t n, const char *language, const char *prompt);
int32_t fullShort(Context ctx, const float *samples, int32_t n, const char *language, const char *prompt);
int32_t fullTimed(Context ctx, const float *samples, int32_t n, const char *language, const char *prompt);
int32_t nSegments(Context ctx);
const char *segmentText(Context ctx, int32_t segment);
int64_t segmentT0(Context ctx, int32_t segment);
int64_t segmentT1(Context ctx, int32_t segment);
int32_t tokenCount(Context ctx, int32_t segment);
const char *tokenText(Context ctx, int32_t segment, int32_t token);
int64_t tokenT0(Context ctx, int32_t segment, int32_t token);
int64_t tokenT1(Context ctx, int32_t segment, int32_t token);
uint8_t tokenSpecial(Context ctx, int32_t segment, int32_t token);
void configureVad(uint8_t enabled, const char *modelPath, float threshold, int32_t minSpeechMs, int32_t minSilenceMs,
                  float maxSpeechS, int32_t speechPadMs, float samplesOverlap);

}  // namespace whisper_host
