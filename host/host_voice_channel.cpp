/*
 * Turns "speak" calls into 16-bit mono speech and either plays it or writes it to a WAV file, one
 * request at a time. A request gets a job number, is queued to the synthesizer's thread, and its
 * samples come back as signals that are played from a buffer or collected for the file. The atomic
 * activeJob_ is shared by both threads: changing it aborts a running synthesis, and signals of an
 * older job are dropped by comparing numbers. Each way a request can end goes through finish(),
 * which closes the output and wakes the waiting speak().
 */
#include "host_voice_channel.h"

#include "runtime/async_event.h"
#include "runtime/channel_registry.h"
#include "runtime/logger.h"
#include "runtime/method_channel.h"
#include "runtime/task_helpers.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QDir>
#include <QMediaDevices>
#include <QSaveFile>
#include <QTimer>
#include <QtEndian>

#include <espeak-ng/speak_lib.h>

namespace {

// What one espeak_Synth call reports to its callback.
struct SynthContext {
    // The struct lives on the stack of synthesize(); that is enough because espeak_Synth in
    // synchronous mode returns after its last callback.
    EspeakSynthesizer *owner;
    quint64 job;
    std::atomic<quint64> *activeJob;
};

// Runs on the synthesizer's thread; returning 1 makes the library stop, 0 lets it go on. The
// samples are copied into a QByteArray because the buffer belongs to the library and the signal is
// handled later on another thread. `count` is in samples of two bytes, so 1000 samples make 2000
// bytes.
int onSynth(short *wav, int count, espeak_EVENT *events) {
    auto *context = events ? static_cast<SynthContext *>(events->user_data) : nullptr;
    if (!context) return 0;
    if (context->activeJob->load() != context->job) return 1;  // cancelled: abort synthesis
    if (wav && count > 0)
        emit context->owner->samples(context->job, QByteArray(reinterpret_cast<const char *>(wav), qsizetype(count) * 2));
    return 0;
}

// Unset and empty mean the same here: play through the audio output.
QString wavDirectory() { return qEnvironmentVariable("ROZI_VOICE_WAV_DIR"); }

// Checks the stored type without converting, so the string "5" and the double 5.0 are both
// refused.
bool isInteger(const QVariant &value) {
    const int type = value.typeId();
    return type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::UInt || type == QMetaType::ULongLong;
}

}  // namespace

// rate_ is -1 until the first attempt, then the sample rate or 0. A failed start is remembered as
// 0 and not tried again.
int EspeakSynthesizer::start() {
    if (rate_ < 0) {
        // DONT_EXIT: without voice data the library answers an error instead of ending the process.
        const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 200, nullptr, espeakINITIALIZE_DONT_EXIT);
        rate_ = rate > 0 ? rate : 0;
        if (rate_ > 0) espeak_SetSynthCallback(onSynth);
    }
    return rate_;
}

void EspeakSynthesizer::synthesize(quint64 job, QString text, QString voice) {
    // A job cancelled or replaced while still queued ends here, before any library work.
    if (activeJob_->load() != job) {
        emit finished(job, QString());
        return;
    }
    if (start() <= 0) {
        emit finished(job, QStringLiteral("The voice did not start"));
        return;
    }
    // By language ("fr-fr" is the language of the voice file "roa/fr"), else by the voice's name.
    const QByteArray name = voice.toUtf8();
    // Zero-initialised so that the language is the one criterion set; `name` must stay alive while
    // `wanted` points into it.
    espeak_VOICE wanted{};
    wanted.languages = name.constData();
    if (espeak_SetVoiceByProperties(&wanted) != EE_OK && espeak_SetVoiceByName(name.constData()) != EE_OK) {
        emit finished(job, QStringLiteral("The voice %1 is not installed").arg(voice));
        return;
    }
    SynthContext context{this, job, activeJob_};
    const QByteArray utf8 = text.toUtf8();
    // The size counts the terminating zero. An end position of 0 means no end, so the whole text
    // is spoken, and `context` reaches onSynth as user_data.
    const espeak_ERROR result = espeak_Synth(utf8.constData(), size_t(utf8.size()) + 1, 0, POS_CHARACTER, 0,
                                             espeakCHARS_UTF8, nullptr, &context);
    // A failure is reported for a job that is still active; a cancelled one ends without an error.
    if (result != EE_OK && activeJob_->load() == job) {
        emit finished(job, QStringLiteral("Synthesis failed"));
        return;
    }
    emit finished(job, QString());
}

// Shared by current_ and the suspended speak(), so the error can still be read after finish() has
// cleared current_.
struct HostVoiceChannel::Request {
    int requestId = 0;
    // Taken from nextJob_, which starts at 1, so 0 in activeJob_ means no job. Unlike requestId,
    // which the App chooses, it does not repeat when the App reuses an id.
    quint64 job = 0;
    bool toFile = false;
    QString directory;
    bool soundStarted = false;
    bool synthesisDone = false;
    qint64 written = 0;  // bytes handed to the output
    QByteArray pending;  // samples not yet handed to the output (or, for a file, all of them)
    QString error;
    AsyncEvent done;
};

// The synthesizer gets no parent because an object with a parent cannot be moved to another
// thread; it is deleted when the thread finishes. Its signals cross threads and are therefore
// queued to this object's thread.
HostVoiceChannel::HostVoiceChannel(QObject *parent) : QObject(parent) {
    synth_ = new EspeakSynthesizer(&activeJob_);
    synth_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, synth_, &QObject::deleteLater);
    connect(synth_, &EspeakSynthesizer::samples, this, &HostVoiceChannel::onSamples);
    connect(synth_, &EspeakSynthesizer::finished, this, &HostVoiceChannel::onFinished);
    thread_.setObjectName(QStringLiteral("HostVoice"));
    thread_.start();
    feeder_ = new QTimer(this);
    feeder_->setInterval(10);
    connect(feeder_, &QTimer::timeout, this, &HostVoiceChannel::feed);
}

HostVoiceChannel::~HostVoiceChannel() {
    // Cleared first so that a running synthesis aborts at its next callback; otherwise wait()
    // would block until the whole text had been synthesised.
    activeJob_.store(0);
    if (current_) finish(QString());
    thread_.quit();
    thread_.wait();
}

void HostVoiceChannel::registerHandler() {
    // The handler holds a QPointer, so a call that comes after this object is gone gets an error
    // instead of touching it.
    QPointer<HostVoiceChannel> self(this);
    ChannelRegistry::instance().setMethodHandler(QString::fromLatin1(kChannel), [self](QString method, QVariant argument) -> QCoro::Task<QVariant> {
        if (!self) throw PlatformException(QStringLiteral("unavailable"), QStringLiteral("The voice is not available"));
        return self->handle(std::move(method), std::move(argument));
    });
}

// Matches the code exactly: "en" gives "en-us", while "en-GB" or an empty string gives nothing and
// makes speak() throw unsupported_language.
std::optional<QString> HostVoiceChannel::espeakVoiceOf(const QString &language) {
    if (language == QLatin1String("en")) return QStringLiteral("en-us");
    if (language == QLatin1String("hi")) return QStringLiteral("hi");
    if (language == QLatin1String("fr")) return QStringLiteral("fr-fr");
    if (language == QLatin1String("es")) return QStringLiteral("es");
    return std::nullopt;
}

// Writes the 44-byte header by offset, little-endian as WAV requires. For 44,100 bytes of samples
// at 22,050 Hz, the RIFF size is 36 + 44,100 = 44,136 (the file less its first 8 bytes) and the
// byte rate is 22,050 * 2 = 44,100.
QByteArray HostVoiceChannel::wavBytes(const QByteArray &pcm, int sampleRate) {
    QByteArray out(44, '\0');
    char *h = out.data();
    const auto put32 = [h](int at, quint32 v) { qToLittleEndian(v, h + at); };
    const auto put16 = [h](int at, quint16 v) { qToLittleEndian(v, h + at); };
    memcpy(h, "RIFF", 4);
    put32(4, quint32(36 + pcm.size()));
    memcpy(h + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);  // PCM
    put16(22, 1);  // mono
    put32(24, quint32(sampleRate));
    put32(28, quint32(sampleRate * 2));
    put16(32, 2);
    put16(34, 16);
    memcpy(h + 36, "data", 4);
    put32(40, quint32(pcm.size()));
    return out + pcm;
}

// The first call blocks until the synthesizer's thread has answered, so it must not be made from
// that thread. The result is kept, and as speak() passes through here first, *rate_ is set before
// any samples arrive.
bool HostVoiceChannel::started() {
    if (!rate_) {
        int rate = 0;
        QMetaObject::invokeMethod(synth_, "start", Qt::BlockingQueuedConnection, Q_RETURN_ARG(int, rate));
        rate_ = rate;
        if (rate <= 0) logger().w(QStringLiteral("[HostVoice] espeak-ng did not start; read-aloud is unavailable"));
    }
    return *rate_ > 0;
}

bool HostVoiceChannel::isAvailable() {
    if (!started()) return false;
    return !wavDirectory().isEmpty() || !QMediaDevices::defaultAudioOutput().isNull();
}

// An argument that is not a map becomes an empty map, which speak() then refuses as bad_arguments.
QCoro::Task<QVariant> HostVoiceChannel::handle(QString method, QVariant argument) {
    if (method == QLatin1String("isAvailable")) co_return QVariant(isAvailable());
    if (method == QLatin1String("stop")) {
        cancelCurrent();
        co_return QVariant();
    }
    if (method == QLatin1String("speak")) {
        QCoro::Task<QVariant> speaking = speak(argument.toMap());
        co_return co_await std::move(speaking);
    }
    throw MissingPluginException(method);
}

// All checks come before cancelCurrent(), so a refused request leaves the current reading running.
QCoro::Task<QVariant> HostVoiceChannel::speak(QVariantMap argument) {
    const QVariant text = argument.value(QStringLiteral("text"));
    const QVariant id = argument.value(QStringLiteral("requestId"));
    if (text.typeId() != QMetaType::QString || !isInteger(id))
        throw PlatformException(QStringLiteral("bad_arguments"), QStringLiteral("speak needs a text and an integer requestId"));
    const std::optional<QString> voice = espeakVoiceOf(argument.value(QStringLiteral("language")).toString());
    if (!voice) throw PlatformException(QStringLiteral("unsupported_language"), QStringLiteral("No voice for this language"));
    if (!isAvailable()) throw PlatformException(QStringLiteral("unavailable"), QStringLiteral("The voice is not available"));
    cancelCurrent();  // one reading at a time: a newer one ends the older
    auto request = std::make_shared<Request>();
    request->requestId = int(id.toLongLong());
    request->job = nextJob_++;
    request->directory = wavDirectory();
    request->toFile = !request->directory.isEmpty();
    current_ = request;
    // Must be stored before the call is queued, or synthesize() could find another job active and
    // return at once.
    activeJob_.store(request->job);
    QMetaObject::invokeMethod(synth_, "synthesize", Qt::QueuedConnection, Q_ARG(quint64, request->job),
                              Q_ARG(QString, text.toString()), Q_ARG(QString, *voice));
    co_await request->done;
    if (!request->error.isEmpty()) throw PlatformException(QStringLiteral("speak_failed"), request->error);
    co_return QVariant();
}

// Finishes without an error, so the pending speak() returns normally instead of throwing. Does
// nothing when no request is running.
void HostVoiceChannel::cancelCurrent() {
    if (!current_) return;
    activeJob_.store(0);
    finish(QString());
}

// Signals already queued when a job was cancelled still arrive, hence the comparison of job
// numbers.
void HostVoiceChannel::onSamples(quint64 job, const QByteArray &pcm) {
    if (!current_ || current_->job != job) return;
    std::shared_ptr<Request> request = current_;
    request->pending += pcm;
    // The output is opened at the first samples, so a request that yields none does not open a
    // device.
    if (!request->toFile && !sink_) {
        QAudioFormat format;
        format.setSampleRate(*rate_);
        format.setChannelCount(1);
        format.setSampleFormat(QAudioFormat::Int16);
        sink_ = new QAudioSink(QMediaDevices::defaultAudioOutput(), format, this);
        output_ = sink_->start();
        if (!output_) {
            finish(QStringLiteral("The audio output did not open"));
            return;
        }
        feeder_->start();
    }
    // Sent once per request, also when the samples go to a file.
    if (!request->soundStarted) {
        request->soundStarted = true;
        const QVariantMap started{{QStringLiteral("requestId"), request->requestId}};
        fireAndForget(MethodChannel(QString::fromLatin1(kChannel)).invokeAppMethod(QStringLiteral("playbackStarted"), started),
                      QStringLiteral("[HostVoice] playbackStarted was not delivered"), FailureLogLevel::Warning);
    }
    if (!request->toFile) feed();
}

// The signals are delivered in the order they were emitted, so `pending` has received all samples
// of the job by now.
void HostVoiceChannel::onFinished(quint64 job, const QString &error) {
    if (!current_ || current_->job != job) return;
    std::shared_ptr<Request> request = current_;
    request->synthesisDone = true;
    if (!error.isEmpty()) {
        finish(error);
        return;
    }
    if (request->toFile) {
        if (request->pending.isEmpty()) {
            finish(QStringLiteral("Nothing was synthesised"));
            return;
        }
        QDir().mkpath(request->directory);
        // QSaveFile puts the file in place at commit(), so a failed write leaves no half-written
        // WAV under the final name.
        QSaveFile file(QDir(request->directory).filePath(QString::number(request->requestId) + QStringLiteral(".wav")));
        const bool written = file.open(QIODevice::WriteOnly) && file.write(wavBytes(request->pending, *rate_)) >= 0 && file.commit();
        finish(written ? QString() : QStringLiteral("The WAV file could not be written"));
        return;
    }
    if (!sink_) {  // nothing came out to play
        finish(QString());
        return;
    }
    // Synthesis usually ends before playback does; the timer keeps calling feed() until the rest
    // has been heard.
    feed();
}

// Called by the timer, for each batch of samples and at the end of synthesis. It writes no more
// than the sink has room for and keeps the remainder in `pending`.
void HostVoiceChannel::feed() {
    if (!current_ || current_->toFile || !sink_) return;
    std::shared_ptr<Request> request = current_;
    if (!request->pending.isEmpty() && output_) {
        const qsizetype room = std::min<qsizetype>(sink_->bytesFree(), request->pending.size());
        if (room > 0) {
            const qint64 written = output_->write(request->pending.constData(), room);
            if (written > 0) {
                request->pending.remove(0, written);
                request->written += written;
            }
        }
    }
    // An underrun is tolerated because the sink may run dry while the next samples are still being
    // synthesised.
    if (sink_->error() != QAudio::NoError && sink_->error() != QAudio::UnderrunError) {
        finish(QStringLiteral("The audio output failed"));
        return;
    }
    // Everything handed over and played: the reading has been heard. (The output is idle also
    // before it starts, so its state alone cannot tell.)
    const qint64 writtenUs = request->written * 1'000'000 / (qint64(*rate_) * 2);
    if (request->synthesisDone && request->pending.isEmpty() && sink_->processedUSecs() + 20'000 >= writtenUs) finish(QString());
}

// current_ is emptied and the sink released before the event is set, so code that runs on waking
// finds no request and can start a new one. The error is stored before done.set() because speak()
// reads it right after.
void HostVoiceChannel::finish(const QString &error) {
    std::shared_ptr<Request> request = std::move(current_);
    current_.reset();
    feeder_->stop();
    if (sink_) {
        sink_->stop();
        sink_->deleteLater();
        sink_ = nullptr;
        output_.clear();
    }
    if (!request) return;
    request->error = error;
    request->done.set();
}
