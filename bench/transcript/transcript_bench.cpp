// Coalescing, normalising and formatting a three-hour meeting: about 30,000 live turns from six
// speakers, mostly English with some CJK, abbreviations, numbers and stray punctuation.
// Run: transcript_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include "utils/transcript/transcript_normalizer.h"
#include "utils/transcript/transcript_turn_coalescer.h"

#include <benchmark/benchmark.h>

#include <QStringList>

#include <nlohmann/json.hpp>

#include <random>

namespace {

constexpr int kTurns = 30'000;
constexpr double kMeetingSeconds = 3 * 3600.0;

const QStringList kWords{"we",      "should", "ship",    "the",     "release", "next",   "week",    "because",
                         "numbers", "look",   "good",    "Dr.",     "Smith",   "agrees", "No.",     "5",
                         "item",    "3.5",    "percent", "budget",  "e.g.",    "this",   "plan",    "J.",
                         "Doe",     "said",   "okay",    "really",  "team",    "roadmap", "customer", "feedback"};
const QStringList kEndings{".", ".", "?", "!", ",", "", "…", "?!"};
const QStringList kCjk{"我们下周发布。", "你好。", "他说：“好。”然后", "今日は晴れです。"};

TranscriptTurnList meeting() {
    std::mt19937 rng(42);
    TranscriptTurnList turns;
    turns.reserve(kTurns);
    const double step = kMeetingSeconds / kTurns;
    qint64 speaker = 0;
    for (int i = 0; i < kTurns; ++i) {
        if (rng() % 4 == 0) speaker = qint64(rng() % 6);
        QString text;
        if (rng() % 25 == 0) {
            text = kCjk[qsizetype(rng() % kCjk.size())];
        } else {
            const int words = 3 + int(rng() % 10);
            for (int w = 0; w < words; ++w) {
                if (w) text.append(u' ');
                text.append(kWords[qsizetype(rng() % kWords.size())]);
            }
            text.append(kEndings[qsizetype(rng() % kEndings.size())]);
        }
        if (rng() % 50 == 0) text = QStringLiteral(" , ");
        TranscriptTurn t;
        t.speakerId = rng() % 20 == 0 ? -1 : speaker;
        t.speakerName = t.speakerId >= 0 ? QStringLiteral("Speaker ") + QString::number(t.speakerId + 1) : QString();
        t.text = text;
        t.startTime = i * step;
        t.endTime = (i + 1) * step;
        turns.push_back(std::move(t));
    }
    return turns;
}

const TranscriptTurnList &meetingTurns() {
    static const TranscriptTurnList turns = meeting();
    return turns;
}

const QString &flatText() {
    static const QString text = [] {
        QStringList parts;
        for (const auto &t : meetingTurns()) parts << t.text;
        return parts.join(u' ');
    }();
    return text;
}

void BM_Coalesce(benchmark::State &state) {
    const auto &turns = meetingTurns();
    for (auto _ : state) benchmark::DoNotOptimize(TranscriptTurnCoalescer::coalesce(turns));
    state.counters["turns"] = double(turns.size());
}
BENCHMARK(BM_Coalesce)->Unit(benchmark::kMillisecond);

void BM_LabeledText(benchmark::State &state) {
    const auto &turns = meetingTurns();
    for (auto _ : state) benchmark::DoNotOptimize(TranscriptTurnCoalescer::toLabeledText(turns));
}
BENCHMARK(BM_LabeledText)->Unit(benchmark::kMillisecond);

void BM_NormalizeText(benchmark::State &state) {
    const nlohmann::ordered_json value = flatText().toStdString();
    for (auto _ : state) benchmark::DoNotOptimize(normalizeTranscript(value));
    state.counters["chars"] = double(flatText().size());
}
BENCHMARK(BM_NormalizeText)->Unit(benchmark::kMillisecond);

void BM_NormalizeChunks(benchmark::State &state) {
    nlohmann::ordered_json value = nlohmann::ordered_json::array();
    for (const auto &t : meetingTurns()) value.push_back(t.text.toStdString());
    for (auto _ : state) benchmark::DoNotOptimize(normalizeTranscript(value));
}
BENCHMARK(BM_NormalizeChunks)->Unit(benchmark::kMillisecond);

void BM_FormatSentenceBreaks(benchmark::State &state) {
    const QString &text = flatText();
    for (auto _ : state) benchmark::DoNotOptimize(TranscriptTurnCoalescer::formatSentenceBreaks(text));
}
BENCHMARK(BM_FormatSentenceBreaks)->Unit(benchmark::kMillisecond);

void BM_TranscriptFormatter(benchmark::State &state) {
    const QString &text = flatText();
    for (auto _ : state) benchmark::DoNotOptimize(TranscriptFormatter::format(text));
}
BENCHMARK(BM_TranscriptFormatter)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
