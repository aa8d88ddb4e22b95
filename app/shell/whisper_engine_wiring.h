#pragma once

// Start-up wiring of the Whisper engine: its model files (the platform's speech model assets and
// the large model's digest), and its three readers of the App's state: the signed-in account's
// meeting language, the custom vocabulary and the stored Whisper configuration.

#include "features/speech/engines/host_streaming_engine.h"
#include "features/speech/engines/whisper_engine.h"

class AppStateController;
class CustomVocabularyController;
class ModelDownloadManager;
class SecureStorageService;
class SpeechModelAssets;

// Requests are cut early only while `appState` shows the App in the foreground (always without one).
// The initial prompt reads `vocabulary` and every initialisation the Whisper settings `speechSettings`
// holds; none of them owned, each read as none once it is gone.
std::unique_ptr<WhisperEngine::Surroundings> whisperEngineSurroundings(ModelDownloadManager *downloads, SpeechModelAssets *assets,
                                                                       AppStateController *appState,
                                                                       CustomVocabularyController *vocabulary,
                                                                       SecureStorageService *speechSettings);
// The host streaming engines' hooks: the App's life-cycle state is that of its registered
// app-state controller, which is built after these engines.
HostStreamingEngine::Hooks hostStreamingEngineHooks();
// The speech-to-text services' links into the App, each found when asked: the registered Whisper
// engine (its voice-activity settings) and the registered custom vocabulary's terms while it is on.
void connectSpeechEngineLinks();
