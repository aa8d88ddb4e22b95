#include "features/capture/session_wav_writer.h"

#include "features/speech/engines/whisper_timing_ledger.h"

#include <QFile>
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

QByteArray readAll(const QString &path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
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

}  // namespace
