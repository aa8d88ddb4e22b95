#pragma once

// Plays the on-device voice's chunks one after another without gaps: 16-bit mono samples at
// 24 kHz, queued as they arrive.
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class SpeechChunkPlayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Whether there is a sound output to play on.
    virtual bool hasOutput() const = 0;
    // Plays after what is already queued.
    virtual void enqueue(std::vector<int16_t> samples) = 0;
    // Drops everything queued and stops the sound.
    virtual void stop() = 0;
    // Nothing queued and nothing playing.
    virtual bool isIdle() const = 0;
    // Chunks not yet wholly handed to the sound output.
    virtual int queuedChunks() const = 0;

signals:
    // Sound began after the player was idle.
    void started();
    // A chunk has been wholly handed to the sound output.
    void chunkPlayed();
    // Everything queued has been played.
    void drained();
    // The output failed; what was queued is dropped.
    void failed();
};

// The media layer's factory of the default sound output (audio_chunk_player.h), exported by name
// from its library: a new player, owned by the caller.
using CreateSpeechChunkPlayer = SpeechChunkPlayer *();
inline constexpr const char *kCreateSpeechChunkPlayerSymbol = "rozi_media_layer_create_chunk_player";

// The default sound output: Qt Multimedia's, from the media layer, a library beside the program
// loaded by the first call that needs the output. Without the layer there is no output: hasOutput()
// is false and enqueue() reports failed().
std::unique_ptr<SpeechChunkPlayer> createAudioChunkPlayer();
// What makes the sound output a player opened on first use stands in front of.
class SpeechChunkPlayerOpener {
public:
    virtual ~SpeechChunkPlayerOpener() = default;
    // The output, or null while it cannot be made.
    virtual std::unique_ptr<SpeechChunkPlayer> open() = 0;
};
// A player in front of the one `opener` makes, made by the first call that needs the sound output
// and asked for again while it is missing. A null `opener` throws std::invalid_argument.
std::unique_ptr<SpeechChunkPlayer> chunkPlayerOpenedOnFirstUse(std::unique_ptr<SpeechChunkPlayerOpener> opener);
