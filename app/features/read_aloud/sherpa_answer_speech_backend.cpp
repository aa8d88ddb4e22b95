/*
 * Speaks through a separate worker process. Requests go to its input as frames; its output brings
 * events and the paths of WAV chunks, which are read, removed and queued on the player. Each
 * request is a Pending, kept in pending_ by id while it runs, whose `settled` event wakes the
 * coroutine that sent it; speech_ is the one being spoken. A single watchdog covers all that wait
 * for the worker. When the worker dies, breaks the protocol, stops answering or cannot prepare,
 * fellBack_ is set, nothing here clears it, and later speech goes to the fallback backend.
 */
#include "features/read_aloud/sherpa_answer_speech_backend.h"

#include "features/read_aloud/answer_speech_assets.h"
#include "features/read_aloud/speech_worker_protocol.h"
#include "framing/frame_buffer.h"
#include "runtime/async_event.h"
#include "runtime/logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

const QString kTag = QStringLiteral("[AnswerSpeech] ");

const char *kCouldNotRead = "The on-device voice could not read this text";
const char *kStopped = "The on-device voice stopped unexpectedly";
const char *kNoOutput = "The on-device voice has no sound output";

QString voiceWireName(AnswerSpeechVoice voice) { return QString::fromLatin1(answer_speech::infoOf(voice).name); }

}  // namespace

// One worker process with its files. The process signals hold it weakly and check `gone`, so a
// signal that comes late finds nothing left to do.
struct SherpaAnswerSpeechBackend::Child {
    QProcess *process = nullptr;
    qint64 pid = 0;
    rozi::framing::FrameBuffer frames{{}, speech_worker::kFromWorkerFrameLimit};
    // This worker's own "temporary": its scratch directory goes inside, and all of it is removed
    // once the worker has ended, however it ended.
    QString temporary;
    // The worker has ended, never started or been killed: nothing is written to it any more, and
    // its requests are failed or settled.
    bool gone = false;
    bool closing = false;  // let go: its input is closed, it ends or is killed
};

// One request in flight, shared by the map, speech_ and the waiting coroutine, so it can still be
// read after it has left the map.
struct SherpaAnswerSpeechBackend::Pending {
    qint64 id = 0;
    bool isSpeak = false;
    int requestId = 0;
    // How long the worker may stay silent while this request waits for it.
    Clock::Duration limit{};
    bool awaitingWorker = true;  // a speak whose "done" came only waits for the sound
    bool ackHeld = false;        // the last chunk's "ack" waits until the player has room
    // Set by "done" alone. A failed preparation settles without an exception, so checkAvailability
    // has to tell the two apart by this.
    bool succeeded = false;
    // Lets onStarted run once per request, however often the player reports a start.
    bool started = false;
    std::function<void()> onStarted;
    std::exception_ptr error;
    AsyncEvent settled;
};

QString SherpaAnswerSpeechBackend::workerProgram() {
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/RoziSpeechWorker");
    // A worker beside the application comes first; the path compiled in is used only when no
    // executable is there.
    if (QFileInfo(beside).isExecutable()) return beside;
#ifdef ROZI_SPEECH_WORKER_BUILD_PATH
    return QStringLiteral(ROZI_SPEECH_WORKER_BUILD_PATH);
#else
    return beside;
#endif
}

SherpaAnswerSpeechBackend::Options SherpaAnswerSpeechBackend::defaultOptions(std::unique_ptr<AnswerSpeechBackend> fallback) {
    Options options;
    options.program = workerProgram();
    options.bundle = QCoreApplication::applicationDirPath();
    options.support = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    options.temporary = QDir::tempPath();
    options.fallback = std::move(fallback);
    options.player = createAudioChunkPlayer();
    return options;
}

SherpaAnswerSpeechBackend::SherpaAnswerSpeechBackend(Options options, QObject *parent)
    : QObject(parent), options_(std::move(options)) {
    watchdog_ = Clock::instance().createTimer(this);
    watchdog_->setSingleShot(true);
    connect(watchdog_, &ClockTimer::timeout, this, [this] { onWatchdog(); });
    if (options_.player) {
        SpeechChunkPlayer *player = options_.player.get();
        connect(player, &SpeechChunkPlayer::started, this, [this] {
            if (!speech_ || speech_->started) return;
            speech_->started = true;
            if (speech_->onStarted) {
                // Copied out because the callback may end this very request and release the
                // Pending that owns the function.
                const std::function<void()> started = speech_->onStarted;
                started();
            }
        });
        connect(player, &SpeechChunkPlayer::drained, this, [this] {
            if (speech_ && !speech_->awaitingWorker) settle(speech_);
        });
        connect(player, &SpeechChunkPlayer::failed, this, [this] { failSpeech(kNoOutput); });
        connect(player, &SpeechChunkPlayer::chunkPlayed, this, [this] {
            // Room again: the ack that takeChunk held back goes out now and the worker starts on
            // its next chunk.
            if (speech_ && speech_->ackHeld && options_.player->queuedChunks() <= 1) acknowledge(speech_);
        });
    }
}

SherpaAnswerSpeechBackend::~SherpaAnswerSpeechBackend() {
    if (child_ && child_->process) {
        QProcess *process = child_->process;
        // Disconnected first so that the end of the process does not call onGone on an object
        // being destroyed. The wait lets the worker stop writing before its directory is removed.
        process->disconnect(this);
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
        if (!child_->temporary.isEmpty()) QDir(child_->temporary).removeRecursively();
    }
}

qint64 SherpaAnswerSpeechBackend::workerPid() const { return child_ && !child_->gone ? child_->pid : 0; }

// ---- the child process ----

std::shared_ptr<SherpaAnswerSpeechBackend::Child> SherpaAnswerSpeechBackend::ensureChild() {
    // This may be a worker that has been told to close; send checks for that and fails the request
    // instead of starting a second one.
    if (child_) return child_;
    auto child = std::make_shared<Child>();
    // Set before the process starts: a failure reported from within start() runs onGone, which
    // clears up fully only when child_ is this child.
    child_ = child;
    QTemporaryDir temporary(options_.temporary + QStringLiteral("/rozi-speech-XXXXXX"));
    if (temporary.isValid()) {
        // The directory must outlive this function; onGone or the destructor removes it.
        temporary.setAutoRemove(false);
        child->temporary = temporary.path();
    }
    auto *process = new QProcess(this);
    child->process = process;
    process->setProgram(options_.program);
    process->setArguments(options_.arguments);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    std::weak_ptr<Child> weak = child;
    connect(process, &QProcess::readyReadStandardOutput, this, [this, weak] {
        if (auto c = weak.lock()) onOutput(c);
    });
    connect(process, &QProcess::finished, this, [this, weak](int code, QProcess::ExitStatus status) {
        auto c = weak.lock();
        // After killChild the cleaning up is already done, so the signal that follows the kill is
        // ignored.
        if (!c || c->gone) return;
        if (status == QProcess::CrashExit || code != 0)
            logger().w(kTag + QStringLiteral("Speech worker ended (%1 %2)")
                                  .arg(status == QProcess::CrashExit ? QStringLiteral("crash") : QStringLiteral("exit"))
                                  .arg(code));
        onGone(c);
    });
    connect(process, &QProcess::errorOccurred, this, [this, weak](QProcess::ProcessError error) {
        auto c = weak.lock();
        // No finished signal follows a failed start, so it is handled here. A crash is left to the
        // handler above, or it would be dealt with twice.
        if (!c || c->gone || error != QProcess::FailedToStart) return;
        logger().w(kTag + QStringLiteral("Speech worker could not be started"));
        onGone(c);
    });
    if (child->temporary.isEmpty()) {
        logger().w(kTag + QStringLiteral("No temporary directory for the speech worker"));
        // The caller still gets a child, marked gone, so send returns a failed request instead of
        // a null one. child_ is cleared before fallBack because there is no process to let go.
        child->gone = true;
        child_.reset();
        process->deleteLater();
        fallBack(QStringLiteral("no temporary directory"));
        return child;
    }
    process->start();
    child->pid = process->processId();
    QVariantMap start{{QStringLiteral("type"), QStringLiteral("start")},
                      {QStringLiteral("bundle"), options_.bundle},
                      {QStringLiteral("support"), options_.support},
                      {QStringLiteral("temporary"), child->temporary}};
    if (!options_.resources.isEmpty()) start.insert(QStringLiteral("resources"), options_.resources);
    if (!options_.nativeRoot.isEmpty()) start.insert(QStringLiteral("nativeRoot"), options_.nativeRoot);
    // This must be the worker's first message; send writes its own frame only after this function
    // has returned.
    write(child, start);
    return child;
}

void SherpaAnswerSpeechBackend::write(const std::shared_ptr<Child> &child, const QVariantMap &message) {
    // A closing worker's input is already shut, and a gone one has no process to write to.
    if (!child || child->gone || child->closing) return;
    const std::string frame = speech_worker::encodeFrame(message, speech_worker::kToWorkerFrameLimit);
    child->process->write(frame.data(), qint64(frame.size()));
}

std::shared_ptr<SherpaAnswerSpeechBackend::Pending> SherpaAnswerSpeechBackend::send(QVariantMap message, bool isSpeak, Clock::Duration limit) {
    auto pending = std::make_shared<Pending>();
    pending->id = ++nextId_;
    pending->isSpeak = isSpeak;
    pending->limit = limit;
    message.insert(QStringLiteral("id"), pending->id);
    // Encoded first, so a message too large to send fails before anything waits for it.
    const std::string frame = speech_worker::encodeFrame(message, speech_worker::kToWorkerFrameLimit);
    const std::shared_ptr<Child> child = ensureChild();
    if (child->gone || child->closing) {
        // Settled before it is returned and never put in the map: a wait on it ends at once, and
        // speak sees that it must not become the current speech.
        pending->error = std::make_exception_ptr(OnDeviceVoiceError(kStopped));
        pending->settled.set();
        return pending;
    }
    child->process->write(frame.data(), qint64(frame.size()));
    // Replies arrive through the event loop, so none can come before the request is in the map.
    pending_[pending->id] = pending;
    rearmWatchdog();
    return pending;
}

void SherpaAnswerSpeechBackend::onOutput(const std::shared_ptr<Child> &child) {
    const QByteArray bytes = child->process->readAllStandardOutput();
    std::vector<std::string> frames;
    try {
        frames = rozi::framing::takeFrames(child->frames, reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
    } catch (const rozi::framing::FrameError &) {
        killChild(child, QStringLiteral("broke the frame protocol"));
        return;
    }
    for (const std::string &frame : frames) {
        // One read can bring several frames, and an event may have ended or replaced this worker;
        // what it sent after that is dropped.
        if (child->gone || child_ != child) return;
        const std::optional<QVariantMap> message = speech_worker::decodeMessage(frame);
        if (!message) {
            killChild(child, QStringLiteral("sent a frame that is not a JSON object"));
            return;
        }
        onEvent(child, *message);
    }
}

void SherpaAnswerSpeechBackend::onEvent(const std::shared_ptr<Child> &child, const QVariantMap &message) {
    const std::optional<speech_worker::WorkerEvent> event = speech_worker::readWorkerEvent(message);
    if (!event) {
        killChild(child, QStringLiteral("sent a message outside the protocol"));
        return;
    }
    using Type = speech_worker::WorkerEvent::Type;
    switch (event->type) {
    case Type::port:
        return;
    case Type::multilingualReady:
        multilingualReady_ = true;
        // The load is over, so the requests behind it go back to their own limits at the next
        // line.
        multilingualLoadId_ = 0;
        rearmWatchdog();
        return;
    case Type::chunk:
        // Both numbers must match: the id is counted here, the requestId comes from the caller of
        // speak.
        if (speech_ && event->id == speech_->id && event->requestId == speech_->requestId) {
            // While its ack is held the worker must wait; a further chunk would pile up sound.
            if (speech_->ackHeld) {
                killChild(child, QStringLiteral("handed over a chunk before its ack"));
                return;
            }
            takeChunk(event->path);
        } else if (isChunkPath(event->path, event->id)) {
            // Tested with the event's own id, so nothing but a chunk in this worker's scratch
            // directory is removed.
            QFile::remove(event->path);  // handed over for a request that has ended
        }
        rearmWatchdog();
        return;
    case Type::done:
    case Type::error: {
        // The request that carried the load has ended. If the load failed, multilingualReady_ is
        // still false and the next speak in such a voice sends the assets again.
        if (event->id == multilingualLoadId_) {
            multilingualLoadId_ = 0;
            rearmWatchdog();
        }
        const auto it = pending_.find(event->id);
        // The answer to a request that was cancelled or failed in the meantime, or to the dispose
        // message of letGo, which has no Pending.
        if (it == pending_.end()) return;
        const std::shared_ptr<Pending> pending = it->second;
        if (event->type == Type::error) {
            if (pending == speech_) options_.player->stop();
            // Only speech reports an error. A preparation or a dispose just settles with
            // `succeeded` still false.
            settle(pending, pending->isSpeak ? std::make_exception_ptr(OnDeviceVoiceError(kCouldNotRead)) : nullptr);
            return;
        }
        pending->succeeded = true;
        // The worker is finished before the sound is. The request stays open, and the watchdog no
        // longer counts it, since a long last chunk is no silence of the worker.
        if (pending == speech_ && !options_.player->isIdle()) {
            pending->awaitingWorker = false;  // the last chunk is still playing
            rearmWatchdog();
            return;
        }
        settle(pending);
        return;
    }
    }
}

// Accepts only "<id>-<number>.wav" inside an "answer-speech-..." directory that lies directly in
// this worker's temporary one, with neither the file nor that directory a link. For request 7
// "7-3.wav" passes and "8-3.wav" does not.
bool SherpaAnswerSpeechBackend::isChunkPath(const QString &path, qint64 id) const {
    static const QRegularExpression name(QStringLiteral("\\A(\\d+)-\\d+\\.wav\\z"));
    const QFileInfo info(path);
    if (!info.isAbsolute() || info.isSymLink()) return false;
    const QRegularExpressionMatch match = name.match(info.fileName());
    if (!match.hasMatch() || match.captured(1) != QString::number(id)) return false;
    const QFileInfo directory(info.absolutePath());
    if (directory.isSymLink() || !directory.fileName().startsWith(QLatin1String("answer-speech-"))) return false;
    // Both sides are made canonical because the system's temporary path may itself lead through a
    // link.
    return child_ && !child_->temporary.isEmpty() && QDir(directory.absolutePath()).canonicalPath() == QDir(child_->temporary).canonicalPath();
}

void SherpaAnswerSpeechBackend::takeChunk(const QString &path) {
    // A copy, so the request stays alive and can be compared when enqueue or a failure has cleared
    // speech_.
    const std::shared_ptr<Pending> speech = speech_;
    if (!isChunkPath(path, speech->id)) {
        killChild(child_, QStringLiteral("handed over a file outside its scratch directory"));
        return;
    }
    std::vector<int16_t> samples;
    {
        QFile file(path);
        // The size is checked before opening, and the read has its own bound in case the file
        // grows in between.
        const bool readable = QFileInfo(path).isFile() && file.size() <= speech_worker::kMaxChunkFileBytes && file.open(QIODevice::ReadOnly);
        const QByteArray bytes = readable ? file.read(speech_worker::kMaxChunkFileBytes + 1) : QByteArray();
        file.close();
        // Removed before it is parsed, so an unreadable chunk leaves no file behind either.
        QFile::remove(path);
        try {
            samples = speech_worker::readChunkWav(bytes);
        } catch (const std::exception &) {
            logger().w(kTag + QStringLiteral("The on-device voice wrote an unreadable chunk"));
            failSpeech(kCouldNotRead);
            return;
        }
    }
    options_.player->enqueue(std::move(samples));
    if (speech_ != speech) return;  // the output failed
    // The worker synthesises the next chunk while this one plays, but never runs further ahead:
    // with a chunk already waiting, the ack waits until that one is being played.
    if (options_.player->queuedChunks() <= 1) {
        acknowledge(speech);
        return;
    }
    // A count of 1 after enqueue is acknowledged at once. At 2 the ack is held until chunkPlayed
    // finds the count back at 1 or less.
    speech->ackHeld = true;
    speech->awaitingWorker = false;  // the worker waits for us meanwhile
    rearmWatchdog();
}

void SherpaAnswerSpeechBackend::acknowledge(const std::shared_ptr<Pending> &speech) {
    speech->ackHeld = false;
    // From here the worker owes an answer again, so the request counts for the watchdog once more.
    speech->awaitingWorker = true;
    write(child_, {{QStringLiteral("type"), QStringLiteral("ack")}, {QStringLiteral("id"), speech->id}});
    rearmWatchdog();
}

// Taken by value: a caller may pass child_ itself, and the reset below would empty a reference to
// it.
void SherpaAnswerSpeechBackend::onGone(std::shared_ptr<Child> child) {
    child->gone = true;
    // A worker that crashed or was killed leaves its scratch directory behind.
    if (!child->temporary.isEmpty()) QDir(child->temporary).removeRecursively();
    if (child_ != child) return;
    child_.reset();
    // Deleted later because this often runs inside one of the process's own signals.
    child->process->deleteLater();
    multilingualReady_ = false;
    multilingualLoadId_ = 0;
    // Moved out because settle erases from pending_, and a coroutine it wakes may send a new
    // request; neither may disturb the loop.
    const auto pending = std::move(pending_);
    pending_.clear();
    for (const auto &[id, waiting] : pending) {
        if (waiting == speech_) options_.player->stop();
        // A dispose that ends the worker has done its part.
        settle(waiting, waiting->isSpeak ? std::make_exception_ptr(OnDeviceVoiceError(kStopped)) : nullptr);
    }
    rearmWatchdog();
    // During a dispose the end of the worker is expected and no reason to switch voices.
    if (!disposed_) fallBack(QStringLiteral("the speech worker stopped"));
}

void SherpaAnswerSpeechBackend::killChild(std::shared_ptr<Child> child, const QString &why) {
    if (!child || child->gone) return;
    logger().w(kTag + QStringLiteral("Speech worker ") + why + QStringLiteral("; it is stopped"));
    child->process->kill();
    // Called at once instead of waiting for the finished signal, so the waiting requests fail
    // right away and the fallback takes over.
    onGone(child);
}

void SherpaAnswerSpeechBackend::fallBack(const QString &why) {
    // The first reason counts; later ones are not even logged.
    if (fellBack_) return;
    fellBack_ = true;
    logger().w(kTag + QStringLiteral("On-device voice unavailable (") + why + QStringLiteral("); the system voice speaks"));
    letGo(child_, false);
}

// Asks the worker to dispose itself and end; kills it when it is still there after the limit.
void SherpaAnswerSpeechBackend::letGo(std::shared_ptr<Child> child, bool disposed) {
    if (!child || child->gone || child->closing) return;
    // Written before `closing` is set, because write refuses a closing worker. With `disposed` the
    // message has already been sent, as a request of its own.
    if (!disposed) write(child, {{QStringLiteral("type"), QStringLiteral("dispose")}, {QStringLiteral("id"), ++nextId_}});
    child->closing = true;
    // The channel closes only after what was written has gone out, so the dispose message still
    // arrives.
    child->process->closeWriteChannel();
    QPointer<QProcess> process = child->process;
    ClockTimer *grace = Clock::instance().createTimer(process);
    grace->setSingleShot(true);
    // Tied to the process object, so it cannot run once that is deleted. A worker that ended by
    // itself is left alone.
    connect(grace, &ClockTimer::timeout, process, [process] {
        if (process && process->state() != QProcess::NotRunning) process->kill();
    });
    grace->start(options_.disposeTimeout);
}

void SherpaAnswerSpeechBackend::settle(const std::shared_ptr<Pending> &pending, std::exception_ptr error) {
    // The first outcome stands: later calls for the same request do nothing.
    if (!pending || pending->settled.isSet()) return;
    pending_.erase(pending->id);
    if (pending == speech_) speech_.reset();
    if (error) pending->error = std::move(error);
    rearmWatchdog();
    // Comes last because it may resume the waiting coroutine, which must find the map and the
    // watchdog up to date.
    pending->settled.set();
}

void SherpaAnswerSpeechBackend::failSpeech(const char *why) {
    // A copy, because settle clears speech_ while the request is still needed.
    const std::shared_ptr<Pending> speech = speech_;
    if (!speech) return;
    options_.player->stop();
    // The worker is told by requestId, not by message id. After onGone or in a closing worker the
    // write does nothing.
    write(child_, {{QStringLiteral("type"), QStringLiteral("cancel")}, {QStringLiteral("requestId"), speech->requestId}});
    settle(speech, std::make_exception_ptr(OnDeviceVoiceError(why)));
}

// The current request ends without an error: the worker is told, the sound stops.
void SherpaAnswerSpeechBackend::endSpeech() {
    const std::shared_ptr<Pending> speech = speech_;
    if (!speech) return;
    options_.player->stop();
    write(child_, {{QStringLiteral("type"), QStringLiteral("cancel")}, {QStringLiteral("requestId"), speech->requestId}});
    settle(speech);
}

// Sets one timer for all requests, to the longest limit among those waiting for the worker. It
// starts over with each call, so it measures silence, not the total time: a long reading may go on
// as long as chunks keep coming.
void SherpaAnswerSpeechBackend::rearmWatchdog() {
    Clock::Duration limit{};
    for (const auto &[id, pending] : pending_) {
        if (!pending->awaitingWorker) continue;
        // A request queued behind the multilingual load waits as long as the load may take; a
        // dispose does not need the worker's help and keeps its own limit.
        const bool behindLoad = pending->isSpeak && multilingualLoadId_ != 0;
        limit = std::max(limit, behindLoad ? std::max(pending->limit, options_.prepareTimeout) : pending->limit);
    }
    // Nothing is expected from the worker, for instance while a last chunk plays, so silence is no
    // fault.
    if (limit == Clock::Duration{} || !child_) {
        watchdog_->stop();
        return;
    }
    watchdog_->start(limit);
}

void SherpaAnswerSpeechBackend::onWatchdog() { killChild(child_, QStringLiteral("stopped answering")); }

// ---- the backend ----

QCoro::Task<bool> SherpaAnswerSpeechBackend::checkAvailability() {
    if (disposed_) co_return false;
    // The object may be destroyed during the wait; every use after it goes through this pointer.
    QPointer<SherpaAnswerSpeechBackend> self(this);
    if (!fellBack_) {
        if (!options_.player || !options_.player->hasOutput()) {
            fallBack(QStringLiteral("no sound output"));
        } else {
            // Any message other than speak, cancel, ack and dispose prepares the voice.
            const std::shared_ptr<Pending> warmUp = send({{QStringLiteral("type"), QStringLiteral("prepare")}}, false, options_.prepareTimeout);
            co_await warmUp->settled;
            if (!self || self->disposed_) co_return false;
            // Success here is the worker's own, and the fallback is not asked.
            if (warmUp->succeeded) co_return true;
            // If the worker died, onGone has fallen back already and this changes nothing; it
            // matters when the worker answered with an error and is still running.
            self->fallBack(QStringLiteral("its preparation failed"));
        }
    }
    if (!self->options_.fallback) co_return false;
    QCoro::Task<bool> asking = self->options_.fallback->checkAvailability();
    const bool available = co_await std::move(asking);
    co_return available;
}

QCoro::Task<void> SherpaAnswerSpeechBackend::speak(QString text, std::function<void()> onPlaybackStarted, int requestId, AnswerSpeechVoice voice) {
    if (disposed_) co_return;
    if (fellBack_) {
        if (!options_.fallback) co_return;
        QCoro::Task<void> speaking = options_.fallback->speak(std::move(text), std::move(onPlaybackStarted), requestId, voice);
        co_await std::move(speaking);
        co_return;
    }
    // One utterance at a time: the earlier speak returns normally, without an exception.
    endSpeech();
    QVariantList assets;
    // English needs no extra files, and the others need them only until the worker has reported
    // the load. That first request gets the longer preparation limit.
    const bool needsMultilingual = voice != AnswerSpeechVoice::english && !multilingualReady_;
    if (needsMultilingual)
        for (const char *name : {"multilingual.bin", "g2p.json.gz"})
            assets.push_back(QStringLiteral("native_models/OrvaneFrontend/") + QString::fromLatin1(name));
    const QVariantMap message{{QStringLiteral("type"), QStringLiteral("speak")},
                              {QStringLiteral("requestId"), requestId},
                              {QStringLiteral("text"), text},
                              {QStringLiteral("voice"), voiceWireName(voice)},
                              {QStringLiteral("assets"), assets}};
    const std::shared_ptr<Pending> request =
        send(message, true, needsMultilingual ? options_.prepareTimeout : options_.answerTimeout);
    // Filled in after send, which is early enough because no event is handled before this
    // coroutine waits.
    request->requestId = requestId;
    request->onStarted = std::move(onPlaybackStarted);
    // With a dead worker the request comes back already settled; as speech_ it would stay there
    // with nothing to end it.
    if (!request->settled.isSet()) {
        speech_ = request;
        if (needsMultilingual) multilingualLoadId_ = request->id;
    }
    co_await request->settled;
    // From here only the shared request is read, not this object, which may be gone. A cancelled
    // request holds no error and returns like a finished one.
    if (request->error) std::rethrow_exception(request->error);
}

// Only the speech ends; the worker stays up for the next request. The fallback is stopped only
// when it has taken over.
QCoro::Task<void> SherpaAnswerSpeechBackend::stop(bool sessionActive) {
    endSpeech();
    if (fellBack_ && options_.fallback) {
        QCoro::Task<void> stopping = options_.fallback->stop(sessionActive);
        co_await std::move(stopping);
    }
}

QCoro::Task<void> SherpaAnswerSpeechBackend::dispose() {
    if (disposed_) co_return;
    // Set before the wait: a second dispose returns at once, and a worker that ends meanwhile does
    // not start the fallback.
    disposed_ = true;
    QPointer<SherpaAnswerSpeechBackend> self(this);
    endSpeech();
    if (child_ && !child_->closing) {
        const std::shared_ptr<Pending> disposing = send({{QStringLiteral("type"), QStringLiteral("dispose")}}, false, options_.disposeTimeout);
        co_await disposing->settled;
        if (!self) co_return;
        // The worker may have ended during the wait, leaving child_ empty, which letGo accepts.
        self->letGo(self->child_, true);
    }
    if (self->options_.fallback) {
        QCoro::Task<void> disposingFallback = self->options_.fallback->dispose();
        co_await std::move(disposingFallback);
    }
}
