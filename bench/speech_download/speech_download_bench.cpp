// The 524,288,000-byte large Whisper model from the loopback HTTPS model server, two ways, runs
// interleaved (--benchmark_enable_random_interleaving is on by default here):
// - Service: DesktopSpeechDownloads.download(whisperLarge) through the Whisper controller and its
//   download manager, timed from the call to the last byte on disk (the snapshot's progress 1.0);
//   the verification that follows is reported apart ("verify_s") with sha256sum of the same file
//   ("sha256sum_s") for information.
// - BareGet: one QNetworkAccessManager GET of the same URL written to a file as bytes arrive.
// Compare the medians (--benchmark_repetitions=5): the target is at least 0.85 of the bare GET.
#include "fake_model_server.h"
#include "runtime/preferences_store.h"
#include "features/speech/models/desktop_speech_downloads.h"
#include "core/downloads/model_download_manager.h"
#include "support/test_certificate.h"
#include "core/config/settings.h"
#include "features/speech/engines/whisper_engine.h"
#include "support/whisper_surroundings_twin.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "support/bench_pairs.h"

#include <memory>
#include <optional>

namespace {

// The server registers the model under this path and both benchmarks request it.
constexpr const char *kPath = "/models/ggml-large-v3-turbo-q8_0.bin";

// Reports no speech session in any state, so the download service sees none running.
class NoSession : public SpeechSessionFlags {
public:
    bool isActive() const override { return false; }
    bool isInitializing() const override { return false; }
    bool isResuming() const override { return false; }
};

// The server, its certificate and the digest of the served model, shared by both benchmarks so
// that they fetch the same bytes.
struct World {
    std::optional<rozi::test::TestCertificate> cert = rozi::test::makeTestCertificate();
    std::unique_ptr<FakeModelServer> server;
    QString digest;
    World() {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // The server's certificate is made for the test and no system store knows it. Adding it to
        // the process-wide default lets both clients accept the connection, so it has to happen
        // before their first request.
        tls.addCaCertificate(cert->certificate);
        QSslConfiguration::setDefaultConfiguration(tls);
        server = std::make_unique<FakeModelServer>(cert->certificate, cert->key);
        FakeModelServer::File file;
        file.body = QByteArray(ModelDownloadManager::kLargeModelMinBytes, '\0');
        // Four bytes replace four, so the body keeps its full length. The digest below must be
        // taken after this change, or it would not match what is served.
        file.body.replace(0, 4, "lmgg");
        file.etag = "\"bench\"";
        digest = QString::fromLatin1(QCryptographicHash::hash(file.body, QCryptographicHash::Sha256).toHex());
        server->setFile(kPath, file);
    }
};

// Built on the first call. Both benchmarks call it before their loops, so filling and hashing the
// large body is not timed.
World &world() {
    static World w;
    return w;
}

void BM_Service(benchmark::State &state) {
    World &w = world();
    for (auto _ : state) {
        state.PauseTiming();
        // A new directory, engine and download manager for each pass, so no finished or partial
        // file from an earlier one shortens the download.
        QTemporaryDir dir;
        rozi::test::WhisperScript hooks;
        const QString models = dir.filePath("rozi_models");
        hooks.modelsDirectory = [models] { return models; };
        // The engine and the manager's options both get the digest of the served body, which is
        // not a real model and would not match a published digest.
        hooks.expectedModelSha256 = [d = w.digest](const QString &) -> std::optional<QString> { return d; };
        hooks.workingDirectory = dir.filePath("tmp");
        WhisperEngine engine(rozi::test::scriptedWhisper(hooks));
        ModelDownloadManager::Options options;
        options.modelsDirectory = models;
        options.largeModelFallbackUrl = w.server->url(kPath);
        options.largeModelSha256 = w.digest;
        // The controller gets a bare pointer to the engine, and downloads one to the session. Both
        // targets are declared earlier, so they are destroyed later; keep that order.
        auto controller = std::make_shared<WhisperLargeSpeechDownloadController>(
            &engine, std::make_unique<ModelDownloadManager>(options));
        NoSession session;
        DesktopSpeechDownloads downloads({{DesktopSpeechTarget::WhisperLarge, controller}}, &session);
        QElapsedTimer timer;
        qint64 lastByteNs = -1;
        QObject::connect(&downloads, &DesktopSpeechDownloads::snapshotChanged, [&] {
            // Only the first snapshot at 1.0 counts; later ones, sent during or after
            // verification, do not move the mark. A snapshot without progress reads as 0.
            if (lastByteNs < 0 && downloads.snapshot().progress.value_or(0) >= 1.0) lastByteNs = timer.nsecsElapsed();
        });
        QEventLoop loop;
        bool done = false;
        bool failed = false;
        state.ResumeTiming();
        timer.start();
        // The coroutine uses the captures through this lambda object, so the lambda has to stay a
        // named local that outlives the task.
        auto run = [&]() -> QCoro::Task<void> {
            try {
                auto downloading = downloads.download(DesktopSpeechTarget::WhisperLarge, DesktopSpeechTrigger::SettingsRestart);
                co_await std::move(downloading);
            } catch (...) {
                // Catching everything lets the lines below still run; otherwise a failed download
                // would leave the event loop waiting forever.
                failed = true;
            }
            done = true;
            loop.quit();
        };
        auto task = run();
        // If the task finished without suspending, its quit came before exec and had no effect, so
        // exec must then be skipped.
        if (!done) loop.exec();
        state.PauseTiming();
        const qint64 totalNs = timer.nsecsElapsed();
        // A download that ended without ever reporting full progress has no usable time and counts
        // as failed too.
        if (failed || lastByteNs < 0) {
            state.SkipWithError("the download did not finish");
            break;
        }
        // The manual time stops at the last byte. With that at 2.0 s and the end at 2.5 s, the
        // benchmark reports 2.0 s and verify_s 0.5.
        state.SetIterationTime(double(lastByteNs) / 1e9);
        state.counters["verify_s"] = double(totalNs - lastByteNs) / 1e9;
        QElapsedTimer shaTimer;
        shaTimer.start();
        // Blocks until the tool ends, and needs the temporary directory, which goes away at the
        // end of this pass.
        QProcess::execute("sha256sum", {QDir(models).filePath(ModelDownloadManager::kLargeModelFileName)});
        state.counters["sha256sum_s"] = double(shaTimer.nsecsElapsed()) / 1e9;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * ModelDownloadManager::kLargeModelMinBytes);
}

void BM_BareGet(benchmark::State &state) {
    World &w = world();
    QNetworkAccessManager network;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        QFile out(dir.filePath("bare.bin"));
        out.open(QIODevice::WriteOnly);
        QEventLoop loop;
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        QNetworkReply *reply = network.get(QNetworkRequest(QUrl(w.server->url(kPath))));
        // Writing each piece as it arrives keeps the body from piling up in memory. Connecting
        // after get is early enough, as the reply's signals come through the event loop.
        QObject::connect(reply, &QNetworkReply::readyRead, [&] { out.write(reply->readAll()); });
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        // Takes whatever was left unread when the reply finished; the flush then hands the file's
        // buffer to the system before the clock is read.
        out.write(reply->readAll());
        out.flush();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        state.PauseTiming();
        if (reply->error() != QNetworkReply::NoError) state.SkipWithError("the bare GET failed");
        // The reply is released later by the event loop, after its error has been read.
        reply->deleteLater();
        out.close();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * ModelDownloadManager::kLargeModelMinBytes);
}

// One download per run; repetitions come from the command line. The iteration count and manual
// time become part of the names that main looks up.
BENCHMARK(BM_Service)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareGet)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    static PreferencesStore store(QDir::temp().filePath("speech_download_bench/preferences.json"));
    Settings::instance().init(&store);
    std::vector<char *> args(argv, argv + argc);
    // A named, writable string, because Initialize takes char pointers; it must live until that
    // call is done.
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.push_back(interleave.data());
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    // The pair compares times, not rates, so the 0.85 is inverted: 1 / 0.85 is about 1.18, and a
    // bare GET of 1,000 ms allows the service about 1,176 ms.
    bench::runPaired({
        {"speech_download_rate", {"BM_Service/iterations:1/manual_time"}, {"BM_BareGet/iterations:1/manual_time"}, 1.0 / 0.85},
    });
    return 0;
}
