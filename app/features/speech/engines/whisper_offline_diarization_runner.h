#pragma once

// Speaker labels over a finished Whisper transcript: the whole recording is separated into voices
// once, offline (the host speech engines over "com.rozi.fluid_audio", or the in-process sherpa-onnx
// worker), the voices are laid token by token over the exact selected text, and the text itself is
// never changed: anything that does not fit ends the run with an outcome code and no labels.
// Main event loop only; the in-process worker runs on its own thread.
#include "core/models/transcript_turn.h"
#include "features/speech/engines/diar_segment.h"
#include "features/speech/engines/sherpa_diarizer.h"
#include "features/speech/engines/sherpa_onnx_model_repository.h"
#include "core/whisper_timing/whisper_timing_ledger.h"

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include <qcoro/qcorotask.h>

// A host reply that is not the shape "whisperOfflineDiarize" answers with.
struct OfflineDiarizationReplyError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The intervals of a "whisperOfflineDiarize" reply: a map whose "speakers" is a list of maps of
// numbers "startTime", "endTime" (seconds) and "speakerId" (truncated toward zero). A missing or
// null "speakers" is no intervals. Throws OfflineDiarizationReplyError for anything else,
// including a "speakerId" that is not finite or does not fit 32 bits. Pure.
DiarSegmentList readOfflineDiarizationReply(const QVariant &reply);

// Which back end separates the speakers of a Whisper recording, and whether its models are there.
class WhisperOfflineDiarizationModels {
public:
    struct Environment {
        bool usesHost = false;
        // Puts the shipped model files in place first; its answer is not what decides.
        std::function<QCoro::Task<bool>()> ensureSeeded;
        std::function<std::unique_ptr<SherpaOnnxModelRepository>()> repository;
        SherpaDiarizer::Seams diarizerSeams;
        QString hostChannel = QStringLiteral("com.rozi.fluid_audio");
    };

    // The App's one instance (host back end from the platform gate, the App's seeded assets).
    static WhisperOfflineDiarizationModels &instance();
    explicit WhisperOfflineDiarizationModels(Environment environment);

    bool usesHost() const { return env_.usesHost; }
    const QString &hostChannel() const { return env_.hostChannel; }
    const SherpaDiarizer::Seams &diarizerSeams() const { return env_.diarizerSeams; }
    // Created on first use.
    SherpaOnnxModelRepository &repository();
    // Whether the separation models can be used now; never fails (any failure is false).
    QCoro::Task<bool> installed();

private:
    Environment env_;
    std::unique_ptr<SherpaOnnxModelRepository> repository_;
};

// One offline separation of one Whisper recording. Single use.
class WhisperOfflineDiarizationRunner {
public:
    struct Result {
        // Speaker-merge pairs; neither back end reports them, so always none.
        std::optional<QList<std::pair<qint64, qint64>>> foldOrder;
        QString transcript;
        TranscriptTurnList turns;
    };

    static constexpr std::chrono::seconds kStallLimit{90};
    static constexpr double kFrameRate = 16000.0;

    explicit WhisperOfflineDiarizationRunner(WhisperOfflineDiarizationModels &models);
    ~WhisperOfflineDiarizationRunner();
    WhisperOfflineDiarizationRunner(const WhisperOfflineDiarizationRunner &) = delete;
    WhisperOfflineDiarizationRunner &operator=(const WhisperOfflineDiarizationRunner &) = delete;

    // The labelled transcript and its turns, or none (the outcome says why). A second run fails
    // with "Whisper offline runner is single-use"; nothing else escapes.
    QCoro::Task<std::optional<Result>> runForLiveFinalize(WhisperOfflineFinalizeRequest request, QString wavPath, double wavSeconds);
    QCoro::Task<std::optional<Result>> run(WhisperOfflineFinalizeRequest request, QString wavPath, double wavSeconds);
    // Ends the wait of a run (before it, the run ends at its start); the host is told to stop, the
    // in-process worker finishes on its own and `settled` follows it.
    void cancel();
    // Completes when the back end has finished, or at once when none was started.
    QCoro::Task<void> settled();
    bool started() const;

    QString outcome() const;
    const QString &attemptId() const { return attemptId_; }

    // The first stall limit of a recording of `wavSeconds`: the larger of 90 s and half its length.
    static std::chrono::milliseconds stallLimitFor(double wavSeconds);

    // Turns that tile `request`'s selected text, one merged turn per non-empty timed token; none
    // when the tokens, the gaps and the text do not fit together. Pure.
    static std::optional<TranscriptTurnList> selectedTextTurns(const WhisperOfflineFinalizeRequest &request,
                                                              const QList<CommittedToken> &tokens,
                                                              const TranscriptTurnList &mergedTurns, bool unknownAsGaps);

private:
    struct State;
    static QCoro::Task<void> runHostBackend(std::shared_ptr<State> s, QString wavPath, QVariantList turns);

    WhisperOfflineDiarizationModels &models_;
    QString attemptId_;
    std::shared_ptr<State> state_;
};
