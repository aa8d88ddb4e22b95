#pragma once

// The App's speaker separation of imports: a WhisperImportDiarization per import over the offline
// separation models.
#include "features/speech/import_separation_ports.h"

class WhisperOfflineDiarizationModels;

class WhisperImportSeparations final : public speech::ImportSpeakerSeparations {
public:
    // `models` outlives this object.
    explicit WhisperImportSeparations(WhisperOfflineDiarizationModels &models) : models_(models) {}
    std::unique_ptr<speech::ImportSpeakerSeparation> begin() override;
    QList<speech::ImportSpeakerSeparation::Chunk> chunksIn(const QString &dir) override;

private:
    WhisperOfflineDiarizationModels &models_;
};
