// What the host speech SDK sends a streaming engine: an event, a finalize answer or the speaker
// segments of an offline diarization, built here from JSON text as the channel would carry it. The
// engine takes a valid token payload whole or nothing, never keeps a segment whose tokens do not
// spell it, and keeps speaker segments all or none. The kept segments and speakers are merged
// into turns in both gap modes: every turn has text and a speaker the host named, or none.
#include "support/quiet_qt.h"
#include "features/speech/engines/host_streaming_engine.h"
#include "features/speech/engines/sherpa_diarization_merge.h"
#include "core/transcript/transcript_text_util.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rozi_fuzz::quietQt();
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    const QVariant value = doc.toVariant();
    HostStreamingEngine engine({QStringLiteral("nemotron"), QStringLiteral("en/1120"), true, false, 35'840,
                                QStringLiteral("[NemotronEngine]")},
                               HostStreamingEngine::defaultSurroundings());
    engine._handleEvent(value);
    engine._applyFinalizeResult(value);
    // Speaker segments of an offline diarization: kept whole or not at all.
    const QVariant speakers = value.toMap().value(QStringLiteral("speakers"));
    if (const auto parsed = HostStreamingEngine::_parseOfflineSpeakerSegments(speakers)) {
        if (parsed->size() != speakers.toList().size()) __builtin_trap();
        for (const auto &s : *parsed) {
            if (s.speaker < 0 || !(s.start <= s.end) || s.start < 0) __builtin_trap();
        }
        for (const bool bracketed : {false, true}) {
            const std::optional<DiarizationGapPolicy> policy =
                bracketed ? std::optional(HostStreamingEngine::_appleTokenMergeGapPolicy()) : std::nullopt;
            for (const TranscriptTurn &turn : mergeCommittedSegmentsWithDiarization(engine.committedSegments(), *parsed, policy, bracketed)) {
                if (turn.text.isEmpty() || transcript_text::trimmed(turn.text) != turn.text) __builtin_trap();
                if (turn.speakerId < -1) __builtin_trap();
                if (turn.speakerId >= 0 &&
                    std::none_of(parsed->cbegin(), parsed->cend(), [&](const DiarSegment &s) { return s.speaker == turn.speakerId; }))
                    __builtin_trap();
            }
        }
    }
    for (const auto &segment : engine.committedSegments()) {
        QString joined;
        for (const auto &token : segment.tokens) joined += token.text;
        if (joined != segment.text || segment.startTime > segment.endTime) __builtin_trap();
        if (!engine.liveFedAudioSeconds() || segment.endTime > *engine.liveFedAudioSeconds() + 0.000001) __builtin_trap();
    }
    return 0;
}
