#include "features/recordings/speaker_turn_playback_controller.h"

#include "runtime/task_helpers.h"
#include "runtime/logger.h"

#include <algorithm>
#include <cmath>

SpeakerTurnPlaybackController::SpeakerTurnPlaybackController(QObject *parent) : SpeakerTurnPlayback(parent) {}

SpeakerTurnPlayback *recordings::makeSpeakerTurnPlayback(QObject *parent) { return new SpeakerTurnPlaybackController(parent); }

SpeakerTurnPlaybackController::~SpeakerTurnPlaybackController() {
    // Late completions of earlier seeks or plays find the generation moved on.
    ++generation_;
    QObject::disconnect(positionSubscription_);
    QObject::disconnect(stateSubscription_);
    QObject::disconnect(errorSubscription_);
}

std::optional<TranscriptTurn> SpeakerTurnPlaybackController::currentTurn() const {
    if (!player_ || currentIndex_ < 0 || currentIndex_ >= turns_.size()) return std::nullopt;
    return turns_[currentIndex_];
}

QCoro::Task<void> SpeakerTurnPlaybackController::start(int colorIndex, QString displayName, qint64 speakerLabel,
                                                        AudioPlayer *player, TranscriptTurnList turns) {
    if (turns.isEmpty() || !player) co_return;
    clear();
    player_ = player;
    turns_ = std::move(turns);
    speakerLabel_ = speakerLabel;
    displayName_ = std::move(displayName);
    colorIndex_ = colorIndex;
    positionSubscription_ = connect(player, &AudioPlayer::positionChanged, this, &SpeakerTurnPlaybackController::handlePosition);
    stateSubscription_ = connect(player, &AudioPlayer::processingStateChanged, this, [this](AudioPlayer::ProcessingState state) {
        if (lastState_ == state) return;  // equal consecutive states count once
        lastState_ = state;
        handleProcessingState(state);
    });
    errorSubscription_ = connect(player, &AudioPlayer::playbackError, this, &SpeakerTurnPlaybackController::handleTrackingError);
    // A player thrown away under the controller ends the playback like a detach.
    connect(player, &QObject::destroyed, this, [this, attachment = attachment_] {
        if (attachment_ == attachment) detach();
    });
    QCoro::Task<void> first = playTurn(0);
    co_await std::move(first);
}

QCoro::Task<void> SpeakerTurnPlaybackController::playTurn(qsizetype index) {
    const quint64 generation = ++generation_;
    const bool wasPlaying = player_ && player_->isPlaying();
    currentIndex_ = index;
    seeking_ = true;
    finished_ = false;
    scrubbing_ = false;
    const double start = turns_.value(index).startTime;
    const double target = std::isfinite(start) ? std::max(0.0, start - kLeadInSeconds) : 0.0;
    emit changed();
    if (generation_ != generation || !player_) co_return;

    QPointer<SpeakerTurnPlaybackController> self(this);
    QPointer<AudioPlayer> player = player_;
    bool seekFailed = false;
    try {
        QCoro::Task<void> seeking = player->seek(AudioPlayer::Duration(std::llround(target * 1000.0)));
        co_await std::move(seeking);
    } catch (...) {
        logger().e(QStringLiteral("Error seeking to speaker turn"), LogError::fromCurrentException());
        seekFailed = true;
    }
    if (!self || self->generation_ != generation) co_return;
    if (seekFailed) {
        QCoro::Task<void> stopping = stop();
        co_await std::move(stopping);
        co_return;
    }
    seeking_ = false;
    if (!wasPlaying) {
        QCoro::Task<void> playing = play(player, generation);
        co_await std::move(playing);
    }
}

QCoro::Task<void> SpeakerTurnPlaybackController::play(QPointer<AudioPlayer> player, quint64 generation) {
    QPointer<SpeakerTurnPlaybackController> self(this);
    bool failed = false;
    try {
        if (!player) throw AudioPlayerError("The audio player is gone");
        QCoro::Task<void> playing = player->play();
        co_await std::move(playing);
    } catch (...) {
        logger().e(QStringLiteral("Error playing speaker turn"), LogError::fromCurrentException());
        failed = true;
    }
    if (failed && self && self->generation_ == generation) {
        QCoro::Task<void> stopping = self->stop();
        co_await std::move(stopping);
    }
}

QCoro::Task<void> SpeakerTurnPlaybackController::pausePlayer(QPointer<AudioPlayer> player) {
    try {
        if (!player) co_return;
        QCoro::Task<void> pausing = player->pause();
        co_await std::move(pausing);
    } catch (...) {
        logger().e(QStringLiteral("Error pausing speaker playback"), LogError::fromCurrentException());
    }
}

void SpeakerTurnPlaybackController::handlePosition(qint64 milliseconds) {
    const std::optional<TranscriptTurn> turn = currentTurn();
    if (!turn || !player_ || !player_->isPlaying()) return;
    const double end = (std::isfinite(turn->endTime) && turn->endTime > 0) ? turn->endTime : turn->startTime;
    if (double(milliseconds) / 1000.0 >= end) finishTurn();
}

void SpeakerTurnPlaybackController::handleProcessingState(AudioPlayer::ProcessingState state) {
    if (state == AudioPlayer::ProcessingState::completed) finishTurn();
}

void SpeakerTurnPlaybackController::finishTurn() {
    if (!player_ || seeking_ || finished_ || scrubbing_) return;
    if (hasNext()) {
        fireAndForget(next(), QStringLiteral("Error playing speaker turn"));
        return;
    }
    finished_ = true;
    fireAndForget(pausePlayer(player_), QStringLiteral("Error pausing speaker playback"));
    emit changed();
}

QCoro::Task<void> SpeakerTurnPlaybackController::next() {
    if (currentIndex_ + 1 >= turns_.size()) co_return;
    QCoro::Task<void> turn = playTurn(currentIndex_ + 1);
    co_await std::move(turn);
}

QCoro::Task<void> SpeakerTurnPlaybackController::previous() {
    if (!player_) co_return;
    QCoro::Task<void> turn = playTurn(std::max<qsizetype>(0, currentIndex_ - 1));
    co_await std::move(turn);
}

QCoro::Task<void> SpeakerTurnPlaybackController::resume() {
    if (!player_ || seeking_) co_return;
    if (finished_) {
        QCoro::Task<void> again = playTurn(currentIndex_);
        co_await std::move(again);
        co_return;
    }
    QCoro::Task<void> playing = play(player_, generation_);
    co_await std::move(playing);
}

QCoro::Task<void> SpeakerTurnPlaybackController::stop() {
    QCoro::Task<void> pausing = pausePlayer(player_);
    detach();
    co_await std::move(pausing);
}

void SpeakerTurnPlaybackController::detach() {
    if (!player_ && turns_.isEmpty()) return;
    clear();
    if (!disposed_) emit changed();
}

void SpeakerTurnPlaybackController::beginScrub() {
    if (player_) scrubbing_ = true;
}

void SpeakerTurnPlaybackController::updateDisplayName(const QString &name) {
    if (!player_ || name == displayName_) return;
    displayName_ = name;
    emit changed();
}

void SpeakerTurnPlaybackController::handleTrackingError(const QString &error) {
    logger().e(QStringLiteral("Error tracking speaker playback"), LogError(error));
    fireAndForget(stop(), QStringLiteral("Error pausing speaker playback"));
}

void SpeakerTurnPlaybackController::dispose() {
    disposed_ = true;
    clear();
}

void SpeakerTurnPlaybackController::clear() {
    ++generation_;
    ++attachment_;
    QObject::disconnect(positionSubscription_);
    QObject::disconnect(stateSubscription_);
    QObject::disconnect(errorSubscription_);
    player_ = nullptr;
    turns_.clear();
    currentIndex_ = 0;
    speakerLabel_ = -1;
    displayName_.clear();
    colorIndex_ = 0;
    seeking_ = false;
    finished_ = false;
    scrubbing_ = false;
    lastState_.reset();
}
