/*
 * Cuts incoming PCM into chunks of the engine's size, queues them and lets one drain coroutine
 * send them to the host session. appendPcm and finishPcm feed send(), which starts the drain if
 * none is running; the drain ends when the queue is empty, given up or failed too often, and then
 * wakes those in waitUntilIdle. Idle means an empty queue and no send in flight. The sender may be
 * destroyed while a send is awaited, so the drain checks that it still exists before touching
 * members again.
 */
#include "features/speech/engines/host_audio_sender.h"

#include "features/speech/engines/host_speech_channel.h"
#include "core/config/platform_init.h"
#include "runtime/async_event.h"
#include "runtime/logger.h"
#include "runtime/shared_task.h"
#include "runtime/task_helpers.h"

#include <QPointer>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

// This is a reporting threshold and not a limit: after it the same send is still awaited.
constexpr auto kStallReport = 45s;

}  // namespace

HostAudioSender::HostAudioSender(Engine engine, QObject *parent) : QObject(parent), engine_(std::move(engine)) { clock_.start(); }

HostAudioSender::~HostAudioSender() = default;

void HostAudioSender::startSession() {
    abandoned_ = false;
    queue_.clear();
    highWaterWarned_ = false;
    consecutiveFailures_ = 0;
}

void HostAudioSender::resetFigures() {
    sendStartedAtMs_.reset();
    queueDepthMax_ = 0;
    pendingMaxRecordedMs_ = 0;
}

void HostAudioSender::appendPcm(const QByteArray &frame) {
    pcm_.append(frame);
    // Bytes short of a full chunk wait for the next frame. With 35840-byte chunks, 30000 buffered
    // bytes and a frame of 10000 give one chunk and leave 4160. chunkBytes must be above zero, or
    // the loop would not end.
    while (pcm_.size() >= engine_.chunkBytes) {
        const QByteArray chunk = pcm_.left(engine_.chunkBytes);
        pcm_.remove(0, engine_.chunkBytes);
        send(chunk);
    }
}

void HostAudioSender::finishPcm(bool forceCancel) {
    if (forceCancel) abandoned_ = true;
    if (pcm_.isEmpty() || !session_ || forceCancel) {
        pcm_.clear();
    } else {
        const QByteArray tail = pcm_;
        pcm_.clear();
        send(tail);
    }
}

void HostAudioSender::abandonQueued() {
    abandoned_ = true;
    queue_.clear();
    pcm_.clear();
    // The host may still be working on a chunk, but counting it as finished lets waiters go at
    // once. running_ stays set until that call returns, so no second drain starts beside it.
    inFlight_ = 0;
    notifyIfIdle();
}

void HostAudioSender::abandon() {
    abandoned_ = true;
    queue_.clear();
    pcm_.clear();
}

void HostAudioSender::clear() {
    // A running drain still needs its send start time, so the figures are reset only when none
    // runs.
    if (!running_) resetFigures();
    pcm_.clear();
    queue_.clear();
    abandoned_ = false;
}

void HostAudioSender::send(const QByteArray &chunk) {
    queue_.append(chunk);
    queueDepthMax_ = std::max<int>(queueDepthMax_, int(queue_.size()));
    // Warns once per session. At kChunkMs each, 120 waiting chunks are about 134 seconds of audio.
    if (!highWaterWarned_ && queue_.size() >= kHighWaterMark) {
        highWaterWarned_ = true;
        logger().w(log(QStringLiteral("audio queue depth reached high-water mark (%1); native side is falling behind").arg(queue_.size())));
    }
    ensureRunning();
}

void HostAudioSender::ensureRunning() {
    if (running_ || queue_.isEmpty()) return;
    // Set before drain() is called, because the coroutine starts running at once and may finish
    // before returning; setting it afterwards could leave it true for good and block later sends.
    running_ = true;
    fireAndForget(drain(), log(QStringLiteral("sender failed")));
}

QCoro::Task<void> HostAudioSender::drain() {
    QPointer<HostAudioSender> self(this);
    try {
        while (self && !queue_.isEmpty()) {
            if (abandoned_) {
                queue_.clear();
                break;
            }
            const QByteArray chunk = queue_.takeFirst();
            if (!session_) {
                if (engine_.nemotron) emit coverageLost(QStringLiteral("chunk_after_teardown"));
                queue_.clear();
                break;
            }
            // The session can change during the wait, so the copy tells whether a stall still
            // belongs to the current one.
            const QString session = *session_;
            inFlight_ = 1;
            sendStartedAtMs_ = clock_.elapsed();
            bool terminal = false;
            try {
                QVariantMap sendArgs{{QStringLiteral("sessionId"), session}};
                if (engine_.nemotron) sendArgs.insert(QStringLiteral("engineId"), engine_.engineId);
                sendArgs.insert(QStringLiteral("audio"), chunk);
                // The shared task lets one call be awaited twice, first with a time limit and then
                // without.
                SharedTask<QVariant> call(host_speech::channel().invokeMethod(QStringLiteral("sendAudio"), sendArgs));
                bool stalled = false;
                try {
                    co_await call.get(kStallReport);
                } catch (const TimeoutError &) {
                    stalled = true;
                }
                if (stalled) {
                    if (!self) co_return;
                    if (engine_.nemotron && !abandoned_ && session_ == session) emit this->stalled(session);
                    co_await call.get();  // a chunk is never sent twice
                }
                if (!self) co_return;
                consecutiveFailures_ = 0;
            } catch (const std::exception &e) {
                if (!self) co_return;
                if (engine_.nemotron) emit coverageLost(QStringLiteral("send_audio_dropped"));
                // Only failures in a row count, as a success sets this back to zero. Failures one
                // to nine each drop their chunk and go on; the tenth emits failed() and ends the
                // drain.
                const int n = ++consecutiveFailures_;
                if (n < kFailureCap) {
                    logger().w(log(QStringLiteral("sendAudio failed (%1/%2 consecutive); dropping chunk and continuing: ").arg(n).arg(kFailureCap)) +
                               channelFailureText(e));
                } else {
                    logger().e(log(QStringLiteral("sendAudio failed %1 consecutive times; stopping: ").arg(n)) + channelFailureText(e));
                    emit failed(QStringLiteral("SEND_AUDIO_FAILED: ") + channelFailureText(e));
                    terminal = true;
                }
            }
            if (!self) co_return;
            if (sendStartedAtMs_) pendingMaxRecordedMs_ = std::max(pendingMaxRecordedMs_, clock_.elapsed() - *sendStartedAtMs_);
            sendStartedAtMs_.reset();
            inFlight_ = 0;
            // The queue is left as it is, so waiters are woken below only if it is empty by then,
            // for example because the receiver of failed() called abandon().
            if (terminal) break;
        }
    } catch (...) {
    }
    if (self) {
        running_ = false;
        notifyIfIdle();
    }
}

QVariantMap HostAudioSender::stallRecord() const {
    return {{QStringLiteral("pendingMs"), pendingMaxMs()},
            {QStringLiteral("queueDepth"), int(queue_.size())},
            {QStringLiteral("chunkMs"), kChunkMs},
            {QStringLiteral("platform"), PlatformInit::operatingSystem()},
            {QStringLiteral("sttEngine"),
             engine_.isMultilingual ? QStringLiteral("nemotron_multilingual") : QStringLiteral("nemotron")}};
}

qint64 HostAudioSender::pendingMaxMs() const {
    qint64 value = pendingMaxRecordedMs_;
    // Counts the send still under way, so a stall shows before it ends: with 800 ms recorded and a
    // send pending for 46000 ms, the result is 46000.
    if (inFlight_ > 0 && sendStartedAtMs_) value = std::max(value, clock_.elapsed() - *sendStartedAtMs_);
    return value;
}

void HostAudioSender::notifyIfIdle() {
    if (!queue_.isEmpty() || inFlight_ != 0) return;
    if (idleWaiter_) {
        // The member is emptied before the event is set, so a woken waiter that waits again gets a
        // fresh event and not one already set.
        const auto waiter = std::move(idleWaiter_);
        idleWaiter_.reset();
        waiter->set();
    }
}

QCoro::Task<void> HostAudioSender::waitUntilIdle() {
    if (queue_.isEmpty() && inFlight_ == 0) co_return;
    if (!idleWaiter_) idleWaiter_ = std::make_shared<AsyncEvent>();
    const auto waiter = idleWaiter_;
    co_await *waiter;
}
