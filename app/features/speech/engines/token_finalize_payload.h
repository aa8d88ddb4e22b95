#pragma once

#include "core/whisper_timing/sherpa_finalize_snapshot.h"

#include <QList>
#include <QVariantMap>

#include <optional>

// What a Nemotron finalize answer tells of the native coverage: the audio seconds the native side
// was fed and the committed segments with their timed tokens.
struct TokenFinalizePayload {
    std::optional<double> liveFedAudioSeconds;
    QList<CommittedSegment> committedSegments;
};

// Reads the payload of a finalize answer (`present` false when the host answered no map). A bad fed
// figure gives nothing; a bad segment or token, anywhere, gives no segments (each rejection logged).
TokenFinalizePayload parseTokenFinalizePayload(const QVariantMap &result, bool present);
