// One helper reply of 4 MiB (an envelope with a long text field) fed in reads of 4 KiB and of
// 256 bytes, (a) through the App's LocalAiHelperFrameDecoder, which also decodes the envelope, and
// (b) through the shared frame splitter (rozi::framing::takeFrames) followed by the same bounded
// JSON parse: the anchor, whose cost grows with the bytes only. The two alternate within each
// iteration. Reported: the median of each and their ratio (target: at most 1.5); a decoder that
// copies what it holds for every read grows with the square of the frame instead.
#include "features/local_ai/local_ai_helper_protocol.h"

#include "framing/frame_buffer.h"
#include "json/json_parse_text.h"

#include <benchmark/benchmark.h>

#include "support/bench_pairs.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

QByteArray reply() {
    nlohmann::ordered_json message{{"type", "health"}, {"role", "control"}, {"protocolVersion", 3},
                                   {"helperEpoch", 1},  {"modelEpoch", 0},  {"operationId", 0}};
    message["text"] = std::string(4u << 20, 'a');
    return LocalAiHelperProtocol::encode(message);
}

double appDecoder(const QByteArray &bytes, qsizetype read) {
    const auto start = Clock::now();
    LocalAiHelperFrameDecoder decoder;
    size_t frames = 0;
    for (qsizetype at = 0; at < bytes.size(); at += read) frames += decoder.add(bytes.mid(at, read)).size();
    if (frames != 1) throw std::runtime_error("the decoder lost the frame");
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double sharedSplitter(const QByteArray &bytes, qsizetype read) {
    const auto start = Clock::now();
    rozi::framing::FrameBuffer buffer;
    size_t frames = 0;
    for (qsizetype at = 0; at < bytes.size(); at += read) {
        const QByteArray chunk = bytes.mid(at, read);
        for (const std::string &payload :
             rozi::framing::takeFrames(buffer, reinterpret_cast<const uint8_t *>(chunk.constData()), size_t(chunk.size()))) {
            if (JsonVariant::parseText(payload)) ++frames;
        }
    }
    if (frames != 1) throw std::runtime_error("the splitter lost the frame");
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_DecoderAgainstSplitter(benchmark::State &state) {
    static const QByteArray bytes = reply();
    const qsizetype read = state.range(0);
    std::vector<double> app, shared;
    bool appFirst = true;
    for (auto _ : state) {
        if (appFirst) {
            app.push_back(appDecoder(bytes, read));
            shared.push_back(sharedSplitter(bytes, read));
        } else {
            shared.push_back(sharedSplitter(bytes, read));
            app.push_back(appDecoder(bytes, read));
        }
        appFirst = !appFirst;
    }
    state.counters["app_ms"] = median(app) * 1e3;
    state.counters["splitter_ms"] = median(shared) * 1e3;
    state.counters["ratio"] = median(app) / median(shared);
}

}  // namespace

BENCHMARK(BM_DecoderAgainstSplitter)->Arg(4096)->Arg(256)->Iterations(5)->Unit(benchmark::kMillisecond);
int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    return bench::runPaired({
        {"local_ai_frames_4096", {"BM_DecoderAgainstSplitter/4096/iterations:5", "app_ms"},
         {"BM_DecoderAgainstSplitter/4096/iterations:5", "splitter_ms"}, 1.5, bench::Bound::atMost, "ms"},
        {"local_ai_frames_256", {"BM_DecoderAgainstSplitter/256/iterations:5", "app_ms"},
         {"BM_DecoderAgainstSplitter/256/iterations:5", "splitter_ms"}, 1.5, bench::Bound::atMost, "ms"},
    });
}
