#pragma once

// The compact audio player of a session recording: it leases the screen's shared player of the
// file (so timestamp taps and speaker playback show here), shows loading, the load failure or the
// time, changes the speed, reveals the file in its folder and hands the deletion of the recording
// to the host after the user confirmed it; "Audio deleted" shows only once the host reports it done.

#include "features/recordings/audio_playback_service.h"
#include "system/file_reveal.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class SlimAudioPlayerModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool deleted READ deleted NOTIFY changed)
    Q_PROPERTY(bool deleting READ deleting NOTIFY changed)
    Q_PROPERTY(bool playing READ playing NOTIFY changed)
    Q_PROPERTY(QString timeText READ timeText NOTIFY changed)
    Q_PROPERTY(QString speedLabel READ speedLabel NOTIFY changed)
    Q_PROPERTY(bool canChangeSpeed READ canChangeSpeed NOTIFY changed)
public:
    static constexpr double kSpeeds[] = {0.5, 0.75, 1.0, 1.25, 1.5, 1.75, 2.0};

    explicit SlimAudioPlayerModel(AudioPlaybackService &service, FileReveal::Runner reveal = FileReveal::systemRunner(),
                                  QObject *parent = nullptr);
    // Releases (never disposes) the lease: the shared player stays with its other holders.
    ~SlimAudioPlayerModel() override;

    bool loading() const { return loading_; }
    bool hasError() const { return hasError_; }
    // "Failed to load audio: " and the reason, or the host's text of a failed deletion.
    QString errorText() const;
    bool deleted() const { return deleted_; }
    // The host is deleting the recording the user confirmed.
    bool deleting() const { return deleting_; }
    bool playing() const;
    QString timeText() const;
    double speed() const { return speed_; }
    QString speedLabel() const { return speedLabelOf(speed_); }
    bool canChangeSpeed() const { return !hasError_ && !loading_ && !deleted_ && !deleting_ && player(); }
    AudioPlayer *player() const { return lease_ ? lease_->player() : nullptr; }

    // "0.5×", "1.0×", "1.25×".
    static QString speedLabelOf(double speed);

    // Loads `path` under `owner` (again when either changed); the earlier lease is released first.
    QCoro::Task<void> setSource(QString path, std::shared_ptr<AudioPlaybackOwner> owner);
    QCoro::Task<void> togglePlay();
    QCoro::Task<void> setSpeed(double speed);
    // "Show in folder"; a failure shows "Failed to open file location".
    QCoro::Task<void> showInFolder();
    // Before the delete dialog: stops playback and answers the file's size text (none when unreadable).
    QCoro::Task<std::optional<QString>> prepareDeletion();
    // The user confirmed: the shared player is disposed for every holder (nothing keeps the file
    // open), then audioDeleted (once) asks the host to delete; the row waits for its answer.
    QCoro::Task<void> confirmDeletion();
    // The host's answer: "Audio deleted" after a deletion that succeeded, else `failureText` (the
    // recording is kept; a new load shows it again).
    void finishDeletion(bool succeeded, const QString &failureText);

signals:
    void changed();
    void audioDeleted();

private:
    void releaseLease();
    void watch(AudioPlayer *player);

    AudioPlaybackService &service_;
    FileReveal::Runner reveal_;
    QString path_;
    std::shared_ptr<AudioPlaybackOwner> owner_;
    std::shared_ptr<AudioPlaybackLease> lease_;
    QList<QMetaObject::Connection> connections_;
    int generation_ = 0;
    bool loading_ = true;
    bool hasError_ = false;
    QString errorMessage_;
    bool deleted_ = false;
    bool deleting_ = false;
    QString deletionFailure_;
    double speed_ = 1.0;
};
