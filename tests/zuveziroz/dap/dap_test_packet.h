// Packets as the capture side hands them to the mixing core.
#pragma once

#include "dap.h"

#include <cmath>
#include <cstdint>
#include <cstring>

// `frames` frames of one source at stream `position`, epoch 1 and generation 1; the host time
// is the position at `rate` counted from `origin`.
inline dap_packet MakePacket(int64_t origin, int source, int64_t position, int frames, int rate,
                             const float *samples) {
    dap_packet p;
    std::memset(&p, 0, sizeof(p));
    p.source = source;
    p.epoch = 1;
    p.position = position;
    p.host_time = origin + std::llround(position * 1e7 / rate);
    p.frames = frames;
    p.sample_rate = rate;
    p.samples_float = samples;
    p.generation = 1;
    return p;
}
