/*
 * Holds the link to the engine that is in force and falls back to one that finds no engine.
 */
#include "features/speech/cloud/whisper_engine_link.h"


namespace {
const WhisperEngineLink *installed = nullptr;
}

WhisperEngineLink WhisperEngineLink::none() {
    WhisperEngineLink link;
    link.find = []() -> SpeechEngine * { return nullptr; };
    link.applyVadSettings = [](SpeechEngine *, bool, double) -> QCoro::Task<void> { co_return; };
    return link;
}

const WhisperEngineLink &WhisperEngineLink::current() {
    static const WhisperEngineLink fallback = none();
    return installed ? *installed : fallback;
}

// Only the pointer is kept, so the link must outlive its use here; null brings the fallback back.
void WhisperEngineLink::setCurrent(const WhisperEngineLink *link) { installed = link; }
