#pragma once

// The one result line a benchmark gives for each figure it pairs with an anchor of the same run,
// which `./rozi bench` collects into its table:
//   ROZI_BENCH name=<figure> figure=<value> anchor=<value> unit=<unit> ratio=<figure/anchor> target=<=2 met=yes
// A figure with no target of its own (kNoTarget) reports its ratio alone: target=none met=-, or
// met=no when a side failed.
// A Google Benchmark executable writes its lines through runPaired() (bench_pairs.h).
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>

namespace bench {

enum class Bound { atMost, atLeast };

inline constexpr double kNoTarget = std::numeric_limits<double>::quiet_NaN();

struct Result {
    Result(std::string n, double f, double a, std::string u, double t, Bound b = Bound::atMost)
        : name(std::move(n)), figure(f), anchor(a), unit(std::move(u)), target(t), bound(b) {}
    std::string name;
    double figure;
    double anchor;
    std::string unit;
    double target;
    Bound bound;
};

inline double ratioOf(const Result &r) { return r.anchor > 0 ? r.figure / r.anchor : 0; }

inline bool met(const Result &r) {
    if (r.anchor <= 0 || r.figure < 0) return false;
    const double ratio = ratioOf(r);
    return r.bound == Bound::atMost ? ratio <= r.target : ratio >= r.target;
}

inline void report(const Result &r) {
    if (std::isnan(r.target)) {
        const bool ran = r.anchor > 0 && r.figure >= 0;
        std::printf("ROZI_BENCH name=%s figure=%.6g anchor=%.6g unit=%s ratio=%.3f target=none met=%s\n", r.name.c_str(),
                    r.figure, r.anchor, r.unit.c_str(), ratioOf(r), ran ? "-" : "no");
    } else {
        std::printf("ROZI_BENCH name=%s figure=%.6g anchor=%.6g unit=%s ratio=%.3f target=%s%.6g met=%s\n", r.name.c_str(),
                    r.figure, r.anchor, r.unit.c_str(), ratioOf(r), r.bound == Bound::atMost ? "<=" : ">=", r.target,
                    met(r) ? "yes" : "no");
    }
    std::fflush(stdout);
}

}  // namespace bench
