#pragma once

// What a screen of another feature needs to play a recording on the shared players: a lease on the
// player of a path, the shared players themselves, one speaker's turns played one after another,
// and the making of a screen's playback (audio_playback_service.h and
// speaker_turn_playback_controller.h are the App's).
#include "core/models/transcript_turn.h"
#include "features/recordings/audio_player_port.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

// The leases of one screen on the shared players (made by SharedAudioPlayback::createOwner).
class AudioPlaybackOwner;

// One holder's use of the shared player of a path, with the file loaded. Releasing (or destroying
// it) gives the player back.
class SharedPlayerLease {
public:
    virtual ~SharedPlayerLease() = default;
    virtual AudioPlayer *player() const = 0;
    // Only the first call acts.
    virtual void release() = 0;
};

// The players of the recordings, one per path, shared by every place of a screen that plays it.
class SharedAudioPlayback : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual std::shared_ptr<AudioPlaybackOwner> createOwner() = 0;
    // A lease on the player of `path` under `owner` (none: no screen keeps it). Throws
    // std::invalid_argument for an owner of other players, std::logic_error for a disposed owner,
    // and the loading error when the file cannot be loaded.
    virtual QCoro::Task<std::shared_ptr<SharedPlayerLease>> leasePlayer(QString path, std::shared_ptr<AudioPlaybackOwner> owner) = 0;
};

// "Hear this speaker": one speaker's turns played one after another on a shared player. Views
// rebuild on changed().
class SpeakerTurnPlayback : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Completes when the first turn has been sought. An empty list leaves a running playback alone.
    virtual QCoro::Task<void> start(int colorIndex, QString displayName, qint64 speakerLabel, AudioPlayer *player,
                                    TranscriptTurnList turns) = 0;
    virtual QCoro::Task<void> stop() = 0;
    virtual void updateDisplayName(const QString &name) = 0;
    // The turn playing now; none while nothing plays.
    virtual std::optional<TranscriptTurn> currentTurn() const = 0;
    virtual qint64 speakerLabel() const = 0;

signals:
    void changed();
};

namespace recordings {

// The App's shared players.
SharedAudioPlayback &appPlayback();
// The object a screen hands its QML players so that they lease under `owner`.
QObject *makePlaybackOwnerHandle(std::shared_ptr<AudioPlaybackOwner> owner, QObject *parent);
// A speaker-turn playback of a screen, owned by `parent`.
SpeakerTurnPlayback *makeSpeakerTurnPlayback(QObject *parent);

}  // namespace recordings
