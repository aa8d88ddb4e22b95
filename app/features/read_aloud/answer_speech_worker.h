#pragma once

// The on-device voice: a worker thread that prepares the voice resources from the bundle's bytes,
// turns a text into phoneme chunks with the English or the multilingual front end, synthesises one
// chunk at a time into a 24 kHz WAV file, and hands each file over, waiting for its "ack" before
// the next. A newer "speak", a "cancel" of the active request and "dispose" preempt the current
// request between steps. Messages are maps; `post` may be called from any thread, and the
// worker's own messages arrive through `sent` on the receiver's thread.
#include "features/read_aloud/answer_speech_voice.h"

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QVariantMap>
#include <QWaitCondition>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

// What the speech engine is made from.
struct OrvaneTtsConfig {
    QString model;    // the Kokoro-kind voice model
    QString voices;   // its voice table
    QString tokens;   // its symbol table
    QString dataDirectory;
    float lengthScale = 1.0f;
    QString lexicon;
    QString language;
    int threads = 2;
    bool debug = false;
    QString provider;  // "cpu:" + the path of the engine's session options
    int maxSentences = 1;
    float silenceScale = 1.0f;
};

struct OrvaneGenerationConfig {
    float silenceScale = 1.0f;
    float speed = 1.0f;
    int speakerId = 0;
    int steps = 5;
};

struct OrvaneAudio {
    std::vector<float> samples;
    int sampleRate = 0;
};

// One loaded voice model: synthesises one chunk of phoneme code points. Freed by destruction.
class OrvaneSpeechEngine {
public:
    virtual ~OrvaneSpeechEngine() = default;
    virtual OrvaneAudio generate(const std::vector<char32_t> &phonemes, const OrvaneGenerationConfig &config) = 0;
};

class AnswerSpeechWorker : public QThread {
    Q_OBJECT
public:
    // Makes the engine; throws when it cannot. `nativeRoot` is where its library is loaded from
    // (empty: its default place).
    using EngineFactory = std::function<std::unique_ptr<OrvaneSpeechEngine>(const OrvaneTtsConfig &, const QString &nativeRoot)>;

    struct Start {
        QMap<QString, QByteArray> assets;  // bundle key → bytes, owned by the worker from now on
        QString support;                   // the application-support directory
        QString resources;                 // a directory that already holds the resource set (empty: install)
        QString temporary;                 // where the scratch directory goes
        QString nativeRoot;
        EngineFactory engine;              // none: the library's engine
        QString multilingualSourceSha256;  // empty: the network this build accepts
    };

    explicit AnswerSpeechWorker(Start start, QObject *parent = nullptr);
    ~AnswerSpeechWorker() override;

    // Handles a message's arrival at once ("ack", "cancel", preemption) and queues its work.
    void post(const QVariantMap &message);

    // The engine of this build's library: it takes no phoneme input, so making it fails.
    static std::unique_ptr<OrvaneSpeechEngine> libraryEngine(const OrvaneTtsConfig &config, const QString &nativeRoot);
    static OrvaneTtsConfig orvaneTtsConfig(const QString &resourcesPath, const QString &scratchDirectory);

signals:
    // {"type": "port"} once, "multilingualReady", "chunk" {id, requestId, path}, "done" {id},
    // "error" {id}.
    void sent(const QVariantMap &message);

protected:
    void run() override;

private:
    struct Queued {
        QVariantMap message;
        quint64 generation;
    };
    struct Voice;

    bool isCurrent(quint64 generation) const;
    void handle(const QVariantMap &message, quint64 generation);
    void prepare();
    void prepareMultilingual(const QVariantMap &message);
    void release();
    QByteArray asset(const QString &key) const;
    // Waits for the ack of the chunk just handed over (or a preemption); true while still current.
    bool waitForAck(quint64 generation);

    Start start_;
    std::unique_ptr<Voice> voice_;
    QString resourcesPath_;
    QString scratchDirectory_;

    mutable QMutex mutex_;
    QWaitCondition wake_;
    std::deque<Queued> queue_;
    quint64 generation_ = 0;
    qint64 activeRequestId_ = -1;
    bool hasActiveRequest_ = false;
    qint64 awaitedAckId_ = -1;
    bool ackReleased_ = false;
    bool disposed_ = false;
    bool finished_ = false;
};
