#pragma once

// Plays the on-device voice's chunks one after another without gaps: 16-bit mono samples at
// 24 kHz, queued as they arrive.
#include <QObject>

#include <cstdint>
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

// The default sound output through Qt Multimedia.
std::unique_ptr<SpeechChunkPlayer> createAudioChunkPlayer();
