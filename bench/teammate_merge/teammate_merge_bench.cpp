// TeammateShareListSeam::mergeRows of 2,000 own rows and 500 teammate shares (ISO dates, fixed
// seed), newest first; then the 500 shares read from their listing answer (text → map → records).
// Anchors in the same run: std::stable_sort of the same 2,500 maps by pre-parsed times in a plain
// loop, and nlohmann's parse of the same answer text. Run with --benchmark_repetitions=10 for medians.
#include "features/sharing/teammate_share_list_seam.h"

#include <firebase/rest_codec.h>

#include <QDateTime>
#include <QTimeZone>

#include <benchmark/benchmark.h>

#include "support/bench_pairs.h"

#include <algorithm>
#include <random>

namespace {

using Json = nlohmann::ordered_json;
constexpr int kOwn = 2000;
constexpr int kShares = 500;

// Whole seconds from the start of 2024 in UTC: the remainder is at most 94,607,999, so the latest
// result is 2026-12-30 23:59:59. Each call takes one draw, so adding or moving a call shifts the
// values after it.
QDateTime randomTime(std::mt19937 &rng) {
    return QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC).addSecs(qint64(rng() % (3 * 365 * 86400)));
}

// The dates are written as local time without a zone suffix, unlike the UTC strings in the
// listing. The braces evaluate left to right, so each row draws its date first and its duration
// second.
std::vector<Json> ownRows() {
    std::mt19937 rng(11);
    std::vector<Json> rows;
    for (int i = 0; i < kOwn; ++i)
        rows.push_back(Json{{"id", i}, {"title", "Own " + std::to_string(i)},
                            {"date", randomTime(rng).toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString()},
                            {"duration", int(rng() % 120)}});
    return rows;
}

// Its own seed keeps the shares independent of the own rows. The owner index cycles through 0 to
// 6, so share 8 belongs to owner1, and durations run from 0.5 to 89.5.
QByteArray listingAnswer() {
    std::mt19937 rng(12);
    Json sessions = Json::array();
    for (int i = 0; i < kShares; ++i)
        sessions.push_back(Json{{"ownerUid", "owner" + std::to_string(i % 7)}, {"ownerDisplayName", "Teammate"},
                                {"sessionId", "s" + std::to_string(i)}, {"title", "Shared " + std::to_string(i)},
                                {"startTime", randomTime(rng).toString(Qt::ISODateWithMs).toStdString()},
                                {"duration", double(rng() % 90) + 0.5}, {"sessionType", "meeting"},
                                {"sharedAt", randomTime(rng).toString(Qt::ISODateWithMs).toStdString()}});
    return QByteArray::fromStdString(Json{{"sessions", sessions}, {"truncated", false}}.dump());
}

std::vector<sharing::TeammateShare> shares() {
    // The result is dereferenced unchecked, which relies on the text coming straight from dump().
    const auto json = firebase::rest::parse(listingAnswer());
    return sharing::parseTeammateShareList(firebase::rest::decodePlain(*json).map()).rows;
}

void BM_Merge(benchmark::State &state) {
    const std::vector<Json> own = ownRows();
    const std::vector<sharing::TeammateShare> teammates = shares();
    // Both inputs are built before the loop and stay const, so each pass merges the same data.
    // Freeing the merged rows falls inside the timing.
    for (auto _ : state) {
        std::vector<Json> merged = sharing::TeammateShareListSeam::mergeRows(own, teammates, SessionFilter(), false);
        benchmark::DoNotOptimize(merged.data());
    }
}

// The same 2,500 maps sorted by times parsed before the clock starts.
void BM_MergeAnchor(benchmark::State &state) {
    std::vector<Json> rows = ownRows();
    // Own rows go in first, so they have the lower indexes and come first when times are equal.
    for (const auto &s : shares()) rows.push_back(sharing::TeammateShareListSeam::rowFor(s));
    std::vector<std::pair<qint64, std::size_t>> keyed;
    // A date without a zone is read as local time; epoch milliseconds make it comparable with
    // dates that carry one.
    for (std::size_t i = 0; i < rows.size(); ++i)
        keyed.emplace_back(QDateTime::fromString(QString::fromStdString(rows[i]["date"].get<std::string>()), Qt::ISODateWithMs)
                               .toMSecsSinceEpoch(),
                           i);
    for (auto _ : state) {
        // A fresh copy per pass, otherwise every pass after the first would sort a list already in
        // order.
        std::vector<std::pair<qint64, std::size_t>> order = keyed;
        std::stable_sort(order.begin(), order.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
        std::vector<Json> out;
        out.reserve(rows.size());
        // Copies whole maps, so the anchor pays for building a row list as well as for sorting.
        for (const auto &[time, index] : order) out.push_back(rows[index]);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_ReadListing(benchmark::State &state) {
    const QByteArray text = listingAnswer();
    for (auto _ : state) {
        const auto json = firebase::rest::parse(text);
        const sharing::TeammateShareListing listing = sharing::parseTeammateShareList(firebase::rest::decodePlain(*json).map());
        benchmark::DoNotOptimize(listing.rows.data());
    }
}

void BM_ReadListingAnchor(benchmark::State &state) {
    const QByteArray text = listingAnswer();
    for (auto _ : state) {
        // Parses directly from the byte array's memory and stops at the JSON tree, with no share
        // records built.
        const Json parsed = Json::parse(text.constData(), text.constData() + text.size());
        benchmark::DoNotOptimize(&parsed);
    }
}

}  // namespace

BENCHMARK(BM_Merge)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MergeAnchor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadListing)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadListingAnchor)->Unit(benchmark::kMicrosecond);
int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Benchmarks are referred to by their registered names as strings. An option such as MinTime
    // extends that name, so the string here has to change with it.
    return bench::runPaired({
        {"teammate_merge", {"BM_Merge"}, {"BM_MergeAnchor"}, 2.0},
        {"teammate_listing_read", {"BM_ReadListing"}, {"BM_ReadListingAnchor"}, 2.0},
    });
}
