#pragma once

// The QML face of the compact audio player: the model over the App's shared players, leased under
// the host screen's playback owner, with the slider's position and duration, replay after the end,
// scrubbing, the speed choice, "Show in folder" and the confirmed deletion. While the host's speaker
// playback runs on the player, the row skips between that speaker's turns and shows whose turn plays.

#include "features/recordings/slim_audio_player_model.h"
#include "features/recordings/speaker_turn_playback_controller.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantList>

#include <optional>
#include <QtQml/qqmlregistration.h>

class SlimAudioPlayerView : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString audioFilePath READ audioFilePath WRITE setAudioFilePath NOTIFY audioFilePathChanged)
    // The host screen's AudioPlaybackOwnerHandle (none: the player is leased without an owner).
    Q_PROPERTY(QObject *playbackOwner READ playbackOwner WRITE setPlaybackOwner NOTIFY playbackOwnerChanged)
    // The host's SpeakerTurnPlaybackController (none on screens without speaker playback).
    Q_PROPERTY(QObject *speakerPlayback READ speakerPlayback WRITE setSpeakerPlayback NOTIFY speakerChanged)
    // The row's width: below 480 px the speed pill gives way to the turn buttons.
    Q_PROPERTY(double availableWidth READ availableWidth WRITE setAvailableWidth NOTIFY speakerChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool deleted READ deleted NOTIFY changed)
    Q_PROPERTY(bool deleting READ deleting NOTIFY changed)
    Q_PROPERTY(bool ready READ ready NOTIFY changed)
    Q_PROPERTY(bool playing READ playing NOTIFY changed)
    Q_PROPERTY(bool buffering READ buffering NOTIFY changed)
    Q_PROPERTY(QString timeText READ timeText NOTIFY changed)
    Q_PROPERTY(double positionMs READ positionMs NOTIFY changed)
    Q_PROPERTY(double durationMs READ durationMs NOTIFY changed)
    Q_PROPERTY(QString speedLabel READ speedLabel NOTIFY changed)
    Q_PROPERTY(bool canChangeSpeed READ canChangeSpeed NOTIFY changed)
    Q_PROPERTY(double speed READ speed NOTIFY changed)
    // The offered speeds, in order, with their labels: [{"speed", "label"}].
    Q_PROPERTY(QVariantList speedOptions READ speedOptions CONSTANT)
    Q_PROPERTY(bool showSpeed READ showSpeed NOTIFY speakerChanged)
    // The speaker playback has a player: the turn buttons and the speaker line replace the time.
    Q_PROPERTY(bool speakerAttached READ speakerAttached NOTIFY speakerChanged)
    Q_PROPERTY(bool hasNextTurn READ hasNextTurn NOTIFY speakerChanged)
    Q_PROPERTY(QString speakerName READ speakerName NOTIFY speakerChanged)
    Q_PROPERTY(QColor speakerColor READ speakerColor NOTIFY speakerChanged)
    // " · " and "n of m".
    Q_PROPERTY(QString speakerCountText READ speakerCountText NOTIFY speakerChanged)
public:
    explicit SlimAudioPlayerView(QObject *parent = nullptr);
    // For tests: the model over a service and a reveal runner of their own.
    SlimAudioPlayerView(AudioPlaybackService &service, FileReveal::Runner reveal, QObject *parent = nullptr);
    // For tests of screens that hold the player: the service and runner the players made from QML
    // use from now on (none: the App's shared players and the system's file manager).
    static void setDependenciesForTesting(AudioPlaybackService *service, std::optional<FileReveal::Runner> reveal);

    void classBegin() override { }
    void componentComplete() override;

    QString audioFilePath() const { return path_; }
    void setAudioFilePath(const QString &path);
    QObject *playbackOwner() const { return ownerHandle_; }
    void setPlaybackOwner(QObject *handle);
    QObject *speakerPlayback() const { return speaker_; }
    void setSpeakerPlayback(QObject *controller);
    double availableWidth() const { return width_; }
    void setAvailableWidth(double width);
    bool loading() const { return model_.loading(); }
    bool hasError() const { return model_.hasError(); }
    QString errorText() const { return model_.errorText(); }
    bool deleted() const { return model_.deleted(); }
    bool deleting() const { return model_.deleting(); }
    bool ready() const { return !deleted() && !deleting() && !loading() && !hasError() && model_.player(); }
    bool playing() const { return model_.playing(); }
    bool buffering() const;
    QString timeText() const { return model_.timeText(); }
    double positionMs() const;
    double durationMs() const;
    QString speedLabel() const { return model_.speedLabel(); }
    bool canChangeSpeed() const { return model_.canChangeSpeed(); }
    double speed() const { return model_.speed(); }
    QVariantList speedOptions() const;
    bool showSpeed() const { return !speakerAttached() || width_ >= kSpeedPillMinWidth; }
    bool speakerAttached() const { return speaker_ && speaker_->isActive(); }
    bool hasNextTurn() const { return speakerAttached() && speaker_->hasNext(); }
    QString speakerName() const { return speakerAttached() ? speaker_->displayName() : QString(); }
    QColor speakerColor() const;
    QString speakerCountText() const;
    SlimAudioPlayerModel &model() { return model_; }

    static constexpr double kSpeedPillMinWidth = 480;

    // Play or pause; after the end it plays again from the start.
    Q_INVOKABLE void togglePlay();
    // The slider: a drag pauses, each move seeks, the release seeks and plays.
    Q_INVOKABLE void beginScrub();
    Q_INVOKABLE void scrubTo(double positionMs);
    Q_INVOKABLE void endScrub(double positionMs);
    Q_INVOKABLE void setSpeed(double speed);
    Q_INVOKABLE void showInFolder();
    // Stops playback and asks for the confirmation: deletionConfirmationRequested(size text or "").
    Q_INVOKABLE void requestDeletion();
    Q_INVOKABLE void confirmDeletion();
    // The host's outcome of the deletion it was asked for (see audioDeleted).
    Q_INVOKABLE void finishDeletion(bool succeeded, const QString &failureText);
    // The speaker playback's turn before (the first again at the first) and after the current one.
    Q_INVOKABLE void previousTurn();
    Q_INVOKABLE void nextTurn();

    QCoro::Task<void> replayOrToggle();
    QCoro::Task<void> finishScrub(double positionMs);

signals:
    void audioFilePathChanged();
    void playbackOwnerChanged();
    void speakerChanged();
    void changed();
    void deletionConfirmationRequested(const QString &sizeText);
    // After the confirmed deletion, once: the host deletes the recording.
    void audioDeleted();

private:
    void load();

    // Follows the processing state (buffering, the end) of the player the model holds now.
    void followPlayer();

    std::shared_ptr<AudioPlaybackOwner> owner() const;

    SlimAudioPlayerModel model_;
    AudioPlaybackService &service_;
    QPointer<AudioPlayer> followed_;
    QMetaObject::Connection stateConnection_;
    QPointer<QObject> ownerHandle_;
    QPointer<SpeakerTurnPlaybackController> speaker_;
    QMetaObject::Connection speakerConnection_;
    double width_ = 0;
    QString path_;
    bool complete_ = false;
};
