#pragma once

// The streaming engines of the host speech SDK (Nemotron, Parakeet) over the channel
// "com.rozi.fluid_audio": initialisation, the live audio path cut into fixed chunks and sent one at a
// time, the host's events, a stop whose every host wait is bounded, the finalize payload and the
// coverage evidence, seeding of resumed sessions and the finalize snapshot. Main event loop only.
#include "core/models/transcript_turn.h"
#include "runtime/shared_task.h"
#include "features/speech/engines/diar_segment.h"
#include "features/speech/engines/diarization_gap_policy.h"
#include "core/config/full_file_memory_telemetry.h"
#include "core/whisper_timing/sherpa_finalize_snapshot.h"
#include "features/speech/engines/speech_engine_port.h"
#include "features/speech/live_separation_ports.h"
#include "features/speech/engines/fluid_audio_event_router.h"
#include "features/speech/engines/host_audio_sender.h"
#include "features/speech/engines/host_offline_diarization.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QSet>
#include <QString>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class HostStreamingEngine : public SpeechEngine, public speech::CommittedSegmentRediarization {
    Q_OBJECT
public:
    struct Config {
        QString engineId;       // routing id and provider id
        QString variant;        // empty for Parakeet
        bool nemotron = true;   // Nemotron sends its id, variant, chunk and language, and keeps coverage
        bool isMultilingual = false;
        qsizetype chunkBytes = 35'840;
        QString tag;            // "[NemotronEngine]" / "[ParakeetEngine]"
    };
    // What the engine asks of its surroundings; the diarizer models' seeding is the offline
    // separation's own.
    class Surroundings : public HostOfflineDiarization::Seeding {
    public:
        // The provider configuration asks for "auto".
        virtual bool autoDetectLanguage() = 0;
        virtual QCoro::Task<QString> meetingLanguage() = 0;
        virtual void healthRecord(const QString &kind, const QVariantMap &data) = 0;
        // The application's life-cycle state by name ("resumed", "paused"); empty when unknown.
        virtual QString appLifecycleState() = 0;
        // One structured warning for the crash-report service's log.
        virtual void structuredWarning(const QString &message, const std::map<QString, QString> &attributes) = 0;
    };
    // The engine alone: no language detection, English, the health record only logged, no diarizer
    // to seed, no known life-cycle state and the crash-report log. The App's surroundings build on it.
    class DefaultSurroundings : public Surroundings {
    public:
        bool autoDetectLanguage() override { return false; }
        QCoro::Task<QString> meetingLanguage() override;
        void healthRecord(const QString &kind, const QVariantMap &data) override;
        QCoro::Task<void> ensureDiarizerSeeded() override;
        // Alone the engine knows no App state; the App's composition tells it.
        QString appLifecycleState() override { return QString(); }
        void structuredWarning(const QString &message, const std::map<QString, QString> &attributes) override;
    };

    // A whole-file request's progress: the host's phase and the audio seconds processed so far.
    using ImportProgress = std::function<void(const QString &phase, double processedSeconds)>;

    static constexpr int kChunkMs = HostAudioSender::kChunkMs;
    static constexpr int kFailureCap = HostAudioSender::kFailureCap;
    static constexpr int kHighWaterMark = HostAudioSender::kHighWaterMark;

    // `surroundings` must not be null.
    HostStreamingEngine(Config config, std::shared_ptr<Surroundings> surroundings, QObject *parent = nullptr);
    ~HostStreamingEngine() override;
    static std::shared_ptr<Surroundings> defaultSurroundings();

    const QString &engineId() const { return config_.engineId; }
    const QString &variant() const { return config_.variant; }
    bool isMultilingual() const { return config_.isMultilingual; }

    qint64 activeRequestCount() const override { return sender_->activeCount(); }
    QCoro::Task<bool> initialize() override;
    QCoro::Task<void> startTranscription(SpeechAudioSource *audio, std::optional<QString> initialTranscript,
                                         qint64 generation) override;
    QCoro::Task<void> stop(bool forceCancel = false) override;
    QCoro::Task<void> waitForActiveRequests() override;
    QCoro::Task<void> clearTranscriptBuffers() override;
    void resetCumulativeCoverage();

    // Language and initialisation outcome.
    const std::optional<QString> &languageCode() const { return languageCode_; }
    const QString &detectedLanguage() const { return detectedLanguage_; }
    const std::optional<QString> &initializeFailureReason() const { return initializeFailureReason_; }
    const std::optional<QString> &initializeMissingComponent() const { return initializeMissingComponent_; }

    // The live turns, the send figures and the download state the screens read.
    const TranscriptTurnList &transcriptTurns() const { return transcriptTurns_; }
    int sendQueueDepthMax() const { return sender_->queueDepthMax(); }
    qint64 sendPendingMaxMs() const;
    const QString &downloadStatusText() const { return downloadStatusText_; }
    bool downloadIndeterminate() const { return downloadIndeterminate_; }
    const std::optional<QString> &currentDownloadRequestId() const { return currentDownloadRequestId_; }

    // Coverage evidence and the finalize payload.
    bool coverageTrusted() const { return coverageTrusted_; }
    const std::optional<QString> &coverageUntrustReason() const { return coverageUntrustReason_; }
    const QSet<QString> &coverageUntrustReasons() const { return coverageUntrustReasons_; }
    int coverageUntrustCount() const { return coverageUntrustCount_; }
    std::optional<double> liveFedAudioSeconds() const { return liveFedAudioSeconds_; }
    std::optional<double> cumulativeLiveFedAudioSeconds() const { return cumulativeLiveFedAudioSeconds_; }
    int nativeEpochCount() const { return nativeEpochCount_; }
    const QList<CommittedSegment> &committedSegments() const { return committedSegments_; }
    const TranscriptTurnList &seededTurns() const { return seededTurns_; }
    const std::optional<QString> &sessionId() const { return sessionId_; }

    // Model files live in the host: install checks, their directory, and a download without control
    // (never fails; a failure is logged and kept in errorMessage).
    QCoro::Task<bool> isModelDownloaded();
    QCoro::Task<QString> modelDownloadDirectory();
    QCoro::Task<void> downloadModel(bool filesOnly = false);

    // Offline speaker separation by the host: Nemotron relabels the session's streaming turns; Parakeet
    // transcribes the whole file with speakers. None on any failure (logged), never an error.
    using DiarizedTranscript = speech::DiarizedTranscript;
    QCoro::Task<std::optional<DiarizedTranscript>> offlineRediarize(QString audioFilePath, TranscriptTurnList turns);
    QCoro::Task<std::optional<DiarizedTranscript>> offlineDiarize(QString audioFilePath, QString language);

    using RawSpeakerSegment = speech::RawSpeakerSegment;
    using TokenMergeDiarizationCallback = speech::TokenMergeDiarizationCallback;
    // The host separates the speakers of the recording; the committed segments' timed tokens are
    // then given those speakers word by word (bracketed gaps, sentence-end snapping) and joined into
    // turns with dense speaker numbers. None on any failure (logged) or when no speaker was found.
    QCoro::Task<std::optional<DiarizedTranscript>> rediarizeCommittedSegments(QString audioFilePath,
                                                                              QList<CommittedSegment> committedSegments,
                                                                              TokenMergeDiarizationCallback onTokenMergeDiarization = {}) override;
    // The one gap policy of the token merge: bracketed, 10 s.
    static const DiarizationGapPolicy &_appleTokenMergeGapPolicy();
    // The host's speaker segments, rejected whole at the first bad entry.
    static std::optional<DiarSegmentList> _parseOfflineSpeakerSegments(const QVariant &value);
    static TranscriptTurnList mergeAdjacentNemotronTokenFinalizeTurns(const TranscriptTurnList &turns);

    void seedResumeTurns(const TranscriptTurnList &turns);
    void seedRecoveryTurns(const TranscriptTurnList &turns);
    SherpaFinalizeSnapshot snapshotCommittedSegmentsForFinalize(bool recordingFragmentedByRecovery,
                                                                bool recordingOnlyFloorEnteredThisSession,
                                                                bool isSessionHealthy) const;
    static TranscriptTurnList denseLiveLabels(const TranscriptTurnList &freshTurns, const TranscriptTurnList &seededTurns);

    // Engine-internal steps, public for the event router and the tests that play the host.
    void _handleEvent(const QVariant &event);
    void _applyFinalizeResult(const QVariant &result);
    void _applyTokenFinalizePayload(const QVariantMap &result, bool present);
    void _markCoverageUntrusted(const QString &reason);
    TranscriptTurnList _resumeFreshTurns(const TranscriptTurnList &turns, const QString &confirmed) const;

signals:
    void interrupted(const InterruptionEvent &event);

protected:
    QCoro::Task<std::optional<QString>> resolveNativeLanguageCode();
    void subscribeToEvents();
    QString log(const QString &text) const { return config_.tag + QLatin1Char(' ') + text; }
    Surroundings &surroundings() const { return *surroundings_; }
    void setDetectedLanguage(const QString &language) { detectedLanguage_ = language; }
    // A download's state fields: running or idle, status and indeterminate flag cleared.
    void setDownloadRunning(bool running) {
        setIsDownloading(running);
        downloadStatusText_.clear();
        downloadIndeterminate_ = false;
    }
    void setCurrentDownloadRequestId(std::optional<QString> id) { currentDownloadRequestId_ = std::move(id); }
    // The running whole-file request's progress callback and memory telemetry; "import_progress"
    // events go to them.
    ImportProgress importProgress_;
    std::unique_ptr<FullFileMemoryTelemetry> importTelemetry_;

private:
    QVariantMap withEngine(QVariantMap args) const;
    QVariantMap sessionArgs(const QString &session, const char *resetReason) const;
    void unsubscribeFromEvents();
    void onPcmFrame(const QByteArray &frame);
    void enterTerminalFailure(const QString &message);
    void cancelPcmSubscription();
    QCoro::Task<void> reapLateCreatedSession(SharedTask<QVariant> call);
    void seed(const TranscriptTurnList &turns, bool resume);

    Config config_;
    std::shared_ptr<Surroundings> surroundings_;
    HostOfflineDiarization *diarization_ = nullptr;  // a child
    FluidAudioEventRouter::EventHandler eventHandler_;
    bool eventsSubscribed_ = false;

    std::optional<QString> languageCode_;
    QString detectedLanguage_;
    std::optional<QString> initializeFailureReason_;
    std::optional<QString> initializeMissingComponent_;
    TranscriptTurnList transcriptTurns_;
    QString lastConfirmed_;
    QString downloadStatusText_;
    bool downloadIndeterminate_ = false;
    std::optional<QString> currentDownloadRequestId_;

    std::optional<QString> sessionId_;
    qint64 generation_ = 0;
    QList<QMetaObject::Connection> pcmSubscription_;
    HostAudioSender *sender_ = nullptr;  // a child

    QList<CommittedSegment> committedSegments_;
    std::optional<double> liveFedAudioSeconds_;
    bool coverageTrusted_ = true;
    std::optional<QString> coverageUntrustReason_;
    QSet<QString> coverageUntrustReasons_;
    int coverageUntrustCount_ = 0;
    std::optional<double> cumulativeLiveFedAudioSeconds_ = 0.0;
    int nativeEpochCount_ = 0;
    bool epochCoverageAccumulated_ = true;
    TranscriptTurnList seededTurns_;
    bool resumeSeeded_ = false;
    bool startedSinceClear_ = false;
    bool discontinuityReported_ = false;
};
