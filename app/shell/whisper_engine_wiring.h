#pragma once

// Start-up wiring of the Whisper engine: its model files (the platform's speech model assets and
// the large model's digest), and its three readers of the App's state: the signed-in account's
// meeting language, the custom vocabulary and the stored Whisper configuration.

#include "features/speech/engines/whisper_engine.h"

class ModelDownloadManager;
class SpeechModelAssets;

WhisperEngine::Hooks whisperEngineHooks(ModelDownloadManager *downloads, SpeechModelAssets *assets);
