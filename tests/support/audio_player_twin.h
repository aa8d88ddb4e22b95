/*
 * Plays the part of an audio player without any sound: calls are logged as text, and the playing
 * flag, position, speed and processing state are plain members. Outcomes come from a Script that
 * the player shares with the test by pointer, so edits between calls take effect. Playback does
 * not advance by itself; the test moves it with reachPosition, reportState and setPlaying. An open
 * that is being held ends either by the script's event or by dispose.
 */
#pragma once

// A scripted audio player: records every call, answers open() at once or when the test releases it,
// fails the calls a test names, and lets the test push positions and states as playback would.

#include "runtime/async_event.h"
#include "features/recordings/audio_player_port.h"

#include <QStringList>

#include <memory>
#include <optional>

namespace rozi::test {

class AudioPlayerTwin final : public AudioPlayer {
public:
    struct Script {
        // open() waits for holdOpen->set() when given.
        std::shared_ptr<AsyncEvent> holdOpen;
        std::optional<QString> openFailure;
        // One minute, counted in milliseconds as reachPosition does; nullopt stands for a file of
        // unknown length.
        std::optional<Duration> length = Duration(60'000);
        std::optional<QString> seekFailure;
        std::optional<QString> playFailure;
        std::optional<QString> pauseFailure;
        std::optional<QString> stopFailure;
        // seek() waits for holdSeek->set() when given.
        std::shared_ptr<AsyncEvent> holdSeek;
    };

    explicit AudioPlayerTwin(std::shared_ptr<Script> script = std::make_shared<Script>(), QObject *parent = nullptr)
        : AudioPlayer(parent), script_(std::move(script)) {}

    // Calls are logged before a scripted failure is thrown, so failed ones appear too. Seeking to
    // 1500 ms gives "seek 1500", and a speed of 2.0 gives "speed 2".
    QStringList calls;
    QString openedPath;
    bool disposed = false;

    QCoro::Task<std::optional<Duration>> open(QString path) override {
        calls << "open " + path;
        openedPath = path;
        auto script = script_;
        if (script->holdOpen && !script->holdOpen->isSet()) {
            // As the App's player: disposing it ends a pending open with an error.
            auto wake = std::make_shared<AsyncEvent>();
            // Waiting on an own event lets two sources end the wait: the script's event through
            // the callback, and dispose through this member. The callback holds the event by
            // shared pointer, so it stays valid even if the player is gone when holdOpen is set.
            pendingOpen_ = wake;
            script->holdOpen->onSet([wake] { wake->set(); });
            co_await *wake;
            // Both sources wake the same event, so this flag is what tells a disposal from a
            // normal release.
            if (disposed) throw AudioPlayerError("The audio player was disposed while opening");
        }
        // Read after the wait, so a failure the test sets while the open is held still applies.
        if (script->openFailure) throw AudioPlayerError(script->openFailure->toStdString());
        state_ = ProcessingState::ready;
        co_return script->length;
    }
    QCoro::Task<void> play() override {
        calls << "play";
        // Throwing before setPlaying leaves the playing flag as it was and sends no signal.
        if (script_->playFailure) throw AudioPlayerError(script_->playFailure->toStdString());
        setPlaying(true);
        co_return;
    }
    QCoro::Task<void> pause() override {
        calls << "pause";
        if (script_->pauseFailure) throw AudioPlayerError(script_->pauseFailure->toStdString());
        setPlaying(false);
        co_return;
    }
    QCoro::Task<void> seek(Duration position) override {
        calls << QStringLiteral("seek %1").arg(position.count());
        auto script = script_;
        if (script->holdSeek) co_await *script->holdSeek;
        if (script->seekFailure) throw AudioPlayerError(script->seekFailure->toStdString());
        // Reached only when the seek succeeds; the position changes without positionChanged, which
        // reachPosition sends.
        position_ = position;
        co_return;
    }
    QCoro::Task<void> setSpeed(double speed) override {
        calls << QStringLiteral("speed %1").arg(speed);
        speed_ = speed;
        co_return;
    }
    QCoro::Task<void> stop() override {
        calls << "stop";
        if (script_->stopFailure) throw AudioPlayerError(script_->stopFailure->toStdString());
        setPlaying(false);
        co_return;
    }
    void dispose() override {
        calls << "dispose";
        disposed = true;
        // The flag above must be set first, since the woken open checks it. Moving the pointer out
        // leaves it null, so a second dispose wakes nothing.
        if (auto pending = std::move(pendingOpen_)) pending->set();
    }

    bool isPlaying() const override { return playing_; }
    Duration position() const override { return position_; }
    std::optional<Duration> duration() const override { return script_->length; }
    ProcessingState processingState() const override { return state_; }
    double speed() const override { return speed_; }

    // Playback as the test tells it.
    void reachPosition(qint64 ms) {
        position_ = Duration(ms);
        emit positionChanged(ms);
    }
    void reportState(ProcessingState state) {
        state_ = state;
        emit processingStateChanged(state);
    }
    void setPlaying(bool playing) {
        // Only a real change is signalled: two play calls in a row send playingChanged once.
        if (playing_ == playing) return;
        playing_ = playing;
        emit playingChanged(playing);
    }
    Script &script() { return *script_; }

private:
    std::shared_ptr<Script> script_;
    std::shared_ptr<AsyncEvent> pendingOpen_;
    bool playing_ = false;
    Duration position_{0};
    double speed_ = 1.0;
    ProcessingState state_ = ProcessingState::idle;
};

}  // namespace rozi::test
