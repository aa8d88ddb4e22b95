#pragma once

#include "voice_layer.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class AsyncEvent;
class QAudioSink;
class QIODevice;
class QTimer;

// Runs espeak-ng on its own thread: every call of the library happens there. Samples of a job
// arrive as signals on the owner's thread; a job whose id is no longer `activeJob` is aborted at
// the library's next callback.
class EspeakSynthesizer : public QObject {
    Q_OBJECT
public:
    explicit EspeakSynthesizer(std::atomic<quint64> *activeJob) : activeJob_(activeJob) {}
    // The library's sample rate, or 0 when it did not start (no voice data).
    Q_INVOKABLE int start();
    Q_INVOKABLE void synthesize(quint64 job, QString text, QString voice);

signals:
    void samples(quint64 job, QByteArray pcm);
    void finished(quint64 job, QString error);

private:
    std::atomic<quint64> *activeJob_;
    int rate_ = -1;
};

// The native side of "com.rozi.orvane_tts" on espeak-ng: "isAvailable" (the library started and,
// unless WAV files are asked for, an audio output exists), "speak" {text, requestId, language,
// voice} in en-us, hi, fr-fr or es at 22,050 Hz mono, completing when the speech has been played
// or was stopped, and "stop" {sessionActive}, which cancels synthesis and playback and completes
// the pending "speak". The App hears "playbackStarted" {requestId} when the first samples go out.
// With ROZI_VOICE_WAV_DIR set, each request is written to <dir>/<requestId>.wav instead of played.
// The program loads it as the voice's layer (voice_layer.h).
class HostVoiceChannel : public QObject, public VoiceLayer {
    Q_OBJECT
public:
    static constexpr const char *kChannel = "com.rozi.orvane_tts";

    explicit HostVoiceChannel(QObject *parent = nullptr);
    ~HostVoiceChannel() override;
    void registerHandler();

    // The espeak-ng voice of an App language code ("fr" → "fr-fr"); none for others.
    static std::optional<QString> espeakVoiceOf(const QString &language);
    // A 16-bit mono PCM WAV file's bytes.
    static QByteArray wavBytes(const QByteArray &pcm, int sampleRate);

    QCoro::Task<QVariant> handle(QString method, QVariant argument) override;

private:
    struct Request;
    bool started();
    bool isAvailable();
    QCoro::Task<QVariant> speak(QVariantMap argument);
    void cancelCurrent();
    void onSamples(quint64 job, const QByteArray &pcm);
    void onFinished(quint64 job, const QString &error);
    void feed();
    void finish(const QString &error);

    QThread thread_;
    EspeakSynthesizer *synth_ = nullptr;
    std::atomic<quint64> activeJob_{0};
    quint64 nextJob_ = 1;
    std::optional<int> rate_;
    std::shared_ptr<Request> current_;
    QAudioSink *sink_ = nullptr;
    QPointer<QIODevice> output_;
    QTimer *feeder_ = nullptr;
};
