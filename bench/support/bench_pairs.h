#pragma once

// runPaired() runs the registered Google Benchmark cases as usual and then writes a result line
// (bench_result.h) for every pair whose two runs ran (a filter may leave some out). A pair reads
// each side's median real time (its median aggregate under repetitions) or a user counter of the run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "support/bench_result.h"

namespace bench {

// A side of a pair: a run's name as Google Benchmark prints it ("BM_X" or "BM_X/1000"), and the
// user counter to read, or none for the run's real time in milliseconds.
struct Side {
    Side(std::string r, std::string c = {}) : run(std::move(r)), counter(std::move(c)) {}  // NOLINT: a run's name alone is a side
    std::string run;
    std::string counter;
};

struct Pair {
    Pair(std::string n, Side f, Side a, double t, Bound b = Bound::atMost, std::string u = "ms")
        : name(std::move(n)), figure(std::move(f)), anchor(std::move(a)), target(t), bound(b), unit(std::move(u)) {}
    std::string name;
    Side figure;
    Side anchor;
    double target;
    Bound bound;
    std::string unit;  // the unit of a counter; times are always milliseconds
};

// Colour only on a terminal, and not when BENCHMARK_COLOR says no (Google Benchmark applies its
// colour flag only to the reporter it makes itself).
inline benchmark::ConsoleReporter::OutputOptions consoleOptions() {
    const char *color = std::getenv("BENCHMARK_COLOR");
    const std::string c = color ? color : "";
    const bool off = c == "false" || c == "no" || c == "0" || !isatty(fileno(stdout));
    return off ? benchmark::ConsoleReporter::OO_Tabular : benchmark::ConsoleReporter::OO_ColorTabular;
}

class CollectingReporter : public benchmark::ConsoleReporter {
public:
    CollectingReporter() : ConsoleReporter(consoleOptions()) {}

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

    static constexpr double kNotRun = -1;
    static constexpr double kFailed = -2;

    // The side's value, kNotRun when it did not run (filtered out) or kFailed.
    double value(const Side &side) const {
        if (failed_.count(side.run)) return kFailed;
        const auto median = medians_.find(side.run);
        if (median != medians_.end()) return read(median->second, side.counter);
        const auto found = runs_.find(side.run);
        if (found == runs_.end() || found->second.empty()) return kNotRun;
        std::vector<double> values;
        for (const Run &run : found->second) values.push_back(read(run, side.counter));
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

private:
    static double read(const Run &run, const std::string &counter) {
        if (counter.empty()) return run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e3;
        const auto c = run.counters.find(counter);
        return c == run.counters.end() ? kFailed : double(c->second);
    }

    std::map<std::string, std::vector<Run>> runs_;
    std::map<std::string, Run> medians_;
    std::map<std::string, bool> failed_;
};

// Initialises Google Benchmark with the repetitions of figure and anchor interleaved, so that a
// change of the machine's load over the run skews both alike (an argument given on the command
// line still wins); false on an argument it does not know.
inline bool initializeInterleaved(int argc, char **argv) {
    static std::string interleave = "--benchmark_enable_random_interleaving=true";
    static std::vector<char *> args;
    args.assign(argv, argv + argc);
    args.insert(args.begin() + (args.empty() ? 0 : 1), interleave.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

// Runs the registered benchmarks (flags already read by benchmark::Initialize) and writes the
// pairs' result lines.
inline int runPaired(const std::vector<Pair> &pairs) {
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const Pair &p : pairs) {
        const double figure = reporter.value(p.figure);
        const double anchor = reporter.value(p.anchor);
        // A side left out by a filter leaves the pair out; a failed side is a missed target.
        if (figure == CollectingReporter::kNotRun || anchor == CollectingReporter::kNotRun) continue;
        report({p.name, figure, anchor, p.figure.counter.empty() ? "ms" : p.unit, p.target, p.bound});
    }
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench
