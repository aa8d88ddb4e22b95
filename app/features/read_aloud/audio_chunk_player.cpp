/*
 * Plays 16-bit mono samples by holding them in a byte queue and feeding the default output device
 * as its buffer frees up. enqueue() opens the sink when there is none and starts the timer; pump()
 * then writes, reports progress and notices the end of the sound. The byte queue and the list of
 * chunk sizes describe the same data, so they grow, shrink and are cleared together. release()
 * closes the device but leaves both queues alone, so a caller that abandons playback clears them
 * too.
 */
#include "features/read_aloud/audio_chunk_player.h"

#include "features/read_aloud/speech_worker_protocol.h"
#include "runtime/clock.h"
#include "runtime/logger.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QByteArray>
#include <QIODevice>
#include <QMediaDevices>
#include <QPointer>

#include <deque>
#include <type_traits>

namespace {

// Writes queued samples into the sink as it takes them, every 20 ms.
class AudioChunkPlayer final : public SpeechChunkPlayer {
public:
    AudioChunkPlayer() {
        timer_ = Clock::instance().createTimer(this);
        timer_->setSingleShot(false);
        connect(timer_, &ClockTimer::timeout, this, [this] { pump(); });
    }
    ~AudioChunkPlayer() override { release(); }

    bool hasOutput() const override { return !QMediaDevices::defaultAudioOutput().isNull(); }

    void enqueue(std::vector<int16_t> samples) override {
        const qsizetype bytes = qsizetype(samples.size() * sizeof(int16_t));
        // An empty chunk is dropped, so it never opens the device and gets no chunkPlayed().
        if (bytes == 0) return;
        queued_.append(reinterpret_cast<const char *>(samples.data()), bytes);
        chunkBytes_.push_back(bytes);
        // The samples are queued before the device is opened, because a failing open() empties
        // both queues again. While a sink is open, a new chunk simply joins its stream.
        if (!sink_ && !open()) return;
        // Started ahead of pump(), which may end in release(); the other order could leave the
        // timer running without a sink.
        if (!timer_->isActive()) timer_->start(std::chrono::milliseconds(20));
        pump();
    }

    void stop() override {
        queued_.clear();
        chunkBytes_.clear();
        release();
    }

    bool isIdle() const override { return !sink_ && queued_.isEmpty(); }
    // Counts chunks not yet wholly handed to the sink, including one that is partly written.
    int queuedChunks() const override { return int(chunkBytes_.size()); }

private:
    bool open() {
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        QAudioFormat format;
        format.setSampleRate(speech_worker::kChunkSampleRate);
        format.setChannelCount(1);
        format.setSampleFormat(QAudioFormat::Int16);
        if (device.isNull() || !device.isFormatSupported(format)) {
            logger().w(QStringLiteral("[AnswerSpeech] No sound output for the on-device voice"));
            queued_.clear();
            chunkBytes_.clear();
            emit failed();
            return false;
        }
        sink_ = new QAudioSink(device, format);
        output_ = sink_->start();
        if (!output_) {
            release();
            queued_.clear();
            chunkBytes_.clear();
            emit failed();
            return false;
        }
        started_ = false;
        writtenBytes_ = 0;
        // Gives the overdue check in pump() a starting point even if the sink never accepts a
        // byte.
        lastWriteMs_ = Clock::instance().monotonicMs();
        return true;
    }

    // Signal handlers may call back into the player, so the state is settled before chunkPlayed(),
    // failed() and drained() go out, and is checked again after chunkPlayed().
    void pump() {
        if (!sink_ || !output_) return;
        // An underrun only means that the queue ran dry for a moment, so playback goes on; other
        // errors drop what is queued.
        if (sink_->error() != QAudio::NoError && sink_->error() != QAudio::UnderrunError) {
            stop();
            emit failed();
            return;
        }
        while (!queued_.isEmpty() && sink_->bytesFree() > 0) {
            const qint64 written = output_->write(queued_.constData(), std::min<qint64>(queued_.size(), sink_->bytesFree()));
            if (written <= 0) break;
            queued_.remove(0, qsizetype(written));
            writtenBytes_ += written;
            lastWriteMs_ = Clock::instance().monotonicMs();
            if (!started_) {
                started_ = true;
                emit started();
            }
            // Shares the accepted bytes out over the chunks, oldest first. With 1000 and 600 bytes
            // left and 1200 written, the first chunk is finished and the second keeps 400, so
            // chunkPlayed() goes out once. It means handed to the sink, which can be before the
            // sound is heard.
            qsizetype handed = qsizetype(written);
            int played = 0;
            while (handed > 0 && !chunkBytes_.empty()) {
                const qsizetype taken = std::min(handed, chunkBytes_.front());
                chunkBytes_.front() -= taken;
                handed -= taken;
                if (chunkBytes_.front() == 0) {
                    chunkBytes_.pop_front();
                    ++played;
                }
            }
            // A chunkPlayed() handler may stop or delete the player; the guarded pointer is tested
            // before members are touched again.
            QPointer<AudioChunkPlayer> self(this);
            for (int i = 0; i < played && self; ++i) emit chunkPlayed();
            if (!self || !sink_) return;
        }
        // All written and played: the sound has ended. A sink that never reports its progress is
        // taken as done once its whole buffer (and 2 s more) has had time to play since the last write.
        if (queued_.isEmpty()) {
            // Two bytes make one sample. At a rate of 24000, 48000 written bytes are 1000000 µs,
            // and a 9600-byte buffer is 200 ms, so the sink counts as overdue after 2200 ms
            // without a write.
            const qint64 writtenUs = writtenBytes_ / 2 * 1'000'000 / speech_worker::kChunkSampleRate;
            const qint64 bufferMs = sink_->bufferSize() / 2 * 1000 / speech_worker::kChunkSampleRate;
            const bool played = sink_->state() == QAudio::IdleState && sink_->processedUSecs() >= writtenUs;
            const bool overdue = Clock::instance().monotonicMs() - lastWriteMs_ > bufferMs + 2000;
            if (played || overdue) {
                // Released before drained(), so a handler finds the player idle and can enqueue
                // the next sound into a fresh sink.
                release();
                emit drained();
            }
        }
    }

    void release() {
        if (timer_) timer_->stop();
        // Not from a signal of the sink (none is connected), so it can go at once.
        if (sink_) {
            sink_->stop();
            delete sink_.data();
        }
        sink_ = nullptr;
        // The device returned by start() belongs to the sink, so this pointer must not outlive it.
        output_ = nullptr;
    }

    ClockTimer *timer_ = nullptr;
    QPointer<QAudioSink> sink_;
    QIODevice *output_ = nullptr;
    QByteArray queued_;
    std::deque<qsizetype> chunkBytes_;  // what is left of each queued chunk, in order
    bool started_ = false;
    qint64 writtenBytes_ = 0;  // since the sink was opened
    qint64 lastWriteMs_ = 0;
};

}  // namespace

std::unique_ptr<SpeechChunkPlayer> createQtAudioChunkPlayer() { return std::make_unique<AudioChunkPlayer>(); }

// The media layer's factory (speech_chunk_player.h).
extern "C" Q_DECL_EXPORT SpeechChunkPlayer *rozi_media_layer_create_chunk_player() { return new AudioChunkPlayer(); }

// Stops the build if the exported function's signature drifts from the type declared for it, which
// a lookup by name at run time could not detect.
static_assert(std::is_same_v<decltype(rozi_media_layer_create_chunk_player), CreateSpeechChunkPlayer>);
