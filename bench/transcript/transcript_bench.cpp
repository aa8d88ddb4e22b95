// Coalescing, normalising and formatting a three-hour meeting: about 30,000 live turns from six
// speakers, mostly English with some CJK, abbreviations, numbers and stray punctuation. Then the turn
// editor on the UI thread: offering the split points of one 16,000-word turn and selecting 20,000
// rows, each beside one linear pass over the same text or rows for scale.
// Run: transcript_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include "core/transcript/transcript_normalizer.h"
#include "core/transcript/transcript_turn_coalescer.h"
#include "core/transcript/transcript_turn_edit.h"
#include "core/transcript/transcript_word_boundaries.h"

#include <benchmark/benchmark.h>

#include "support/bench_pairs.h"

#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <random>

namespace {

// Together with kMeetingSeconds this fixes the length of a live turn: 10,800 s / 30,000 turns =
// 0.36 s each, back to back.
constexpr int kTurns = 30'000;
constexpr double kMeetingSeconds = 3 * 3600.0;

// "Dr.", "No.", "e.g.", "J." and "3.5" carry full stops that end no sentence, so text drawn from
// here makes sentence detection look at more than the dot. longTurnJson() draws from the same
// list.
const QStringList kWords{"we",      "should", "ship",    "the",     "release", "next",   "week",    "because",
                         "numbers", "look",   "good",    "Dr.",     "Smith",   "agrees", "No.",     "5",
                         "item",    "3.5",    "percent", "budget",  "e.g.",    "this",   "plan",    "J.",
                         "Doe",     "said",   "okay",    "really",  "team",    "roadmap", "customer", "feedback"};
// The full stop is listed twice to make it twice as likely as any other ending: 2 draws in 8. A
// comma leaves the sentence open at the end of the turn.
const QStringList kEndings{".", ".", "?", "!", ",", "", "…", "?!"};
// These hold no spaces between words, and the third has a closing quotation mark after its full
// stop with more text behind it.
const QStringList kCjk{"我们下周发布。", "你好。", "他说：“好。”然后", "今日は晴れです。"};

// Builds the same turns on every run: the seed is fixed, and the draws use the raw generator with
// %, not a library distribution whose results may differ between standard libraries. The turns
// share one generator, so adding, removing or reordering a draw changes everything after it and
// makes new timings incomparable with old ones.
TranscriptTurnList meeting() {
    std::mt19937 rng(42);
    TranscriptTurnList turns;
    turns.reserve(kTurns);
    const double step = kMeetingSeconds / kTurns;
    qint64 speaker = 0;
    for (int i = 0; i < kTurns; ++i) {
        // One turn in four draws a speaker again, and one draw in six hits the same one, so the
        // voice changes after about 21% of the turns (1/4 x 5/6). The other turns continue the
        // last speaker, which gives the coalescer runs to join.
        if (rng() % 4 == 0) speaker = qint64(rng() % 6);
        QString text;
        if (rng() % 25 == 0) {
            text = kCjk[qsizetype(rng() % kCjk.size())];
        } else {
            // 3 to 12 words.
            const int words = 3 + int(rng() % 10);
            for (int w = 0; w < words; ++w) {
                if (w) text.append(u' ');
                text.append(kWords[qsizetype(rng() % kWords.size())]);
            }
            text.append(kEndings[qsizetype(rng() % kEndings.size())]);
        }
        // About 600 of the 30,000 turns become bare punctuation. The replacement comes after the
        // text has been drawn, so it overrides both the CJK and the English branch.
        if (rng() % 50 == 0) text = QStringLiteral(" , ");
        TranscriptTurn t;
        // About one turn in twenty has no known speaker: id -1 and an empty name. The variable
        // `speaker` keeps its value, so the following turn can return to the same person and the
        // unknown turn sits in the middle of a run.
        t.speakerId = rng() % 20 == 0 ? -1 : speaker;
        t.speakerName = t.speakerId >= 0 ? QStringLiteral("Speaker ") + QString::number(t.speakerId + 1) : QString();
        t.text = text;
        // Both times are computed from the index instead of being summed up, so the end of one
        // turn is exactly the start of the next, with no rounding drift over 30,000 steps.
        t.startTime = i * step;
        t.endTime = (i + 1) * step;
        turns.push_back(std::move(t));
    }
    return turns;
}

// Built at the first call and then shared by the benchmarks through a const reference. Callers
// fetch it before their timed loop, which keeps the construction out of the figures.
const TranscriptTurnList &meetingTurns() {
    static const TranscriptTurnList turns = meeting();
    return turns;
}

// The whole meeting as one string, also built once. Turns are joined by a single space, so speaker
// and time are gone and only punctuation is left to mark where sentences end.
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
    // The result is a temporary, so releasing it counts as part of each iteration.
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
    // A JSON string holding the UTF-8 form of the text. The conversion is done here, ahead of the
    // loop, so only the normaliser is timed.
    const nlohmann::ordered_json value = flatText().toStdString();
    for (auto _ : state) benchmark::DoNotOptimize(normalizeTranscript(value));
    // Counts UTF-16 units, not the UTF-8 bytes that the normaliser receives; the two differ
    // wherever there is CJK.
    state.counters["chars"] = double(flatText().size());
}
BENCHMARK(BM_NormalizeText)->Unit(benchmark::kMillisecond);

// The same words as in BM_NormalizeText, but passed as an array of 30,000 strings, one for each
// turn, instead of one long string.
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

// Runs over the same flat text as BM_FormatSentenceBreaks, so the two times can be compared
// directly.
void BM_TranscriptFormatter(benchmark::State &state) {
    const QString &text = flatText();
    for (auto _ : state) benchmark::DoNotOptimize(TranscriptFormatter::format(text));
}
BENCHMARK(BM_TranscriptFormatter)->Unit(benchmark::kMillisecond);

// ---- turn editor ----

constexpr int kSplitWords = 16'000;
constexpr int kSelectRows = 20'000;

// One stored segment of 16,000 words: a long monologue that was never cut.
QString longTurnJson() {
    // A generator of its own, so changes to meeting() leave this text as it is.
    std::mt19937 rng(7);
    QStringList words;
    for (int i = 0; i < kSplitWords; ++i) words << kWords[qsizetype(rng() % kWords.size())];
    nlohmann::ordered_json segment = nlohmann::ordered_json::object();
    segment["speakerId"] = 0;
    segment["speakerName"] = "Speaker 1";
    segment["text"] = words.join(u' ').toStdString();
    segment["startTime"] = 0.0;
    segment["endTime"] = 6000.0;
    // array() is spelled out so that a single segment still becomes a list with one element.
    return QString::fromStdString(nlohmann::ordered_json::array({segment}).dump());
}

// 20,000 stored turns of two alternating speakers: one editor row each.
QString manyRowsJson() {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (int i = 0; i < kSelectRows; ++i) {
        nlohmann::ordered_json segment = nlohmann::ordered_json::object();
        segment["speakerId"] = i % 2;
        segment["speakerName"] = i % 2 ? "Speaker 2" : "Speaker 1";
        segment["text"] = "a short turn";
        segment["startTime"] = double(i);
        segment["endTime"] = double(i) + 1.0;
        list.push_back(std::move(segment));
    }
    return QString::fromStdString(list.dump());
}

// Takes stored JSON through the decoder, so the editor starts from the form that is read from
// storage. If the decoder yields nothing, the process aborts, since a timing without rows would
// mean nothing.
TranscriptTurnEdit editorOf(const QString &json) {
    const auto turns = editableTranscriptTurns(json);
    if (!turns) std::abort();
    return TranscriptTurnEdit(*turns, std::nullopt, json);
}

// The editor is built once and only the query for word starts repeats. `offered` lives outside the
// loop so that the number of split points from the last iteration can be reported.
void BM_SplitPointsOfALongTurn(benchmark::State &state) {
    const TranscriptTurnEdit edit = editorOf(longTurnJson());
    const int id = edit.rows().front().id;
    qsizetype offered = 0;
    for (auto _ : state) {
        const QList<int> starts = edit.wordStarts(id);
        offered = starts.size();
        benchmark::DoNotOptimize(starts);
    }
    state.counters["offered"] = double(offered);
}
BENCHMARK(BM_SplitPointsOfALongTurn)->Unit(benchmark::kMillisecond);

// The same turn's text split into words once: what offering the split points is measured against.
void BM_SplitPointsLinearPass(benchmark::State &state) {
    // The text is copied out of the row first, which leaves only the word split in the loop.
    const TranscriptTurnEdit edit = editorOf(longTurnJson());
    const QString text = edit.rows().front().turn.text;
    for (auto _ : state) benchmark::DoNotOptimize(transcript_split::words(text));
    state.counters["chars"] = double(text.size());
}
BENCHMARK(BM_SplitPointsLinearPass)->Unit(benchmark::kMillisecond);

// Each iteration has to begin with nothing selected, so cancelSelection() ends it; its cost is
// therefore part of the measured time, as is counting the speakers.
void BM_SelectAllRows(benchmark::State &state) {
    TranscriptTurnEdit edit = editorOf(manyRowsJson());
    const int first = edit.rows().front().id;
    int speakers = 0;
    for (auto _ : state) {
        edit.selectThrough(first, true);
        speakers = edit.selectedSpeakerCount();
        benchmark::DoNotOptimize(speakers);
        edit.cancelSelection();
    }
    // The number of rows the editor holds, which gives the scale of the work.
    state.counters["rows"] = double(edit.rows().size());
    state.counters["speakers"] = speakers;
}
BENCHMARK(BM_SelectAllRows)->Unit(benchmark::kMillisecond);

// The editor's rows read once: what selecting them all is measured against.
void BM_SelectAllRowsLinearPass(benchmark::State &state) {
    const TranscriptTurnEdit edit = editorOf(manyRowsJson());
    for (auto _ : state) benchmark::DoNotOptimize(edit.rows());
}
BENCHMARK(BM_SelectAllRowsLinearPass)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize() has already removed the flags it knows, so whatever is left is a mistyped
    // option and stops the program before a long run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Benchmarks are matched by their registered names, given here as strings: renaming one of
    // these functions means changing its string too. The meeting benchmarks have no counterpart
    // and so do not appear.
    return bench::runPaired({
        {"transcript_split_points", {"BM_SplitPointsOfALongTurn"}, {"BM_SplitPointsLinearPass"}, 2.0},
        {"transcript_select_all_rows", {"BM_SelectAllRows"}, {"BM_SelectAllRowsLinearPass"}, 2.0},
    });
}
