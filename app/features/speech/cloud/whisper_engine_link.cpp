#include "features/speech/cloud/whisper_engine_link.h"

#include "runtime/service_registry.h"
#include "features/speech/engines/whisper_engine.h"

namespace {
const WhisperEngineLink *installed = nullptr;
}

WhisperEngineLink WhisperEngineLink::registered() {
    WhisperEngineLink link;
    link.find = []() -> SpeechEngine * { return registry().find<WhisperEngine>(); };
    link.applyVadSettings = [](SpeechEngine *engine, bool enabled, double threshold) -> QCoro::Task<void> {
        return static_cast<WhisperEngine *>(engine)->updateVadConfig(enabled, threshold);
    };
    return link;
}

const WhisperEngineLink &WhisperEngineLink::current() {
    static const WhisperEngineLink fallback = registered();
    return installed ? *installed : fallback;
}

void WhisperEngineLink::setCurrent(const WhisperEngineLink *link) { installed = link; }
