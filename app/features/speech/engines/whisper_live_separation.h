#pragma once

// The App's speaker separation of live Whisper sessions: a WhisperOfflineDiarizationRunner per
// finalize over the offline separation models.
#include "features/speech/live_separation_ports.h"

class WhisperOfflineDiarizationModels;

class WhisperLiveSeparations final : public speech::LiveWhisperSeparations {
public:
    // `models` outlives this object.
    explicit WhisperLiveSeparations(WhisperOfflineDiarizationModels &models) : models_(models) {}
    std::shared_ptr<speech::LiveWhisperSeparation> begin() override;

private:
    WhisperOfflineDiarizationModels &models_;
};
