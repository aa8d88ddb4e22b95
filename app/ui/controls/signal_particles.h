#pragma once

// The dot field of the animated start-up background: a 20-pixel grid of faint dots whose intensity
// waves with time, with rare orange signal dots. Depends only on the grid position and the time.

#include <QRgb>

#include <cstdint>
#include <functional>

struct ParticleDot {
    int row;
    int column;
    double x;
    double y;
    double g;          // per-point random value in [0, 1]
    double wave;       // w
    double intensity;  // h
    bool signal;
};

// The per-point random value of grid point (row, column).
double particleRandom(std::int64_t row, std::int64_t column);

// Visits every grid point of a width × height area at time t (seconds) whose intensity is at least
// 0.03, row by row; returns the number of grid points considered (before that cut).
int forEachParticle(double width, double height, double t, const std::function<void(const ParticleDot &)> &visit);
