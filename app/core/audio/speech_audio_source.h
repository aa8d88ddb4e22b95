#pragma once

// What a speech engine reads of the live capture it transcribes: the Whisper requests cut from
// the audio with their timing ledger, which of them drain a pause, and the raw blocks for the
// streaming engines.
#include "core/models/whisper_request.h"

#include <QByteArray>
#include <QObject>

#include <memory>

class WhisperTimingLedger;

class SpeechAudioSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The Whisper engine listens here; null while no capture prepared its stream.
    virtual WhisperRequestStream *whisperRequests() const = 0;
    virtual bool isPauseDrainRequest(const std::shared_ptr<WhisperRequest> &request) const = 0;
    // The identity of the current set of pause-drain requests; replaced whenever the buffers are
    // reset, so an engine can tell a resumed capture from a new one.
    virtual const void *pauseDrainRequestSet() const = 0;
    virtual const std::shared_ptr<WhisperTimingLedger> &whisperTimingLedger() const = 0;

signals:
    // One captured block for the streaming engines.
    void pcmFrame(const QByteArray &block);
};
