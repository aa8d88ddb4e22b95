/*
 * Plays a recording from a transcript turn on the shared player and holds the player's lease until
 * playback ends. The steps run strictly in order: stop the speaker playback, read the owner, take
 * the lease, seek, play, wait. Each wait can outlive the service or the player, so both are
 * watched through QPointer and tested again afterwards.
 */
#include "features/transcripts/transcript_timestamp_seek.h"

#include "core/transcript/transcript_display.h"
#include "runtime/async_event.h"
#include "runtime/logger.h"

#include <QPointer>

#include <exception>

namespace {

// Resumes once the player is not playing any more, or is gone.
QCoro::Task<void> untilPlaybackEnds(QPointer<AudioPlayer> player) {
    if (!player || !player->isPlaying()) co_return;
    // Shared with both handlers, so the event lives as long as either connection can still set it.
    auto ended = std::make_shared<AsyncEvent>();
    const auto onPlaying = QObject::connect(player, &AudioPlayer::playingChanged, player, [ended](bool playing) {
        if (!playing) ended->set();
    });
    const auto onGone = QObject::connect(player, &QObject::destroyed, [ended] { ended->set(); });
    co_await *ended;
    QObject::disconnect(onPlaying);
    QObject::disconnect(onGone);
}

}  // namespace

QCoro::Task<void> seekToTranscriptTurn(SharedAudioPlayback &service, TranscriptSeekRequest request,
                                       TranscriptTurn turn) {
    if (request.audioFilePath.isEmpty()) co_return;
    // The service comes as a reference, which cannot tell whether it was deleted while the speaker
    // playback was stopping.
    QPointer<SharedAudioPlayback> guard(&service);
    if (request.stopSpeakerPlayback) {
        try {
            co_await request.stopSpeakerPlayback();
        } catch (const std::exception &e) {
            logger().e(QStringLiteral("[Transcript] Unable to play audio from transcript timestamp"),
                       QString::fromUtf8(e.what()));
            // Nothing has been leased yet, so there is nothing to release.
            co_return;
        }
    }
    if (!guard) co_return;
    std::shared_ptr<SharedPlayerLease> lease;
    try {
        // The owner is read in its own statement: GCC destroys a conditional's temporary inside a
        // co_await expression twice, which released the owner's shared pointer once too often.
        std::shared_ptr<AudioPlaybackOwner> owner = request.owner ? request.owner() : nullptr;
        auto acquiring = service.leasePlayer(request.audioFilePath, std::move(owner));
        lease = co_await std::move(acquiring);
        QPointer<AudioPlayer> player = lease->player();
        // Throwing leads to the same log line as a failed seek and still reaches the release
        // below.
        if (!player) throw AudioPlayerError("The shared player is gone");
        co_await player->seek(transcriptTimestampSeekTarget(turn.startTime));
        if (!player) throw AudioPlayerError("The shared player is gone");
        co_await player->play();
        co_await untilPlaybackEnds(player);
    } catch (const std::exception &e) {
        logger().e(QStringLiteral("[Transcript] Unable to play audio from transcript timestamp"),
                   QString::fromUtf8(e.what()));
    }
    // Placed after the catch so that success and failure both pass here; the lease is empty when
    // taking it failed.
    if (lease) lease->release();
}
