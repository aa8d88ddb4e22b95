#pragma once

// The host's Whisper functions, bound by name from the running process's own symbols on first use
// of each. A missing symbol fails that first use with WhisperBindingError. Safe from any thread.
#include <cstdint>
#include <stdexcept>
#include <string>

struct rozi_whisper_context;

class WhisperBindingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace whisper_host {

using Context = rozi_whisper_context *;

Context initFromFileWithOptions(const char *path, uint8_t useGpu, uint8_t flashAttn);
// The backend name of the GPU contexts run on in this build ("Metal", "Vulkan", ...), empty when
// they all run on the CPU; throws WhisperBindingError like the others.
std::string gpuBackend();
// The same, empty for a host without the answer.
std::string gpuBackendOrNone();
// The acceleration label of contexts made with or without the GPU of `backend`: Metal's and
// Vulkan's have their own; another GPU back end has none ("unknown").
const char *accelerationLabel(bool useGpu, const std::string &backend);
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
