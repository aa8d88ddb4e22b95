#pragma once

// The audio manager the live level meters follow. The App installs its own once, right after
// building it; a meter created while none is installed shows an empty square and stays so.
class AudioManager;

namespace audio_level_source {
void install(AudioManager *audio);
AudioManager *installed();
}  // namespace audio_level_source
