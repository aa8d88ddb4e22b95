/*
 * Passes calls on the voice channel to a layer that is opened on demand, with fixed answers while
 * there is none. The closure set by registerHandler checks that this object still exists and gives
 * the call to handle, which tests the method's name before it opens the layer.
 */
#include "voice_channel_front.h"

#include "runtime/channel_registry.h"
#include "runtime/method_channel.h"

#include <QPointer>

namespace {

const QString kChannel = QStringLiteral("com.rozi.orvane_tts");

}  // namespace

VoiceChannelFront::VoiceChannelFront(LayerOpener openLayer, QObject *parent) : QObject(parent), openLayer_(std::move(openLayer)) {}

VoiceChannelFront::~VoiceChannelFront() = default;

void VoiceChannelFront::registerHandler() {
    // A guarded pointer, because the registry's handler may be called after this object is
    // destroyed.
    QPointer<VoiceChannelFront> self(this);
    ChannelRegistry::instance().setMethodHandler(kChannel, [self](QString method, QVariant argument) -> QCoro::Task<QVariant> {
        if (!self) throw PlatformException(QStringLiteral("unavailable"), QStringLiteral("The voice is not available"));
        return self->handle(std::move(method), std::move(argument));
    });
}

QCoro::Task<QVariant> VoiceChannelFront::handle(QString method, QVariant argument) {
    // Refused before openLayer_ runs, so an unknown method does not load the layer.
    if (method != QLatin1String("isAvailable") && method != QLatin1String("speak") && method != QLatin1String("stop"))
        throw MissingPluginException(method);
    if (!layer_) layer_ = openLayer_();
    if (layer_) {
        QCoro::Task<QVariant> answering = layer_->handle(std::move(method), std::move(argument));
        co_return co_await std::move(answering);
    }
    if (method == QLatin1String("isAvailable")) co_return QVariant(false);
    if (method == QLatin1String("stop")) co_return QVariant();
    throw PlatformException(QStringLiteral("unavailable"), QStringLiteral("The voice is not available"));
}
