#pragma once

// The one result line a benchmark gives for each figure it pairs with an anchor of the same run,
// which `./rozi bench` collects into its table:
//   ROZI_BENCH name=<figure> figure=<value> anchor=<value> unit=<unit> ratio=<figure/anchor> target=<=2 met=yes
// For a Google Benchmark executable, runPaired() runs the registered benchmarks as usual and then
// writes a line for every pair whose two runs ran (a filter may leave some out). A pair reads each
// side's median real time (its median aggregate under repetitions) or a user counter of the run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace bench {

enum class Bound { atMost, atLeast };

struct Result {
    std::string name;
    double figure = 0;
    double anchor = 0;
    std::string unit = "ms";
    double target = 1;
    Bound bound = Bound::atMost;
};

inline double ratioOf(const Result &r) { return r.anchor > 0 ? r.figure / r.anchor : 0; }

inline bool met(const Result &r) {
    if (r.anchor <= 0 || r.figure < 0) return false;
    const double ratio = ratioOf(r);
    return r.bound == Bound::atMost ? ratio <= r.target : ratio >= r.target;
}

inline void report(const Result &r) {
    std::printf("ROZI_BENCH name=%s figure=%.6g anchor=%.6g unit=%s ratio=%.3f target=%s%.6g met=%s\n", r.name.c_str(),
                r.figure, r.anchor, r.unit.c_str(), ratioOf(r), r.bound == Bound::atMost ? "<=" : ">=", r.target,
                met(r) ? "yes" : "no");
    std::fflush(stdout);
}

// A side of a pair: a run's name as Google Benchmark prints it ("BM_X" or "BM_X/1000"), and the
// user counter to read, or none for the run's real time in milliseconds.
struct Side {
    std::string run;
    std::string counter;
};

struct Pair {
    std::string name;
    Side figure;
    Side anchor;
    double target = 1;
    Bound bound = Bound::atMost;
    std::string unit = "ms";  // the unit of a counter; times are always milliseconds
};

// A run that only checks the benchmark still runs (the build's smoke test): a benchmark with its
// own loop runs it a few times.
inline bool smokeRun() {
    const char *smoke = std::getenv("ROZI_BENCH_SMOKE");
    return smoke && *smoke && std::string(smoke) != "0";
}

class CollectingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.error_occurred) {
                failed_[run.run_name.str()] = true;
                continue;
            }
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") medians_[name] = run;
                continue;
            }
            runs_[name].push_back(run);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The side's value, or a negative number when it did not run or failed.
    double value(const Side &side) const {
        if (failed_.count(side.run)) return -1;
        const auto median = medians_.find(side.run);
        if (median != medians_.end()) return read(median->second, side.counter);
        const auto found = runs_.find(side.run);
        if (found == runs_.end() || found->second.empty()) return -1;
        std::vector<double> values;
        for (const Run &run : found->second) values.push_back(read(run, side.counter));
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

private:
    static double read(const Run &run, const std::string &counter) {
        if (counter.empty()) return run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e3;
        const auto c = run.counters.find(counter);
        return c == run.counters.end() ? -1 : double(c->second);
    }

    std::map<std::string, std::vector<Run>> runs_;
    std::map<std::string, Run> medians_;
    std::map<std::string, bool> failed_;
};

// Runs the registered benchmarks (flags already read by benchmark::Initialize) and writes the
// pairs' result lines.
inline int runPaired(const std::vector<Pair> &pairs) {
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const Pair &p : pairs) {
        const double figure = reporter.value(p.figure);
        const double anchor = reporter.value(p.anchor);
        if (figure < 0 && anchor < 0) continue;  // filtered out
        report({p.name, figure, anchor, p.figure.counter.empty() ? "ms" : p.unit, p.target, p.bound});
    }
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench
