// The alignment of a finished session's source activity log with its recording: a 2-hour WAV
// (720,000 blocks of fixed-seed noise with 30 % silent stretches) in a temporary directory and its
// log with 2 % of the records dropped and 0.5 % flagged discontinuous, through
// alignAppUserSourceEvidence (the worker thread included).
// Anchor, in the same run: a plain loop that reads the same WAV in 327,680-byte pieces and stores
// each block's FNV-1a in a preallocated array.
// A warm-up, then N interleaved runs (5 by default); medians, and the peak resident memory.
// Target: alignment <= 1.75 x the anchor (the two fingerprint maps are the only extra work).
// Usage: source_activity_alignment_bench [runs]
#include "core/audio/source_activity_log.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>
#include "support/bench_result.h"

namespace {

constexpr qint64 kBlocks = 720'000;

void writeWav(const QString &path, std::vector<quint64> &fingerprints) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) std::abort();
    QByteArray h(44, '\0');
    const quint32 data = quint32(kBlocks * 320);
    std::memcpy(h.data(), "RIFF", 4);
    qToLittleEndian<quint32>(36 + data, h.data() + 4);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, h.data() + 16);
    qToLittleEndian<quint16>(1, h.data() + 20);
    qToLittleEndian<quint16>(1, h.data() + 22);
    qToLittleEndian<quint32>(16000, h.data() + 24);
    qToLittleEndian<quint32>(32000, h.data() + 28);
    qToLittleEndian<quint16>(2, h.data() + 32);
    qToLittleEndian<quint16>(16, h.data() + 34);
    std::memcpy(h.data() + 36, "data", 4);
    qToLittleEndian<quint32>(data, h.data() + 40);
    f.write(h);
    std::mt19937 rng(20261229);
    QByteArray block(320, '\0');
    fingerprints.resize(kBlocks);
    bool silent = false;
    qint64 runLeft = 0;
    for (qint64 b = 0; b < kBlocks; ++b) {
        if (runLeft == 0) {  // stretches of 1–10 s, 30 % of them silent
            silent = rng() % 10 < 3;
            runLeft = 100 + rng() % 900;
        }
        --runLeft;
        for (int i = 0; i < 320; ++i) block[i] = silent ? '\0' : char(rng());
        fingerprints[std::size_t(b)] = sourceActivityFingerprint(block.constData(), 320);
        f.write(block);
    }
}

QByteArray logFor(const std::vector<quint64> &fingerprints) {
    QByteArray out(32, '\0');
    std::memcpy(out.data(), "KSAL", 4);
    qToLittleEndian<quint16>(1, out.data() + 4);
    qToLittleEndian<quint16>(11, out.data() + 6);
    qToLittleEndian<quint32>(16000, out.data() + 8);
    qToLittleEndian<quint16>(160, out.data() + 12);
    qToLittleEndian<quint16>(32, out.data() + 14);
    const double reference = 0.0025;
    std::memcpy(out.data() + 16, &reference, 8);
    qToLittleEndian<quint16>(8, out.data() + 24);
    qToLittleEndian<quint16>(128, out.data() + 26);
    std::mt19937 rng(7);
    char rec[11];
    for (quint64 f : fingerprints) {
        if (rng() % 1000 < 20) continue;  // 2 % dropped
        rec[0] = char(rng() % 256);
        rec[1] = char(rng() % 256);
        rec[2] = char(0x0F | (rng() % 1000 < 5 ? 0x20 : 0));  // 0.5 % discontinuous
        qToLittleEndian<quint64>(f, rec + 3);
        out.append(rec, 11);
    }
    return out;
}

double anchorRun(const QString &path) {
    QElapsedTimer t;
    t.start();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(44)) std::abort();
    std::vector<quint64> blocks(static_cast<std::size_t>(kBlocks));
    QByteArray piece(327'680, Qt::Uninitialized);
    qint64 done = 0;
    while (done < kBlocks) {
        const qint64 want = std::min<qint64>(1024, kBlocks - done) * 320;
        qint64 filled = 0;
        while (filled < want) {
            const qint64 n = f.read(piece.data() + filled, want - filled);
            if (n <= 0) std::abort();
            filled += n;
        }
        for (qint64 off = 0; off < want; off += 320) blocks[std::size_t(done++)] = sourceActivityFingerprint(piece.constData() + off, 320);
    }
    const double ms = double(t.nsecsElapsed()) / 1e6;
    if (blocks[std::size_t(kBlocks / 2)] == 42) std::puts("");  // keeps the loop
    return ms;
}

double alignmentRun(const QByteArray &log, const QString &path, qint64 *matched) {
    QElapsedTimer t;
    t.start();
    std::optional<SourceActivityAlignment> result;
    bool done = false;
    auto driver = [](QByteArray l, QString p, std::optional<SourceActivityAlignment> *out, bool *flag) -> QCoro::Task<void> {
        QCoro::Task<std::optional<SourceActivityAlignment>> aligning = alignAppUserSourceEvidence(l, p);
        *out = co_await std::move(aligning);
        *flag = true;
    }(log, path, &result, &done);
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const double ms = double(t.nsecsElapsed()) / 1e6;
    if (!result) std::abort();
    *matched = result->matched;
    return ms;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("session.wav"));
    std::vector<quint64> fingerprints;
    writeWav(wav, fingerprints);
    const QByteArray log = logFor(fingerprints);
    fingerprints = {};
    qint64 matched = 0;
    anchorRun(wav);
    alignmentRun(log, wav, &matched);
    std::vector<double> anchors;
    std::vector<double> alignments;
    for (int i = 0; i < runs; ++i) {
        if (i % 2 == 0) {
            anchors.push_back(anchorRun(wav));
            alignments.push_back(alignmentRun(log, wav, &matched));
        } else {
            alignments.push_back(alignmentRun(log, wav, &matched));
            anchors.push_back(anchorRun(wav));
        }
    }
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const double a = median(anchors);
    const double b = median(alignments);
    std::printf("blocks=%lld log_records=%lld matched=%lld\n", static_cast<long long>(kBlocks),
                static_cast<long long>((log.size() - 32) / 11), static_cast<long long>(matched));
    std::printf("anchor (read + fingerprint) median %.1f ms\n", a);
    std::printf("alignAppUserSourceEvidence median %.1f ms\n", b);
    std::printf("ratio %.2f (target <= 1.75)\n", b / a);
    bench::report({"source_activity_alignment", b, a, "ms", 1.75});
    std::printf("peak resident memory %.1f MiB\n", double(usage.ru_maxrss) / 1024.0);
    // A miss is the result line's to tell (./rozi bench's table); the exit status says the run worked.
    return 0;
}
