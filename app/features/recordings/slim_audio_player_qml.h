#pragma once

// The QML face of the compact audio player: the model over the App's shared players, with the
// slider's position and duration, replay after the end, scrubbing, the speed choice, "Show in
// folder" and the confirmed deletion.

#include "features/recordings/slim_audio_player_model.h"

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
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool deleted READ deleted NOTIFY changed)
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
    bool loading() const { return model_.loading(); }
    bool hasError() const { return model_.hasError(); }
    QString errorText() const { return model_.errorText(); }
    bool deleted() const { return model_.deleted(); }
    bool ready() const { return !deleted() && !loading() && !hasError() && model_.player(); }
    bool playing() const { return model_.playing(); }
    bool buffering() const;
    QString timeText() const { return model_.timeText(); }
    double positionMs() const;
    double durationMs() const;
    QString speedLabel() const { return model_.speedLabel(); }
    bool canChangeSpeed() const { return model_.canChangeSpeed(); }
    double speed() const { return model_.speed(); }
    QVariantList speedOptions() const;
    SlimAudioPlayerModel &model() { return model_; }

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

    QCoro::Task<void> replayOrToggle();
    QCoro::Task<void> finishScrub(double positionMs);

signals:
    void audioFilePathChanged();
    void changed();
    void deletionConfirmationRequested(const QString &sizeText);
    // After the confirmed deletion, once: the host deletes the recording.
    void audioDeleted();

private:
    void load();

    // Follows the processing state (buffering, the end) of the player the model holds now.
    void followPlayer();

    SlimAudioPlayerModel model_;
    QPointer<AudioPlayer> followed_;
    QMetaObject::Connection stateConnection_;
    QString path_;
    bool complete_ = false;
};
