#pragma once

#include "features/read_aloud/answer_speech_backend.h"
#include "runtime/method_channel.h"

#include <QObject>

#include <optional>

// The host's voice behind the channel "com.rozi.orvane_tts": "isAvailable", "speak" {text,
// requestId, language, voice} and "stop" {sessionActive}; the host reports "playbackStarted"
// {requestId}. The newest backend handles the channel's incoming calls.
class NativeAnswerSpeechBackend final : public QObject, public AnswerSpeechBackend {
    Q_OBJECT
public:
    static constexpr const char *kChannel = "com.rozi.orvane_tts";

    explicit NativeAnswerSpeechBackend(QObject *parent = nullptr);
    ~NativeAnswerSpeechBackend() override;

    QCoro::Task<bool> checkAvailability() override;
    QCoro::Task<void> speak(QString text, std::function<void()> onPlaybackStarted, int requestId, AnswerSpeechVoice voice) override;
    QCoro::Task<void> stop(bool sessionActive) override;
    QCoro::Task<void> dispose() override;

private:
    void releaseChannel();

    MethodChannel channel_;
    std::optional<int> currentRequestId_;
    std::function<void()> onPlaybackStarted_;
    bool disposed_ = false;
};
