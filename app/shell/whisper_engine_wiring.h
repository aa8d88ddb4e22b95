#pragma once

// Start-up wiring of the Whisper engine: its model files (the platform's speech model assets and
// the large model's digest), and its three readers of the App's state: the signed-in account's
// meeting language, the custom vocabulary and the stored Whisper configuration.

#include "features/speech/engines/host_streaming_engine.h"
#include "features/speech/engines/whisper_engine.h"

#include <QPointer>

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
// What the speech engines' surroundings and links reach that start-up makes after it sets them up: the
// app-state controller, the Whisper engine and the custom vocabulary, named here once made. The
// links are set once per process, so this is the App's one holder. One not named yet, or gone,
// reads as absent.
struct SpeechEngineServices {
    QPointer<AppStateController> appState;
    QPointer<WhisperEngine> whisper;
    QPointer<CustomVocabularyController> vocabulary;
};
SpeechEngineServices &speechEngineServices();
// The host streaming engines' surroundings: the App's life-cycle state is that of the named app-state
// controller, which is built after these engines.
std::shared_ptr<HostStreamingEngine::Surroundings> hostStreamingEngineSurroundings();
// The speech-to-text services' links into the App, each read when asked: the named Whisper engine
// (its voice-activity settings) and the named custom vocabulary's terms while it is on.
void connectSpeechEngineLinks();
