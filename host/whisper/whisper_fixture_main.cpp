// Writes a Whisper model in ggml format with random weights, for tests and benchmarks: it loads and
// decodes like a real model but says nothing meaningful. Never committed; made at test time.
//
//   rozi_whisper_fixture OUT [--width N] [--heads N] [--audio-layers N] [--text-layers N] [--seed N]
//                            [--text-context N]
//
// A random model rarely ends a segment by itself, so each decode runs to the text context's limit;
// a shorter context (Whisper's is 448 tokens) bounds that cost.
// The vocabulary size in the header stays at 51,865 (the multilingual layout: a smaller one moves the
// special-token ids), with 50,257 ordinary words in the file. Weights are 16-bit, fixed seed.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The header and the tensor shapes both use these values, so a change here reaches both and keeps
// them in agreement.
constexpr int32_t kVocab = 51865;
constexpr int32_t kFileWords = 50257;
constexpr int32_t kAudioCtx = 1500;
constexpr int32_t kMels = 80;
constexpr int32_t kFft = 201;
constexpr int32_t kF32 = 0;
constexpr int32_t kF16 = 1;

// Converts a 32-bit float to a 16-bit one by moving the exponent from bias 127 to bias 15 and
// cutting the mantissa from 23 bits to 10. For 1.0f the exponent becomes 15 and the mantissa 0,
// giving 0x3C00.
uint16_t toHalf(float f) {
    uint32_t x;
    std::memcpy(&x, &f, 4);
    const uint32_t sign = (x >> 16) & 0x8000u;
    int32_t exp = int32_t((x >> 23) & 0xFF) - 127 + 15;
    uint32_t mant = x & 0x7FFFFFu;
    if (exp <= 0) return uint16_t(sign);  // tiny values flush to zero
    // Magnitudes of 65,536 and more become infinity with the sign kept.
    if (exp >= 31) return uint16_t(sign | 0x7C00u);
    // Adds half of the 13 bits about to be dropped, so the value rounds to nearest with ties away
    // from zero.
    const uint32_t rounded = mant + 0x1000u;
    // The rounding carried out of the mantissa, so the value is the next power of two: the largest
    // float below 2.0 becomes exactly 2.0, 0x4000.
    if (rounded & 0x800000u) {
        mant = 0;
        ++exp;
        if (exp >= 31) return uint16_t(sign | 0x7C00u);
    } else {
        mant = rounded;
    }
    return uint16_t(sign | (uint32_t(exp) << 10) | (mant >> 13));
}

// Writes to a file opened by main, which also closes it. Numbers go out in the machine's byte
// order. The one generator serves all random data, so reordering the writes changes the weights
// for a given seed.
struct Writer {
    FILE *f;
    std::mt19937 rng;
    void i32(int32_t v) { std::fwrite(&v, 4, 1, f); }
    void bytes(const void *p, size_t n) { std::fwrite(p, 1, n, f); }

    enum class Fill { Random, One, Zero };
    // Writes one tensor record: dimension count, name length, type, the dimensions, the name
    // without a terminator, then the values. Shape {3, 80, 64} with 16-bit values makes 15,360
    // entries, or 30,720 bytes. The loader reads the fields in this order.
    void tensor(const std::string &name, std::vector<int32_t> ne, int32_t type, Fill fill) {
        i32(int32_t(ne.size()));
        i32(int32_t(name.size()));
        i32(type);
        int64_t count = 1;
        for (int32_t d : ne) {
            i32(d);
            count *= d;
        }
        bytes(name.data(), name.size());
        std::normal_distribution<float> normal(0.0f, 0.02f);
        for (int64_t k = 0; k < count; ++k) {
            const float v = fill == Fill::Random ? normal(rng) : fill == Fill::One ? 1.0f : 0.0f;
            if (type == kF16) {
                const uint16_t h = toHalf(v);
                bytes(&h, 2);
            } else {
                bytes(&v, 4);
            }
        }
    }
};

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT [--width N] [--heads N] [--audio-layers N] [--text-layers N] [--seed N] [--text-context N]\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    int32_t width = 64, heads = 1, audioLayers = 1, textLayers = 1, textCtx = 448;
    uint32_t seed = 19;
    // Options come as key and value pairs, hence the step of two. Text that is not a number reads
    // as 0, which the shape check below rejects for everything but the seed.
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (key == "--width") width = value;
        else if (key == "--heads") heads = value;
        else if (key == "--audio-layers") audioLayers = value;
        else if (key == "--text-layers") textLayers = value;
        else if (key == "--seed") seed = uint32_t(value);
        else if (key == "--text-context") textCtx = value;
        else {
            std::fprintf(stderr, "unknown option %s\n", key.c_str());
            return 2;
        }
    }
    // heads is tested before the remainder is taken, which avoids a division by zero. The width
    // must divide evenly because attention splits it among the heads.
    if (width <= 0 || heads <= 0 || width % heads != 0 || audioLayers <= 0 || textLayers <= 0 || textCtx < 16 || textCtx > 448) {
        std::fprintf(stderr, "invalid shape\n");
        return 2;
    }
    // The data goes to a side file that gets its final name only after closing, so an interrupted
    // run leaves no half-written OUT.
    const std::string tmp = out + ".part";
    FILE *f = std::fopen(tmp.c_str(), "wb");
    if (!f) {
        std::perror("open");
        return 1;
    }
    Writer w{f, std::mt19937(seed)};
    w.i32(0x67676d6c);  // "ggml", stored little-endian as "lmgg"
    // The order is fixed by the format: vocabulary, then context, width, heads and layers for the
    // encoder, the same four for the decoder, mel bands and the weight type. Width and heads
    // appear twice because both halves share them.
    for (int32_t v : {kVocab, kAudioCtx, width, heads, audioLayers, textCtx, width, heads, textLayers, kMels, kF16}) w.i32(v);

    w.i32(kMels);
    w.i32(kFft);
    std::uniform_real_distribution<float> filter(0.0f, 0.02f);
    // The filter bank is 80 by 201, so 16,080 floats.
    for (int32_t k = 0; k < kMels * kFft; ++k) {
        const float v = filter(w.rng);
        w.bytes(&v, 4);
    }

    w.i32(kFileWords);
    for (int32_t i = 0; i < kFileWords; ++i) {
        // The first 256 words are the single bytes, including the zero byte, which the count
        // constructor keeps as a word of length 1. Later ones are distinct made-up words such as "
        // t256".
        std::string word = i < 256 ? std::string(1, char(i)) : " t" + std::to_string(i);
        w.i32(int32_t(word.size()));
        w.bytes(word.data(), word.size());
    }

    using Fill = Writer::Fill;
    const int32_t s = width;
    // Tensors are found by name and checked for shape when the model loads, so names and
    // dimensions must match Whisper's layout. Dimensions are in ggml's order, with the
    // fastest-varying one first.
    w.tensor("encoder.positional_embedding", {s, kAudioCtx}, kF32, Fill::Random);
    w.tensor("encoder.conv1.weight", {3, kMels, s}, kF16, Fill::Random);
    w.tensor("encoder.conv1.bias", {1, s}, kF32, Fill::Zero);
    w.tensor("encoder.conv2.weight", {3, s, s}, kF16, Fill::Random);
    w.tensor("encoder.conv2.bias", {1, s}, kF32, Fill::Zero);
    w.tensor("encoder.ln_post.weight", {s}, kF32, Fill::One);
    w.tensor("encoder.ln_post.bias", {s}, kF32, Fill::Zero);
    // Writes the tensors of one transformer layer. Decoder layers pass cross as true and get a
    // second attention set that looks at the encoder's output. Normalisation weights of one and
    // biases of zero leave the normalised values unchanged.
    auto block = [&](const std::string &prefix, bool cross) {
        w.tensor(prefix + "mlp_ln.weight", {s}, kF32, Fill::One);
        w.tensor(prefix + "mlp_ln.bias", {s}, kF32, Fill::Zero);
        w.tensor(prefix + "mlp.0.weight", {s, 4 * s}, kF16, Fill::Random);
        w.tensor(prefix + "mlp.0.bias", {4 * s}, kF32, Fill::Zero);
        w.tensor(prefix + "mlp.2.weight", {4 * s, s}, kF16, Fill::Random);
        w.tensor(prefix + "mlp.2.bias", {s}, kF32, Fill::Zero);
        for (const std::string attn : cross ? std::vector<std::string>{"attn", "cross_attn"} : std::vector<std::string>{"attn"}) {
            w.tensor(prefix + attn + "_ln.weight", {s}, kF32, Fill::One);
            w.tensor(prefix + attn + "_ln.bias", {s}, kF32, Fill::Zero);
            w.tensor(prefix + attn + ".query.weight", {s, s}, kF16, Fill::Random);
            w.tensor(prefix + attn + ".query.bias", {s}, kF32, Fill::Zero);
            // Whisper's key projection has no bias, so none is written, unlike for query, value
            // and out.
            w.tensor(prefix + attn + ".key.weight", {s, s}, kF16, Fill::Random);
            w.tensor(prefix + attn + ".value.weight", {s, s}, kF16, Fill::Random);
            w.tensor(prefix + attn + ".value.bias", {s}, kF32, Fill::Zero);
            w.tensor(prefix + attn + ".out.weight", {s, s}, kF16, Fill::Random);
            w.tensor(prefix + attn + ".out.bias", {s}, kF32, Fill::Zero);
        }
    };
    for (int32_t l = 0; l < audioLayers; ++l) block("encoder.blocks." + std::to_string(l) + ".", false);
    w.tensor("decoder.positional_embedding", {s, textCtx}, kF32, Fill::Random);
    // Sized by the header's vocabulary, not by the words in the file, because special tokens need
    // rows too. At width 64 this is 3,319,360 values, about 6.6 MB and by far the largest tensor
    // of the default model.
    w.tensor("decoder.token_embedding.weight", {s, kVocab}, kF16, Fill::Random);
    w.tensor("decoder.ln.weight", {s}, kF32, Fill::One);
    w.tensor("decoder.ln.bias", {s}, kF32, Fill::Zero);
    for (int32_t l = 0; l < textLayers; ++l) block("decoder.blocks." + std::to_string(l) + ".", true);

    // The close comes first so that buffered data is flushed before the rename; if it fails, the
    // rename is not attempted.
    if (std::fclose(f) != 0 || std::rename(tmp.c_str(), out.c_str()) != 0) {
        std::perror("write");
        return 1;
    }
    return 0;
}
