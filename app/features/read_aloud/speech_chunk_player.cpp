#include "features/read_aloud/speech_chunk_player.h"

#include "runtime/logger.h"
#include "runtime/platform_layer.h"

#include <stdexcept>

namespace {

// Stands in front of the player its opener makes, opening it on the first call that needs the sound
// output and again on a later one while it is missing; without it there is no output.
class OpenedOnFirstUse final : public SpeechChunkPlayer {
public:
    explicit OpenedOnFirstUse(std::unique_ptr<SpeechChunkPlayerOpener> opener) : opener_(std::move(opener)) {
        if (!opener_) throw std::invalid_argument("A chunk player opened on first use needs its opener");
    }

    bool hasOutput() const override { return opened() && player_->hasOutput(); }

    void enqueue(std::vector<int16_t> samples) override {
        if (samples.empty()) return;
        if (!opened()) {
            logger().w(QStringLiteral("[AnswerSpeech] No sound output for the on-device voice: the media layer is unavailable"));
            emit failed();
            return;
        }
        player_->enqueue(std::move(samples));
    }

    void stop() override {
        if (player_) player_->stop();
    }
    bool isIdle() const override { return !player_ || player_->isIdle(); }
    int queuedChunks() const override { return player_ ? player_->queuedChunks() : 0; }

private:
    bool opened() const {
        if (player_) return true;
        player_ = opener_->open();
        if (!player_) return false;
        SpeechChunkPlayer *player = player_.get();
        connect(player, &SpeechChunkPlayer::started, this, &SpeechChunkPlayer::started);
        connect(player, &SpeechChunkPlayer::chunkPlayed, this, &SpeechChunkPlayer::chunkPlayed);
        connect(player, &SpeechChunkPlayer::drained, this, &SpeechChunkPlayer::drained);
        connect(player, &SpeechChunkPlayer::failed, this, &SpeechChunkPlayer::failed);
        return true;
    }

    std::unique_ptr<SpeechChunkPlayerOpener> opener_;
    mutable std::unique_ptr<SpeechChunkPlayer> player_;
};

// The media layer's sound output.
class MediaLayerOpener final : public SpeechChunkPlayerOpener {
public:
    std::unique_ptr<SpeechChunkPlayer> open() override {
        // Kept for the process, as the players made from it are.
        static PlatformLayer *layer = new PlatformLayer(PlatformLayer::besideProgram(QStringLiteral("librozi_media_layer.so")),
                                                        kCreateSpeechChunkPlayerSymbol);
        return layer->create<CreateSpeechChunkPlayer>();
    }
};

}  // namespace

std::unique_ptr<SpeechChunkPlayer> chunkPlayerOpenedOnFirstUse(std::unique_ptr<SpeechChunkPlayerOpener> opener) {
    return std::make_unique<OpenedOnFirstUse>(std::move(opener));
}

std::unique_ptr<SpeechChunkPlayer> createAudioChunkPlayer() {
    return chunkPlayerOpenedOnFirstUse(std::make_unique<MediaLayerOpener>());
}
