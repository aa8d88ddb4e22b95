#include "features/speech/engines/whisper_live_separation.h"

#include "features/speech/engines/whisper_offline_diarization_runner.h"

namespace {

class RunnerSeparation final : public speech::LiveWhisperSeparation {
public:
    explicit RunnerSeparation(WhisperOfflineDiarizationModels &models) : runner_(models) {}

    QCoro::Task<std::optional<speech::DiarizedTranscript>> runForLiveFinalize(WhisperOfflineFinalizeRequest request, QString wavPath,
                                                                              double wavSeconds) override {
        QCoro::Task<std::optional<WhisperOfflineDiarizationRunner::Result>> running =
            runner_.runForLiveFinalize(std::move(request), std::move(wavPath), wavSeconds);
        std::optional<WhisperOfflineDiarizationRunner::Result> result = co_await std::move(running);
        if (!result) co_return std::nullopt;
        co_return speech::DiarizedTranscript{std::move(result->transcript), std::move(result->turns)};
    }

    QCoro::Task<void> settled() override { return runner_.settled(); }

private:
    WhisperOfflineDiarizationRunner runner_;
};

}  // namespace

std::shared_ptr<speech::LiveWhisperSeparation> WhisperLiveSeparations::begin() { return std::make_shared<RunnerSeparation>(models_); }
