// Clock estimation for one capture source: a robust line from sample position to host time,
// and a detector for residuals that stay off zero for half a second.
#pragma once

#include <cstdint>

namespace dap {

inline constexpr double kUnset = -1e30;       // "no value" for times and positions
inline constexpr double kUnsetBelow = -1e29;  // anything below this is unset

// Watches a series (t, v) and reports when its recent median has stayed beyond ±threshold
// on one side for at least 0.5 s.
class PersistentOffset {
public:
    PersistentOffset() { Clear(); }
    void Clear();
    // Adds (t, v); true when an offset beyond ±threshold has persisted for 0.5 s.
    bool Observe(double t, double v, double threshold);

    double median() const { return median_; }
    double spread() const { return spread_; }
    int count() const { return count_; }
    double since() const { return since_; }
    // The sign of the current median (−1, 0, +1): 0 means no offset is seen.
    double sign() const { return sign_; }

private:
    struct Entry { double t, v; };
    Entry entries_[32];
    int count_ = 0;
    double since_ = kUnset;
    double sign_ = 0;
    double median_ = 0;
    double spread_ = 0;
};

// Fits host time y (seconds) against nominal position time x (seconds) for one source.
class CaptureClock {
public:
    CaptureClock() { Clear(); }
    void Clear();
    // x: position / nominal rate; y: host time; arrival: arrival time; hint: jump to apply now (0: none).
    void Observe(double x, double y, double arrival, double hint);

    double slope = 1.0;
    double intercept = 0.0;
    double jitter = 0.0;
    double last_x = kUnset;
    double step = 0.0;
    bool locked = false;
    bool stepped = false;
    uint64_t rejects = 0;
    uint64_t observations = 0;
    int64_t granularity = 0;
    int64_t last_ticks = 0;
    PersistentOffset residuals;

    int count() const { return count_; }
    double Tolerance() const;
    // True while the residual detector sees an offset (its median lies beyond the tolerance).
    bool OffsetSeen() const { return residuals.sign() != 0; }

private:
    static constexpr int kHistory = 4096;
    struct Point { double x, y; };
    Point history_[kHistory];
    int count_ = 0;
    int next_ = 0;
};

}  // namespace dap
