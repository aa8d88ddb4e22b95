/*
 * Opens the channel that the host engines' code shares and converts the host's turn maps to typed
 * turns.
 */
#include "features/speech/engines/host_speech_channel.h"

#include "features/speech/engines/fluid_audio_event_router.h"
#include "runtime/json_variant.h"

#include <QJsonDocument>

namespace host_speech {

MethodChannel channel() { return MethodChannel(QString::fromLatin1(FluidAudioEventRouter::kMethodChannel)); }

TranscriptTurnList parseTurns(const QVariant &value) {
    TranscriptTurnList turns;
    // A value that holds no list gives no turns and does not throw.
    for (const QVariant &item : value.toList()) {
        turns.append(TranscriptTurn::fromJson(JsonVariant::parseTextOrThrow<nlohmann::json>(QJsonDocument::fromVariant(item).toJson())));
    }
    return turns;
}

}  // namespace host_speech
