/*
 * Runs one player row on top of a lease of a shared player. setSource() acquires the lease,
 * watch() turns the player's signals into changed, and the getters read the live player through
 * that lease. Every load or confirmed deletion raises generation_, and a coroutine that wakes to a
 * different number drops its result. Deletion takes three steps in order: prepareDeletion() stops
 * playback and reads the size, confirmDeletion() disposes the player and asks the host, and
 * finishDeletion() takes the host's answer.
 */
#include "features/recordings/slim_audio_player_model.h"

#include "features/recordings/slim_audio_player_texts.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"
#include "ui/theme/toast_service.h"

#include <QFileInfo>

#include <exception>

SlimAudioPlayerModel::SlimAudioPlayerModel(AudioPlaybackService &service, FileReveal::Runner reveal, QObject *parent)
    : QObject(parent), service_(service), reveal_(std::move(reveal)) { }

// Gives back a lease already held. A load still waiting in acquire() finds its QPointer null and
// releases its own lease.
SlimAudioPlayerModel::~SlimAudioPlayerModel() {
    ++generation_;
    releaseLease();
}

QString SlimAudioPlayerModel::errorText() const {
    if (!hasError_) return {};
    return deletionFailure_.isEmpty() ? playerLoadErrorText(errorMessage_) : deletionFailure_;
}

bool SlimAudioPlayerModel::playing() const { return player() && player()->isPlaying(); }

// A missing player or an unknown duration reads as zero.
QString SlimAudioPlayerModel::timeText() const {
    using std::chrono::microseconds;
    AudioPlayer *p = player();
    const auto position = p ? microseconds(p->position()) : microseconds(0);
    const auto duration = p && p->duration() ? microseconds(*p->duration()) : microseconds(0);
    return playerTimeText(position, duration);
}

// Four significant digits keep 1.25 as "1.25", while 2.0 prints as "2" and gets its ".0" back.
QString SlimAudioPlayerModel::speedLabelOf(double speed) {
    QString text = QString::number(speed, 'g', 4);
    if (!text.contains(u'.')) text += QStringLiteral(".0");
    return text + QChar(0x00D7);
}

// Signals are cut before the release, so nothing it triggers in the player reaches this row.
// Moving the lease out makes player() null and a second call harmless.
void SlimAudioPlayerModel::releaseLease() {
    for (const auto &c : connections_) disconnect(c);
    connections_.clear();
    if (auto lease = std::move(lease_)) lease->release();
}

void SlimAudioPlayerModel::watch(AudioPlayer *p) {
    const int generation = generation_;
    connections_ << connect(p, &AudioPlayer::positionChanged, this, &SlimAudioPlayerModel::changed)
                 << connect(p, &AudioPlayer::durationChanged, this, &SlimAudioPlayerModel::changed)
                 << connect(p, &AudioPlayer::playingChanged, this, &SlimAudioPlayerModel::changed)
                 << connect(p, &AudioPlayer::playbackError, this, [this, generation](const QString &message) {
                        logger().e(QStringLiteral("[SlimAudioPlayer] Error from playback event stream"), message);
                        // An error from a player of an earlier load is logged but does not mark
                        // the current one as failed.
                        if (generation != generation_) return;
                        hasError_ = true;
                        errorMessage_ = QStringLiteral("Playback error occurred");
                        emit changed();
                    });
}

QCoro::Task<void> SlimAudioPlayerModel::setSource(QString path, std::shared_ptr<AudioPlaybackOwner> owner) {
    QPointer self(this);
    // This number identifies the load. If file A takes 1 and file B takes 2 while A still waits, A
    // wakes to 1 != 2 and gives its lease back.
    const int generation = ++generation_;
    path_ = path;
    owner_ = owner;
    loading_ = true;
    hasError_ = false;
    errorMessage_.clear();
    deletionFailure_.clear();
    deleting_ = false;
    releaseLease();
    emit changed();
    std::shared_ptr<AudioPlaybackLease> lease;
    try {
        lease = co_await service_.acquire(path, owner);
        // The lease is not in lease_ yet, so releaseLease() cannot reach it and it has to be
        // released here.
        if (!self || generation != generation_) {
            lease->release();
            co_return;
        }
        AudioPlayer *p = lease->player();
        if (!p) throw AudioPlayerError("The shared player is gone");
        // Stored before the next wait, so a newer load or the destructor can release it meanwhile.
        // That is why the check after the wait just returns.
        lease_ = lease;
        watch(p);
        // A new player takes over the speed chosen in this row, say 1.5. A player that others
        // already use keeps its own speed, and the row shows that one.
        if (lease->isNewPlayer()) co_await p->setSpeed(speed_);
        else speed_ = p->speed();
        if (!self || generation != generation_) co_return;
        loading_ = false;
        emit changed();
    } catch (const std::exception &e) {
        const QString error = QString::fromUtf8(e.what());
        // A failure of an outdated load must not put an error over the state of the newer one.
        if (!self || generation != generation_) {
            if (lease) lease->release();
            co_return;
        }
        releaseLease();
        logger().e(QStringLiteral("[SlimAudioPlayer] Error initializing audio player"), error);
        hasError_ = true;
        errorMessage_ = playerLoadErrorDetail(error);
        loading_ = false;
        emit changed();
    }
}

QCoro::Task<void> SlimAudioPlayerModel::togglePlay() {
    QPointer<AudioPlayer> p = player();
    if (!p || deleted_ || deleting_) co_return;
    if (p->isPlaying()) co_await p->pause();
    else co_await p->play();
}

// speed_ follows only after the player accepted the change, so after a failure the label still
// shows the earlier speed.
QCoro::Task<void> SlimAudioPlayerModel::setSpeed(double speed) {
    QPointer self(this);
    QPointer<AudioPlayer> p = player();
    if (!p) co_return;
    try {
        co_await p->setSpeed(speed);
        if (!self) co_return;
        speed_ = speed;
        emit changed();
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("[SlimAudioPlayer] Error setting playback speed"), QString::fromUtf8(e.what()));
        if (self) (void)ToastService::showError(QStringLiteral("Failed to change playback speed"));
    }
}

QCoro::Task<void> SlimAudioPlayerModel::showInFolder() {
    QPointer self(this);
    // The player may be gone when the file manager answers: only values from here on.
    const QString path = path_;
    // Starts as Failed, so an exception ends in the same message as a refused reveal.
    FileReveal::Outcome outcome = FileReveal::Outcome::Failed;
    try {
        auto revealing = FileReveal::reveal(path, reveal_);
        outcome = co_await std::move(revealing);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("[SlimAudioPlayer] Error opening file location"), QString::fromUtf8(e.what()));
    }
    if (outcome == FileReveal::Outcome::Shown || outcome == FileReveal::Outcome::OpenedFolder) co_return;
    logger().e(QStringLiteral("[SlimAudioPlayer] Error opening file location"), path);
    if (self) (void)ToastService::showError(QStringLiteral("Failed to open file location"));
}

QCoro::Task<std::optional<QString>> SlimAudioPlayerModel::prepareDeletion() {
    QPointer self(this);
    QPointer<AudioPlayer> p = player();
    if (p && p->isPlaying()) {
        try {
            // A failed stop is only logged; the size is still read and the deletion can go on.
            co_await p->stop();
        } catch (const std::exception &e) {
            logger().w(QStringLiteral("[SlimAudioPlayer] Could not stop before deletion"), QString::fromUtf8(e.what()));
        }
    }
    if (!self) co_return std::nullopt;
    const QFileInfo file(path_);
    if (!file.isFile()) {
        logger().w(QStringLiteral("[SlimAudioPlayer] Could not get audio file size: no file at ") + path_);
        co_return std::nullopt;
    }
    co_return audioFileSizeText(file.size());
}

QCoro::Task<void> SlimAudioPlayerModel::confirmDeletion() {
    if (deleted_ || deleting_) co_return;
    QPointer self(this);
    deleting_ = true;
    // Makes a load still in flight give up its lease when it wakes, so it cannot reopen the file
    // during the deletion.
    ++generation_;
    emit changed();
    // Cut before the disposal, so the player's last signals do not show as a playback error in
    // this row.
    for (const auto &c : connections_) disconnect(c);
    connections_.clear();
    if (auto lease = std::move(lease_)) {
        try {
            lease->dispose();
        } catch (const std::exception &e) {
            logger().e(QStringLiteral("[SlimAudioPlayer] Error disposing audio player"), QString::fromUtf8(e.what()));
        }
    }
    // Sent even when there was no lease or the disposal threw. The check is needed because a
    // handler of changed may have destroyed the model.
    if (self) emit audioDeleted();
    co_return;
}

void SlimAudioPlayerModel::finishDeletion(bool succeeded, const QString &failureText) {
    // Only a pending deletion takes an answer. A second answer, or one that arrives after
    // setSource() began a new load, changes nothing.
    if (!deleting_) return;
    deleting_ = false;
    if (succeeded) {
        deleted_ = true;
    } else {
        // The shared player is gone: the row shows why until the recording is loaded again.
        hasError_ = true;
        // A load cut off by confirmDeletion() can no longer clear this flag itself.
        loading_ = false;
        deletionFailure_ = failureText;
    }
    emit changed();
}
