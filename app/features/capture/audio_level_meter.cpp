/*
 * Turns the installed audio manager's level and activity into values that QML can bind to, and
 * works out bar heights with static functions that need no manager. The manager is looked up once,
 * in the constructor, and its signals are merged into the single changed().
 */
#include "features/capture/audio_level_meter.h"

#include "features/capture/audio_level_source.h"
#include "features/capture/audio_manager.h"

#include <algorithm>
#include <cmath>

std::array<double, 3> AudioLevelMeter::barHeights(double level, bool active, double side) {
    constexpr std::array<double, 3> kWeights{0.7, 0.02, 0.7};
    std::array<double, 3> out{1.0, 1.0, 1.0};
    if (!active) return out;
    const double low = 0.15 * side;
    const double high = 0.9 * side;
    for (size_t i = 0; i < out.size(); ++i) {
        double v = level - kWeights[i] * 0.2;
        // NaN is tested first because std::clamp would pass it through. For level 0.5 and side 20
        // the outer bars get 0.36 and a height of 3 + 0.36 × 15 = 8.4.
        v = std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
        out[i] = low + v * (high - low);
    }
    return out;
}

double AudioLevelMeter::barHeight(int index, double level, bool active, double side) {
    if (index < 0 || index > 2) return 0.0;
    return barHeights(level, active, side)[static_cast<size_t>(index)];
}

AudioLevelMeter::AudioLevelMeter(QObject *parent) : QObject(parent), audio_(audio_level_source::installed()) {
    if (!audio_) return;
    connect(audio_, &AudioManager::audioLevelChanged, this, &AudioLevelMeter::changed);
    connect(audio_, &AudioManager::isReceivingAudioChanged, this, &AudioLevelMeter::changed);
    connect(audio_, &AudioManager::isCapturingActualAudioChanged, this, &AudioLevelMeter::changed);
    // Qt clears guarded pointers before it emits destroyed, so bindings that read again find no
    // manager and level 0.
    connect(audio_, &QObject::destroyed, this, &AudioLevelMeter::changed);
}

double AudioLevelMeter::level() const { return audio_ ? audio_->audioLevel() : 0.0; }

bool AudioLevelMeter::active() const {
    return audio_ && audio_->isReceivingAudio() && audio_->isCapturingActualAudio();
}
