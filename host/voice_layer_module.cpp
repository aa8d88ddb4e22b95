// The read-aloud voice's layer: the library the program loads on the voice channel's first call, so
// that espeak-ng and its audio libraries are not loaded at every start.
#include "host_voice_channel.h"

#include <type_traits>

extern "C" Q_DECL_EXPORT VoiceLayer *rozi_voice_layer_create() { return new HostVoiceChannel(); }

static_assert(std::is_same_v<decltype(rozi_voice_layer_create), CreateVoiceLayer>);
