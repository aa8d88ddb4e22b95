// Per-chunk cost of streaming live audio through STTProviderManager.transcribeAudioStream to a
// connected Deepgram and a connected OpenAI provider, against a bare QWebSocket sending the same
// frames pre-built, interleaved round by round. The fake runs on its own thread over TLS; a run is
// timed until the fake has the last frame. Medians of the rounds are printed.
#include "fake_stt_websocket_server.h"
#include "support/test_certificate.h"

#include "runtime/secure_storage.h"
#include "features/speech/cloud/secure_storage_service.h"
#include "features/speech/cloud/providers/openai_realtime_messages.h"
#include "features/speech/cloud/secure_web_socket.h"
#include "features/speech/cloud/stt_provider_manager.h"
#include "features/speech/cloud/stt_provider_registry.h"
#include "core/config/deployment_config.h"
#include "runtime/logger.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSslConfiguration>
#include <QThread>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>
#include <functional>

#include <qcoro/qcorotask.h>
#include "support/bench_result.h"

namespace {

// Also the number of frames a timed run waits for, since managerRun counts one frame per chunk
// pushed.
constexpr int kChunks = 60'000;      // ten minutes of 10-ms chunks
constexpr int kChunkBytes = 320;     // 160 samples of 16 kHz s16le
constexpr int kRounds = 5;

// Runs this thread's event loop until done() holds. There is no timeout, so a condition that stays
// false keeps the caller here.
void spin(const std::function<bool()> &done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Blocks on a coroutine by polling the event loop until it ends, then hands back its value or
// rethrows its exception.
template <typename T>
T wait(QCoro::Task<T> task) {
    bool finished = false;
    std::exception_ptr error;
    std::optional<T> value;
    // The captures live in this closure object, not in the coroutine frame, so it is a named local
    // that outlasts the spin below.
    auto driver = [&]() -> QCoro::Task<void> {
        try {
            value = co_await std::move(task);
        } catch (...) {
            // Kept for the caller. An exception escaping here would skip setting finished, and the
            // spin would not end.
            error = std::current_exception();
        }
        finished = true;
    };
    auto running = driver();
    spin([&] { return finished; });
    if (error) std::rethrow_exception(error);
    // Without an error the co_await has filled value, so the dereference is valid.
    return std::move(*value);
}

// The same for a task without a result, where just the exception has to be carried across.
void wait(QCoro::Task<void> task) {
    bool finished = false;
    std::exception_ptr error;
    auto driver = [&]() -> QCoro::Task<void> {
        try {
            co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
        finished = true;
    };
    auto running = driver();
    spin([&] { return finished; });
    if (error) std::rethrow_exception(error);
}

// Takes a copy, so the caller's order stays as it was. The list must not be empty; with five
// rounds the index is 5 / 2 = 2, the third smallest.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Sends `frames` on a bare socket and returns the microseconds until the fake has them all.
double bareRun(FakeSttWebSocketServer *fake, const QList<QByteArray> &frames, bool binary) {
    QWebSocket socket;
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    auto roots = ssl.caCertificates();
    // Added to the default roots so that the TLS handshake accepts the certificate made for this
    // run.
    roots.append(SecureWebSocket::extraCaCertificates());
    ssl.setCaCertificates(roots);
    socket.setSslConfiguration(ssl);
    bool open = false;
    QObject::connect(&socket, &QWebSocket::connected, [&] { open = true; });
    socket.open(QUrl(QStringLiteral("wss://localhost:%1/bare").arg(fake->port())));
    // The handshake completes before the timer starts, so it is not part of the figure.
    spin([&] { return open; });
    // The fake's count carries on from earlier runs, so the goal is relative to it and must be
    // read before the first send.
    const qint64 target = fake->receivedFrames() + frames.size();
    QElapsedTimer timer;
    timer.start();
    for (const QByteArray &frame : frames) {
        if (binary) socket.sendBinaryMessage(frame);
        else socket.sendTextMessage(QString::fromLatin1(frame));
    }
    spin([&] { return fake->receivedFrames() >= target; });
    const double us = double(timer.nsecsElapsed()) / 1000.0;
    socket.close();
    return us;
}

// Streams the chunks through the manager's connected provider; microseconds until the fake has them.
double managerRun(STTProviderManager &manager, FakeSttWebSocketServer *fake, const QByteArray &chunk) {
    PcmAudioStream audio;
    auto events = manager.transcribeAudioStream(&audio);
    const qint64 target = fake->receivedFrames() + kChunks;
    QElapsedTimer timer;
    timer.start();
    // The chunks are pushed in one go without returning to the event loop in between; the spin
    // then lets pending work run.
    for (int i = 0; i < kChunks; ++i) audio.push(chunk);
    spin([&] { return fake->receivedFrames() >= target; });
    const double us = double(timer.nsecsElapsed()) / 1000.0;
    // Dropped after the time is taken and while audio, whose address was given to the manager,
    // still exists.
    events.reset();
    return us;
}

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    logger().setPrinter([](const QString &) {});
    QString problem;
    const auto cert = rozi::test::makeTestCertificate(&problem);
    if (!cert) {
        std::fprintf(stderr, "no certificate: %s\n", qPrintable(problem));
        return 1;
    }
    // The fake lives on its own thread.
    QThread fakeThread;
    QObject worker;
    // Functors invoked on worker now run in fakeThread, so the server is created there and its
    // socket work stays off the measuring thread.
    worker.moveToThread(&fakeThread);
    fakeThread.start();
    FakeSttWebSocketServer *fake = nullptr;
    QMetaObject::invokeMethod(
        &worker,
        [&] {
            fake = new FakeSttWebSocketServer(cert->certificate, cert->key);
            fake->setRecordFrames(false);
            // Copies the pointer, because the outer lambda holds fake by reference to a local of
            // main. The greeting goes to bare connections as well.
            fake->setOnConnection([f = fake](int index) {
                f->sendText(index, QStringLiteral(R"({"type":"session.created","session":{"id":"bench"}})"));
            });
        },
        Qt::BlockingQueuedConnection);
    SecureWebSocket::setExtraCaCertificates({cert->certificate});
    DeploymentConfig config = DeploymentConfig::builtIn();
    config.deepgramApiBase = fake->baseUrl();
    config.openAiApiBase = fake->baseUrl();
    DeploymentConfig::setCurrent(config);

    InMemorySecureStorage keychain;
    SecureStorage::setInstance(&keychain);
    STTProviderRegistry::initializeProviders();
    SecureStorageService storage(&keychain);
    STTProviderManager manager(&storage);
    manager.start();
    wait(manager.waitUntilLoaded());

    const QByteArray chunk(kChunkBytes, '\x11');
    // The entries share one buffer through QByteArray's implicit sharing, so the list costs little
    // memory.
    QList<QByteArray> deepgramFrames(kChunks, chunk);
    QList<QByteArray> openAiFrames;
    {
        // Resampling and message building happen here, outside the bare run's timing, while the
        // manager is handed the raw chunk.
        PcmResampler16To24 resampler;
        for (int i = 0; i < kChunks; ++i) openAiFrames << openAiAppendFrame(resampler.resample(chunk));
    }

    std::vector<double> deepgram, openai, bareBinary, bareText;
    for (int round = 0; round < kRounds; ++round) {
        wait(manager.updateProviderConfig(QStringLiteral("deepgram"), {{"apiKey", "bench"}}));
        manager.setSelectedProviderId(QStringLiteral("deepgram"));
        wait(manager.connectProvider());
        spin([&] { return fake->connectionCount() > 0; });
        // The anchor runs right before the manager in the same round, with the provider already
        // connected, so a change in machine load tends to touch both.
        bareBinary.push_back(bareRun(fake, deepgramFrames, true));
        deepgram.push_back(managerRun(manager, fake, chunk));
        wait(manager.disconnectProvider());

        wait(manager.updateProviderConfig(QStringLiteral("openai"), {{"apiKey", "bench"}}));
        manager.setSelectedProviderId(QStringLiteral("openai"));
        wait(manager.connectProvider());
        bareText.push_back(bareRun(fake, openAiFrames, false));
        openai.push_back(managerRun(manager, fake, chunk));
        wait(manager.disconnectProvider());
    }

    // From microseconds per run to microseconds per chunk: a median of 600,000 us over 60,000
    // chunks is 10 us.
    const double perBareBinary = median(bareBinary) / kChunks, perDeepgram = median(deepgram) / kChunks;
    const double perBareText = median(bareText) / kChunks, perOpenAi = median(openai) / kChunks;
    std::printf("chunks per run: %d (10-ms, %d bytes), rounds: %d\n", kChunks, kChunkBytes, kRounds);
    std::printf("bare binary frame:   %.2f us/chunk\n", perBareBinary);
    std::printf("Deepgram via manager: %.2f us/chunk  ratio %.2f (target <= 1.20)\n", perDeepgram,
                perDeepgram / perBareBinary);
    std::printf("bare append frame:   %.2f us/chunk\n", perBareText);
    std::printf("OpenAI via manager:  %.2f us/chunk  ratio %.2f (target <= 1.30)\n", perOpenAi, perOpenAi / perBareText);
    // The bound defaults to at most, so 11.5 us against a bare 10 us gives a ratio of 1.15 and
    // met=yes. A missed target does not change the exit code.
    bench::report({"stt_stream_deepgram", perDeepgram, perBareBinary, "us", 1.20});
    bench::report({"stt_stream_openai", perOpenAi, perBareText, "us", 1.30});

    // The registered pointer refers to a local of main, so it is cleared before keychain is
    // destroyed.
    SecureStorage::setInstance(nullptr);
    // The server is deleted in the thread that owns it, and before quit(): this blocking call
    // needs that thread's event loop to be running.
    QMetaObject::invokeMethod(&worker, [&] { delete fake; }, Qt::BlockingQueuedConnection);
    fakeThread.quit();
    // A QThread must have finished before its destructor runs, or Qt aborts the program.
    fakeThread.wait();
    return 0;
}
