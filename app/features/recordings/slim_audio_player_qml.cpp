/*
 * Puts the player model behind a QML element and adds what the screen needs around it: loading
 * once the properties are set, speaker turns, and dragging the position. Path and owner changes
 * meet in load(), which hands both to the model. The model's changed signal first moves the view
 * to the current player and is then passed on, so bindings read fresh values. Actions start
 * coroutines without waiting for them, so player pointers are held as QPointer and checked again
 * after a wait.
 */
#include "features/recordings/slim_audio_player_qml.h"

#include "core/transcript/transcript_display.h"
#include "l10n/localization_manager.h"
#include "runtime/logger.h"
#include "runtime/task_helpers.h"

#include <QPointer>
#include <QVariantMap>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {
// Read only while a view is constructed without a service, so they have to be set before that view
// is created.
AudioPlaybackService *testService = nullptr;
std::optional<FileReveal::Runner> testReveal;
}  // namespace

void SlimAudioPlayerView::setDependenciesForTesting(AudioPlaybackService *service, std::optional<FileReveal::Runner> reveal) {
    testService = service;
    testReveal = std::move(reveal);
}

SlimAudioPlayerView::SlimAudioPlayerView(QObject *parent)
    : SlimAudioPlayerView(testService ? *testService : AudioPlaybackService::instance(),
                          testReveal ? *testReveal : FileReveal::systemRunner(), parent) { }

SlimAudioPlayerView::SlimAudioPlayerView(AudioPlaybackService &service, FileReveal::Runner reveal, QObject *parent)
    : QObject(parent), model_(service, std::move(reveal)), service_(service) {
    connect(&model_, &SlimAudioPlayerModel::changed, this, [this] {
        // Runs before changed is emitted, so the state signal of a newly leased player is already
        // connected when QML reads buffering().
        followPlayer();
        emit changed();
    });
    connect(&model_, &SlimAudioPlayerModel::audioDeleted, this, &SlimAudioPlayerView::audioDeleted);
}

// The model does not watch processingStateChanged, which buffering() depends on, so the view
// connects to it itself and moves the connection whenever the leased player changes.
void SlimAudioPlayerView::followPlayer() {
    AudioPlayer *p = model_.player();
    if (p == followed_) return;
    disconnect(stateConnection_);
    followed_ = p;
    if (p) stateConnection_ = connect(p, &AudioPlayer::processingStateChanged, this, &SlimAudioPlayerView::changed);
}

// Until here the setters only store their values, so path and owner, set in any order, lead to a
// single load.
void SlimAudioPlayerView::componentComplete() {
    complete_ = true;
    load();
}

void SlimAudioPlayerView::setAudioFilePath(const QString &path) {
    if (path == path_) return;
    path_ = path;
    emit audioFilePathChanged();
    load();
}

void SlimAudioPlayerView::setPlaybackOwner(QObject *handle) {
    if (handle == ownerHandle_) return;
    // The resolved owners are compared, not the handles: exchanging one handle for another that
    // resolves to the same owner, or to none, does not reload the file.
    const std::shared_ptr<AudioPlaybackOwner> before = owner();
    ownerHandle_ = handle;
    emit playbackOwnerChanged();
    // A new owner leases the player again (the earlier lease is released first).
    if (owner() != before) load();
}

// Null means leasing without an owner: no handle, a handle of another type, a handle without an
// owner, or one that belongs to a different service.
std::shared_ptr<AudioPlaybackOwner> SlimAudioPlayerView::owner() const {
    const auto *handle = qobject_cast<const AudioPlaybackOwnerHandle *>(ownerHandle_.data());
    if (!handle || !handle->owner()) return nullptr;
    if (!handle->owner()->belongsTo(service_)) {
        logger().w(QStringLiteral("[SlimAudioPlayer] The playback owner belongs to another player service; leasing without it"));
        return nullptr;
    }
    return handle->owner();
}

// An object of another type casts to null and so removes the current controller, just as passing
// null does.
void SlimAudioPlayerView::setSpeakerPlayback(QObject *controller) {
    auto *speaker = qobject_cast<SpeakerTurnPlaybackController *>(controller);
    if (speaker == speaker_) return;
    disconnect(speakerConnection_);
    speaker_ = speaker;
    if (speaker_) speakerConnection_ = connect(speaker_, &SpeakerTurnPlaybackController::changed, this, &SlimAudioPlayerView::speakerChanged);
    emit speakerChanged();
}

void SlimAudioPlayerView::setAvailableWidth(double width) {
    if (width == width_) return;
    width_ = width;
    emit speakerChanged();
}

QColor SlimAudioPlayerView::speakerColor() const {
    if (!speakerAttached()) return {};
    const qint64 size = qint64(kTranscriptSpeakerPalette.size());
    // In C++ the remainder keeps the sign of the dividend, so it is shifted into range. With a
    // palette of 6 colors, index -1 gives (-1 + 6) % 6 = 5, and 7 gives 1.
    const qint64 index = ((qint64(speaker_->colorIndex()) % size) + size) % size;
    return QColor::fromRgba(kTranscriptSpeakerPalette[size_t(index)]);
}

QString SlimAudioPlayerView::speakerCountText() const {
    if (!speakerAttached()) return {};
    // The index counts from zero: index 2 of 5 turns is passed on as position 3 of 5.
    return QStringLiteral(" · ") +
           LocalizationManager::currentOrEnglish().speakerPlaybackPosition(speaker_->currentIndex() + 1, speaker_->turnCount());
}

void SlimAudioPlayerView::previousTurn() {
    if (speakerAttached()) fireAndForget(speaker_->previous(), QStringLiteral("[SlimAudioPlayer] Previous turn failed"));
}

void SlimAudioPlayerView::nextTurn() {
    if (hasNextTurn()) fireAndForget(speaker_->next(), QStringLiteral("[SlimAudioPlayer] Next turn failed"));
}

// Every trigger comes through here. A newer call overtakes an older one still loading, because the
// model drops outdated loads.
void SlimAudioPlayerView::load() {
    if (!complete_ || path_.isEmpty()) return;
    fireAndForget(model_.setSource(path_, owner()), QStringLiteral("[SlimAudioPlayer] Loading failed"));
}

bool SlimAudioPlayerView::buffering() const {
    AudioPlayer *p = model_.player();
    if (!p) return false;
    const auto state = p->processingState();
    return state == AudioPlayer::ProcessingState::loading || state == AudioPlayer::ProcessingState::buffering;
}

double SlimAudioPlayerView::positionMs() const {
    AudioPlayer *p = model_.player();
    if (!p) return 0;
    // Keeps the slider within its range. While the duration is unknown, durationMs() is 0 and the
    // position reads 0 as well.
    return std::clamp(double(std::chrono::duration_cast<std::chrono::milliseconds>(p->position()).count()), 0.0, durationMs());
}

double SlimAudioPlayerView::durationMs() const {
    AudioPlayer *p = model_.player();
    if (!p || !p->duration()) return 0;
    return double(std::chrono::duration_cast<std::chrono::milliseconds>(*p->duration()).count());
}

QVariantList SlimAudioPlayerView::speedOptions() const {
    QVariantList options;
    for (double speed : SlimAudioPlayerModel::kSpeeds)
        options << QVariantMap{{QStringLiteral("speed"), speed}, {QStringLiteral("label"), SlimAudioPlayerModel::speedLabelOf(speed)}};
    return options;
}

// The order of the cases matters: a deletion blocks everything, a paused speaker playback resumes,
// a finished file starts over, and the rest is a plain toggle.
QCoro::Task<void> SlimAudioPlayerView::replayOrToggle() {
    QPointer<AudioPlayer> p = model_.player();
    if (!p || model_.deleted() || model_.deleting()) co_return;
    // The speaker playback plays on (or its turn again after the end) instead of the whole file.
    if (QPointer<SpeakerTurnPlaybackController> speaker = speaker_; speakerAttached() && !p->isPlaying()) {
        co_await speaker->resume();
        co_return;
    }
    // Checked before togglePlay(), which would pause a player that reached the end but still
    // reports itself as playing.
    if (p->processingState() == AudioPlayer::ProcessingState::completed) {
        co_await p->seek(AudioPlayer::Duration::zero());
        // The player can be disposed during the seek.
        if (!p) co_return;
        co_await p->play();
        co_return;
    }
    co_await model_.togglePlay();
}

void SlimAudioPlayerView::togglePlay() { fireAndForget(replayOrToggle(), QStringLiteral("[SlimAudioPlayer] Play or pause failed")); }

void SlimAudioPlayerView::beginScrub() {
    if (speakerAttached()) speaker_->beginScrub();
    // Paused for the length of the drag, so playback does not move the position under the user's
    // hand.
    QPointer<AudioPlayer> p = model_.player();
    if (p && p->isPlaying()) fireAndForget(p->pause(), QStringLiteral("[SlimAudioPlayer] Pause failed"));
}

namespace {
// Negative values become 0 and fractions are rounded, so 1499.6 gives 1500 ms. Callers have to
// rule out NaN and infinity first, as llround() has no defined result for them.
AudioPlayer::Duration millisecondsOf(double value) {
    return std::chrono::duration_cast<AudioPlayer::Duration>(std::chrono::milliseconds(qint64(std::llround(std::max(0.0, value)))));
}
}  // namespace

void SlimAudioPlayerView::scrubTo(double positionMs) {
    if (AudioPlayer *p = model_.player(); p && std::isfinite(positionMs))
        fireAndForget(p->seek(millisecondsOf(positionMs)), QStringLiteral("[SlimAudioPlayer] Seek failed"));
}

// Playback starts after the seek even if the player was paused before the drag. A position that is
// not finite leaves the player paused where it was.
QCoro::Task<void> SlimAudioPlayerView::finishScrub(double positionMs) {
    QPointer<AudioPlayer> p = model_.player();
    if (!p || !std::isfinite(positionMs)) co_return;
    co_await p->seek(millisecondsOf(positionMs));
    if (!p) co_return;
    co_await p->play();
}

void SlimAudioPlayerView::endScrub(double positionMs) {
    // A drag ends the speaker playback; the recording plays on from the drop point.
    if (speaker_) speaker_->detach();
    fireAndForget(finishScrub(positionMs), QStringLiteral("[SlimAudioPlayer] Seek failed"));
}

void SlimAudioPlayerView::setSpeed(double speed) { fireAndForget(model_.setSpeed(speed), QStringLiteral("[SlimAudioPlayer] Speed change failed")); }

void SlimAudioPlayerView::showInFolder() { fireAndForget(model_.showInFolder(), QStringLiteral("[SlimAudioPlayer] Show in folder failed")); }

void SlimAudioPlayerView::requestDeletion() {
    QPointer self(this);
    // The view is passed as a parameter because a coroutine keeps its parameters in its own frame.
    // A capture would live in the temporary lambda, which is gone by the time the wait ends.
    fireAndForget([](QPointer<SlimAudioPlayerView> view) -> QCoro::Task<void> {
        if (!view) co_return;
        const std::optional<QString> size = co_await view->model_.prepareDeletion();
        // The dialog is requested even when the file could not be found; the size text is then
        // empty.
        if (view) emit view->deletionConfirmationRequested(size.value_or(QString()));
    }(self), QStringLiteral("[SlimAudioPlayer] Deletion failed"));
}

// The model answers with audioDeleted, which this view passes on. The host then deletes the
// recording and reports back through finishDeletion(); until then the row stays in its deleting
// state.
void SlimAudioPlayerView::confirmDeletion() { fireAndForget(model_.confirmDeletion(), QStringLiteral("[SlimAudioPlayer] Deletion failed")); }

void SlimAudioPlayerView::finishDeletion(bool succeeded, const QString &failureText) { model_.finishDeletion(succeeded, failureText); }
