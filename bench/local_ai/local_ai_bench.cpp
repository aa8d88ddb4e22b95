// Generation through the App's engine path (LocalLlmService → driver → the shell's launcher →
// helper process) against the inference library called in-process on the same model, prompt,
// seed, sampling and token limit, interleaved in one run. Models are written by the test fixture
// code into the build tree. Report (medians over interleaved pairs): tokens per second of each
// side and their ratio, and the time to the first streamed piece of the engine path against the
// in-process prompt evaluation (to the first token), both with the model loaded.
#include "local_ai_helper_launcher.h"

#include "runtime/channel_registry.h"
#include "features/local_ai/local_llm_service.h"
#include "tiny_models.h"

#include <rozi_llama.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "support/bench_pairs.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kBudget = 128;
// The idle pause before each timed request, the same on both sides.
constexpr int kPauseMs = 20;
const std::vector<LocalLlmMessage> kMessages = {
    {{"role", "user"}, {"content", "Summarise the decisions of the planning meeting and list the owners."}}};

// Width 768, 8 layers, 16-bit weights: about 12 ms per token, like a real small model.
constexpr rozi::test_models::TinyModelShape kBenchChat{"bench-chat-768x8.gguf", 768, 8, 12, 2048, 2048, true, false, 4321};

std::string modelPath(const rozi::test_models::TinyModelShape &shape) {
    const std::filesystem::path dir = ROZI_BENCH_MODEL_DIR;
    std::filesystem::create_directories(dir);
    const std::string path = (dir / shape.fileName).string();
    if (!std::filesystem::exists(path) && !rozi::test_models::write_tiny_model(shape, path))
        throw std::runtime_error("cannot write the model");
    return path;
}

// Runs a task to its end on this thread's event loop.
template <typename T>
T wait(QCoro::Task<T> task) {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
    auto driver = [&]() -> QCoro::Task<void> {
        try {
            value.emplace(co_await std::move(task));
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = driver();
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
    return std::move(*value);
}

void waitVoid(QCoro::Task<void> task) {
    wait([](QCoro::Task<void> t) -> QCoro::Task<bool> {
        co_await std::move(t);
        co_return true;
    }(std::move(task)));
}

LocalLlmService &service(const rozi::test_models::TinyModelShape &shape) {
    static std::map<std::string, std::unique_ptr<LocalLlmService>> services;
    auto &slot = services[shape.fileName];
    if (!slot) {
        slot = std::make_unique<LocalLlmService>();
        waitVoid(slot->loadModel(QString::fromLatin1(shape.fileName), QString::fromStdString(modelPath(shape)), -1));
        wait(slot->sendRequestNoStream(kMessages, 1, std::nullopt));  // warm, as the in-process side
    }
    return *slot;
}

struct Measured {
    int64_t tokens = 0;
    double firstTokenMs = 0;  // from the call to the first piece of text
    double totalMs = 0;
    double tokensPerSecond() const { return totalMs > 0 ? double(tokens) * 1000.0 / totalMs : 0; }
};

// One streamed request through the engine path; the first piece is what a streaming caller sees first.
Measured engineRun(LocalLlmService &llm, int64_t budget) {
    Measured m;
    QElapsedTimer clock;
    clock.start();
    bool first = true;
    auto onChunk = [&](const QString &) {
        if (!first) return;
        first = false;
        m.firstTokenMs = double(clock.nsecsElapsed()) / 1e6;
    };
    waitVoid([](LocalLlmService &llm, int64_t budget, std::function<void(const QString &)> onChunk) -> QCoro::Task<void> {
        co_await llm.streamResponses(kMessages, budget, std::nullopt, std::nullopt, nullptr, std::move(onChunk));
    }(llm, budget, onChunk));
    m.totalMs = double(clock.nsecsElapsed()) / 1e6;
    return m;
}

// The inference library in-process with the model and context loaded: prompt evaluation, then decoding.
class InProcess {
public:
    InProcess(const rozi::test_models::TinyModelShape &shape, std::string prompt) : prompt_(std::move(prompt)) {
        rozi_llama_backend_init();
        file_ = std::fopen(modelPath(shape).c_str(), "rb");
        model_ = file_ ? rozi_llama_model_load_fp(file_, 0, nullptr, nullptr, nullptr) : nullptr;
        ctx_ = model_ ? rozi_llama_context_create(model_, 512, 512, nullptr, nullptr, nullptr) : nullptr;
        sampling_ = LocalLlmSampling::forModelName(QString::fromLatin1(shape.fileName));
    }
    ~InProcess() {
        rozi_llama_context_free(ctx_);
        rozi_llama_model_free(model_);
        if (file_) std::fclose(file_);
        rozi_llama_backend_free();
    }
    bool ok() const { return ctx_ != nullptr; }
    Measured run(int32_t budget) {
        struct Sink {
            QElapsedTimer clock;
            double firstMs = -1;
        } sink;
        sink.clock.start();
        // Tokenised in one pass into a buffer sized from the bytes, as the helper does.
        const auto bytes = int32_t(prompt_.size());
        std::vector<int32_t> tokens(prompt_.size() + 16);
        const int32_t n =
            rozi_llama_tokenize(model_, prompt_.data(), bytes, tokens.data(), int32_t(tokens.size()), 1, nullptr, nullptr, nullptr);
        tokens.resize(static_cast<size_t>(n));
        const int32_t generated = rozi_llama_generate(
            model_, ctx_, tokens.data(), n, budget, float(sampling_.temperature), float(sampling_.topP), sampling_.topK,
            float(sampling_.presencePenalty),
            [](const char *, int32_t, void *user) {
                auto *s = static_cast<Sink *>(user);
                if (s->firstMs < 0) s->firstMs = double(s->clock.nsecsElapsed()) / 1e6;
            },
            &sink, nullptr, nullptr, nullptr, nullptr);
        Measured m;
        m.totalMs = double(sink.clock.nsecsElapsed()) / 1e6;
        m.firstTokenMs = sink.firstMs;
        m.tokens = generated;
        return m;
    }

private:
    std::string prompt_;
    FILE *file_ = nullptr;
    rozi_llama_model *model_ = nullptr;
    rozi_llama_context *ctx_ = nullptr;
    LocalLlmSampling sampling_;
};

// The in-process side of each model, loaded once, warmed and checked against the engine: a stream
// reports no token count, so both sides must generate the same tokens (same model, prompt, seed,
// sampling and budget). Null when the model cannot be loaded or the counts differ.
std::map<std::string, std::unique_ptr<InProcess>> &inProcessSides() {
    static std::map<std::string, std::unique_ptr<InProcess>> sides;
    return sides;
}

InProcess *inProcess(const rozi::test_models::TinyModelShape &shape, int32_t budget) {
    auto &slot = inProcessSides()[shape.fileName];
    if (slot) return slot.get();
    LocalLlmService &llm = service(shape);
    auto local = std::make_unique<InProcess>(shape, llm.formatMessages(kMessages).toStdString());
    if (!local->ok()) return nullptr;
    local->run(1);  // warm
    int64_t engineCount = -1;
    LocalLlmService::ScopeOptions options;
    options.onNativeUsage = [&](const LocalAiNativeUsage &usage) { engineCount = usage.generatedTokens; };
    wait(llm.sendRequestNoStream(kMessages, budget, std::nullopt, options));
    if (engineCount != local->run(budget).tokens) return nullptr;
    slot = std::move(local);
    return slot.get();
}

// Idles for `pause` with the event loop running, as the App does between a user's requests.
void idle(std::chrono::milliseconds pause) {
    if (pause.count() <= 0) return;
    QEventLoop loop;
    QTimer::singleShot(pause, &loop, &QEventLoop::quit);
    loop.exec();
}

// One pair a repetition: the engine path and the in-process library one after the other, the
// order alternating, so a shared machine's load falls on both alike. The ratios are taken within
// the pair (engine over in-process); their medians over the repetitions are the figures.
// The second argument is a pause in milliseconds before each side's request (not timed): a user's
// request comes after seconds of idling, so in real use both sides start it cold.
void BM_EngineAgainstInProcess(benchmark::State &state, const rozi::test_models::TinyModelShape &shape) {
    const auto budget = int32_t(state.range(0));
    const auto pause = std::chrono::milliseconds(state.range(1));
    LocalLlmService &llm = service(shape);
    InProcess *local = inProcess(shape, budget);
    if (local == nullptr) {
        state.SkipWithError("the in-process side could not be loaded or generated other tokens");
        return;
    }
    static int64_t pairs = 0;
    Measured e, l;
    for (auto _ : state) {
        const auto runEngine = [&] {
            idle(pause);
            e = engineRun(llm, budget);
        };
        const auto runLocal = [&] {
            idle(pause);
            l = local->run(budget);
        };
        if (pairs++ % 2 == 0) {
            runEngine();
            runLocal();
        } else {
            runLocal();
            runEngine();
        }
    }
    e.tokens = l.tokens;  // the same tokens, as checked when the side was loaded
    state.counters["engine_tokens_per_second"] = e.tokensPerSecond();
    state.counters["inprocess_tokens_per_second"] = l.tokensPerSecond();
    state.counters["tokens_per_second_ratio"] = l.totalMs / e.totalMs;  // target >= 0.95
    state.counters["engine_first_token_ms"] = e.firstTokenMs;
    state.counters["inprocess_prompt_eval_ms"] = l.firstTokenMs;
    state.counters["first_token_ratio"] = e.firstTokenMs / l.firstTokenMs;  // target <= 1.10
    state.counters["tokens_per_request"] = double(l.tokens);
}

}  // namespace

// What a user meets: each request after the same pause on both sides.
BENCHMARK_CAPTURE(BM_EngineAgainstInProcess, tiny, rozi::test_models::kTinyChat)
    ->Args({kBudget, kPauseMs})->Iterations(1)->Repetitions(40)->ReportAggregatesOnly()->Unit(benchmark::kMillisecond)->UseRealTime();
// The same pairs back to back, for comparison: no result line reads them.
BENCHMARK_CAPTURE(BM_EngineAgainstInProcess, tiny_back_to_back, rozi::test_models::kTinyChat)
    ->Args({kBudget, 0})->Iterations(1)->Repetitions(40)->ReportAggregatesOnly()->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_EngineAgainstInProcess, w768x8, kBenchChat)
    ->Args({kBudget, kPauseMs})->Iterations(1)->Repetitions(16)->ReportAggregatesOnly()->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv) {
    setenv("ROZI_LLAMA_SEED", "11", 1);  // the same seed in the helper (inherited) and in-process
    QCoreApplication app(argc, argv);
    LocalAiHelperLauncher launcher(QStringLiteral(ROZI_HELPER_EXE));
    launcher.registerChannels();
    benchmark::Initialize(&argc, argv);
    std::vector<bench::Pair> pairs;
    for (const char *shape : {"tiny", "w768x8"}) {
        const std::string run = std::string("BM_EngineAgainstInProcess/") + shape + "/" + std::to_string(kBudget) + "/" + std::to_string(kPauseMs) + "/iterations:1/repeats:" +
                                (shape[0] == 't' ? "40" : "16") + "/real_time";
        pairs.push_back({std::string("local_ai_tokens_per_second_") + shape, {run, "engine_tokens_per_second"},
                         {run, "inprocess_tokens_per_second"}, 0.95, bench::Bound::atLeast, "tokens/s"});
        pairs.push_back({std::string("local_ai_first_token_") + shape, {run, "engine_first_token_ms"}, {run, "inprocess_prompt_eval_ms"}, 1.10,
                         bench::Bound::atMost, "ms"});
    }
    bench::runPaired(pairs);
    inProcessSides().clear();
    waitVoid(LlamaEngine::shutdownWholeRuntime());
    return 0;
}
