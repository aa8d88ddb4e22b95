#pragma once

// The App's audio player: QMediaPlayer with its own QAudioOutput (Qt's FFmpeg media backend, which
// the host selects, so M4A plays without further system plug-ins). It lies in the media layer, the
// library beside the program that the App loads for its first player, with nothing of it in the
// App's own library.

#include "runtime/async_event.h"
#include "features/recordings/audio_player_port.h"

#include <QPointer>

#include <memory>

class QAudioOutput;
class QMediaPlayer;

class QtAudioPlayer final : public AudioPlayer {
    Q_OBJECT
public:
    explicit QtAudioPlayer(QObject *parent = nullptr);
    ~QtAudioPlayer() override;

    QCoro::Task<std::optional<Duration>> open(QString path) override;
    QCoro::Task<void> play() override;
    QCoro::Task<void> pause() override;
    QCoro::Task<void> seek(Duration position) override;
    QCoro::Task<void> setSpeed(double speed) override;
    QCoro::Task<void> stop() override;
    void dispose() override;

    bool isPlaying() const override;
    Duration position() const override;
    std::optional<Duration> duration() const override;
    ProcessingState processingState() const override;
    double speed() const override;

private:
    void requireUsable() const;

    QMediaPlayer *player_ = nullptr;
    QAudioOutput *output_ = nullptr;
    ProcessingState state_ = ProcessingState::idle;
    bool disposed_ = false;
    // The open() under way: disposing the player ends it with an error instead of leaving it waiting.
    std::shared_ptr<AsyncEvent> opening_;
    std::shared_ptr<QString> openingFailure_;
};
