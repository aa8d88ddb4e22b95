#pragma once

// Twins shared by the speech-to-text tests: an in-memory keychain, a Whisper engine twin and a
// registry that knows no cloud provider until a test registers one.
#include "runtime/secure_storage.h"
#include "support/run_task.h"
#include "features/speech/cloud/stt_provider_registry.h"
#include "features/speech/cloud/whisper_engine_link.h"
#include "features/speech/engines/speech_engine_port.h"

#include <memory>
#include <optional>
#include <vector>

namespace rozi::test {

// A task started now and driven by the event loop while the test goes on (run_task.h).
template <typename T>
using StartedTask = Started<T>;

class WhisperEngineTwin : public SpeechEngine {
public:
    std::vector<std::pair<bool, double>> vadCalls;
    bool failVad = false;

    qint64 activeRequestCount() const override { return 0; }
    QCoro::Task<bool> initialize() override { co_return true; }
    QCoro::Task<void> startTranscription(SpeechAudioSource *, std::optional<QString>, qint64) override { co_return; }
    QCoro::Task<void> stop(bool) override { co_return; }
    QCoro::Task<void> waitForActiveRequests() override { co_return; }
    QCoro::Task<void> clearTranscriptBuffers() override { co_return; }
    void setError(const QString &text) { setErrorMessage(text); }
    void publish(const QString &text, bool isFinal) { emit transcriptUpdated(TranscriptUpdate{text, isFinal, 1}); }
};

// Installs a keychain, a Whisper link (to `engine` when given, else none registered) and gates
// without Parakeet and Nemotron, as this build has.
class SttEnvironment {
public:
    explicit SttEnvironment(WhisperEngineTwin *engine = nullptr) {
        SecureStorage::setInstance(&keychain);
        link.find = [this]() -> SpeechEngine * { return engine_; };
        link.applyVadSettings = [this](SpeechEngine *, bool enabled, double threshold) -> QCoro::Task<void> {
            if (engine_) engine_->vadCalls.emplace_back(enabled, threshold);
            if (engine_ && engine_->failVad) throw std::runtime_error("engine refused");
            co_return;
        };
        engine_ = engine;
        WhisperEngineLink::setCurrent(&link);
        STTProviderRegistry::clear();
        STTProviderRegistry::setGates(STTProviderRegistry::Gates{[] { return false; }, [] { return false; }});
    }
    ~SttEnvironment() {
        STTProviderRegistry::clear();
        STTProviderRegistry::setGates(std::nullopt);
        WhisperEngineLink::setCurrent(nullptr);
        SecureStorage::setInstance(nullptr);
    }
    void setEngine(WhisperEngineTwin *engine) { engine_ = engine; }

    InMemorySecureStorage keychain;
    WhisperEngineLink link;

private:
    WhisperEngineTwin *engine_ = nullptr;
};

}  // namespace rozi::test
