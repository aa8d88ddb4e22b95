/*
 * Holds one process-wide guarded pointer without owning the manager, so installed() turns null
 * once that manager is destroyed.
 */
#include "features/capture/audio_level_source.h"

#include "features/capture/audio_manager.h"

#include <QPointer>

namespace {
QPointer<AudioManager> &slot() {
    static QPointer<AudioManager> audio;
    return audio;
}
}  // namespace

namespace audio_level_source {
void install(AudioManager *audio) { slot() = audio; }
AudioManager *installed() { return slot().data(); }
}  // namespace audio_level_source
