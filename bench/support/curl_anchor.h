#pragma once

// The model download benchmarks' anchor: `curl -o FILE URL && sha256sum FILE` against the loopback
// model server with its certificate, timed from the start of curl to the digest read. The server
// answers on this thread's event loop while curl reads in its own process.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace bench {

inline void curlAndSha256(benchmark::State &state, const QString &certFile, const QString &url, qint64 bytes) {
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("curl.bin"));
        QProcess curl;
        QEventLoop loop;
        QObject::connect(&curl, &QProcess::finished, &loop, &QEventLoop::quit);
        const QString script =
            QStringLiteral("curl -sS --fail --cacert '%1' -o '%2' '%3' && sha256sum '%2' >/dev/null").arg(certFile, out, url);
        QElapsedTimer timer;
        state.ResumeTiming();
        timer.start();
        curl.start(QStringLiteral("sh"), {QStringLiteral("-c"), script});
        loop.exec();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        if (curl.exitCode() != 0 || QFileInfo(out).size() != bytes) {
            state.SkipWithError("curl failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

}  // namespace bench
