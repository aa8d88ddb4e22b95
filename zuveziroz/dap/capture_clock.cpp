#include "capture_clock.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace dap {

void PersistentOffset::Clear() {
    for (auto &e : entries_) e = {0, 0};
    count_ = 0;
    since_ = kUnset;
    sign_ = 0;
    median_ = 0;
    spread_ = 0;
}

bool PersistentOffset::Observe(double t, double v, double threshold) {
    if (count_ > 0 && t - entries_[count_ - 1].t < 0.04999999) return false;
    const int before = count_;
    if (count_ == 32) {
        std::copy(entries_ + 1, entries_ + 32, entries_);
        --count_;
    }
    entries_[count_++] = {t, v};

    int start = 0;
    if (before >= 3) {
        while (count_ - start > 3 && entries_[start].t < t - 0.25) ++start;
    }
    const int n = count_ - start;
    double window[32];
    for (int i = 0; i < n; ++i) window[i] = entries_[start + i].v;
    std::nth_element(window, window + n / 2, window + n);
    median_ = window[n / 2];

    if (count_ >= 3) {
        double diffs[31];
        const int m = count_;
        for (int i = 1; i < m; ++i) diffs[i - 1] = std::fabs(entries_[i].v - entries_[i - 1].v);
        const int k = (m - 1) / 2;
        std::nth_element(diffs, diffs + k, diffs + (m - 1));
        spread_ = 1.0484 * diffs[k];
    }

    const double sign = median_ > threshold ? 1.0 : (median_ < -threshold ? -1.0 : 0.0);
    if (sign == 0 || sign != sign_) {
        sign_ = sign;
        since_ = t;
    }
    if (n < 3 || sign_ == 0) return false;
    return t - since_ >= 0.49999999;
}

void CaptureClock::Clear() {
    slope = 1.0;
    intercept = 0.0;
    jitter = 0.0;
    last_x = kUnset;
    step = 0.0;
    locked = false;
    stepped = false;
    rejects = 0;
    observations = 0;
    granularity = 0;
    last_ticks = 0;
    residuals.Clear();
    count_ = 0;
    next_ = 0;
}

double CaptureClock::Tolerance() const { return std::max(4.0 * jitter, 0.0021); }

void CaptureClock::Observe(double x, double y, double arrival, double hint) {
    stepped = false;
    ++observations;

    const int64_t d = std::llround(1e7 * y);
    if (observations > 1 && d != last_ticks) {
        const int64_t diff = d > last_ticks ? d - last_ticks : last_ticks - d;
        granularity = granularity == 0 ? diff : std::gcd(granularity, diff);
    }
    last_ticks = d;

    const bool offset = residuals.Observe(arrival, y - intercept - slope * x, Tolerance());
    if (residuals.count() > 4) jitter = residuals.spread();
    double tol = Tolerance();

    if (locked) {
        if (offset || hint != 0) {
            const double u = hint != 0 ? hint : residuals.median();
            step = u;
            intercept += u;
            stepped = true;
            for (int i = 0; i < count_; ++i) history_[(next_ - 1 - i + kHistory) % kHistory].y += u;
            residuals.Clear();
            tol = Tolerance();
        }
        if (std::fabs(y - intercept - slope * x) > tol) {
            ++rejects;
            return;
        }
        double spacing = 0.04999999;
        if (granularity >= 5000 && std::min(granularity / 1e7, 0.002) >= 0.0005) spacing = 0.12499999;
        if (x - last_x < spacing) return;
    } else if (std::fabs(x - last_x) < 0.00099999) {
        return;
    }

    history_[next_] = {x, y};
    last_x = x;
    next_ = (next_ + 1) % kHistory;
    count_ = std::min(count_, kHistory - 1) + 1;
    if (count_ < 3) return;

    // Entries in age order: index i (0 = newest) lives at (next_ - 1 - i).
    auto at = [&](int i) -> const Point & { return history_[(next_ - 1 - i + kHistory) % kHistory]; };
    double resid[kHistory];
    for (int i = 0; i < count_; ++i) resid[i] = at(i).y - slope * at(i).x;
    std::nth_element(resid, resid + count_ / 2, resid + count_);
    const double a = resid[count_ / 2];

    const double newest_x = at(0).x;
    int inliers = 0;
    double min_x = newest_x, sx = 0, sy = 0;
    for (int i = 0; i < count_; ++i) {
        const Point &p = at(i);
        if (std::fabs(p.y - slope * p.x - a) <= tol) {
            ++inliers;
            min_x = std::min(min_x, p.x);
            sx += p.x;
            sy += p.y;
        }
    }
    if (inliers < 3 || newest_x - min_x < 0.019) return;
    const double mx = sx / inliers, my = sy / inliers;
    double sxx = 0, sxy = 0;
    bool exact = true;
    for (int i = 0; i < count_; ++i) {
        const Point &p = at(i);
        if (std::fabs(p.y - slope * p.x - a) <= tol) {
            sxx += (p.x - mx) * (p.x - mx);
            sxy += (p.x - mx) * (p.y - my);
            if (std::fabs((p.y - p.x) - (my - mx)) > 1.1e-7) exact = false;
        }
    }
    double new_slope = 1.0;
    if (locked && newest_x - min_x >= 1.0 && sxx > 0) new_slope = std::clamp(sxy / sxx, 0.998, 1.002);
    double new_intercept;
    if (exact) {
        new_slope = 1.0;
        new_intercept = std::round((my - mx) * 1e7) / 1e7;  // std::round rounds half away from zero
    } else {
        new_intercept = my - new_slope * mx;
    }
    if (!locked) residuals.Clear();
    slope = new_slope;
    intercept = new_intercept;
    locked = true;
}

}  // namespace dap
