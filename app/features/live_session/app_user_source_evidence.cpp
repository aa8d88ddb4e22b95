#include "features/live_session/app_user_source_evidence.h"

#include "core/config/platform_init.h"
#include "core/transcript/transcript_turn_coalescer.h"
#include "features/capture/ports.h"
#include "core/transcript/speaker_transcript_basis.h"
#include "runtime/json_variant.h"
#include "runtime/logger.h"
#include "runtime/variant_checks.h"

#include <QPointer>

#include <stdexcept>

namespace {

// The capture's plug-in calls; once the capture is gone they fail like a plug-in that cannot answer.
class PluginLog final : public AppUserSourceEvidenceRecorder::Log {
public:
    explicit PluginLog(capture::LiveCapture &capture) : source_(&capture) {}
    QCoro::Task<QVariant> reset(QString token) override {
        if (!source_) throw std::runtime_error("The capture is gone");
        return source_->resetSourceActivityLog(std::move(token));
    }
    QCoro::Task<QVariant> take(QString token) override {
        if (!source_) throw std::runtime_error("The capture is gone");
        return source_->takeSourceActivityLog(std::move(token));
    }

private:
    QPointer<capture::LiveCapture> source_;
};

// The turns JSON text as a list for the transcript basis; none when it is no list.
std::optional<QString> basisOf(const QString &transcript, const QString &segmentsJson) {
    const std::optional<nlohmann::ordered_json> list = JsonVariant::parseText<nlohmann::ordered_json>(segmentsJson.toUtf8());
    if (!list || !list->is_array()) return std::nullopt;
    return speakerTranscriptBasis(transcript, *list);
}

}  // namespace

AppUserSourceEvidenceRecorder::AppUserSourceEvidenceRecorder(capture::LiveCapture &capture)
    : AppUserSourceEvidenceRecorder(PlatformInit::isMacOS(), std::make_shared<PluginLog>(capture)) {}

AppUserSourceEvidenceRecorder::AppUserSourceEvidenceRecorder(bool enabled, std::shared_ptr<Log> log) : state_(std::make_shared<State>()) {
    if (!log) throw std::invalid_argument("AppUserSourceEvidenceRecorder: no source activity log");
    state_->enabled = enabled;
    state_->log = std::move(log);
}

QCoro::Task<bool> AppUserSourceEvidenceRecorder::arm(QString token) {
    const std::shared_ptr<State> s = state_;
    if (!s->enabled) co_return false;
    s->armedToken = token;
    std::optional<QString> failureType;
    bool reset = false;
    try {
        QCoro::Task<QVariant> resetting = s->log->reset(token);
        reset = ChannelValues::isTrue(co_await std::move(resetting));
    } catch (const std::exception &e) {
        failureType = LogError::typeNameOf(e);
    } catch (...) {
        failureType = QStringLiteral("unknown");
    }
    if (!failureType && reset && s->armedToken == token) co_return true;
    if (s->armedToken == token) s->armedToken.reset();
    // Whatever the plug-in started logging under this token is dropped.
    try {
        QCoro::Task<QVariant> taking = s->log->take(token);
        (void)co_await std::move(taking);
    } catch (...) {
    }
    if (failureType) logger().w(QStringLiteral("[SourceEvidence] arm unavailable (%1)").arg(*failureType));
    co_return false;
}

QCoro::Task<std::optional<QByteArray>> AppUserSourceEvidenceRecorder::take(std::optional<QString> token) {
    const std::shared_ptr<State> s = state_;
    if (!s->enabled || !token || !s->armedToken || *s->armedToken != *token) co_return std::nullopt;
    s->armedToken.reset();
    try {
        QCoro::Task<QVariant> taking = s->log->take(*token);
        const QVariant reply = co_await std::move(taking);
        if (ChannelValues::isBytes(reply)) co_return reply.toByteArray();
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[SourceEvidence] take unavailable (%1)").arg(LogError::typeNameOf(e)));
    } catch (...) {
        logger().w(QStringLiteral("[SourceEvidence] take unavailable (unknown)"));
    }
    co_return std::nullopt;
}

QCoro::Task<std::shared_ptr<AppUserSourceEvidenceAttempt>> AppUserSourceEvidenceAttempt::fromLog(std::optional<QString> attemptId,
                                                                                               std::optional<QByteArray> logBytes,
                                                                                               QString sessionId, QString wavPath) {
    if (!attemptId || !logBytes) co_return std::shared_ptr<AppUserSourceEvidenceAttempt>();
    QCoro::Task<std::optional<SourceActivityAlignment>> aligning = alignAppUserSourceEvidence(*logBytes, wavPath);
    std::optional<SourceActivityAlignment> alignment = co_await std::move(aligning);
    if (!alignment || !alignment->available()) co_return std::shared_ptr<AppUserSourceEvidenceAttempt>();
    co_return std::make_shared<AppUserSourceEvidenceAttempt>(std::move(*alignment), std::move(sessionId), std::move(*attemptId));
}

AppUserSourceEvidenceAttempt::AppUserSourceEvidenceAttempt(SourceActivityAlignment alignment, QString sessionId, QString attemptId)
    : alignment_(std::move(alignment)), sessionId_(std::move(sessionId)), attemptId_(std::move(attemptId)) {}

void AppUserSourceEvidenceAttempt::onTokenMergeDiarization(const QList<speech::RawSpeakerSegment> &segments,
                                                           const QHash<qint64, qint64> &labelMap, const QString &transcript,
                                                           const TranscriptTurnList &turns) {
    pending_.reset();
    try {
        QList<SourceActivitySegment> scored;
        scored.reserve(segments.size());
        for (const auto &s : segments) scored.append({s.start, s.end, s.rawSpeaker});
        const std::set<qint64> labels = scoreAppUserSourceActivity(alignment_, scored, labelMap);
        const std::optional<QString> basis = speakerTranscriptBasis(transcript, transcriptTurnsToJson(turns));
        if (!labels.empty() && basis) pending_ = live_session::AppUserSourceEvidence{labels, *basis, sessionId_, attemptId_};
    } catch (const std::exception &e) {
        logger().w(QStringLiteral("[SourceEvidence] score unavailable (%1)").arg(LogError::typeNameOf(e)));
        pending_.reset();
    }
}

speech::TokenMergeDiarizationCallback AppUserSourceEvidenceAttempt::tokenMergeCallback(QString fallbackTranscript) {
    return [this, fallbackTranscript](const QList<speech::RawSpeakerSegment> &segments, const QHash<qint64, qint64> &labelMap,
                                      const speech::DiarizedTranscript &result) {
        const QString fallback = result.transcript.isEmpty() ? fallbackTranscript : result.transcript;
        onTokenMergeDiarization(segments, labelMap, TranscriptTurnCoalescer::toLabeledTextOr(result.turns, fallback), result.turns);
    };
}

std::optional<live_session::AppUserSourceEvidence> AppUserSourceEvidenceAttempt::forAcceptedCandidate(bool accepted, const QString &transcript,
                                                                                      const QString &segmentsJson) {
    std::optional<live_session::AppUserSourceEvidence> evidence = std::move(pending_);
    pending_.reset();
    if (!accepted || !evidence || !matches(*evidence, attemptId_, sessionId_, transcript, segmentsJson)) return std::nullopt;
    return evidence;
}

bool AppUserSourceEvidenceAttempt::matches(const live_session::AppUserSourceEvidence &evidence, const QString &attemptId, const QString &sessionId,
                                           const QString &transcript, const QString &segmentsJson) {
    if (evidence.sessionId != sessionId || evidence.attemptId != attemptId) return false;
    const std::optional<QString> basis = basisOf(transcript, segmentsJson);
    return basis && *basis == evidence.transcriptBasis;
}
