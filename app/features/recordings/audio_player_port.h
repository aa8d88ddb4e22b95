#pragma once

// One audio player of one local file: open, play, pause, seek, speed, stop, and the position and
// state it reports while it plays. The App's players are Qt Multimedia ones (qt_audio_player.h),
// made by the media layer, a library beside the program loaded by the first player; tests script
// their own.

#include <QObject>
#include <QString>

#include <chrono>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

// A file the player cannot open or a player call that failed.
class AudioPlayerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Leads the error text of a file whose format the player cannot open, the way the desktop media
// framework words it, so that every reader of load failures tells it from a missing file.
inline constexpr char kAudioCannotOpenText[] = "(-11829) Cannot Open";

class AudioPlayer : public QObject {
    Q_OBJECT
public:
    using Duration = std::chrono::milliseconds;
    enum class ProcessingState { idle, loading, buffering, ready, completed };
    Q_ENUM(ProcessingState)

    using QObject::QObject;

    // Opens the local file; its length when the player knows it already. Throws AudioPlayerError
    // when the file cannot be opened as audio.
    virtual QCoro::Task<std::optional<Duration>> open(QString path) = 0;
    // Each completes once the player took the call; a refused call throws AudioPlayerError.
    virtual QCoro::Task<void> play() = 0;
    virtual QCoro::Task<void> pause() = 0;
    virtual QCoro::Task<void> seek(Duration position) = 0;
    virtual QCoro::Task<void> setSpeed(double speed) = 0;
    virtual QCoro::Task<void> stop() = 0;
    // Lets go of the file and the audio output; the object deletes itself later. Idempotent.
    virtual void dispose() = 0;

    virtual bool isPlaying() const = 0;
    virtual Duration position() const = 0;
    virtual std::optional<Duration> duration() const = 0;
    virtual ProcessingState processingState() const = 0;
    virtual double speed() const = 0;

signals:
    void positionChanged(qint64 milliseconds);
    // A known length (> 0) became available or changed.
    void durationChanged(qint64 milliseconds);
    void processingStateChanged(AudioPlayer::ProcessingState state);
    void playingChanged(bool playing);
    // The player failed while it played (the file went away, the output was lost).
    void playbackError(QString message);
};

// The media layer's factory of the App's players, exported by name from its library: a new player,
// owned by the caller.
using CreateAudioPlayer = AudioPlayer *();
inline constexpr const char *kCreateAudioPlayerSymbol = "rozi_media_layer_create_audio_player";
