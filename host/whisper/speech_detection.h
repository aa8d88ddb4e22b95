#pragma once

// Voice detection in front of the host's Whisper decodes: the process-wide configuration, the
// detector seam (the platform's voice detector, or a scripted one in tests), and the pure steps
// that cut a chunk down to its speech and map decoded times back onto the chunk's own timeline.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace rozi::whisper_host {

inline constexpr int kSampleRate = 16000;
inline constexpr int kSamplesPerCentisecond = kSampleRate / 100;

struct VadConfig {
    bool enabled = false;
    std::string modelPath;
    float threshold = 0.5f;
    int minSpeechMs = 250;
    int minSilenceMs = 100;
    float maxSpeechS = std::numeric_limits<float>::infinity();
    int speechPadMs = 30;
    float samplesOverlapS = 0.1f;
};

// Samples [start, end) of a chunk.
struct SampleSpan {
    int64_t start = 0;
    int64_t end = 0;
    friend bool operator==(const SampleSpan &, const SampleSpan &) = default;
};

// Finds the speech in n samples. Returns the spans (possibly none), or nullopt when the detector
// cannot run with this configuration (its model is missing or unloadable). Called from decode
// threads, several at once.
using SpeechDetector =
    std::function<std::optional<std::vector<SampleSpan>>(const float *samples, size_t n, const VadConfig &config)>;

// Installs the process's detector (an empty one removes it), with what frees the detectors it
// keeps between decodes and what readies it ahead of its first use (none when empty). Thread-safe.
void setSpeechDetector(SpeechDetector detector, std::function<void()> releaseKept = {}, std::function<void()> prepare = {});
SpeechDetector speechDetector();

// Readies the installed detector (loads what it would load at its first detection), on the
// caller's thread; the host calls it when a Whisper context is made with detection on, so that
// a session's first decode does not wait for the load.
void prepareSpeechDetector();

// Frees what the installed detector keeps between decodes; the host calls it once no Whisper
// context is left, when no decode can ask for detection until a new context is made.
void releaseKeptSpeechDetectors();

// A copy of the configuration in force. Thread-safe.
VadConfig currentVadConfig();
void setVadConfig(VadConfig config);

// What is decoded after detection: the speech pieces, each widened by the padding and clamped to
// the chunk, overlapping pieces merged, laid end to end with `samplesOverlapS` of silence between
// them so that words of neighbouring pieces do not run together.
struct DecodePlan {
    struct Piece {
        int64_t decodedStart = 0;
        int64_t originalStart = 0;
        int64_t length = 0;
    };
    std::vector<float> audio;
    std::vector<Piece> pieces;
};
DecodePlan planSpeechDecode(const float *samples, size_t n, std::vector<SampleSpan> spans, const VadConfig &config);

// A decoded time (hundredths of a second) mapped onto the chunk's timeline and clamped to
// [0, chunkCentiseconds]. A time in the silence between pieces maps to the end of the piece
// before it. Without pieces the time is only clamped.
int64_t mapDecodedCentiseconds(const DecodePlan &plan, int64_t centiseconds, int64_t chunkCentiseconds);

}  // namespace rozi::whisper_host
