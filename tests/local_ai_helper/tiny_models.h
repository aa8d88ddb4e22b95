// Tiny GGUF models for tests and benchmarks: llama architecture, a byte-level vocabulary
// (256 byte tokens, then a start and an end token) and fixed-seed random weights. Their output
// is meaningless; only counts, sizes and states are worth asserting on. The one exception is a
// model with a long token: its vocabulary ends in one token of many bytes, and its weights make
// it predict that token after any input.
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
    uint32_t longTokenBytes = 0;  // > 0: one more token, of this many 'x' bytes, always predicted
};

// Width 64, 2 layers, context 2048: the generation model.
inline constexpr TinyModelShape kTinyChat{"tiny-chat.gguf", 64, 2, 4, 128, 2048, false, false, 1234};
// A generation model with a 16,384-token context: room for the device self-test's prompt of
// about 9,000 tokens and its 1,250-token answer. One layer of one head keeps attention over
// that length to about a second for the whole test.
inline constexpr TinyModelShape kTinyChat16k{"tiny-chat-16k.gguf", 64, 1, 1, 128, 16384, false, false, 1234};
// Width 768 with mean pooling: the embedding model.
inline constexpr TinyModelShape kTinyEmbedding{"tiny-embed-768.gguf", 768, 2, 12, 768, 512, true, true, 5678};
// Width 64, 1 layer: greedy generation yields only the 300-byte token.
inline constexpr TinyModelShape kTinyLongPiece{"tiny-long-piece.gguf", 64, 1, 4, 128, 256, false, false, 4321, 300};

inline constexpr int32_t kTinyVocabSize = 258;
inline constexpr int32_t kTinyBosToken = 256;
inline constexpr int32_t kTinyEosToken = 257;
inline constexpr int32_t kTinyLongToken = 258;  // only in a shape with longTokenBytes

// Writes the model to `path`; false with a message on stderr when it cannot.
bool write_tiny_model(const TinyModelShape &shape, const std::string &path);

// The directory the fixture step writes the models into (set by the build).
std::string test_model_dir();

// The path of the model in test_model_dir(), written there first when the fixture step has not
// run (each writer renames its own temporary file into place, so concurrent callers are safe).
std::string ensure_test_model(const TinyModelShape &shape);

}  // namespace rozi::test_models
