#pragma once

// How the speech-to-text services reach the on-device Whisper engine: found in the service
// registry, its voice-activity settings applied. Tests install a twin.
#include <QPointer>

#include <functional>

#include <qcoro/qcorotask.h>

class SpeechEngine;

struct WhisperEngineLink {
    // The registered engine, or none.
    std::function<SpeechEngine *()> find;
    std::function<QCoro::Task<void>(SpeechEngine *engine, bool enabled, double threshold)> applyVadSettings;

    // The registered WhisperEngine of the service registry.
    static WhisperEngineLink registered();
    // The link in force: registered() unless a test installed another.
    static const WhisperEngineLink &current();
    static void setCurrent(const WhisperEngineLink *link);
};
