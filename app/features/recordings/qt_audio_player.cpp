/*
 * Plays one local file through QMediaPlayer and translates its statuses, errors and signals into
 * the AudioPlayer interface. Opening is the one call that really waits: it sets the source and
 * sleeps on an event that a media status, an error or dispose() sets. The other calls pass
 * straight to the player and complete at once. After dispose() these calls throw, while the plain
 * getters keep answering until the deferred deletion runs.
 */
#include "features/recordings/qt_audio_player.h"

#include "runtime/async_event.h"

#include <QAudioOutput>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QUrl>

#include <type_traits>

namespace {

// Folds Qt's media statuses into the five states of the interface. Loaded and buffered both count
// as ready, and a file that proved invalid counts as idle, like no file.
AudioPlayer::ProcessingState stateOf(QMediaPlayer::MediaStatus status) {
    switch (status) {
    case QMediaPlayer::NoMedia:
    case QMediaPlayer::InvalidMedia: return AudioPlayer::ProcessingState::idle;
    case QMediaPlayer::LoadingMedia: return AudioPlayer::ProcessingState::loading;
    case QMediaPlayer::BufferingMedia:
    case QMediaPlayer::StalledMedia: return AudioPlayer::ProcessingState::buffering;
    case QMediaPlayer::LoadedMedia:
    case QMediaPlayer::BufferedMedia: return AudioPlayer::ProcessingState::ready;
    case QMediaPlayer::EndOfMedia: return AudioPlayer::ProcessingState::completed;
    }
    // Reached only for a value outside the cases above.
    return AudioPlayer::ProcessingState::idle;
}

// A file of a format the player cannot open.
QString cannotOpen(const QString &detail) {
    // "The file is not playable media" becomes "(-11829) Cannot Open: The file is not playable
    // media".
    return QString::fromLatin1(kAudioCannotOpenText) + QStringLiteral(": ") + detail;
}

}  // namespace

// Both Qt objects are children of this one and die with it. The connections made here last for the
// player's whole life, unlike the two that open() adds for itself.
QtAudioPlayer::QtAudioPlayer(QObject *parent)
    : AudioPlayer(parent), player_(new QMediaPlayer(this)), output_(new QAudioOutput(this)) {
    // In Qt 6 a QMediaPlayer without an audio output plays silently.
    player_->setAudioOutput(output_);
    connect(player_, &QMediaPlayer::positionChanged, this, [this](qint64 ms) { emit positionChanged(ms); });
    connect(player_, &QMediaPlayer::durationChanged, this, [this](qint64 ms) {
        // Qt reports 0 while the length is unknown; the interface promises only lengths above 0.
        if (ms > 0) emit durationChanged(ms);
    });
    connect(player_, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
        // Paused and stopped both give false, so going from paused to stopped reports false a
        // second time.
        emit playingChanged(state == QMediaPlayer::PlayingState);
    });
    connect(player_, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        const ProcessingState next = stateOf(status);
        // Several statuses share a state: loaded followed by buffered is ready both times and is
        // reported once.
        if (next == state_) return;
        state_ = next;
        emit processingStateChanged(next);
    });
    connect(player_, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString &text) {
        // Errors during loading belong to open(), which listens for them itself and throws them to
        // its caller.
        if (error != QMediaPlayer::NoError && state_ != ProcessingState::loading) emit playbackError(text);
    });
}

QtAudioPlayer::~QtAudioPlayer() = default;

// Guards the time between dispose() and the actual deletion, when the object still exists but has
// let go of its file.
void QtAudioPlayer::requireUsable() const {
    if (disposed_) throw AudioPlayerError("The audio player was disposed");
}

// Resumes on the first settling signal, then either throws the recorded failure text or answers
// the length. A length Qt does not know yet gives nothing here and arrives later through
// durationChanged.
QCoro::Task<std::optional<AudioPlayer::Duration>> QtAudioPlayer::open(QString path) {
    requireUsable();
    // Worded without the cannot-open prefix, which is kept for files that exist but cannot be
    // played.
    if (!QFileInfo(path).isFile()) throw AudioPlayerError(("No audio file at " + path).toStdString());
    // Becomes null if the player is destroyed during the wait, which the resumed code must check
    // before touching a member.
    QPointer<QtAudioPlayer> self(this);
    // Event and failure text are shared with the signal handlers and dispose(), so they outlive
    // whichever side finishes first.
    auto settled = std::make_shared<AsyncEvent>();
    auto failure = std::make_shared<QString>();
    // Connected before setSource(), since a status or error may be emitted from within that call.
    const auto onStatus = connect(player_, &QMediaPlayer::mediaStatusChanged, this,
                                  [settled, failure](QMediaPlayer::MediaStatus status) {
                                      if (status == QMediaPlayer::InvalidMedia) {
                                          // Keeps a more exact text if errorOccurred came first.
                                          if (failure->isEmpty()) *failure = cannotOpen(QStringLiteral("The file is not playable media"));
                                          settled->set();
                                      } else if (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia) {
                                          settled->set();
                                      }
                                  });
    const auto onError = connect(player_, &QMediaPlayer::errorOccurred, this,
                                 [settled, failure](QMediaPlayer::Error error, const QString &text) {
                                     if (error == QMediaPlayer::NoError) return;
                                     // Only a format error gets the cannot-open prefix; a resource
                                     // error, for example, keeps its plain text.
                                     const QString detail = text.isEmpty() ? QStringLiteral("The file could not be opened") : text;
                                     *failure = error == QMediaPlayer::FormatError ? cannotOpen(detail) : detail;
                                     settled->set();
                                 });
    opening_ = settled;
    openingFailure_ = failure;
    player_->setSource(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
    // Covers a status already reached when setSource() returns, for which no further signal may
    // come and the wait would not end.
    const QMediaPlayer::MediaStatus now = player_->mediaStatus();
    if (now == QMediaPlayer::LoadedMedia || now == QMediaPlayer::BufferedMedia) settled->set();
    if (now == QMediaPlayer::InvalidMedia) {
        *failure = cannotOpen(player_->errorString().isEmpty() ? QStringLiteral("The file is not playable media")
                                                               : player_->errorString());
        settled->set();
    }
    co_await *settled;
    if (!self) throw AudioPlayerError("The audio player was disposed while opening");
    // A later open() may have stored its own event here; clearing that one would keep dispose()
    // from ending its wait.
    if (opening_ == settled) {
        opening_.reset();
        openingFailure_.reset();
    }
    // Disconnected before the failure check, so that a failed open leaves no handlers behind
    // either.
    disconnect(onStatus);
    disconnect(onError);
    if (!failure->isEmpty()) throw AudioPlayerError(failure->toStdString());
    const qint64 length = player_->duration();
    if (length > 0) co_return std::optional<Duration>(Duration(length));
    co_return std::nullopt;
}

// As a coroutine it delivers its errors when the task is awaited, not from the call itself; the
// same holds for the calls below.
QCoro::Task<void> QtAudioPlayer::play() {
    requireUsable();
    player_->play();
    // QMediaPlayer::play() returns nothing, so a refusal has to be read from error().
    if (player_->error() != QMediaPlayer::NoError) throw AudioPlayerError(player_->errorString().toStdString());
    co_return;
}

QCoro::Task<void> QtAudioPlayer::pause() {
    requireUsable();
    player_->pause();
    co_return;
}

QCoro::Task<void> QtAudioPlayer::seek(Duration position) {
    requireUsable();
    player_->setPosition(position.count());
    co_return;
}

QCoro::Task<void> QtAudioPlayer::setSpeed(double speed) {
    requireUsable();
    player_->setPlaybackRate(speed);
    co_return;
}

QCoro::Task<void> QtAudioPlayer::stop() {
    requireUsable();
    player_->stop();
    co_return;
}

void QtAudioPlayer::dispose() {
    if (disposed_) return;
    // Set before stop(), whose signals may lead back here; a nested call then returns at once and
    // isPlaying() already answers false.
    disposed_ = true;
    // Ends a waiting open(). The failure text is stored before the event is set, because the woken
    // coroutine reads it to decide whether to throw.
    if (std::shared_ptr<AsyncEvent> opening = std::move(opening_)) {
        *openingFailure_ = QStringLiteral("The audio player was disposed while opening");
        opening->set();
    }
    player_->stop();
    // An empty source makes the player let go of the file.
    player_->setSource(QUrl());
    // Deferred, so that a dispose() called from one of this player's own signals still returns
    // into a live object.
    deleteLater();
}

bool QtAudioPlayer::isPlaying() const { return !disposed_ && player_->playbackState() == QMediaPlayer::PlayingState; }
AudioPlayer::Duration QtAudioPlayer::position() const { return Duration(player_->position()); }
std::optional<AudioPlayer::Duration> QtAudioPlayer::duration() const {
    const qint64 length = player_->duration();
    if (length > 0) return Duration(length);
    return std::nullopt;
}
// The state last derived from a status signal, so it agrees with the latest
// processingStateChanged.
AudioPlayer::ProcessingState QtAudioPlayer::processingState() const { return state_; }
double QtAudioPlayer::speed() const { return player_->playbackRate(); }

// The media layer's factory (audio_player_port.h): the App's players are made in the layer's library.
extern "C" Q_DECL_EXPORT AudioPlayer *rozi_media_layer_create_audio_player() { return new QtAudioPlayer(); }

// The factory is looked up by name, which carries no type; a signature that drifts from the
// declared one stops the build here.
static_assert(std::is_same_v<decltype(rozi_media_layer_create_audio_player), CreateAudioPlayer>);
