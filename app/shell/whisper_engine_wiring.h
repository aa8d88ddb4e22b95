#pragma once

// Start-up wiring of the Whisper engine: its model files (the platform's speech model assets and
// the large model's digest).

#include "features/speech/engines/whisper_engine.h"

class ModelDownloadManager;
class SpeechModelAssets;

WhisperEngine::Hooks whisperEngineHooks(ModelDownloadManager *downloads, SpeechModelAssets *assets);
