#pragma once

// The input of one finalize run of a recorded or imported session, and the job that carries it
// through the pipeline with the engine state frozen at stop, the source activity log, the stage
// telemetry and the error kind the run writes back.
#include "core/models/transcript_turn.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

class AsyncEvent;
class FinalizeStageTelemetry;
class SherpaFinalizeSnapshot;
namespace speech {
class CommittedSegmentRediarization;
}
class WhisperOfflineFinalizeRequest;

// A fragment of the recording written before a capture recovery restarted it.
struct FinalizeRecoveryFragment {
    QString path;
    std::optional<QString> displayName;
    bool operator==(const FinalizeRecoveryFragment &) const = default;
};

// What a stopped or imported session consists of; built once, never changed. Lists and maps are
// held as copies, so the caller's later changes do not reach the request.
class FinalizeRequest {
public:
    struct Required {
        qint64 sessionId = 0;
        QString transcript;
        int durationMinutes = 0;
        std::optional<QString> firestoreId;
        QDateTime sessionStartTime;
        std::optional<QString> audioFilePath;
        QString conversations;
        std::optional<QString> sessionType;
        std::optional<QString> topicFirestoreId;
        // The key the progress of this run shows under: the cloud id, else the local id as text,
        // else empty (imports).
        QString processingId;
        std::optional<QString> transcriptSegments;
    };
    struct Optional {
        std::optional<nlohmann::ordered_json> sessionContextSnapshot;
        std::optional<QString> originalFilename;
        bool usedParakeet = false;
        bool usedEphemeralAudioCache = false;
        bool recordingFragmentedByRecovery = false;
        bool transcriptEditedByUser = false;
        std::vector<FinalizeRecoveryFragment> recoveryAudioFragments;
        std::optional<qint64> sessionDurationSeconds;
        std::optional<std::vector<nlohmann::ordered_json>> structuredConversationsOverride;
    };

    explicit FinalizeRequest(Required required);
    FinalizeRequest(Required required, Optional optional);

    qint64 sessionId() const { return r_.sessionId; }
    const QString &transcript() const { return r_.transcript; }
    int durationMinutes() const { return r_.durationMinutes; }
    const std::optional<QString> &firestoreId() const { return r_.firestoreId; }
    const QDateTime &sessionStartTime() const { return r_.sessionStartTime; }
    const std::optional<QString> &audioFilePath() const { return r_.audioFilePath; }
    const QString &conversations() const { return r_.conversations; }
    const std::optional<QString> &sessionType() const { return r_.sessionType; }
    const std::optional<QString> &topicFirestoreId() const { return r_.topicFirestoreId; }
    const QString &processingId() const { return r_.processingId; }
    const std::optional<QString> &transcriptSegments() const { return r_.transcriptSegments; }
    const std::optional<nlohmann::ordered_json> &sessionContextSnapshot() const { return o_.sessionContextSnapshot; }
    const std::optional<QString> &originalFilename() const { return o_.originalFilename; }
    bool usedParakeet() const { return o_.usedParakeet; }
    bool usedEphemeralAudioCache() const { return o_.usedEphemeralAudioCache; }
    bool recordingFragmentedByRecovery() const { return o_.recordingFragmentedByRecovery; }
    bool transcriptEditedByUser() const { return o_.transcriptEditedByUser; }
    const std::vector<FinalizeRecoveryFragment> &recoveryAudioFragments() const { return o_.recoveryAudioFragments; }
    const std::optional<qint64> &sessionDurationSeconds() const { return o_.sessionDurationSeconds; }
    const std::optional<std::vector<nlohmann::ordered_json>> &structuredConversationsOverride() const {
        return o_.structuredConversationsOverride;
    }

    // The progress key of a run: the cloud id, else the local id as text, else empty.
    static QString processingIdFor(const std::optional<QString> &firestoreId, std::optional<qint64> localId);

private:
    Required r_;
    Optional o_;
};

// One finalize run: the request, the engine state frozen at stop, and the error kind the run
// writes back (read by the producer when the run returns).
class FinalizeJob {
public:
    struct Extras {
        std::shared_ptr<speech::CommittedSegmentRediarization> offlineRediarizationEngine;
        std::shared_ptr<const SherpaFinalizeSnapshot> sherpaFinalizeSnapshot;
        std::optional<QByteArray> sourceActivityLog;
        std::shared_ptr<FinalizeStageTelemetry> telemetry;
        std::optional<std::pair<QString, std::vector<TranscriptTurn>>> whisperCompletedCandidate;
        bool whisperLabelsExpected = false;
        std::shared_ptr<const WhisperOfflineFinalizeRequest> whisperOfflineRequest;
    };

    explicit FinalizeJob(FinalizeRequest request);
    FinalizeJob(FinalizeRequest request, Extras extras);

    const FinalizeRequest &request() const { return request_; }
    const std::shared_ptr<speech::CommittedSegmentRediarization> &offlineRediarizationEngine() const { return x_.offlineRediarizationEngine; }
    const std::shared_ptr<const SherpaFinalizeSnapshot> &sherpaFinalizeSnapshot() const { return x_.sherpaFinalizeSnapshot; }
    const std::optional<QByteArray> &sourceActivityLog() const { return x_.sourceActivityLog; }
    const std::shared_ptr<FinalizeStageTelemetry> &telemetry() const { return x_.telemetry; }
    const std::optional<std::pair<QString, std::vector<TranscriptTurn>>> &whisperCompletedCandidate() const {
        return x_.whisperCompletedCandidate;
    }
    bool whisperLabelsExpected() const { return x_.whisperLabelsExpected; }
    const std::shared_ptr<const WhisperOfflineFinalizeRequest> &whisperOfflineRequest() const {
        return x_.whisperOfflineRequest;
    }
    // A fresh random id when a source activity log was given, else none.
    const std::optional<QString> &sourceEvidenceAttemptId() const { return sourceEvidenceAttemptId_; }

    const std::optional<QString> &errorKind() const { return errorKind_; }
    void setErrorKind(std::optional<QString> kind) { errorKind_ = std::move(kind); }

    // Set when the job's speech phase must also wait for work a stage started and did not wait
    // for (the offline Whisper separation that still reads the recording); none otherwise.
    const std::shared_ptr<AsyncEvent> &speechRelease() const { return speechRelease_; }
    void setSpeechRelease(std::shared_ptr<AsyncEvent> release) { speechRelease_ = std::move(release); }

private:
    const FinalizeRequest request_;
    Extras x_;
    std::optional<QString> sourceEvidenceAttemptId_;
    std::optional<QString> errorKind_;
    std::shared_ptr<AsyncEvent> speechRelease_;
};

// Held while the session controller drains the local speech engine during a pause or a stop.
// Background execution needs no request on this platform: beginning completes at once.
class SessionDrainBackgroundGrant {
public:
    QCoro::Task<void> begin();
    // Forgets the token; safe on every exit path, also more than once and without a begin.
    QCoro::Task<void> end();
    bool isHeld() const { return token_.has_value(); }

private:
    std::optional<QString> token_;
};
