// Generation through the App's engine path (LocalLlmService → driver → the shell's launcher →
// helper process) against the inference library called in-process on the same model, prompt,
// seed, sampling and token limit, in one run. Models are written by the test fixture code into the
// build tree. Report: tokens per second of each side (compare medians with --benchmark_repetitions)
// and the time to the first token of the engine path against the in-process prompt evaluation.
#include "local_ai_helper_launcher.h"

#include "runtime/channel_registry.h"
#include "services/local_llm_service.h"
#include "tiny_models.h"

#include <rozi_llama.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <benchmark/benchmark.h>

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

void BM_EngineGenerate(benchmark::State &state, const rozi::test_models::TinyModelShape &shape) {
    LocalLlmService &llm = service(shape);
    int64_t generated = 0;
    double firstTokenMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        double first = -1;
        LocalLlmService::ScopeOptions options;
        options.onProgress = [&](const LocalAiProgressEvent &event) {
            if (first < 0 && event.phase == LocalAiProgressPhase::decode) first = double(clock.nsecsElapsed()) / 1e6;
        };
        options.onNativeUsage = [&](const LocalAiNativeUsage &usage) { generated += usage.generatedTokens; };
        wait(llm.sendRequestNoStream(kMessages, state.range(0), std::nullopt, options));
        firstTokenMs += first;
    }
    state.counters["tokens_per_second"] = benchmark::Counter(double(generated), benchmark::Counter::kIsRate);
    state.counters["tokens_per_request"] = benchmark::Counter(double(generated), benchmark::Counter::kAvgIterations);
    state.counters["first_token_ms"] = benchmark::Counter(firstTokenMs, benchmark::Counter::kAvgIterations);
}

void BM_InProcessGenerate(benchmark::State &state, const rozi::test_models::TinyModelShape &shape) {
    const std::string prompt = service(shape).formatMessages(kMessages).toStdString();
    rozi_llama_backend_init();
    FILE *file = std::fopen(modelPath(shape).c_str(), "rb");
    rozi_llama_model *model = rozi_llama_model_load_fp(file, 0, nullptr, nullptr, nullptr);
    rozi_llama_context *ctx = rozi_llama_context_create(model, 512, 512, nullptr, nullptr, nullptr);
    if (!model || !ctx) {
        state.SkipWithError("in-process load failed");
        return;
    }
    const LocalLlmSampling sampling = LocalLlmSampling::forModelName(QString::fromLatin1(shape.fileName));
    const auto run = [&](int32_t budget) {
        const auto bytes = int32_t(prompt.size());
        const int32_t n = -rozi_llama_tokenize(model, prompt.data(), bytes, nullptr, 0, 1, nullptr, nullptr, nullptr);
        std::vector<int32_t> tokens(static_cast<size_t>(n));
        rozi_llama_tokenize(model, prompt.data(), bytes, tokens.data(), n, 1, nullptr, nullptr, nullptr);
        return rozi_llama_generate(model, ctx, tokens.data(), n, budget, float(sampling.temperature), float(sampling.topP),
                                   sampling.topK, float(sampling.presencePenalty), [](const char *, int32_t, void *) {},
                                   nullptr, nullptr, nullptr, nullptr, nullptr);
    };
    run(1);  // warm
    int64_t generated = 0;
    double promptMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        run(1);  // prompt evaluation and one token
        promptMs += double(clock.nsecsElapsed()) / 1e6;
        generated += run(int32_t(state.range(0)));
    }
    state.counters["tokens_per_second"] = benchmark::Counter(double(generated), benchmark::Counter::kIsRate);
    state.counters["tokens_per_request"] = benchmark::Counter(double(generated), benchmark::Counter::kAvgIterations);
    state.counters["prompt_eval_ms"] = benchmark::Counter(promptMs, benchmark::Counter::kAvgIterations);
    rozi_llama_context_free(ctx);
    rozi_llama_model_free(model);
    std::fclose(file);
    rozi_llama_backend_free();
}

}  // namespace

// Interleaved: engine and in-process alternate for each model.
BENCHMARK_CAPTURE(BM_EngineGenerate, tiny, rozi::test_models::kTinyChat)->Arg(kBudget)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_InProcessGenerate, tiny, rozi::test_models::kTinyChat)->Arg(kBudget)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_EngineGenerate, w768x8, kBenchChat)->Arg(kBudget)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_InProcessGenerate, w768x8, kBenchChat)->Arg(kBudget)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv) {
    setenv("ROZI_LLAMA_SEED", "11", 1);  // the same seed in the helper (inherited) and in-process
    QCoreApplication app(argc, argv);
    LocalAiHelperLauncher launcher(QStringLiteral(ROZI_HELPER_EXE));
    launcher.registerChannels();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    waitVoid(LlamaEngine::shutdownWholeRuntime());
    return 0;
}
