/*
 * Computes the field without keeping state: a hash fixes each grid point's random value, and three
 * sine waves moving with time modulate it. The same size and time therefore give the same dots in
 * the same order.
 */
#include "ui/controls/signal_particles.h"

#include <algorithm>
#include <cmath>

double particleRandom(std::int64_t row, std::int64_t column) {
    // 64-bit wrap-around arithmetic with arithmetic right shifts.
    auto mul = [](std::int64_t a, std::int64_t b) {
        // Multiplies as unsigned, where overflow wraps; signed overflow would be undefined
        // behaviour.
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
    };
    auto add = [](std::int64_t a, std::int64_t b) {
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
    };
    std::int64_t f = add(mul(row, 668265263), mul(column, 374761393));
    f = f ^ (f >> 13);
    f = mul(f, 1274126177);
    return double((f ^ (f >> 16)) & 0x7FFFFFFF) / 2147483647.0;
}

int forEachParticle(double width, double height, double t, const std::function<void(const ParticleDot &)> &visit) {
    // The inclusive loops reach one point past the edge: width 100 gives columns 0 to 5, the last
    // centred at x = 110.
    const int cols = int(std::ceil(width / 20.0));
    const int rows = int(std::ceil(height / 20.0));
    int considered = 0;
    for (int i = 0; i <= rows; ++i) {
        for (int j = 0; j <= cols; ++j) {
            ++considered;
            const double g = particleRandom(i, j);
            const double s1 = std::sin(0.32 * j + 0.28 * t + 0.8 * g);
            const double s2 = std::sin(0.24 * i - 0.21 * t + 0.11 * j);
            const double s3 = std::sin(0.16 * (i + j) + 0.38 * t);
            const double base = (s1 + s2 + s3) / 3.0 * 0.5 + 0.5;
            const double w = base * base;
            const double h = std::clamp((0.75 * g + 0.25) * w, 0.0, 1.0);
            if (h < 0.03) continue;
            // Since g never changes for a point, only the wave makes a signal dot come and go.
            visit(ParticleDot{i, j, 20.0 * j + 10, 20.0 * i + 10, g, w, h, g > 0.975 && w > 0.45});
        }
    }
    return considered;
}
