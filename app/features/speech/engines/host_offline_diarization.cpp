/*
 * Asks the host to work out who speaks in a recorded file and turns its answers into labelled
 * transcripts. There are three ways in: existing turns are relabelled by the host, committed
 * segments are merged here with speaker spans from the host, or a whole file is transcribed and
 * labelled by the host. Each first waits for the diarizer models to be seeded, and the first two
 * share diarizationResult for that and for the call. Standard exceptions in these three are logged
 * and become an empty result, so a caller can keep the transcript it has.
 */
#include "features/speech/engines/host_offline_diarization.h"

#include "features/speech/engines/host_speech_channel.h"
#include "features/speech/engines/sherpa_diarization_merge.h"
#include "core/transcript/transcript_turn_coalescer.h"
#include "runtime/json_variant.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"
#include "runtime/variant_checks.h"

#include <QJsonDocument>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <stdexcept>

using ChannelValues::isAbsent;
using ChannelValues::isList;
using ChannelValues::isMap;
using ChannelValues::isNumber;
using ChannelValues::isText;

namespace {

// Each turn passes through its own JSON form, so the host sees the same keys as that JSON. A turn
// that cannot be parsed back becomes an empty variant, which keeps the list's length and order.
QVariantList turnMaps(const TranscriptTurnList &turns) {
    QVariantList out;
    for (const auto &t : turns) {
        out.append(JsonVariant::parseText<QJsonDocument>(t.toJson().dump()).value_or(QJsonDocument()).toVariant());
    }
    return out;
}

}  // namespace

HostOfflineDiarization::HostOfflineDiarization(Engine engine, std::shared_ptr<Seeding> seeding, QObject *parent)
    : QObject(parent), engine_(std::move(engine)), seeding_(std::move(seeding)) {
    // The seeding is used later without a null check, so a missing one is refused here.
    if (!seeding_) throw std::invalid_argument("HostOfflineDiarization needs its diarizer seeding");
}

// The arguments are taken by value because the coroutine outlives the caller's expression and must
// own them across its waits. An absent answer gives no result, while an answer of the wrong type
// throws and is left to the calling method to catch.
QCoro::Task<std::optional<QVariantMap>> HostOfflineDiarization::diarizationResult(QString audioFilePath,
                                                                                    TranscriptTurnList turns) {
    QPointer<HostOfflineDiarization> self(this);
    co_await seeding_->ensureDiarizerSeeded();
    if (!self) co_return std::nullopt;  // the engine went away while the models were seeded
    QVariantMap args{{QStringLiteral("audioFilePath"), audioFilePath}, {QStringLiteral("turns"), turnMaps(turns)}};
    if (engine_.nemotron) args.insert(QStringLiteral("engineId"), engine_.engineId);
    QCoro::Task<QVariant> call = host_speech::channel().invokeMethod(QStringLiteral("nemotronOfflineRediarize"), args);
    const QVariant answer = co_await std::move(call);
    if (isAbsent(answer)) co_return std::nullopt;
    if (!isMap(answer)) throw std::runtime_error("answer is not a map");
    co_return answer.toMap();
}

// The turns decide whether there is a result: without them there is none, while an absent
// transcript just becomes empty text. A value of the wrong type counts as a failure and is logged.
QCoro::Task<std::optional<speech::DiarizedTranscript>> HostOfflineDiarization::rediarizeTurns(QString audioFilePath,
                                                                                           TranscriptTurnList turns) {
    QPointer<HostOfflineDiarization> self(this);
    if (turns.isEmpty()) co_return std::nullopt;
    try {
        QCoro::Task<std::optional<QVariantMap>> asking = diarizationResult(audioFilePath, turns);
        const std::optional<QVariantMap> map = co_await std::move(asking);
        if (!map) co_return std::nullopt;
        const QVariant transcript = map->value(QStringLiteral("transcript"));
        const QVariant list = map->value(QStringLiteral("turns"));
        if (!isAbsent(transcript) && !isText(transcript)) throw std::runtime_error("transcript is not text");
        if (isAbsent(list)) co_return std::nullopt;
        if (!isList(list)) throw std::runtime_error("turns is not a list");
        co_return speech::DiarizedTranscript{transcript.toString(), TranscriptTurnCoalescer::renumberByAppearance(host_speech::parseTurns(list))};
    } catch (const std::exception &e) {
        if (self) logger().e(log(QStringLiteral("offlineRediarize failed: ")) + channelFailureText(e));
        co_return std::nullopt;
    }
}

const DiarizationGapPolicy &HostOfflineDiarization::tokenMergeGapPolicy() {
    // Built once and returned by reference for the life of the process. With the 10 second window,
    // uncovered tokens starting at 20 s can take a speaker who ended at 12 s, but not one who
    // ended at 9 s.
    static const DiarizationGapPolicy policy = DiarizationGapPolicy::bracketed();
    return policy;
}

// Keeps the committed words and takes only the speaker spans from the host. The spans label the
// tokens, neighbouring tokens of one speaker are joined, and the labelled text is then built from
// the joined turns. No usable spans, no labelled token or an empty text each give no result.
QCoro::Task<std::optional<speech::DiarizedTranscript>> HostOfflineDiarization::rediarizeCommittedSegments(
    QString audioFilePath, QList<CommittedSegment> committedSegments, speech::TokenMergeDiarizationCallback onTokenMergeDiarization) {
    QPointer<HostOfflineDiarization> self(this);
    if (committedSegments.isEmpty()) co_return std::nullopt;
    try {
        // The host is sent the segments as unlabelled turns and answers only with speaker spans.
        TranscriptTurnList unlabelled;
        for (const CommittedSegment &s : std::as_const(committedSegments)) unlabelled.append({-1, QString(), s.text, s.startTime, s.endTime, false});
        QCoro::Task<std::optional<QVariantMap>> asking = diarizationResult(audioFilePath, unlabelled);
        const std::optional<QVariantMap> map = co_await std::move(asking);
        if (!map) co_return std::nullopt;
        const std::optional<DiarSegmentList> segments = parseSpeakerSegments(map->value(QStringLiteral("speakers")));
        if (!segments || segments->isEmpty()) co_return std::nullopt;

        const TranscriptTurnList merged =
            mergeCommittedSegmentsWithDiarization(committedSegments, *segments, tokenMergeGapPolicy(), true);
        // A negative speaker id means unlabelled. If no token got a speaker, the merge has added
        // nothing and the caller gets no result.
        if (std::none_of(merged.cbegin(), merged.cend(), [](const TranscriptTurn &t) { return t.speakerId >= 0; })) co_return std::nullopt;
        const TranscriptTurnList joined = mergeAdjacentTokenTurns(merged);
        if (joined.isEmpty()) co_return std::nullopt;
        speech::DiarizedTranscript result;
        result.turns = TranscriptTurnCoalescer::renumberByAppearance(joined);
        result.transcript = TranscriptTurnCoalescer::toLabeledText(result.turns);
        if (result.transcript.isEmpty()) co_return std::nullopt;

        if (onTokenMergeDiarization) {
            QList<speech::RawSpeakerSegment> raw;
            for (const DiarSegment &s : *segments) raw.append({s.start, s.end, s.speaker});
            // Computed from the same joined turns that were renumbered for the result, because the
            // raw segments still carry the host's speaker ids and the callback needs the link
            // between the two.
            const QHash<qint64, qint64> remap = TranscriptTurnCoalescer::speakerRemapByAppearance(joined);
            const speech::DiarizedTranscript handed = result;
            // The callback is a side channel: whatever it throws is logged here, so that the
            // finished result is still returned.
            try {
                onTokenMergeDiarization(raw, remap, handed);
            } catch (const std::exception &e) {
                logger().w(QStringLiteral("[SourceEvidence] token callback unavailable (%1)").arg(LogError::typeNameOf(e)));
            } catch (...) {
                logger().w(QStringLiteral("[SourceEvidence] token callback unavailable (unknown)"));
            }
        }
        co_return result;
    } catch (const std::exception &e) {
        if (self) logger().e(log(QStringLiteral("rediarizeCommittedSegments failed")), e);
        co_return std::nullopt;
    }
}

// Here the host also supplies the words. Unlike rediarizeTurns, an absent turn list does not end
// the call: it is passed on to parseTurns and a transcript is still returned.
QCoro::Task<std::optional<speech::DiarizedTranscript>> HostOfflineDiarization::diarizeFile(QString audioFilePath, QString language) {
    QPointer<HostOfflineDiarization> self(this);
    try {
        co_await seeding_->ensureDiarizerSeeded();
        // From here on only the parameters are used, so the call can go on even if this object was
        // destroyed during seeding.
        const QVariantMap args{{QStringLiteral("audioFilePath"), audioFilePath}, {QStringLiteral("language"), language}};
        QCoro::Task<QVariant> call = host_speech::channel().invokeMethod(QStringLiteral("offlineDiarize"), args);
        const QVariant answer = co_await std::move(call);
        if (isAbsent(answer)) co_return std::nullopt;
        if (!isMap(answer)) throw std::runtime_error("answer is not a map");
        const QVariantMap map = answer.toMap();
        const QVariant transcript = map.value(QStringLiteral("transcript"));
        const QVariant list = map.value(QStringLiteral("turns"));
        if (!isAbsent(transcript) && !isText(transcript)) throw std::runtime_error("transcript is not text");
        if (!isAbsent(list) && !isList(list)) throw std::runtime_error("turns is not a list");
        co_return speech::DiarizedTranscript{transcript.toString(), TranscriptTurnCoalescer::renumberByAppearance(host_speech::parseTurns(list))};
    } catch (const std::exception &e) {
        if (self) logger().e(log(QStringLiteral("offlineDiarize failed: ")) + channelFailureText(e));
        co_return std::nullopt;
    }
}

std::optional<DiarSegmentList> HostOfflineDiarization::parseSpeakerSegments(const QVariant &value) {
    if (!isList(value) || value.toList().isEmpty()) return std::nullopt;
    DiarSegmentList out;
    const QVariantList entries = value.toList();
    for (int i = 0; i < entries.size(); ++i) {
        auto reject = [&](const char *reason) {
            logger().w(QStringLiteral("[NemotronTokenFinalize] speaker payload rejected at index %1: %2").arg(i).arg(QString::fromLatin1(reason)));
            return std::nullopt;
        };
        if (!isMap(entries[i])) return reject("entry is not a map");
        const QVariantMap e = entries[i].toMap();
        const QVariant id = e.value(QStringLiteral("speakerId"));
        const QVariant start = e.value(QStringLiteral("startTime"));
        const QVariant end = e.value(QStringLiteral("endTime"));
        if (!isNumber(id) || !isNumber(start) || !isNumber(end)) return reject("fields have invalid types");
        const double speaker = id.toDouble();
        const double s = start.toDouble();
        const double t = end.toDouble();
        // Must come before the range checks: comparisons with NaN are false, so a NaN time would
        // pass the test for negative or reversed times.
        if (!std::isfinite(speaker) || !std::isfinite(s) || !std::isfinite(t)) return reject("values are not finite");
        // Whole and exactly representable: a larger id would not survive the conversion to qint64.
        if (speaker < 0 || speaker != std::floor(speaker) || speaker >= 9007199254740992.0)
            return reject("speaker id is invalid");
        // A span of zero length, with start equal to end, is accepted.
        if (s < 0 || t < 0 || s > t) return reject("time range is invalid");
        out.append({s, t, qint64(speaker)});
    }
    return out;
}

// Joins each turn to the one before it when the speaker is the same or the turn has none. For
// example "Hello" (1), "," (-1), "world" (1), "Yes" (2) becomes "Hello, world" for speaker 1 and
// "Yes" for speaker 2. An unlabelled turn at the very start has nothing to join and stays
// unlabelled. The input must be in time order, as a joined turn keeps its first start and takes
// the latest end.
TranscriptTurnList HostOfflineDiarization::mergeAdjacentTokenTurns(const TranscriptTurnList &turns) {
    static const QString kNoSpaceBefore = QStringLiteral(".,!?;:)]");
    TranscriptTurnList out;
    for (const auto &turn : turns) {
        if (!out.isEmpty() && (turn.speakerId == out.last().speakerId || turn.speakerId < 0)) {
            TranscriptTurn &last = out.last();
            // The emptiness test has to come before front(), which needs at least one character.
            // It also avoids stray spaces around empty texts.
            const bool space = !last.text.isEmpty() && !turn.text.isEmpty() && !kNoSpaceBefore.contains(turn.text.front());
            last.text += (space ? QStringLiteral(" ") : QString()) + turn.text;
            last.endTime = turn.endTime;
            last.isTimingGap = false;
        } else {
            out.append(turn);
        }
    }
    return out;
}
