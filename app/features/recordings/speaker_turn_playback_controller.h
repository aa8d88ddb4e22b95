#pragma once

// "Hear this speaker": plays one speaker's turns one after another on a shared player, skipping
// what others said in between. The compact player resumes, skips and takes over when the user
// drags its slider. Views rebuild on changed().

#include "core/models/transcript_turn.h"
#include "features/recordings/audio_player_port.h"
#include "features/recordings/playback_ports.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

class SpeakerTurnPlaybackController : public SpeakerTurnPlayback {
    Q_OBJECT
    Q_PROPERTY(bool isActive READ isActive NOTIFY changed)
    Q_PROPERTY(bool hasNext READ hasNext NOTIFY changed)
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY changed)
    Q_PROPERTY(int turnCount READ turnCount NOTIFY changed)
    Q_PROPERTY(QString displayName READ displayName NOTIFY changed)
    Q_PROPERTY(int colorIndex READ colorIndex NOTIFY changed)
    Q_PROPERTY(qint64 speakerLabel READ speakerLabel NOTIFY changed)
public:
    // Turns are sought this long before their start.
    static constexpr double kLeadInSeconds = 0.5;

    explicit SpeakerTurnPlaybackController(QObject *parent = nullptr);
    ~SpeakerTurnPlaybackController() override;

    // Completes when the first turn has been sought. An empty list leaves a running playback alone.
    QCoro::Task<void> start(int colorIndex, QString displayName, qint64 speakerLabel, AudioPlayer *player,
                            TranscriptTurnList turns) override;
    QCoro::Task<void> resume();
    QCoro::Task<void> next();
    QCoro::Task<void> previous();
    QCoro::Task<void> stop() override;
    void detach();
    void beginScrub();
    void updateDisplayName(const QString &name) override;
    // Clears without notifying; the controller stays usable only for destruction.
    void dispose();

    std::optional<TranscriptTurn> currentTurn() const override;
    bool isActive() const { return bool(player_); }
    bool hasNext() const { return currentIndex_ + 1 < turns_.size(); }
    int currentIndex() const { return int(currentIndex_); }
    int turnCount() const { return int(turns_.size()); }
    QString displayName() const { return displayName_; }
    int colorIndex() const { return colorIndex_; }
    qint64 speakerLabel() const override { return speakerLabel_; }
    bool isSeeking() const { return seeking_; }
    bool isFinished() const { return finished_; }
    bool isScrubbing() const { return scrubbing_; }
    AudioPlayer *player() const { return player_.data(); }

private:
    QCoro::Task<void> playTurn(qsizetype index);
    QCoro::Task<void> play(QPointer<AudioPlayer> player, quint64 generation);
    QCoro::Task<void> pausePlayer(QPointer<AudioPlayer> player);
    void handlePosition(qint64 milliseconds);
    void handleProcessingState(AudioPlayer::ProcessingState state);
    void finishTurn();
    void handleTrackingError(const QString &error);
    void clear();

    QPointer<AudioPlayer> player_;
    TranscriptTurnList turns_;
    qsizetype currentIndex_ = 0;
    qint64 speakerLabel_ = -1;
    int colorIndex_ = 0;
    QString displayName_;
    quint64 generation_ = 0;
    // Raised by every clear: tells which attachment a player's destruction belongs to.
    quint64 attachment_ = 0;
    bool seeking_ = false;
    bool finished_ = false;
    bool scrubbing_ = false;
    bool disposed_ = false;
    std::optional<AudioPlayer::ProcessingState> lastState_;
    QMetaObject::Connection positionSubscription_;
    QMetaObject::Connection stateSubscription_;
    QMetaObject::Connection errorSubscription_;
};
