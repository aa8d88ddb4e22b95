#pragma once

#include "models/whisper_request.h"

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>

#include <qcoro/qcorotask.h>

class WhisperTimingLedger;

// startup placeholder: the audio manager, standing in until its own subsystem is built. It offers only
// what start-up and sign-out call, and the streams and queries the speech engines consume.
class AudioManager : public QObject {
    Q_OBJECT
public:
    explicit AudioManager(QObject *parent = nullptr) : QObject(parent) { }
    // Removes stale speech-to-text cache files; nothing is cached on this build yet.
    static QCoro::Task<void> sweepSttCache() { co_return; }

    // The identity of the current set of pause-drain requests; replaced whenever the buffers are
    // reset for a new capture.
    const void *pauseDrainRequestSet() const { return pauseDrainSet_.get(); }
    bool isPauseDrainRequest(const std::shared_ptr<WhisperRequest> &request) const {
        return pauseDrainSet_->contains(request.get());
    }
    // The session's timing ledger, or none.
    std::shared_ptr<WhisperTimingLedger> timingLedger() const { return timingLedger_; }

    // What capture does until the audio manager is built (tests drive it the same way).
    void resetPauseDrainRequests() { pauseDrainSet_ = std::make_shared<QSet<const WhisperRequest *>>(); }
    void markPauseDrainRequest(const std::shared_ptr<WhisperRequest> &request) { pauseDrainSet_->insert(request.get()); }
    void setTimingLedger(std::shared_ptr<WhisperTimingLedger> ledger) { timingLedger_ = std::move(ledger); }

signals:
    // The Whisper request stream (summary and live chunks) and its failure.
    void whisperRequest(std::shared_ptr<WhisperRequest> request);
    void whisperRequestStreamFailed(const QString &error);
    // 16 kHz mono 16-bit PCM frames of arbitrary length, and a failure of that stream.
    void pcmFrame(const QByteArray &frame);
    void pcmFrameStreamFailed(const QString &error);

private:
    std::shared_ptr<QSet<const WhisperRequest *>> pauseDrainSet_ = std::make_shared<QSet<const WhisperRequest *>>();
    std::shared_ptr<WhisperTimingLedger> timingLedger_;
};
