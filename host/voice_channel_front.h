#pragma once

#include "voice_layer.h"

#include <QObject>

#include <functional>
#include <memory>

// Serves "com.rozi.orvane_tts" in the program: the voice's layer is opened on the first call and
// answers every call from then on. Without the layer the voice is not available: "isAvailable"
// answers false, "speak" fails "unavailable" and "stop" has nothing to stop.
class VoiceChannelFront : public QObject {
    Q_OBJECT
public:
    // Opens the layer: null when it cannot be (asked again on a later call).
    using LayerOpener = std::function<std::unique_ptr<VoiceLayer>()>;

    explicit VoiceChannelFront(LayerOpener openLayer, QObject *parent = nullptr);
    ~VoiceChannelFront() override;
    void registerHandler();

    QCoro::Task<QVariant> handle(QString method, QVariant argument);

private:
    LayerOpener openLayer_;
    std::unique_ptr<VoiceLayer> layer_;
};
