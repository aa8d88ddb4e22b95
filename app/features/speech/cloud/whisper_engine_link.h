#pragma once

// How the speech-to-text services reach the on-device Whisper engine: the App's own link (installed
// by its start-up) finds the engine and applies its voice-activity settings. Tests install a twin.
#include <QPointer>

#include <functional>

#include <qcoro/qcorotask.h>

class SpeechEngine;

struct WhisperEngineLink {
    // The registered engine, or none.
    std::function<SpeechEngine *()> find;
    std::function<QCoro::Task<void>(SpeechEngine *engine, bool enabled, double threshold)> applyVadSettings;

    // No engine: find answers none.
    static WhisperEngineLink none();
    // The link in force: the installed one, or none().
    static const WhisperEngineLink &current();
    static void setCurrent(const WhisperEngineLink *link);
};
