// The resampler against the windowed sinc it is defined by, computed here in double precision.
#include "sinc_resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

constexpr int kTaps = dap::SincResampler::kKernelSize;
constexpr int kPhases = dap::SincResampler::kOffsets;

// A stream of input frames handed out in the order asked for.
class Stream : public dap::SincResampler::Input {
public:
    explicit Stream(std::vector<float> x) : x_(std::move(x)) {}
    void Run(int frames, float *dest) override {
        for (int i = 0; i < frames; ++i, ++next_) dest[i] = next_ < x_.size() ? x_[next_] : 0.0f;
    }
    const std::vector<float> &x() const { return x_; }

private:
    std::vector<float> x_;
    size_t next_ = 0;
};

// Tap i of the kernel phase `offset` for a cut-off of `scale`.
double Tap(int offset, int i, double scale) {
    const double sub = double(offset) / kPhases;
    const double s = std::numbers::pi * (i - kTaps / 2 - sub);
    const double w = (i - sub) / kTaps;
    const double window = 0.42 - 0.5 * std::cos(2 * std::numbers::pi * w) + 0.08 * std::cos(4 * std::numbers::pi * w);
    return window * (s == 0 ? scale : std::sin(scale * s) / s);
}

// Output frame n is centred on input frame n * ratio and reads the 32 frames around it, blending
// the two kernel phases on either side of its sub-frame offset.
double Expected(const std::vector<float> &x, int n, double ratio) {
    const double scale = 0.9 * (ratio > 1.0 ? 1.0 / ratio : 1.0);
    const double v = n * ratio;
    const int source = static_cast<int>(v);
    const double voff = (v - source) * kPhases;
    const int offset = static_cast<int>(voff);
    const double f = voff - offset;
    double y = 0;
    for (int j = 0; j < kTaps; ++j) {
        const long q = long(source) - kTaps / 2 + j;
        const double in = q >= 0 && q < long(x.size()) ? x[size_t(q)] : 0.0;
        y += in * ((1 - f) * Tap(offset, j, scale) + f * Tap(offset + 1, j, scale));
    }
    return y;
}

TEST(DapResampler, FollowsTheWindowedSincAtWholeAndFractionalRatios) {
    for (const double ratio : {3.0, 2.7562, 1.0, 0.5}) {
        SCOPED_TRACE(ratio);
        std::vector<float> x(6000);
        for (size_t i = 0; i < x.size(); ++i) x[i] = float(0.6 * std::sin(0.05 * double(i)) + 0.3 * std::sin(1.3 * double(i)));
        Stream stream(x);
        dap::SincResampler resampler(ratio, 512, &stream);
        // Uneven request sizes cross the input blocks at different frames.
        std::vector<float> out;
        for (const int count : {1, 7, 160, 33, 160, 400, 2, 160, 300}) {
            std::vector<float> part(size_t(count), 0.0f);
            resampler.Resample(count, part.data());
            out.insert(out.end(), part.begin(), part.end());
        }
        ASSERT_LT(out.size() * ratio, x.size() - kTaps);
        for (size_t n = 0; n < out.size(); ++n) {
            ASSERT_NEAR(out[n], Expected(x, int(n), ratio), 2e-5) << "frame " << n;
        }
    }
}

}  // namespace
