/*
 * Builds complete llama-architecture GGUF files small enough for tests, with a byte-level
 * vocabulary and weights drawn from a seed. write_tiny_model sets the metadata and the tokenizer
 * first, then adds the tensors through a Writer that shares one ggml context and one random
 * generator, and at last writes a temporary file and renames it. ensure_test_model is the entry
 * for tests and writes only when the file is missing. The order of the tensor additions decides
 * which random values each one gets.
 */
#include "tiny_models.h"

#include <ggml.h>
#include <gguf.h>

#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include <random>
#include <string>
#include <vector>

namespace rozi::test_models {
namespace {

// GPT-2's byte-to-character table: printable bytes keep their code point, the others move to 256+.
std::vector<std::string> byteTokens() {
    std::vector<std::string> out(256);
    // Counts the bytes moved so far. The space, byte 32, comes after 32 other moved bytes and so
    // gets code point 256 + 32 = 288.
    int shifted = 0;
    for (int b = 0; b < 256; ++b) {
        const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
        const uint32_t cp = printable ? static_cast<uint32_t>(b) : static_cast<uint32_t>(256 + shifted++);
        std::string s;
        if (cp < 0x80) {
            s += static_cast<char>(cp);
        } else {
            // Two UTF-8 bytes are enough: 68 bytes are moved, so the highest code point is 256 +
            // 67 = 323. The space, 288, becomes C4 A0.
            s += static_cast<char>(0xC0 | (cp >> 6));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        }
        out[static_cast<size_t>(b)] = s;
    }
    return out;
}

enum class Fill { Random, One, Zero };

struct Writer {
    // Held by reference, so the shape must outlive the Writer.
    const TinyModelShape &shape;
    ggml_context *ctx;
    gguf_context *gguf;
    // One generator runs through all add() calls. Adding, removing or reordering a random tensor
    // changes the values of every random tensor after it.
    std::mt19937 rng;

    // A tensor of ne1 rows of ne0 values; `oneRow` (when >= 0) is set to 1 whatever the fill.
    ggml_tensor *add(const std::string &name, int64_t ne0, int64_t ne1, Fill fill, int64_t oneRow = -1) {
        // Tensors with a single row, the norms, stay in 32-bit floats even in a half-precision
        // model.
        const bool half = shape.halfPrecision && ne1 > 1;
        ggml_tensor *t = ne1 > 1 ? ggml_new_tensor_2d(ctx, half ? GGML_TYPE_F16 : GGML_TYPE_F32, ne0, ne1)
                                 : ggml_new_tensor_1d(ctx, GGML_TYPE_F32, ne0);
        // The name has to be set before gguf_add_tensor, which records the tensor under it.
        ggml_set_name(t, name.c_str());
        const int64_t n = ggml_nelements(t);
        std::vector<float> values(static_cast<size_t>(n));
        std::normal_distribution<float> dist(0.0f, 0.08f);
        for (auto &v : values) v = fill == Fill::Random ? dist(rng) : fill == Fill::One ? 1.0f : 0.0f;
        // Rows lie one after another, so row 258 of a matrix 64 wide starts at value 258 * 64 =
        // 16512.
        if (oneRow >= 0) std::fill_n(values.begin() + oneRow * ne0, ne0, 1.0f);
        if (half) {
            ggml_fp32_to_fp16_row(values.data(), static_cast<ggml_fp16_t *>(t->data), n);
        } else {
            std::copy(values.begin(), values.end(), static_cast<float *>(t->data));
        }
        // Registers the tensor only; its data is read from the ggml context when the file is
        // written, so the context must live until then.
        gguf_add_tensor(gguf, t);
        return t;
    }
};

}  // namespace

bool write_tiny_model(const TinyModelShape &shape, const std::string &path) {
    const int64_t w = shape.width;
    const int64_t ff = shape.feedForward;
    const bool longToken = shape.longTokenBytes > 0;
    const int64_t vocab = kTinyVocabSize + (longToken ? 1 : 0);
    // Two vocabulary matrices, then for each layer four w*w and three w*ff matrices and two norms,
    // then the final norm. For the chat model that is 33024 + 2 * 41088 + 64 = 115264 values. They
    // are counted at four bytes each, so half precision needs less, and the extra 64 MiB holds the
    // tensor headers and padding.
    const size_t floats = static_cast<size_t>(2 * w * vocab + shape.layers * (4 * w * w + 3 * w * ff + 2 * w) + w);
    ggml_init_params params{floats * sizeof(float) + 64 * 1024 * 1024, nullptr, false};
    ggml_context *ctx = ggml_init(params);
    if (ctx == nullptr) return false;
    gguf_context *g = gguf_init_empty();

    gguf_set_val_str(g, "general.architecture", "llama");
    gguf_set_val_str(g, "general.name", "rozi tiny test model");
    gguf_set_val_u32(g, "general.file_type", shape.halfPrecision ? 1 : 0);
    gguf_set_val_u32(g, "llama.context_length", shape.contextLength);
    gguf_set_val_u32(g, "llama.embedding_length", shape.width);
    gguf_set_val_u32(g, "llama.block_count", shape.layers);
    gguf_set_val_u32(g, "llama.feed_forward_length", shape.feedForward);
    gguf_set_val_u32(g, "llama.attention.head_count", shape.heads);
    gguf_set_val_u32(g, "llama.attention.head_count_kv", shape.heads);
    gguf_set_val_u32(g, "llama.rope.dimension_count", shape.width / shape.heads);
    gguf_set_val_f32(g, "llama.attention.layer_norm_rms_epsilon", 1e-5f);
    gguf_set_val_u32(g, "llama.vocab_size", static_cast<uint32_t>(vocab));
    if (shape.meanPooling) gguf_set_val_u32(g, "llama.pooling_type", 1);

    std::vector<std::string> tokens = byteTokens();
    tokens.emplace_back("<s>");
    tokens.emplace_back("</s>");
    if (longToken) tokens.emplace_back(shape.longTokenBytes, 'x');
    std::vector<const char *> tokenPtrs;
    // The pointers refer into the strings of `tokens`, so that vector must not change once this
    // loop has started.
    for (const auto &t : tokens) tokenPtrs.push_back(t.c_str());
    std::vector<int32_t> types(static_cast<size_t>(vocab), 1);
    types[kTinyBosToken] = 3;
    types[kTinyEosToken] = 3;
    gguf_set_val_str(g, "tokenizer.ggml.model", "gpt2");
    // GPT-2 pre-tokenising has a fast built-in splitter; with no merges every byte stays one token.
    gguf_set_val_str(g, "tokenizer.ggml.pre", "gpt-2");
    gguf_set_arr_str(g, "tokenizer.ggml.tokens", tokenPtrs.data(), tokenPtrs.size());
    gguf_set_arr_data(g, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, types.data(), types.size());
    gguf_set_arr_str(g, "tokenizer.ggml.merges", tokenPtrs.data(), 0);
    gguf_set_val_u32(g, "tokenizer.ggml.bos_token_id", kTinyBosToken);
    gguf_set_val_u32(g, "tokenizer.ggml.eos_token_id", kTinyEosToken);
    gguf_set_val_bool(g, "tokenizer.ggml.add_bos_token", true);
    gguf_set_val_bool(g, "tokenizer.ggml.add_eos_token", shape.meanPooling);  // the embedding model ends its input

    // With a long token, every block adds nothing to the residual stream and every input embeds
    // as the same positive vector, so the last hidden state is fixed and only the long token's
    // output row scores above zero.
    const Fill blockFill = longToken ? Fill::Zero : Fill::Random;
    Writer wr{shape, ctx, g, std::mt19937(shape.seed)};
    wr.add("token_embd.weight", w, vocab, longToken ? Fill::One : Fill::Random);
    for (uint32_t l = 0; l < shape.layers; ++l) {
        const std::string p = "blk." + std::to_string(l) + ".";
        wr.add(p + "attn_norm.weight", w, 1, Fill::One);
        wr.add(p + "attn_q.weight", w, w, blockFill);
        wr.add(p + "attn_k.weight", w, w, blockFill);
        wr.add(p + "attn_v.weight", w, w, blockFill);
        wr.add(p + "attn_output.weight", w, w, blockFill);
        wr.add(p + "ffn_norm.weight", w, 1, Fill::One);
        wr.add(p + "ffn_gate.weight", w, ff, blockFill);
        wr.add(p + "ffn_up.weight", w, ff, blockFill);
        // The one block matrix with its sides swapped: it leads from the feed-forward width back
        // to the model width.
        wr.add(p + "ffn_down.weight", ff, w, blockFill);
    }
    wr.add("output_norm.weight", w, 1, Fill::One);
    wr.add("output.weight", w, vocab, longToken ? Fill::Zero : Fill::Random, longToken ? kTinyLongToken : -1);

    // The process id keeps writers in different processes apart, and the rename puts a finished
    // file in place in one step, so a reader never meets half a model.
    const std::string tmp = path + ".tmp" + std::to_string(::getpid());
    const bool ok = gguf_write_to_file(g, tmp.c_str(), false) && std::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) std::fprintf(stderr, "cannot write %s\n", path.c_str());
    gguf_free(g);
    ggml_free(ctx);
    return ok;
}

std::string ensure_test_model(const TinyModelShape &shape) {
    const std::string path = test_model_dir() + "/" + shape.fileName;
    std::error_code ec;
    // An existing file is used as it is. After a change to a shape or to the writer, the old file
    // has to be rewritten before tests see the change.
    if (!std::filesystem::exists(path, ec)) {
        std::filesystem::create_directories(test_model_dir(), ec);
        write_tiny_model(shape, path);
    }
    return path;
}

std::string test_model_dir() {
#ifdef ROZI_TEST_MODEL_DIR
    return ROZI_TEST_MODEL_DIR;
#else
    return ".";
#endif
}

}  // namespace rozi::test_models
