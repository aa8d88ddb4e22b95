// Tiny GGUF models for tests and benchmarks: llama architecture, a byte-level vocabulary
// (256 byte tokens, then a start and an end token) and fixed-seed random weights. Their output
// is meaningless; only counts, sizes and states are worth asserting on.
#pragma once

#include <cstdint>
#include <string>

namespace rozi::test_models {

struct TinyModelShape {
    const char *fileName;
    uint32_t width;
    uint32_t layers;
    uint32_t heads;
    uint32_t feedForward;
    uint32_t contextLength;
    bool halfPrecision;  // 2-D weights in 16-bit floats
    bool meanPooling;    // an embedding model
    uint32_t seed;
};

// Width 64, 2 layers, context 2048: the generation model.
inline constexpr TinyModelShape kTinyChat{"tiny-chat.gguf", 64, 2, 4, 128, 2048, false, false, 1234};
// Width 768 with mean pooling: the embedding model.
inline constexpr TinyModelShape kTinyEmbedding{"tiny-embed-768.gguf", 768, 2, 12, 768, 512, true, true, 5678};

inline constexpr int32_t kTinyVocabSize = 258;
inline constexpr int32_t kTinyBosToken = 256;
inline constexpr int32_t kTinyEosToken = 257;

// Writes the model to `path`; false with a message on stderr when it cannot.
bool write_tiny_model(const TinyModelShape &shape, const std::string &path);

// The directory the fixture step writes the models into (set by the build).
std::string test_model_dir();

// The path of the model in test_model_dir(), written there first when the fixture step has not
// run (each writer renames its own temporary file into place, so concurrent callers are safe).
std::string ensure_test_model(const TinyModelShape &shape);

}  // namespace rozi::test_models
