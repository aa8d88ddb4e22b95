#pragma once

// OpenAI realtime transcription: the streaming 16 kHz → 24 kHz resampler, the audio frames, and the
// reader of server events. The reader throws std::exception on a message of the wrong shape.
#include "features/speech/cloud/stt_types.h"

#include <QByteArray>

#include <optional>

// Linear interpolation with the state carried between chunks, so a continuous stream joins
// seamlessly. About 1.5 output samples per input sample.
class PcmResampler16To24 {
public:
    // Appends the 24 kHz samples of `input` (16 kHz s16le; an odd last byte is ignored) to `out`
    // as s16le bytes.
    void resample(const QByteArray &input, QByteArray &out);
    QByteArray resample(const QByteArray &input) {
        QByteArray out;
        resample(input, out);
        return out;
    }
    void reset() {
        phase_ = 0;
        lastSample_ = 0;
    }
    // In input samples from the start of the next input; in (-1, 0] between chunks.
    double position() const { return double(phase_) / 3.0; }
    int lastSample() const { return lastSample_; }

private:
    qint64 phase_ = 0;  // the position in thirds of an input sample
    int lastSample_ = 0;
};

// {"type":"input_audio_buffer.append","audio":"<Base64 of pcm24>"}
QByteArray openAiAppendFrame(const QByteArray &pcm24);

struct OpenAiServerEvent {
    enum class Kind {
        sessionCreated,
        sessionUpdated,
        itemCreated,
        delta,
        completed,
        transcriptionFailed,
        bufferCommitted,
        bufferCleared,
        speechStarted,
        speechStopped,
        error,
        ignored
    };
    Kind kind = Kind::ignored;
    std::optional<QString> sessionId;          // sessionCreated
    nlohmann::ordered_json session;            // sessionUpdated: the "session" object or {}
    QString text;                              // delta; completed / itemCreated: the transcript found
    QString foundWhere;                        // itemCreated: "content item", "user text" or "item"
    QString errorKind;                         // error: error.type
    QString errorMessage;                      // error: error.message; failed: error.message
    QString errorCode;                         // failed: error.code
    QString errorObjectText;                   // failed: the error object as JSON text
};

OpenAiServerEvent parseOpenAiServerEvent(const QByteArray &utf8);

// The trimmed "text" of a whole-file transcription answer ("" when absent or null); none, with the
// reason in `refusal`, for a body that is not a JSON object or a "text" that is not text.
std::optional<QString> readOpenAiBatchText(const QByteArray &body, QString *refusal);
