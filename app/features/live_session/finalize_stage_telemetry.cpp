#include "features/live_session/finalize_stage_telemetry.h"

#include "runtime/clock.h"
#include "core/session/session_health_telemetry.h"

#include <QDateTime>
#include <QRegularExpression>

#include <atomic>
#include <cmath>

namespace {

const char *const kStages[] = {"audio_processing", "rediarization", "post_processing", "persist"};

bool isStage(const QString &stage) {
    for (const char *s : kStages)
        if (stage == QLatin1String(s)) return true;
    return false;
}

std::string utf8(const QString &text) { return text.toStdString(); }

// The coverage untrust reasons are the ones the health data sanitiser lets through.
bool isCoverageUntrustReason(const QString &reason) {
    const nlohmann::ordered_json probe{{"coverageUntrustReason", utf8(reason)}};
    return SessionHealthTelemetry::sanitizeData(SessionHealthEventKind::finalizeSettled, probe)
        .contains("coverageUntrustReason");
}

QString decisionName(FinalizeStageTelemetry::DiarizationDecision decision) {
    switch (decision) {
    case FinalizeStageTelemetry::DiarizationDecision::useOffline: return QStringLiteral("useOffline");
    case FinalizeStageTelemetry::DiarizationDecision::useOfflineTextWithoutLabels:
        return QStringLiteral("useOfflineTextWithoutLabels");
    case FinalizeStageTelemetry::DiarizationDecision::keepStreamingNoOfflineLabels:
        return QStringLiteral("keepStreamingNoOfflineLabels");
    }
    return {};
}

}  // namespace

QString FinalizeStageTelemetry::createAttemptId() {
    static std::atomic<qint64> counter{0};
    const qint64 micros = QDateTime::currentMSecsSinceEpoch() * 1000;
    return QString::number(micros) + QLatin1Char('-') + QString::number(counter.fetch_add(1));
}

FinalizeStageTelemetry::FinalizeStageTelemetry(bool retry) : attemptId_(createAttemptId()), retry_(retry) {
    for (const char *s : kStages) stageMs_[QString::fromLatin1(s)] = 0;
}

qint64 FinalizeStageTelemetry::clockMs() const { return Clock::instance().monotonicMs() - stopwatchStart_; }

void FinalizeStageTelemetry::closeStage(qint64 now) {
    const qint64 spent = now - stageStartMs_;
    if (spent >= 0) stageMs_[lastStage_] += spent;
}

FinalizeStageTelemetry::Json FinalizeStageTelemetry::basePayload() const {
    Json p = Json::object();
    p["sessionKey"] = utf8(sessionKey_);
    p["attemptId"] = utf8(attemptId_);
    p["engine"] = utf8(engine_);
    p["audioDurationSeconds"] = audioDurationSeconds_;
    p["transcriptChars"] = transcriptChars_;
    p["retry"] = retry_;
    p["platform"] = "macOS";
    return p;
}

void FinalizeStageTelemetry::start(const StartInput &input) {
    if (started_) return;
    started_ = true;
    try {
        startUnguarded(input);
    } catch (...) {
    }
}

void FinalizeStageTelemetry::startUnguarded(const StartInput &input) {
    stopwatchStart_ = Clock::instance().monotonicMs();
    const qint64 now = clockMs();
    startMs_ = now;
    stageStartMs_ = now;
    sessionKey_ = input.sessionKey;
    engine_ = input.engine;
    audioDurationSeconds_ = std::max(0, input.audioDurationSeconds);
    transcriptChars_ = std::max(0, input.transcriptChars);

    Json payload = Json::object();
    if (input.captureForensics && input.captureForensics->is_object())
        for (const auto &[key, value] : input.captureForensics->items())
            if (value.is_number()) payload[key] = value;
    const Json base = basePayload();
    for (const auto &[key, value] : base.items()) payload[key] = value;
    SessionHealthTelemetry::record(SessionHealthEventKind::finalizeStarted, payload);
}

void FinalizeStageTelemetry::markStage(const QString &stage) {
    if (!started_ || settled_) return;
    try {
        if (!isStage(stage) || stage == lastStage_) return;
        const qint64 now = clockMs();
        closeStage(now);
        lastStage_ = stage;
        stageStartMs_ = now;
    } catch (...) {
    }
}

void FinalizeStageTelemetry::setRediarizationMode(const QString &mode) {
    if (settled_) return;
    static const QStringList kModes{"token_merge", "full_file", "skipped_low_ram", "skipped", "none"};
    if (kModes.contains(mode)) rediarizationMode_ = mode;
}

void FinalizeStageTelemetry::setWavDurationSeconds(std::optional<double> seconds) {
    if (settled_) return;
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0) {
        wavDurationSeconds_.reset();
        return;
    }
    wavDurationSeconds_ = int(std::round(*seconds));  // halves away from zero
}

void FinalizeStageTelemetry::setCoverageDiagnostics(int count, const QString &reason) {
    if (settled_) return;
    try {
        if (isCoverageUntrustReason(reason))
            coverageUntrustReason_ = reason;
        else
            coverageUntrustReason_.reset();
    } catch (...) {
        coverageUntrustReason_.reset();
    }
    coverageUntrustCount_ = std::clamp(count, 0, 1000);
}

void FinalizeStageTelemetry::setDiarizationSelection(int offlineSpeakerCount, DiarizationDecision decision,
                                                     std::optional<int> streamingSpeakerCount) {
    if (settled_) return;
    offlineSpeakerCount_ = offlineSpeakerCount;
    streamingSpeakerCount_ = streamingSpeakerCount;
    diarizationSelection_ = decisionName(decision);
}

void FinalizeStageTelemetry::setFullFileMemorySummary(const Json &summary) {
    if (settled_) return;
    Json kept = Json::object();
    if (summary.is_object())
        for (const char *key : {"fullFilePeakFootprintMb", "fullFileMinAvailableMb", "fullFilePeakPhase"}) {
            const auto it = summary.find(key);
            if (it != summary.end() && !it->is_null()) kept[key] = *it;
        }
    memorySummary_ = std::move(kept);
}

void FinalizeStageTelemetry::settle(const std::optional<QString> &errorKind, const QString &outcome) {
    if (!started_ || settled_) return;
    settled_ = true;
    try {
        settleUnguarded(errorKind, outcome);
    } catch (...) {
    }
}

void FinalizeStageTelemetry::settleUnguarded(const std::optional<QString> &errorKind, const QString &outcome) {
    const qint64 now = clockMs();
    closeStage(now);
    const QString finalOutcome =
        outcome == QLatin1String("success") || outcome == QLatin1String("cancelled") ? outcome : QStringLiteral("error");

    Json payload = basePayload();
    payload["rediarizationMode"] = utf8(rediarizationMode_);
    for (const auto &[key, value] : memorySummary_.items()) payload[key] = value;
    if (coverageUntrustReason_) payload["coverageUntrustReason"] = utf8(*coverageUntrustReason_);
    if (coverageUntrustCount_) payload["coverageUntrustCount"] = *coverageUntrustCount_;
    if (wavDurationSeconds_) payload["wavDurationSeconds"] = *wavDurationSeconds_;
    payload["audioProcessingMs"] = stageMs_.at(QStringLiteral("audio_processing"));
    payload["rediarizationMs"] = stageMs_.at(QStringLiteral("rediarization"));
    payload["postProcessingMs"] = stageMs_.at(QStringLiteral("post_processing"));
    payload["persistMs"] = stageMs_.at(QStringLiteral("persist"));
    payload["totalMs"] = std::max<qint64>(0, now - startMs_);
    payload["lastStage"] = utf8(lastStage_);
    payload["outcome"] = utf8(finalOutcome);
    if (diarizationSelection_) {
        if (streamingSpeakerCount_)
            payload["streamingSpeakerCount"] = *streamingSpeakerCount_;
        else
            payload["streamingSpeakerCount"] = nullptr;
        payload["offlineSpeakerCount"] = offlineSpeakerCount_;
        payload["diarizationSelection"] = utf8(*diarizationSelection_);
    }
    if (finalOutcome == QLatin1String("error") && errorKind) {
        static const QRegularExpression kErrorKindPattern(QStringLiteral("^[a-z0-9_]{1,64}$"));
        payload["errorKind"] = kErrorKindPattern.match(*errorKind).hasMatch() ? utf8(*errorKind) : std::string("generic");
    }
    SessionHealthTelemetry::record(SessionHealthEventKind::finalizeSettled, payload);
}
