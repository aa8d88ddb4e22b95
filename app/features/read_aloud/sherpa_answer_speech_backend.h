#pragma once

// The on-device voice: the speech worker runs as a child process (RoziSpeechWorker). The backend
// starts it on first use with the start message, warms it up in the availability check, sends
// each request as "speak" (a newer request or stop sends "cancel"), takes every chunk file as it
// is handed over (acknowledged while at most that chunk waits for the player, so the next chunk
// is synthesised while this one plays and the worker never runs further ahead),
// plays the chunks in order and completes when the worker's "done" has come and the sound has
// ended. A worker that fails its preparation, crashes or stops answering is let go: the request
// it had fails with OnDeviceVoiceError, and from then on the system voice (the fallback backend)
// speaks.
#include "features/read_aloud/answer_speech_backend.h"
#include "features/read_aloud/speech_chunk_player.h"
#include "runtime/clock.h"

#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>

class QProcess;

// A read-aloud request the on-device voice could not finish; the text says why, never what.
class OnDeviceVoiceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SherpaAnswerSpeechBackend final : public QObject, public AnswerSpeechBackend {
    Q_OBJECT
public:
    struct Options {
        QString program;
        QStringList arguments;
        QString bundle;     // holds "native_models/…"
        QString support;    // where the resources are installed
        QString temporary;  // under which each worker gets a directory of its own
        QString resources;  // an installed resource set (empty: install from the bundle)
        QString nativeRoot;
        std::unique_ptr<AnswerSpeechBackend> fallback;  // the system voice
        std::unique_ptr<SpeechChunkPlayer> player;
        // The first preparation, and one that loads the multilingual front end.
        Clock::Duration prepareTimeout = std::chrono::seconds(120);
        // Between two messages of the worker while it has a request.
        Clock::Duration answerTimeout = std::chrono::seconds(30);
        Clock::Duration disposeTimeout = std::chrono::seconds(5);
    };

    // The App's worker: RoziSpeechWorker beside the executable, the bundle beside it too.
    static Options defaultOptions(std::unique_ptr<AnswerSpeechBackend> fallback);
    static QString workerProgram();

    explicit SherpaAnswerSpeechBackend(Options options, QObject *parent = nullptr);
    ~SherpaAnswerSpeechBackend() override;

    QCoro::Task<bool> checkAvailability() override;
    QCoro::Task<void> speak(QString text, std::function<void()> onPlaybackStarted, int requestId, AnswerSpeechVoice voice) override;
    QCoro::Task<void> stop(bool sessionActive) override;
    QCoro::Task<void> dispose() override;

    // The system voice speaks from now on.
    bool usesFallback() const { return fellBack_; }
    // The running worker's pid, 0 when none runs.
    qint64 workerPid() const;

private:
    struct Child;
    struct Pending;

    std::shared_ptr<Child> ensureChild();
    std::shared_ptr<Pending> send(QVariantMap message, bool isSpeak, Clock::Duration limit);
    void write(const std::shared_ptr<Child> &child, const QVariantMap &message);
    void onOutput(const std::shared_ptr<Child> &child);
    void onEvent(const std::shared_ptr<Child> &child, const QVariantMap &message);
    void takeChunk(const QString &path);
    void acknowledge(const std::shared_ptr<Pending> &speech);
    void onGone(std::shared_ptr<Child> child);
    void killChild(std::shared_ptr<Child> child, const QString &why);
    void fallBack(const QString &why);
    void letGo(std::shared_ptr<Child> child, bool disposed);
    void settle(const std::shared_ptr<Pending> &pending, std::exception_ptr error = nullptr);
    void failSpeech(const char *why);
    void endSpeech();
    void rearmWatchdog();
    void onWatchdog();
    bool isChunkPath(const QString &path, qint64 id) const;

    Options options_;
    std::shared_ptr<Child> child_;
    std::map<qint64, std::shared_ptr<Pending>> pending_;
    std::shared_ptr<Pending> speech_;
    qint64 nextId_ = 0;
    bool multilingualReady_ = false;
    // The "speak" whose multilingual files the worker is loading, until the load has ended: the
    // worker finishes that load even for a cancelled request, and whatever waits behind it is
    // given the preparation's time.
    qint64 multilingualLoadId_ = 0;
    bool fellBack_ = false;
    bool disposed_ = false;
    ClockTimer *watchdog_ = nullptr;
};
