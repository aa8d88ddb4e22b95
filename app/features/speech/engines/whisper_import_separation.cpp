#include "features/speech/engines/whisper_import_separation.h"

#include "features/speech/engines/whisper_import_diarization.h"

namespace {

class WhisperImportSeparation final : public speech::ImportSpeakerSeparation {
public:
    explicit WhisperImportSeparation(WhisperOfflineDiarizationModels &models) : diarization_(models) {}

    QCoro::Task<std::optional<QList<Chunk>>> prepareAndSplit(QString inputPath, QString workDir,
                                                             std::shared_ptr<FfmpegRunGroup> runs) override {
        return diarization_.prepareAndSplit(std::nullopt, std::move(inputPath), std::move(workDir), std::move(runs));
    }
    QCoro::Task<QString> transcribeChunk(qint64 index, QString file, TimedDecode timedDecode, PlainDecode plainDecode) override {
        return diarization_.transcribeChunk(index, std::move(file), std::move(timedDecode), std::move(plainDecode));
    }
    void invalidate(const QString &reason) override { diarization_.invalidate(reason); }
    QString selectedText() const override { return diarization_.selectedText(); }
    QCoro::Task<std::optional<speech::ImportSeparationResult>> attempt() override {
        QCoro::Task<std::optional<WhisperOfflineDiarizationRunner::Result>> attempting = diarization_.attempt();
        std::optional<WhisperOfflineDiarizationRunner::Result> labelled = co_await std::move(attempting);
        if (!labelled) co_return std::nullopt;
        co_return speech::ImportSeparationResult{std::move(labelled->transcript), std::move(labelled->turns)};
    }
    void cancel() override { diarization_.cancel(); }
    QCoro::Task<void> dispose(QString workDir) override { return diarization_.dispose(std::move(workDir)); }

private:
    WhisperImportDiarization diarization_;
};

}  // namespace

std::unique_ptr<speech::ImportSpeakerSeparation> WhisperImportSeparations::begin() {
    return std::make_unique<WhisperImportSeparation>(models_);
}

QList<speech::ImportSpeakerSeparation::Chunk> WhisperImportSeparations::chunksIn(const QString &dir) {
    return WhisperImportDiarization::chunksIn(dir);
}
