#pragma once

// A scripted on-device speech engine: initialisation answers and error texts as set, every call
// counted, and transcript updates pushed by the test.
#include "runtime/async_event.h"
#include "features/speech/engines/speech_engine_port.h"

#include <QStringList>

#include <memory>
#include <stdexcept>

namespace rozi::test {

class SpeechEngineTwin : public SpeechEngine {
public:
    bool initializeResult = true;
    QString initializeMessage;
    int initializeCalls = 0;
    int startCalls = 0;
    int stopCalls = 0;
    int forcedStops = 0;
    int clearCalls = 0;
    bool failNextStop = false;
    // While set and not yet released, a stop does not finish (an engine that never drains).
    std::shared_ptr<AsyncEvent> stopHangs;
    // While set and not yet released, an initialisation does not finish (a model still loading).
    std::shared_ptr<AsyncEvent> initializeHangs;
    std::optional<QString> lastSeed;
    qint64 generation = 0;

    qint64 activeRequestCount() const override { return 0; }
    QCoro::Task<bool> initialize() override {
        ++initializeCalls;
        if (std::shared_ptr<AsyncEvent> hang = initializeHangs; hang && !hang->isSet()) co_await *hang;
        setErrorMessage(initializeMessage);
        co_return initializeResult;
    }
    QCoro::Task<void> startTranscription(SpeechAudioSource *, std::optional<QString> initialTranscript, qint64 gen) override {
        ++startCalls;
        lastSeed = initialTranscript;
        generation = gen;
        if (initialTranscript) {
            setPermanentTranscript(*initialTranscript);
            setTranscriptOutput(*initialTranscript);
            setTranscriptParts({*initialTranscript, QString()});
        }
        setEngineState(SpeechEngineState::running);
        co_return;
    }
    QCoro::Task<void> stop(bool forceCancel = false) override {
        ++stopCalls;
        if (failNextStop) {
            failNextStop = false;
            throw std::runtime_error("engine stop failed");
        }
        if (forceCancel) ++forcedStops;
        if (std::shared_ptr<AsyncEvent> hang = stopHangs; hang && !hang->isSet()) co_await *hang;
        setEngineState(SpeechEngineState::idle);
    }
    QCoro::Task<void> waitForActiveRequests() override { co_return; }
    QCoro::Task<void> clearTranscriptBuffers() override {
        ++clearCalls;
        setPermanentTranscript(QString());
        setTempTranscript(QString());
        setTranscriptOutput(QString());
        setTranscriptParts({});
        co_return;
    }

    // One committed piece of text, as the engine would publish it.
    void commit(const QString &text) {
        QString permanent = permanentTranscript();
        if (!permanent.isEmpty()) permanent += QLatin1Char(' ');
        permanent += text;
        setPermanentTranscript(permanent);
        setTranscriptOutput(permanent);
        setTranscriptParts({permanent, tempTranscript()});
        emit transcriptUpdated(TranscriptUpdate{text, true, generation});
    }
    void tentative(const QString &text) {
        setTempTranscript(text);
        setTranscriptParts({permanentTranscript(), text});
        emit transcriptUpdated(TranscriptUpdate{text, false, generation});
    }
};

}  // namespace rozi::test
