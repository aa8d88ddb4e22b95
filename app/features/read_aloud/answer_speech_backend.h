#pragma once

#include "features/read_aloud/answer_speech_voice.h"

#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

// What produces the read-aloud voice. Calls arrive one after another (the service serialises them).
class AnswerSpeechBackend {
public:
    virtual ~AnswerSpeechBackend() = default;
    virtual QCoro::Task<bool> checkAvailability() = 0;
    // Completes when the speech has ended or was stopped; throws when it could not be spoken.
    // `onPlaybackStarted` runs once sound for `requestId` begins.
    virtual QCoro::Task<void> speak(QString text, std::function<void()> onPlaybackStarted, int requestId, AnswerSpeechVoice voice) = 0;
    virtual QCoro::Task<void> stop(bool sessionActive) = 0;
    virtual QCoro::Task<void> dispose() = 0;
};

// Where no voice exists: never available, every call a no-op.
class UnavailableAnswerSpeechBackend final : public AnswerSpeechBackend {
public:
    QCoro::Task<bool> checkAvailability() override;
    QCoro::Task<void> speak(QString text, std::function<void()> onPlaybackStarted, int requestId, AnswerSpeechVoice voice) override;
    QCoro::Task<void> stop(bool sessionActive) override;
    QCoro::Task<void> dispose() override;
};

// The host's voice on the desktop platform, else the unavailable backend.
std::unique_ptr<AnswerSpeechBackend> createAnswerSpeechBackend();
