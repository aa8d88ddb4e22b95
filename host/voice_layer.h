#pragma once

#include <QString>
#include <QVariant>

#include <qcoro/qcorotask.h>

// The read-aloud voice (espeak-ng synthesising, Qt Multimedia playing) as the program's side of
// "com.rozi.orvane_tts" sees it: a layer of its own beside the program, loaded on the channel's
// first call (see host_voice_channel.h for the one implementation).
class VoiceLayer {
public:
    virtual ~VoiceLayer() = default;
    // One call of the channel ("isAvailable", "speak", "stop"); main thread.
    virtual QCoro::Task<QVariant> handle(QString method, QVariant argument) = 0;
};

// The layer's factory, exported by name from its library: a new voice, owned by the caller.
using CreateVoiceLayer = VoiceLayer *();
inline constexpr const char *kCreateVoiceLayerSymbol = "rozi_voice_layer_create";
