// The inference library over llama.cpp with the tiny byte-vocabulary models.
#include <rozi_llama.h>
#include <tiny_models.h>

#include <gtest/gtest.h>

#include <ostream>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Table cases print as their names, so test listings stay short and stable.
template <class Case>
auto operator<<(std::ostream &os, const Case &c) -> decltype(c.name, os) {
    // The decltype in the signature drops this template for types without a name member, so other
    // types keep their usual printing.
    return os << c.name;
}

using rozi::test_models::kTinyChat;
using rozi::test_models::kTinyEmbedding;
using rozi::test_models::kTinyLongPiece;

struct FileCloser {
    void operator()(FILE *f) const { if (f != nullptr) std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// A failed open becomes an empty File, which is why most callers assert on the handle before
// passing get() to a loader.
File openModel(const rozi::test_models::TinyModelShape &shape) {
    return File(std::fopen(rozi::test_models::ensure_test_model(shape).c_str(), "rb"));
}

// Receives every progress report of one call through the void user pointer, so it must outlive
// that call.
struct Progress {
    std::vector<int32_t> phases;
    bool countsValid = true;
};
void recordProgress(int32_t phase, int64_t done, int64_t total, void *user) {
    auto *p = static_cast<Progress *>(user);
    p->phases.push_back(phase);
    // One bad report leaves the flag false for good, whatever follows. A report of 0 out of 0
    // counts as valid.
    p->countsValid = p->countsValid && done >= 0 && done <= total;
}
// Adds one element per callback, so tests can compare where pieces split and not just the joined
// text. The length sets the end of the string; no terminator is looked for.
void collectPiece(const char *bytes, int32_t length, void *user) {
    static_cast<std::vector<std::string> *>(user)->emplace_back(bytes, static_cast<size_t>(length));
}

// Loads a fresh tiny chat model for each test. The context stays null until a test creates one
// with the size it needs.
class PlatformLlama : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The generate call takes no seed argument, so the environment fixes it. The final 1
        // overwrites a value inherited from the shell.
        setenv("ROZI_LLAMA_SEED", "42", 1);
        rozi_llama_backend_init();
    }
    static void TearDownTestSuite() { rozi_llama_backend_free(); }

    void SetUp() override {
        file_ = openModel(kTinyChat);
        ASSERT_NE(file_, nullptr) << "fixture model missing";
        model_ = rozi_llama_model_load_fp(file_.get(), 0, nullptr, recordProgress, &loadProgress_);
        ASSERT_NE(model_, nullptr);
    }
    // GoogleTest runs this even after a failed ASSERT, and some tests never create a context, so
    // both pointers may be null here. The context goes before the model it was created from, and
    // file_ closes last, when the fixture is destroyed.
    void TearDown() override {
        rozi_llama_context_free(context_);
        rozi_llama_model_free(model_);
    }

    // Works in two passes: with no buffer the tokenizer returns the negated token count, then the
    // second call fills a vector of exactly that size. For "abc" the first call gives -4, so four
    // slots are made, one for the start token.
    std::vector<int32_t> tokenize(const std::string &text) {
        const int32_t n = -rozi_llama_tokenize(model_, text.data(), static_cast<int32_t>(text.size()), nullptr, 0, 1,
                                               nullptr, nullptr, nullptr);
        // The clamp keeps an unexpected positive return from turning into a huge size_t.
        std::vector<int32_t> tokens(static_cast<size_t>(std::max(n, 0)));
        // EXPECT is used because ASSERT needs a function that returns void.
        EXPECT_EQ(rozi_llama_tokenize(model_, text.data(), static_cast<int32_t>(text.size()), tokens.data(), n, 1,
                                      nullptr, nullptr, nullptr),
                  n);
        return tokens;
    }

    File file_;
    rozi_llama_model *model_ = nullptr;
    rozi_llama_context *context_ = nullptr;
    Progress loadProgress_;
};

TEST_F(PlatformLlama, ReportsTheFactsOfTheTinyModel) {
    EXPECT_EQ(rozi_llama_model_n_embd(model_), 64);
    EXPECT_EQ(rozi_llama_model_n_layer(model_), 2);
    EXPECT_EQ(rozi_llama_model_n_head(model_), 4);
    EXPECT_EQ(rozi_llama_model_n_head_kv(model_), 4);
    EXPECT_EQ(rozi_llama_n_ctx_train(model_), 2048);
    EXPECT_GT(rozi_llama_model_size(model_), 0u);
    EXPECT_GT(rozi_llama_model_n_params(model_), 0u);
    // Only the context size differs between the two calls, so the estimate has to grow with it.
    EXPECT_GT(rozi_llama_model_kv_bytes(model_, 1024, 512), rozi_llama_model_kv_bytes(model_, 512, 512));
    // Without this check the loop over the phases would pass on an empty list.
    ASSERT_FALSE(loadProgress_.phases.empty());
    EXPECT_TRUE(loadProgress_.countsValid);
    for (int32_t phase : loadProgress_.phases) EXPECT_EQ(phase, ROZI_LLAMA_PHASE_MODEL_LOAD);
}

// The name also becomes the test's suffix, so it must be unique and hold only letters, digits and
// underscores.
struct TokenCase {
    const char *name;
    std::string text;
};
// Uses WithParamInterface because PlatformLlama already derives from testing::Test; TestWithParam
// would bring in that base a second time.
class PlatformLlamaTokens : public PlatformLlama, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(PlatformLlamaTokens, CountOneTokenPerByteAfterTheStartToken) {
    const std::string &text = GetParam().text;
    const int32_t counted = rozi_llama_tokenize(model_, text.data(), static_cast<int32_t>(text.size()), nullptr, 0, 1,
                                                nullptr, nullptr, nullptr);
    // Empty text still gives -1, for the start token alone; "hello world" has 11 bytes and gives
    // -12.
    EXPECT_EQ(counted, -static_cast<int32_t>(text.size() + 1));
    const std::vector<int32_t> tokens = tokenize(text);
    // Must stop the test on failure, since front() on an empty vector is undefined.
    ASSERT_EQ(tokens.size(), text.size() + 1);
    EXPECT_EQ(tokens.front(), rozi::test_models::kTinyBosToken);
}

// The multibyte text has 14 bytes and so 15 tokens, though it shows only 8 characters. "<s></s>"
// must give 8 tokens, which fails if it is read as control tokens.
const TokenCase kTokenCases[] = {
    {"empty", ""},
    {"ascii", "hello world"},
    {"multibyte", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
    {"control_text_stays_plain", "<s></s>"},
    {"newlines_and_tabs", "a\n\tb\r\n"},
};
INSTANTIATE_TEST_SUITE_P(Tiny, PlatformLlamaTokens, ::testing::ValuesIn(kTokenCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(PlatformLlama, GenerationStaysWithinItsBudgetAndRepeatsWithTheSameSeed) {
    context_ = rozi_llama_context_create(model_, 256, 64, nullptr, nullptr, nullptr);
    ASSERT_NE(context_, nullptr);
    const std::vector<int32_t> tokens = tokenize("The meeting starts at ten.");
    std::vector<std::string> first;
    std::vector<std::string> second;
    Progress progress;
    const int32_t r1 = rozi_llama_generate(model_, context_, tokens.data(), static_cast<int32_t>(tokens.size()), 20,
                                           0.7f, 0.9f, 40, 0.0f, collectPiece, &first, nullptr, nullptr,
                                           recordProgress, &progress);
    // Reuses the context of the first run, so this also shows that nothing left over from that run
    // changes the result.
    const int32_t r2 = rozi_llama_generate(model_, context_, tokens.data(), static_cast<int32_t>(tokens.size()), 20,
                                           0.7f, 0.9f, 40, 0.0f, collectPiece, &second, nullptr, nullptr, nullptr,
                                           nullptr);
    // A negative result must end the test here, because the later cast to size_t would make it
    // huge and the piece count check meaningless.
    ASSERT_GE(r1, 0);
    EXPECT_LE(r1, 20);
    EXPECT_EQ(r1, r2);
    EXPECT_EQ(first, second);
    // An upper bound only: a generated token need not produce a piece of its own.
    EXPECT_LE(first.size(), static_cast<size_t>(r1));
    EXPECT_TRUE(progress.countsValid);
    EXPECT_NE(std::find(progress.phases.begin(), progress.phases.end(), ROZI_LLAMA_PHASE_PROMPT_EVAL),
              progress.phases.end());
}

TEST_F(PlatformLlama, GenerationRefusesWhatDoesNotFitAndStopsWhenCancelled) {
    context_ = rozi_llama_context_create(model_, 256, 64, nullptr, nullptr, nullptr);
    ASSERT_NE(context_, nullptr);
    // 240 bytes plus the start token make 241 tokens. With a budget of 16 that is 257, one over
    // the context of 256; with 15 it fits exactly.
    const std::vector<int32_t> tokens = tokenize(std::string(240, 'a'));
    EXPECT_EQ(rozi_llama_generate(model_, context_, tokens.data(), 241, 16, 0.7f, 0.9f, 40, 0.0f, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr),
              ROZI_LLAMA_GENERATE_TOO_LONG);
    EXPECT_GE(rozi_llama_generate(model_, context_, tokens.data(), 241, 15, 0.0f, 0.9f, 40, 0.0f, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr),
              0)
        << "prompt and budget filling the context exactly must run";
    rozi_llama_operation *op = rozi_llama_operation_create(5);
    // Cancelled before any call uses it, so the calls below must notice it on their own.
    rozi_llama_operation_cancel(op);
    EXPECT_EQ(rozi_llama_operation_is_cancelled(op), 1);
    // 41 prompt tokens and a budget of 4 fit easily, so the result can only come from the
    // cancelled operation.
    EXPECT_EQ(rozi_llama_generate(model_, context_, tokens.data(), 41, 4, 0.7f, 0.9f, 40, 0.0f, nullptr, nullptr,
                                  nullptr, op, nullptr, nullptr),
              ROZI_LLAMA_GENERATE_CANCELLED);
    // Without the cancelled operation this count would be -4.
    EXPECT_EQ(rozi_llama_tokenize(model_, "abc", 3, nullptr, 0, 1, op, nullptr, nullptr), 0);
    rozi_llama_operation_free(op);
}

// State shared with the piece callback. It only borrows the operation; the test frees it after the
// call.
struct CancelAfter {
    rozi_llama_operation *op;
    int pieces = 0;
};

TEST_F(PlatformLlama, ACancelDuringTheCallStopsItEarly) {
    context_ = rozi_llama_context_create(model_, 1024, 64, nullptr, nullptr, nullptr);
    ASSERT_NE(context_, nullptr);
    const std::vector<int32_t> tokens = tokenize("go");
    CancelAfter state{rozi_llama_operation_create(9)};
    // Greedy decoding with a grammar that never ends keeps the call running until it is cancelled.
    const int32_t r = rozi_llama_generate(
        model_, context_, tokens.data(), static_cast<int32_t>(tokens.size()), 900, 0.0f, 1.0f, 0, 0.0f,
        [](const char *, int32_t, void *user) {
            auto *s = static_cast<CancelAfter *>(user);
            // Cancels from inside the running generate call. The equality test makes this happen
            // once, at the third piece.
            if (++s->pieces == 3) rozi_llama_operation_cancel(s->op);
        },
        &state, "root ::= [a-z]+", state.op, nullptr, nullptr);
    EXPECT_EQ(r, ROZI_LLAMA_GENERATE_CANCELLED);
    // Exactly three shows that no further piece is delivered once the callback has cancelled.
    EXPECT_EQ(state.pieces, 3);
    rozi_llama_operation_free(state.op);
}

TEST_F(PlatformLlama, AGrammarConstrainsEveryPiece) {
    context_ = rozi_llama_context_create(model_, 128, 64, nullptr, nullptr, nullptr);
    ASSERT_NE(context_, nullptr);
    const std::vector<int32_t> tokens = tokenize("answer:");
    std::vector<std::string> pieces;
    const int32_t r = rozi_llama_generate(model_, context_, tokens.data(), static_cast<int32_t>(tokens.size()), 12,
                                          0.7f, 0.9f, 40, 0.0f, collectPiece, &pieces, "root ::= [0-9]+", nullptr,
                                          nullptr, nullptr);
    // The grammar demands at least one digit, so zero tokens would be as wrong as an error code.
    ASSERT_GE(r, 1);
    for (const std::string &p : pieces)
        for (char c : p) EXPECT_TRUE(c >= '0' && c <= '9') << "piece " << p;
}

// Stands outside the fixture because it needs another model, so it starts the backend and frees
// its objects itself.
TEST(PlatformLlamaPieces, APieceLongerThan256BytesReachesTheCallbackWhole) {
    rozi_llama_backend_init();
    File file = openModel(kTinyLongPiece);
    ASSERT_NE(file, nullptr) << "fixture model missing";
    rozi_llama_model *model = rozi_llama_model_load_fp(file.get(), 0, nullptr, nullptr, nullptr);
    ASSERT_NE(model, nullptr);
    rozi_llama_context *context = rozi_llama_context_create(model, 64, 16, nullptr, nullptr, nullptr);
    ASSERT_NE(context, nullptr);
    // Character codes serve directly as token ids in this vocabulary, so no tokenizer call is
    // needed.
    const int32_t prompt[] = {rozi::test_models::kTinyBosToken, 'h', 'i'};
    std::vector<std::string> pieces;
    // Greedy: the model predicts its long token every time.
    const int32_t r = rozi_llama_generate(model, context, prompt, 3, 3, 0.0f, 1.0f, 0, 0.0f, collectPiece, &pieces,
                                          nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(r, 3);
    const std::string longPiece(kTinyLongPiece.longTokenBytes, 'x');
    // Comparing the whole list catches a cut piece as well as one split over several callbacks.
    EXPECT_EQ(pieces, std::vector<std::string>(3, longPiece)) << "every generated token reaches the callback whole";
    rozi_llama_context_free(context);
    rozi_llama_model_free(model);
}

TEST(PlatformLlamaLoad, AFileThatIsNotAModelLoadsNothing) {
    rozi_llama_backend_init();
    File garbage(std::tmpfile());
    std::fputs("not a gguf file at all", garbage.get());
    // Pushes the text out of the stdio buffer, so a loader reading the underlying file finds it
    // too.
    std::fflush(garbage.get());
    EXPECT_EQ(rozi_llama_model_load_fp(garbage.get(), 0, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(rozi_llama_model_load_fp(nullptr, 0, nullptr, nullptr, nullptr), nullptr);
    File model = openModel(kTinyChat);
    rozi_llama_operation *op = rozi_llama_operation_create(1);
    rozi_llama_operation_cancel(op);
    // The file holds a real model this time, so the null must come from the cancelled operation.
    EXPECT_EQ(rozi_llama_model_load_fp(model.get(), 0, op, nullptr, nullptr), nullptr);
    rozi_llama_operation_free(op);
}

TEST(PlatformLlamaEmbedding, WritesANormalisedVectorOfWidth768) {
    rozi_llama_backend_init();
    File file = openModel(kTinyEmbedding);
    ASSERT_NE(file, nullptr);
    rozi_llama_model *model = rozi_llama_embedding_model_load_fp(file.get(), 1, nullptr, nullptr, nullptr);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(rozi_llama_embedding_output_dimension(model), ROZI_LLAMA_EMBEDDING_DIMENSION);
    rozi_llama_context *ctx = rozi_llama_embedding_context_create(model, 1, 2, nullptr, nullptr, nullptr);
    ASSERT_NE(ctx, nullptr);
    std::vector<float> a(768), b(768);
    const std::string text = "quarterly planning notes";
    ASSERT_EQ(rozi_llama_embed(model, ctx, text.data(), static_cast<int32_t>(text.size()), a.data(), 768, nullptr), 768);
    ASSERT_EQ(rozi_llama_embed(model, ctx, text.data(), static_cast<int32_t>(text.size()), b.data(), 768, nullptr), 768);
    double norm = 0;
    for (float v : a) {
        ASSERT_TRUE(std::isfinite(v));
        norm += double(v) * v;
    }
    // This is the squared length; for a unit vector it is also 1, so no square root is needed.
    EXPECT_NEAR(norm, 1.0, 1e-3);
    for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-5) << "the same text must embed the same way";
    // The text is fine, but 512 floats cannot hold the 768 of the result.
    EXPECT_EQ(rozi_llama_embed(model, ctx, text.data(), 5, a.data(), 512, nullptr), ROZI_LLAMA_EMBED_FAILED);
    const std::string tooLong(600, 'x');
    // The buffer is large enough here, which leaves the 600-byte text as the reason for refusal.
    EXPECT_EQ(rozi_llama_embed(model, ctx, tooLong.data(), 600, a.data(), 768, nullptr), ROZI_LLAMA_EMBED_TOO_LONG);
    rozi_llama_operation *op = rozi_llama_operation_create(2);
    rozi_llama_operation_cancel(op);
    EXPECT_EQ(rozi_llama_embed(model, ctx, text.data(), 5, a.data(), 768, op), ROZI_LLAMA_EMBED_CANCELLED);
    rozi_llama_operation_free(op);
    rozi_llama_context_free(ctx);
    rozi_llama_model_free(model);
}

// A null gpu or unsupported means the variable is unset, which differs from being set to some
// other value.
struct EnvCase {
    const char *name;
    const char *gpu;
    const char *unsupported;
    int wantGpu;
    int wantUnsupported;
};
class PlatformLlamaSettings : public ::testing::TestWithParam<EnvCase> {};
TEST_P(PlatformLlamaSettings, DecideTheRuntimeAnswers) {
    const EnvCase &c = GetParam();
    // Each case sets or clears both variables, so neither the shell nor an earlier case can affect
    // the answers.
    if (c.gpu) setenv("ROZI_LLAMA_GPU", c.gpu, 1); else unsetenv("ROZI_LLAMA_GPU");
    if (c.unsupported) setenv("ROZI_LLAMA_UNSUPPORTED", c.unsupported, 1); else unsetenv("ROZI_LLAMA_UNSUPPORTED");
    EXPECT_EQ(rozi_llama_has_gpu(), c.wantGpu);
    EXPECT_EQ(rozi_llama_is_unsupported(), c.wantUnsupported);
    // The EXPECT checks above do not return early, so this cleanup is reached even when they fail.
    unsetenv("ROZI_LLAMA_GPU");
    unsetenv("ROZI_LLAMA_UNSUPPORTED");
}
// Just "0" turns the GPU answer off and just "1" marks the runtime unsupported; "yes" and "0" in
// the last case leave the defaults. An unsupported runtime still reports a GPU.
const EnvCase kEnvCases[] = {
    {"defaults_cpu_as_accelerator", nullptr, nullptr, 1, 0},
    {"no_gpu", "0", nullptr, 0, 0},
    {"unsupported", nullptr, "1", 1, 1},
    {"other_values_change_nothing", "yes", "0", 1, 0},
};
INSTANTIATE_TEST_SUITE_P(Env, PlatformLlamaSettings, ::testing::ValuesIn(kEnvCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
