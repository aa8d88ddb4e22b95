// Frame round trip (encode, send over a socketpair, decode) and tokens per second through the
// helper process versus the inference library called in-process, on two models: the tiny test
// model, whose token costs microseconds and so shows the helper's fixed price per token at its
// largest, and a larger model of the same kind whose token costs milliseconds, as a real one's does.
//   helper_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//                --benchmark_report_aggregates_only=true
// Interleaving spreads a shared machine's changing load over both sides of the comparison.
#include "helper_host.h"
#include "helper_protocol.h"
#include "tiny_models.h"

#include <rozi_llama.h>

#include <benchmark/benchmark.h>

#include "support/bench_pairs.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace rozi::local_ai_helper;
using rozi::helper_test::HelperHost;
using rozi::helper_test::HelperProcessOptions;
using rozi::helper_test::Json;

// The token budget of a request is the benchmark's argument. 128 is the usual request (the tiny
// model stops at its end token before that); the tiny model also runs with 16, so the difference
// between the two budgets, taken on each side, prices one more token without the request's own costs.
constexpr int kBudget = 128;
constexpr int kShortBudget = 16;
// The same sampling on both sides, sent explicitly rather than left to the helper's defaults.
constexpr float kTemperature = 0.7f;
constexpr float kTopP = 0.9f;
constexpr int kTopK = 40;
constexpr float kPresencePenalty = 0.0f;
const char *const kPrompt = "Summarise the decisions of the planning meeting and list the owners.";
// The idle pause before each timed request of the overhead comparison, the same on both sides.
constexpr int kPauseMs = 20;

// Nanoseconds on a CPU so far, summed over the process's threads (from the scheduler's own
// accounting, which is exact, unlike tick-based process times).
double processCpuSeconds(pid_t pid) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    unsigned long long total = 0;
    for (const auto &task : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream in(task.path() / "schedstat");
        unsigned long long onCpu = 0;
        if (in >> onCpu) total += onCpu;
    }
    return static_cast<double>(total) / 1e9;
}

// Width 768, 8 layers, 16-bit weights (about 115 MB): a token costs milliseconds on one thread.
constexpr rozi::test_models::TinyModelShape kBenchChat{"bench-chat-768x8.gguf", 768, 8, 12, 2048, 2048, true, false,
                                                      4321};

// Written once per run into the build tree (never kept in the source tree), so it always matches
// the fixture code.
const std::string &modelPath(const rozi::test_models::TinyModelShape &shape) {
    static std::mutex mu;
    static std::map<std::string, std::string> written;
    std::lock_guard lock(mu);
    auto it = written.find(shape.fileName);
    if (it != written.end()) return it->second;
    const std::filesystem::path dir = ROZI_BENCH_MODEL_DIR;
    std::filesystem::create_directories(dir);
    const std::string p = (dir / shape.fileName).string();
    if (!rozi::test_models::write_tiny_model(shape, p)) throw std::runtime_error("cannot write the model");
    return written.emplace(shape.fileName, p).first->second;
}

void BM_FrameRoundTrip(benchmark::State &state) {
    const auto payloadBytes = static_cast<size_t>(state.range(0));
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    HelperMessage message;
    message.type = kEmbed;
    message.role = kEmbedding;
    message.helperEpoch = 1;
    message.modelEpoch = 1;
    message.operationId = 1;
    // The envelope takes about 110 bytes; the text fills the frame up to the wanted size.
    message.fields = {{"input", std::string(payloadBytes > 128 ? payloadBytes - 128 : 1, 'a')}};
    FrameBuffer buffer;
    std::vector<uint8_t> chunk(65536);
    for (auto _ : state) {
        const std::vector<uint8_t> bytes = encode_frame(message);
        size_t sent = 0;
        size_t frames = 0;
        while (frames == 0) {
            if (sent < bytes.size()) {
                const ssize_t n = ::send(fds[0], bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (n > 0) sent += static_cast<size_t>(n);
            }
            const ssize_t r = ::recv(fds[1], chunk.data(), chunk.size(), 0);
            if (r > 0) frames += decode_frames(buffer, chunk.data(), static_cast<size_t>(r)).size();
        }
        benchmark::DoNotOptimize(frames);
        state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(bytes.size()));
    }
    ::close(fds[0]);
    ::close(fds[1]);
}
BENCHMARK(BM_FrameRoundTrip)->Arg(1024)->Arg(1024 * 1024)->Unit(benchmark::kMicrosecond);

// The general encoder's cost for one streamed piece: Base64 and the checked JSON frame text.
void BM_EncodeTokenFrameGeneral(benchmark::State &state) {
    const uint8_t piece[] = {'m', 'e', 'e', 't'};
    for (auto _ : state) {
        HelperMessage m;
        m.type = kToken;
        m.role = kGeneration;
        m.helperEpoch = 7;
        m.modelEpoch = 1;
        m.operationId = 42;
        m.fields = {{"bytes", base64_encode(piece, sizeof piece)}, {"runtimePoisoned", false}};
        benchmark::DoNotOptimize(encode_frame(std::move(m)));
    }
}
BENCHMARK(BM_EncodeTokenFrameGeneral)->Unit(benchmark::kMicrosecond);

// What the helper does for one streamed piece: the fixed-shape writer into a reused buffer. It is
// checked byte for byte against the general encoder first.
void BM_EncodeTokenFrame(benchmark::State &state) {
    const uint8_t piece[] = {'m', 'e', 'e', 't'};
    struct Case {
        std::string piece;
        uint64_t helperEpoch, modelEpoch, operationId;
        bool poisoned;
    };
    const Case cases[] = {
        {"meet", 7, 1, 42, false},
        {"a", 1, 0, 1, true},
        {"ab", 10, 99, 1000, false},
        {std::string("\xe2\x82", 2), 123456789, 18, 9, false},  // half a character: Base64 keeps any bytes
        {std::string(256, '\xff'), uint64_t(INT64_MAX), uint64_t(INT64_MAX), uint64_t(INT64_MAX), true},
    };
    std::string frame;
    for (const Case &c : cases) {
        HelperMessage m;
        m.type = kToken;
        m.role = kGeneration;
        m.helperEpoch = c.helperEpoch;
        m.modelEpoch = c.modelEpoch;
        m.operationId = c.operationId;
        const auto *bytes = reinterpret_cast<const uint8_t *>(c.piece.data());
        m.fields = {{"bytes", base64_encode(bytes, c.piece.size())}, {"runtimePoisoned", c.poisoned}};
        const std::vector<uint8_t> general = encode_frame(m);
        if (!encode_token_frame(frame, c.helperEpoch, c.modelEpoch, c.operationId, bytes, c.piece.size(),
                                c.poisoned) ||
            std::string(general.begin(), general.end()) != frame) {
            state.SkipWithError("the token frame differs from the general encoder's");
            return;
        }
    }
    // Where the general encoder refuses, nothing is written.
    if (encode_token_frame(frame, uint64_t(INT64_MAX) + 1, 1, 1, piece, sizeof piece, false) || !frame.empty()) {
        state.SkipWithError("an id above the signed range was framed");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(encode_token_frame(frame, 7, 1, 42, piece, sizeof piece, false));
        benchmark::DoNotOptimize(frame.data());
    }
}
BENCHMARK(BM_EncodeTokenFrame)->Unit(benchmark::kMicrosecond);

// The worker's time inside writing one token frame (encode and send), 100 us after the previous
// one as on the tiny model, while a reader on another thread takes each frame and decodes it as the
// host does. With argument 1 the reader waits in poll, as the host does: each write also pays for
// waking it, and for sharing a processor with it when the scheduler puts it there; that is the fixed
// price of a streamed token. With 0 the reader spins on the socket instead and never sleeps, which
// leaves the bare cost of the write.
void BM_TokenFrameWrite(benchmark::State &state) {
    using Clock = std::chrono::steady_clock;
    const bool readerWaits = state.range(0) != 0;
    const auto gap = std::chrono::microseconds(100);
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    std::atomic<bool> done{false};
    std::thread reader([fd = fds[1], readerWaits, &done] {
        FrameBuffer frames;
        std::vector<uint8_t> chunk(65536);
        for (;;) {
            if (readerWaits) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, -1) < 0 && errno != EINTR) return;
            }
            const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), readerWaits ? 0 : MSG_DONTWAIT);
            if (n == 0 || (n < 0 && (readerWaits || done.load(std::memory_order_relaxed)))) return;
            if (n < 0) continue;
            // The helper's own decoder checks a token frame as the host's does.
            try {
                benchmark::DoNotOptimize(decode_frames(frames, chunk.data(), static_cast<size_t>(n)));
            } catch (const std::exception &) {
            }
        }
    });
    const uint8_t piece[] = {' ', 'm', 'e', 'e', 't'};
    std::string frame;
    for (auto _ : state) {
        // Stands in for computing the next token; not timed.
        const Clock::time_point busyUntil = Clock::now() + gap;
        while (Clock::now() < busyUntil) {
        }
        const Clock::time_point start = Clock::now();
        encode_token_frame(frame, 7, 1, 42, piece, sizeof piece, false);
        size_t at = 0;
        while (at < frame.size()) {
            const ssize_t n = ::send(fds[0], frame.data() + at, frame.size() - at, MSG_NOSIGNAL);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    done.store(true, std::memory_order_relaxed);
    ::shutdown(fds[0], SHUT_WR);
    reader.join();
    ::close(fds[0]);
    ::close(fds[1]);
}
BENCHMARK(BM_TokenFrameWrite)->ArgName("reader_waits")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The inference library called in-process, prepared as the helper prepares it.
class InProcessGenerator {
public:
    explicit InProcessGenerator(const rozi::test_models::TinyModelShape &shape) {
        setenv("ROZI_LLAMA_SEED", "11", 1);
        rozi_llama_backend_init();
        file_ = std::fopen(modelPath(shape).c_str(), "rb");
        model_ = rozi_llama_model_load_fp(file_, 0, nullptr, nullptr, nullptr);
        // Sized as the helper sizes it: prompt + budget + 256, rounded up to 256.
        ctx_ = rozi_llama_context_create(model_, 512, 512, nullptr, nullptr, nullptr);
        if (model_ == nullptr || ctx_ == nullptr) throw std::runtime_error("in-process load failed");
        generate(1);  // as the helper's first request, so both sides start warm
    }
    ~InProcessGenerator() {
        rozi_llama_context_free(ctx_);
        rozi_llama_model_free(model_);
        if (file_ != nullptr) std::fclose(file_);
        rozi_llama_backend_free();
    }
    InProcessGenerator(const InProcessGenerator &) = delete;
    InProcessGenerator &operator=(const InProcessGenerator &) = delete;

    // One request: the prompt is tokenised each time, as the helper does for every "generate" (in
    // one pass, into a buffer sized from its bytes).
    int32_t generate(int32_t budget) {
        const std::string prompt = kPrompt;
        const auto bytes = static_cast<int32_t>(prompt.size());
        tokens_.resize(prompt.size() + 16);
        const int32_t n = rozi_llama_tokenize(model_, prompt.data(), bytes, tokens_.data(),
                                              static_cast<int32_t>(tokens_.size()), 1, nullptr, nullptr, nullptr);
        tokens_.resize(static_cast<size_t>(n));
        return rozi_llama_generate(model_, ctx_, tokens_.data(), n, budget, kTemperature, kTopP, kTopK,
                                   kPresencePenalty, [](const char *, int32_t, void *) {}, nullptr, nullptr, nullptr,
                                   nullptr, nullptr);
    }

private:
    FILE *file_ = nullptr;
    rozi_llama_model *model_ = nullptr;
    rozi_llama_context *ctx_ = nullptr;
    std::vector<int32_t> tokens_;
};

void BM_GenerateInProcess(benchmark::State &state, const rozi::test_models::TinyModelShape &shape) {
    const auto budget = static_cast<int32_t>(state.range(0));
    InProcessGenerator generator(shape);
    int64_t generated = 0;
    const double cpuBefore = processCpuSeconds(::getpid());
    for (auto _ : state) generated += generator.generate(budget);
    const double cpu = processCpuSeconds(::getpid()) - cpuBefore;
    state.counters["tokens_per_second"] = benchmark::Counter(static_cast<double>(generated), benchmark::Counter::kIsRate);
    // Equal on every side when the comparison is like with like (same prompt, seed and sampling).
    state.counters["tokens_per_request"] =
        benchmark::Counter(static_cast<double>(generated), benchmark::Counter::kAvgIterations);
    if (cpu > 0) state.counters["tokens_per_cpu_second"] = static_cast<double>(generated) / cpu;
}
BENCHMARK_CAPTURE(BM_GenerateInProcess, tiny, rozi::test_models::kTinyChat)
    ->Arg(kBudget)
    ->Arg(kShortBudget)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_GenerateInProcess, w768x8, kBenchChat)
    ->Arg(kBudget)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

// In-process generation whose pieces are framed and written to a socket that another thread
// drains: the helper's per-token work without the second process.
struct FramingSink {
    int fd;
    std::string frame;
};
void framePiece(const char *bytes, int32_t length, void *user) {
    auto *sink = static_cast<FramingSink *>(user);
    if (!encode_token_frame(sink->frame, 7, 1, 42, reinterpret_cast<const uint8_t *>(bytes),
                            static_cast<size_t>(length), rozi_llama_is_unsupported() != 0))
        return;
    size_t at = 0;
    while (at < sink->frame.size()) {
        const ssize_t n = ::send(sink->fd, sink->frame.data() + at, sink->frame.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
}

void BM_GenerateInProcessFramed(benchmark::State &state, const rozi::test_models::TinyModelShape &shape) {
    setenv("ROZI_LLAMA_SEED", "11", 1);
    rozi_llama_backend_init();
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    std::thread drain([fd = fds[1]] {
        std::vector<uint8_t> buf(65536);
        while (::recv(fd, buf.data(), buf.size(), 0) > 0) {
        }
    });
    FILE *file = std::fopen(modelPath(shape).c_str(), "rb");
    rozi_llama_model *model = rozi_llama_model_load_fp(file, 0, nullptr, nullptr, nullptr);
    rozi_llama_context *ctx = rozi_llama_context_create(model, 512, 512, nullptr, nullptr, nullptr);
    const std::string prompt = kPrompt;
    const int32_t n = -rozi_llama_tokenize(model, prompt.data(), int32_t(prompt.size()), nullptr, 0, 1, nullptr,
                                           nullptr, nullptr);
    std::vector<int32_t> tokens(static_cast<size_t>(n));
    rozi_llama_tokenize(model, prompt.data(), int32_t(prompt.size()), tokens.data(), n, 1, nullptr, nullptr, nullptr);
    FramingSink sink{fds[0], {}};
    int64_t generated = 0;
    for (auto _ : state) {
        const int32_t count = -rozi_llama_tokenize(model, prompt.data(), int32_t(prompt.size()), nullptr, 0, 1,
                                                   nullptr, nullptr, nullptr);
        rozi_llama_tokenize(model, prompt.data(), int32_t(prompt.size()), tokens.data(), count, 1, nullptr, nullptr,
                            nullptr);
        generated += rozi_llama_generate(model, ctx, tokens.data(), n, kBudget, kTemperature, kTopP, kTopK, kPresencePenalty, framePiece, &sink,
                                         nullptr, nullptr, nullptr, nullptr);
    }
    state.counters["tokens_per_second"] = benchmark::Counter(static_cast<double>(generated), benchmark::Counter::kIsRate);
    // Equal on every side when the comparison is like with like (same prompt, seed and sampling).
    state.counters["tokens_per_request"] =
        benchmark::Counter(static_cast<double>(generated), benchmark::Counter::kAvgIterations);
    ::shutdown(fds[0], SHUT_WR);
    drain.join();
    ::close(fds[0]);
    ::close(fds[1]);
    rozi_llama_context_free(ctx);
    rozi_llama_model_free(model);
    std::fclose(file);
    rozi_llama_backend_free();
}
BENCHMARK_CAPTURE(BM_GenerateInProcessFramed, tiny, rozi::test_models::kTinyChat)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_GenerateInProcessOnThread(benchmark::State &state, const rozi::test_models::TinyModelShape &shape) {
    setenv("ROZI_LLAMA_SEED", "11", 1);
    rozi_llama_backend_init();
    FILE *file = std::fopen(modelPath(shape).c_str(), "rb");
    rozi_llama_model *model = rozi_llama_model_load_fp(file, 0, nullptr, nullptr, nullptr);
    rozi_llama_context *ctx = nullptr;
    const std::string prompt = kPrompt;
    const int32_t n = -rozi_llama_tokenize(model, prompt.data(), int32_t(prompt.size()), nullptr, 0, 1, nullptr,
                                           nullptr, nullptr);
    std::vector<int32_t> tokens(static_cast<size_t>(n));
    rozi_llama_tokenize(model, prompt.data(), int32_t(prompt.size()), tokens.data(), n, 1, nullptr, nullptr, nullptr);
    std::mutex mu;
    std::condition_variable cv;
    int pending = 0;
    bool done = false;
    bool stop = false;
    int64_t generated = 0;
    std::thread worker([&] {
        ctx = rozi_llama_context_create(model, 512, 512, nullptr, nullptr, nullptr);
        for (;;) {
            std::unique_lock lock(mu);
            cv.wait(lock, [&] { return pending > 0 || stop; });
            if (stop) return;
            lock.unlock();
            const int32_t count = -rozi_llama_tokenize(model, prompt.data(), int32_t(prompt.size()), nullptr, 0, 1,
                                                       nullptr, nullptr, nullptr);
            rozi_llama_tokenize(model, prompt.data(), int32_t(prompt.size()), tokens.data(), count, 1, nullptr,
                                nullptr, nullptr);
            const int32_t r = rozi_llama_generate(model, ctx, tokens.data(), n, kBudget, kTemperature, kTopP, kTopK, kPresencePenalty, nullptr,
                                                  nullptr, nullptr, nullptr, nullptr, nullptr);
            lock.lock();
            generated += r;
            pending = 0;
            done = true;
            cv.notify_all();
        }
    });
    for (auto _ : state) {
        std::unique_lock lock(mu);
        pending = 1;
        done = false;
        cv.notify_all();
        cv.wait(lock, [&] { return done; });
    }
    {
        std::lock_guard lock(mu);
        stop = true;
    }
    cv.notify_all();
    worker.join();
    state.counters["tokens_per_second"] = benchmark::Counter(static_cast<double>(generated), benchmark::Counter::kIsRate);
    // Equal on every side when the comparison is like with like (same prompt, seed and sampling).
    state.counters["tokens_per_request"] =
        benchmark::Counter(static_cast<double>(generated), benchmark::Counter::kAvgIterations);
    rozi_llama_context_free(ctx);
    rozi_llama_model_free(model);
    std::fclose(file);
    rozi_llama_backend_free();
}
BENCHMARK_CAPTURE(BM_GenerateInProcessOnThread, tiny, rozi::test_models::kTinyChat)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The helper process with the model loaded and its context made by a first request.
class HelperGenerator {
public:
    explicit HelperGenerator(const rozi::test_models::TinyModelShape &shape) : host_(options()) {
        expect("hello");
        host_.send(host_.message("generation_probe", "generation", 0, op_++));
        expect("generation_probed");
        struct stat st {};
        ::stat(modelPath(shape).c_str(), &st);
        const int fd = rozi::helper_test::openReadOnly(modelPath(shape));
        host_.send(host_.message("load", "generation", 1, op_++,
                                 {{"nCtx", 8192}, {"nBatch", 512}, {"nGpuLayers", 0}, {"modelFileBytes", st.st_size}}),
                   fd);
        ::close(fd);
        if (expect("loaded")["success"] != true) throw std::runtime_error("load failed");
        generate(1);
    }
    ~HelperGenerator() {
        host_.send(host_.message("shutdown", "control", 0, 0));
        host_.waitExit();
    }
    HelperGenerator(const HelperGenerator &) = delete;
    HelperGenerator &operator=(const HelperGenerator &) = delete;

    pid_t pid() const { return host_.pid(); }

    // One "generate" read through to its "terminal"; the streamed frames are decoded on the way.
    int64_t generate(int64_t budget) {
        host_.send(host_.message("generate", "generation", 1, op_++,
                                 {{"prompt", kPrompt},
                                  {"maxTokens", budget},
                                  {"temperature", kTemperature},
                                  {"topP", kTopP},
                                  {"topK", kTopK},
                                  {"presencePenalty", kPresencePenalty},
                                  {"availableCapacityBytes", 8ull << 30}}));
        const Json terminal = expect("terminal");
        if (terminal.value("success", false) != true) throw std::runtime_error("generation failed");
        return terminal.value("generatedTokens", int64_t{0});
    }

private:
    static HelperProcessOptions options() {
        HelperProcessOptions o;
        o.executable = ROZI_HELPER_EXE;
        o.environment = {{"ROZI_LLAMA_SEED", "11"}};
        return o;
    }
    Json expect(const char *type) {
        while (auto f = host_.next()) {
            if ((*f)["type"] == type) return *f;
        }
        throw std::runtime_error(std::string("no ") + type);
    }

    HelperHost host_;
    uint64_t op_ = 1;
};

void BM_GenerateThroughHelper(benchmark::State &state, const rozi::test_models::TinyModelShape &shape) {
    const auto budget = static_cast<int64_t>(state.range(0));
    HelperGenerator helper(shape);
    int64_t generated = 0;
    const double cpuBefore = processCpuSeconds(helper.pid());
    for (auto _ : state) generated += helper.generate(budget);
    const double helperCpu = processCpuSeconds(helper.pid()) - cpuBefore;
    state.counters["tokens_per_second"] = benchmark::Counter(static_cast<double>(generated), benchmark::Counter::kIsRate);
    // Equal on every side when the comparison is like with like (same prompt, seed and sampling).
    state.counters["tokens_per_request"] =
        benchmark::Counter(static_cast<double>(generated), benchmark::Counter::kAvgIterations);
    // Tokens per CPU second of the helper process alone: its own cost, free of the host's reading.
    if (helperCpu > 0) state.counters["tokens_per_helper_cpu_second"] = static_cast<double>(generated) / helperCpu;
}
BENCHMARK_CAPTURE(BM_GenerateThroughHelper, tiny, rozi::test_models::kTinyChat)
    ->Arg(kBudget)
    ->Arg(kShortBudget)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_GenerateThroughHelper, w768x8, kBenchChat)
    ->Arg(kBudget)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

// The two sides in turn, request by request, so a shared machine's changing load falls on both
// alike. Reports the helper's overhead against the in-process request as a share of the time and
// per request; per generated token it is overhead_us_per_request / tokens_per_request, and the
// difference between two budgets' overhead_us_per_request, over the difference of their tokens,
// is the helper's price of one more streamed token alone.
//
// The second argument is a pause in milliseconds that each side idles before each of its timed
// requests (not timed). A user's request comes after seconds of idling, so both the helper's worker
// and a direct call meet it on a core gone cold; with the pause both sides meet that alike. Without
// it the direct call runs right after the helper's request, whose worker had idled meanwhile.
void BM_HelperOverhead(benchmark::State &state, const rozi::test_models::TinyModelShape &shape) {
    using Clock = std::chrono::steady_clock;
    const auto budget = static_cast<int32_t>(state.range(0));
    const auto pause = std::chrono::milliseconds(state.range(1));
    InProcessGenerator direct(shape);
    HelperGenerator helper(shape);
    double directSeconds = 0;
    double helperSeconds = 0;
    int64_t directTokens = 0;
    int64_t helperTokens = 0;
    bool helperFirst = false;
    for (auto _ : state) {
        // Alternate which side goes first, so neither always runs right after the other.
        for (int side = 0; side < 2; ++side) {
            if (pause.count() > 0) {
                state.PauseTiming();
                std::this_thread::sleep_for(pause);
                state.ResumeTiming();
            }
            const Clock::time_point start = Clock::now();
            if ((side == 0) == helperFirst) {
                helperTokens += helper.generate(budget);
                helperSeconds += std::chrono::duration<double>(Clock::now() - start).count();
            } else {
                directTokens += direct.generate(budget);
                directSeconds += std::chrono::duration<double>(Clock::now() - start).count();
            }
        }
        helperFirst = !helperFirst;
    }
    if (directTokens != helperTokens) {
        state.SkipWithError("the two sides generated different token counts");
        return;
    }
    const double requests = static_cast<double>(state.iterations());
    state.counters["tokens_per_request"] = static_cast<double>(helperTokens) / requests;
    state.counters["in_process_tokens_per_second"] = static_cast<double>(directTokens) / directSeconds;
    state.counters["helper_tokens_per_second"] = static_cast<double>(helperTokens) / helperSeconds;
    state.counters["overhead_percent"] = (helperSeconds / directSeconds - 1.0) * 100.0;
    state.counters["overhead_us_per_request"] = (helperSeconds - directSeconds) / requests * 1e6;
    // Each side's own time, so a pause's effect on either shows apart from the other's.
    state.counters["in_process_us_per_request"] = directSeconds / requests * 1e6;
    state.counters["helper_us_per_request"] = helperSeconds / requests * 1e6;
}
// What a user meets: each request after the same pause on both sides.
BENCHMARK_CAPTURE(BM_HelperOverhead, tiny, rozi::test_models::kTinyChat)
    ->Args({kBudget, kPauseMs})
    ->Args({kShortBudget, kPauseMs})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(150);
// The same requests back to back, for comparison: no result line reads them.
BENCHMARK_CAPTURE(BM_HelperOverhead, tiny_back_to_back, rozi::test_models::kTinyChat)
    ->Args({kBudget, 0})
    ->Args({kShortBudget, 0})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_HelperOverhead, w768x8, kBenchChat)
    ->Args({kBudget, kPauseMs})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Tokens per second through the helper keep at least 1/1.05 of in-process generation's
    // (an overhead under 5 %).
    const std::string pause = std::to_string(kPauseMs);
    const std::string tiny = "BM_HelperOverhead/tiny/128/" + pause + "/iterations:150";
    const std::string tinyShort = "BM_HelperOverhead/tiny/16/" + pause + "/iterations:150";
    const std::string wide = "BM_HelperOverhead/w768x8/128/" + pause + "/iterations:3";
    std::vector<bench::Pair> pairs;
    for (const auto &[name, run] : {std::pair{"helper_overhead_tiny", tiny}, {"helper_overhead_tiny_short", tinyShort},
                                    {"helper_overhead_w768x8", wide}})
        pairs.push_back({name, {run, "helper_tokens_per_second"}, {run, "in_process_tokens_per_second"}, 1.0 / 1.05,
                         bench::Bound::atLeast, "tokens/s"});
    return bench::runPaired(pairs);
}
