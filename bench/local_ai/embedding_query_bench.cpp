// One query embedding through the App's path (the embedding role of the shared driver → the
// shell's launcher → helper process) against the inference library called in-process on the same
// tiny 768-wide embedding model and input, both with the model loaded. Run with
// --benchmark_repetitions=10 for medians; the ratio of the medians is the figure.
#include "local_ai_helper_launcher.h"

#include "features/local_ai/ports.h"
#include "features/local_ai/desktop_llama_helper.h"
#include "features/local_ai/llama_engine_native.h"
#include "runtime/channel_registry.h"
#include "tiny_models.h"

#include <rozi_llama.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include "support/bench_pairs.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const std::string kInput = "task: search result | query: what did we decide about the travel budget for the spring offsite?";

// Runs a task to its end on this thread: a local event loop spins until the driver coroutine has
// stored either the value or the exception, and the exception is rethrown here to the caller.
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
    // The coroutine reaches the locals through the closure's reference captures, so the closure
    // and the task stay in named variables until the loop has ended.
    auto running = driver();
    // A task that finishes without suspending has already called quit, which does nothing to a
    // loop not yet running; entering exec then would block forever.
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
    return std::move(*value);
}

// An optional cannot hold void, so the task is wrapped in one that returns true. It is passed as a
// parameter, not captured, so it lives in the coroutine frame after the temporary lambda is gone.
void waitVoid(QCoro::Task<void> task) {
    wait([](QCoro::Task<void> t) -> QCoro::Task<bool> {
        co_await std::move(t);
        co_return true;
    }(std::move(task)));
}

// Only the address matters: attaching and detaching the embedding role must pass the same one.
int owner = 0;

// The first call attaches the role and loads the model; later calls return the same driver.
std::shared_ptr<DesktopLlamaHelper> helper() {
    static std::shared_ptr<DesktopLlamaHelper> h = [] {
        auto driver = LlamaEngine::attachEmbeddingRole(&owner, {});
        const QString model = QString::fromStdString(rozi::test_models::ensure_test_model(rozi::test_models::kTinyEmbedding));
        waitVoid(driver->loadEmbeddingModel(model, {}, 768, QStringLiteral("bench")));
        return driver;
    }();
    return h;
}

void HelperEmbed(benchmark::State &state) {
    auto h = helper();
    const QString input = QString::fromStdString(kInput);
    // The helper is fetched above, before the loop, so model loading stays out of the timing.
    for (auto _ : state) benchmark::DoNotOptimize(wait(h->embed(input, {})).size());
}

void InProcessEmbed(benchmark::State &state) {
    // Static because the library may call this function several times while it settles the
    // iteration count.
    static rozi_llama_model *model = nullptr;
    static rozi_llama_context *context = nullptr;
    if (!model) {
        rozi_llama_backend_init();
        const std::string path = rozi::test_models::ensure_test_model(rozi::test_models::kTinyEmbedding);
        FILE *file = std::fopen(path.c_str(), "rb");
        if (!file) throw std::runtime_error("no model");
        model = rozi_llama_embedding_model_load_fp(file, 1, nullptr, nullptr, nullptr);
        context = model ? rozi_llama_embedding_context_create(model, 1, 2, nullptr, nullptr, nullptr) : nullptr;
        // A failed model load also leaves the context null, so this one check covers both.
        if (!context) throw std::runtime_error("no embedding context");
    }
    std::vector<float> out(768);
    for (auto _ : state)
        benchmark::DoNotOptimize(rozi_llama_embed(model, context, kInput.data(), int32_t(kInput.size()), out.data(), 768, nullptr));
}

}  // namespace

BENCHMARK(HelperEmbed)->Unit(benchmark::kMillisecond);
BENCHMARK(InProcessEmbed)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    LocalAiHelperLauncher launcher(QStringLiteral(ROZI_HELPER_EXE));
    launcher.registerChannels();
    benchmark::Initialize(&argc, argv);
    bench::runPaired({
        {"embedding_query_helper", {"HelperEmbed"}, {"InProcessEmbed"}, 1.5},
    });
    // Both waits need the application object and run while the launcher still exists.
    waitVoid(LlamaEngine::detachEmbeddingRole(&owner));
    waitVoid(LlamaEngine::shutdownWholeRuntime());
    return 0;
}
