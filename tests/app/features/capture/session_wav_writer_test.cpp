#include "features/capture/session_wav_writer.h"
#include "core/audio/wav_fragment_merger.h"

#include "core/whisper_timing/whisper_timing_ledger.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

class FlakyWriter : public SessionWavWriter {
public:
    int failNext = 0;

protected:
    bool writeAt(QFile &file, qint64 offset, const QByteArray &bytes) override {
        if (failNext > 0 && offset >= kHeaderBytes) {
            --failNext;
            return false;
        }
        return SessionWavWriter::writeAt(file, offset, bytes);
    }
};

QByteArray readAll(const QString &path, qint64 count = -1) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return count < 0 ? f.readAll() : f.read(count);
}

quint32 u32(const QByteArray &b, int at) { return qFromLittleEndian<quint32>(b.constData() + at); }

TEST(SessionWavWriter, TheFileIsACompleteWavAfterEveryWrite) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.wav"));
    SessionWavWriter w;
    w.create(path);
    EXPECT_EQ(readAll(path), SessionWavWriter::header(0));
    w.write(QByteArray(63'998, '\x03'), false, nullptr);
    EXPECT_EQ(readAll(path).size(), 44) << "below 2 s nothing is written";
    w.write(QByteArray(321, '\x04'), false, nullptr);  // the odd byte goes
    const QByteArray after = readAll(path);
    ASSERT_EQ(after.size(), 44 + 64'318);
    EXPECT_EQ(u32(after, 4), 64'318u + 36);
    EXPECT_EQ(u32(after, 40), 64'318u);
    const auto finalPath = w.finalize();
    EXPECT_EQ(finalPath, std::optional<QString>(path));
    EXPECT_THROW(SessionWavWriter().create(path), std::runtime_error) << "an existing file is never reused";
}

TEST(SessionWavWriter, AFailedWriteKeepsItsBytesForTheNextAtTheSamePlace) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("b.wav"));
    FlakyWriter w;
    WhisperTimingLedger ledger(true);
    w.create(path);
    w.failNext = 1;
    QByteArray first(64'000, '\x05');
    w.write(first, false, &ledger);
    EXPECT_EQ(w.dataBytes(), 0);
    EXPECT_EQ(ledger.invalidReason(), std::optional<QString>(QStringLiteral("wav_write_failed")));
    QByteArray second(2'000, '\x06');
    w.write(second, true, &ledger);
    ASSERT_TRUE(w.finalize().has_value());
    EXPECT_EQ(readAll(path).mid(44), first + second);
}

TEST(SessionWavWriter, AnEmptyCaptureStillFinalizesToAHeader) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("c.wav"));
    SessionWavWriter w;
    w.create(path);
    EXPECT_EQ(w.finalize(), std::optional<QString>(path));
    EXPECT_EQ(readAll(path).size(), 44);
    EXPECT_FALSE(w.finalize().has_value()) << "nothing open any more";
}

TEST(SessionWavWriter, ReopeningAppendsAfterTheCountedData) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("d.wav"));
    {
        SessionWavWriter w;
        w.create(path);
        w.write(QByteArray(1'000, '\x07'), true, nullptr);
        w.close();
    }
    SessionWavWriter w;
    w.reopenForAppend(path);
    EXPECT_EQ(w.dataBytes(), 1'000);
    w.write(QByteArray(10, '\x08'), true, nullptr);
    w.truncateAndClose();
    const QByteArray all = readAll(path);
    ASSERT_EQ(all.size(), 1'054);
    EXPECT_EQ(u32(all, 40), 1'010u);
}

// Past 4 GiB the size fields can't hold the counts: they are written as all ones, never wrapped to
// a short length a reader would stop at.
TEST(SessionWavWriter, SizesPastThirtyTwoBitsAreWrittenAsAllOnes) {
    const struct {
        quint64 data;
        quint32 riff, dataField;
    } cases[] = {
        {0, 36, 0},
        {4'294'967'259ull, 0xFFFFFFFFu, 4'294'967'259u},  // the last size whose RIFF size fits
        {4'294'967'260ull, 0xFFFFFFFFu, 4'294'967'260u},
        {4'294'967'295ull, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {4'294'967'296ull, 0xFFFFFFFFu, 0xFFFFFFFFu},  // would wrap to 0 and 36
        {5ull << 30, 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const auto &c : cases) {
        const QByteArray h = SessionWavWriter::header(c.data);
        EXPECT_EQ(u32(h, 4), c.riff) << c.data;
        EXPECT_EQ(u32(h, 40), c.dataField) << c.data;
    }

    // A recording already past 4 GiB (a sparse file) goes on with such a header on disk.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("long.wav"));
    const qint64 data = (qint64(4) << 30) + 64'000;
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(SessionWavWriter::header(0));
        if (!f.resize(SessionWavWriter::kHeaderBytes + data)) GTEST_SKIP() << "no sparse files here";
    }
    SessionWavWriter w;
    w.reopenForAppend(path);
    w.write(QByteArray(32'000, '\x09'), true, nullptr);
    ASSERT_TRUE(w.finalize().has_value());
    const QByteArray head = readAll(path, SessionWavWriter::kHeaderBytes);
    EXPECT_EQ(u32(head, 4), 0xFFFFFFFFu);
    EXPECT_EQ(u32(head, 40), 0xFFFFFFFFu);
    EXPECT_EQ(QFileInfo(path).size(), SessionWavWriter::kHeaderBytes + data + 32'000);
    // Read back, the samples run to the end of the file.
    const auto info = readWavInfo(path, {});
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->dataSize, data + 32'000);
    EXPECT_EQ(wavSamplesDurationUs(path), std::optional<qint64>((data + 32'000) * 1'000'000 / 32'000));
}

}  // namespace
