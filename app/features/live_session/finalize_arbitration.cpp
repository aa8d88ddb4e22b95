#include "features/live_session/finalize_arbitration.h"

#include "runtime/logger.h"
#include "core/transcript/transcript_turn_coalescer.h"
#include "runtime/json_variant.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <set>

namespace finalize_arbitration {

namespace {
constexpr qint64 kWavHeaderBytes = 44;
constexpr double kBytesPerSecond = 16000.0 * 2.0;
}  // namespace

std::optional<double> estimateUncompressedWavDurationSeconds(const QString &path) {
    if (!path.toLower().endsWith(QLatin1String(".wav"))) return std::nullopt;
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) return std::nullopt;
    const qint64 size = info.size();
    if (size < kWavHeaderBytes) return std::nullopt;
    return double(size - kWavHeaderBytes) / kBytesPerSecond;
}

bool recordingCoversSession(std::optional<double> wavSeconds, std::optional<qint64> sessionDurationSeconds) {
    if (!wavSeconds || !std::isfinite(*wavSeconds) || !sessionDurationSeconds) return true;
    const double d = double(*sessionDurationSeconds);
    if (d <= 0) return true;
    const double tolerance = std::clamp(d * 0.1, 15.0, 60.0);
    return d <= *wavSeconds + tolerance;
}

int countLabeledSpeakers(const TranscriptTurnList &turns) {
    std::set<qint64> speakers;
    for (const TranscriptTurn &turn : turns)
        if (turn.speakerId >= 0 && !turn.isTimingGap) speakers.insert(turn.speakerId);
    return int(speakers.size());
}

int recoveryMargin(qsizetype streamingLength) {
    const qint64 tenth = qint64(std::ceil(double(streamingLength) * 0.1));
    return int(std::clamp<qint64>(tenth, 200, 1000));
}

QString decisionName(Decision decision) {
    switch (decision) {
    case Decision::useOffline: return QStringLiteral("useOffline");
    case Decision::useOfflineTextWithoutLabels: return QStringLiteral("useOfflineTextWithoutLabels");
    case Decision::keepStreamingNoOfflineLabels: return QStringLiteral("keepStreamingNoOfflineLabels");
    }
    return {};
}

Verdict arbitrate(const QString &streamingTranscript, const QString &candidateTranscript, const QString &candidateSegmentsJson,
                  bool offlineTextCanRecoverMissingContent) {
    TranscriptTurnList turns;
    try {
        const nlohmann::ordered_json list = JsonVariant::parseTextOrThrow(candidateSegmentsJson.toStdString());
        if (!list.is_array()) throw std::runtime_error("not a list");
        for (const auto &item : list) turns.append(TranscriptTurn::fromJson(item));
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[Finalize] Could not decode offline transcript segments; treating candidate as unlabeled and "
                                  "continuing recovery: %1").arg(QString::fromUtf8(e.what())));
        turns.clear();
        offlineTextCanRecoverMissingContent = false;
    }
    Verdict verdict;
    verdict.offlineSpeakers = countLabeledSpeakers(turns);
    TranscriptTurnList unlabelled;
    unlabelled.reserve(turns.size());
    for (TranscriptTurn turn : turns) {
        turn.speakerId = -1;
        turn.speakerName.clear();
        unlabelled.append(std::move(turn));
    }
    const qsizetype streamingLength = streamingTranscript.trimmed().size();
    const QString unlabelledText = TranscriptTurnCoalescer::toLabeledText(unlabelled);
    const qsizetype offlineLength = unlabelledText.trimmed().size();
    const bool recovers = offlineTextCanRecoverMissingContent && offlineLength >= streamingLength + recoveryMargin(streamingLength);
    if (verdict.offlineSpeakers != 0) verdict.decision = Decision::useOffline;
    else if (recovers) verdict.decision = Decision::useOfflineTextWithoutLabels;
    else verdict.decision = Decision::keepStreamingNoOfflineLabels;
    verdict.accepted = verdict.decision != Decision::keepStreamingNoOfflineLabels;
    if (verdict.decision == Decision::useOffline) {
        verdict.transcript = candidateTranscript;
        verdict.segmentsJson = candidateSegmentsJson;
    } else if (verdict.decision == Decision::useOfflineTextWithoutLabels) {
        verdict.transcript = unlabelledText;
        verdict.segmentsJson = QString::fromStdString(transcriptTurnsToJson(unlabelled).dump());
    }
    return verdict;
}

}  // namespace finalize_arbitration
