#pragma once

#include "core/models/transcript_turn.h"
#include "runtime/method_channel.h"

#include <QVariant>

// What the host speech engines' pieces share of the channel "com.rozi.fluid_audio".
namespace host_speech {

MethodChannel channel();
// The host's turns, each a map in the transcript turn's JSON form; throws on a malformed one.
TranscriptTurnList parseTurns(const QVariant &value);

}  // namespace host_speech
