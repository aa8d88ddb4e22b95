/*
 * Builds small WAV files byte by byte in a temporary directory, runs the fragment merger and the
 * import reader on them, and checks results, warnings and bytes on disk. The helpers nest:
 * fmtChunk and chunk produce chunks, riff wraps them, write stores them and hands back the path
 * that the calls take. Damaged inputs come from chopping that output or appending raw bytes to it.
 * Expected warnings are compared as whole strings, so a change of wording in the merger breaks
 * these tests.
 */
#include "core/audio/wav_fragment_merger.h"

#include "runtime/clock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

QByteArray u32(quint32 v) {
    QByteArray b(4, '\0');
    qToLittleEndian<quint32>(v, b.data());
    return b;
}
QByteArray u16(quint16 v) {
    QByteArray b(2, '\0');
    qToLittleEndian<quint16>(v, b.data());
    return b;
}
// A size above 16 pads the body with zeros, giving the 18 and 40 byte forms of the chunk. Byte
// rate and block size are derived from the other fields: 16000 Hz, one channel and 16 bits give
// 32000 and 2.
QByteArray fmtChunk(quint16 code, quint16 channels, quint32 rate, quint16 bits, quint32 size = 16) {
    QByteArray body = u16(code) + u16(channels) + u32(rate) + u32(rate * channels * bits / 8) + u16(channels * bits / 8) + u16(bits);
    body.resize(int(size), '\0');
    return "fmt " + u32(size) + body;
}
// The size field holds the body length without the padding byte: a 3-byte body is stored with size
// 3 but takes 4 bytes, so a reader has to round up to find the next chunk.
QByteArray chunk(const char *id, const QByteArray &body) {
    QByteArray c = QByteArray(id, 4) + u32(quint32(body.size())) + body;
    if (body.size() % 2) c += '\0';
    return c;
}
QByteArray riff(const QByteArray &chunks) { return "RIFF" + u32(quint32(4 + chunks.size())) + "WAVE" + chunks; }
// Different seeds keep the fragments distinguishable, so a wrong join order shows up in the byte
// comparison.
QByteArray pcm(int bytes, char seed) {
    QByteArray b(bytes, '\0');
    for (int i = 0; i < bytes; ++i) b[i] = char(seed + i % 7);
    return b;
}
// Replaces a file already at that path. The handle closes on return, so the bytes are on disk
// before the merger opens the file.
QString write(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}
QByteArray read(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(WavFragmentMerger, JoinsTheSamplesOfMatchingFragmentsAndSkipsAMismatch) {
    ScopedVirtualClock clock;
    QTemporaryDir dir;
    const QByteArray a = pcm(3200, 1), b = pcm(640, 3), c = pcm(1000, 5), d = pcm(31, 9);
    // Chunks before, between and after the needed ones, one of odd length, mean the samples can't
    // be found at a fixed offset of 44; the chunks have to be walked.
    const QString first = write(dir, "fragment-1.wav",
                                riff(chunk("LIST", "INFOISFT") + fmtChunk(1, 1, 16000, 16) + chunk("LIST", "abc") + chunk("data", a) + chunk("LIST", "tail")));
    const QString odd = write(dir, "fragment-48k.wav", riff(fmtChunk(1, 1, 48000, 16) + chunk("data", b)));
    // The longer fmt chunk and the extra fact chunk don't count as a format mismatch; the sample
    // format is what has to agree.
    const QString second = write(dir, "fragment-2.wav", riff(fmtChunk(1, 1, 16000, 16, 18) + chunk("fact", "1234") + chunk("data", c)));
    // The final recording, last and also the output; its last chunk lacks its padding byte.
    const QString final = write(dir, "final.wav", riff(fmtChunk(1, 1, 16000, 16) + chunk("data", d)).chopped(1));
    QStringList warnings;
    // The output is also the last input, so its samples must be read before it is replaced.
    const auto result = mergePcm16WavFragments({first, odd, second, final}, final, [&](const QString &w) { warnings << w; });
    EXPECT_TRUE(result.merged);
    EXPECT_EQ(result.mergedPaths, (QStringList{first, second, final}));
    EXPECT_EQ(warnings, QStringList{QStringLiteral("Skipping WAV fragment \"") + odd + QStringLiteral("\": format mismatch with first valid fragment.")});
    const QByteArray out = read(final);
    const QByteArray joined = a + c + d;
    // The joined file has a plain 44-byte header whatever chunks the inputs carried: 3200 + 1000 +
    // 31 sample bytes make 4275 in all.
    ASSERT_EQ(out.size(), 44 + joined.size());
    EXPECT_EQ(out.left(4), QByteArray("RIFF"));
    EXPECT_EQ(qFromLittleEndian<quint32>(out.constData() + 4), quint32(36 + joined.size()));
    EXPECT_EQ(out.mid(36, 4), QByteArray("data"));
    EXPECT_EQ(qFromLittleEndian<quint32>(out.constData() + 40), quint32(joined.size()));
    EXPECT_EQ(out.mid(44), joined);
    EXPECT_TRUE(QDir(dir.path()).entryList({"*.tmp", "*merge-backup*"}, QDir::Files).isEmpty());
}

TEST(WavFragmentMerger, RefusedFilesAreWarnedWithTheirReason) {
    ScopedVirtualClock clock;
    QTemporaryDir dir;
    const QByteArray good = riff(fmtChunk(1, 1, 16000, 16) + chunk("data", pcm(100, 1)));
    struct Case {
        const char *name;
        QByteArray bytes;  // empty name: no file
        QString reason;
    };
    // The short case is 11 bytes, one less than the RIFF/WAVE header, with its length given
    // because the text contains zero bytes. In the case with data past the end, the body starts at
    // 44, and 44 + 0xffffffff would wrap to 43 in 32 bits, so the bounds check must not overflow.
    const std::vector<Case> cases{
        {"missing", QByteArray(), "file is missing."},
        {"short", QByteArray("RIFF\0\0\0\0WAV", 11), "corrupt WAV header."},
        {"not wave", "RIFX" + u32(4) + "WAVE", "corrupt RIFF/WAVE header."},
        {"data past the end", riff(fmtChunk(1, 1, 16000, 16)) + "data" + u32(0xffffffffu) + "xx", "corrupt chunk \"data\"."},
        {"tiny fmt", riff(chunk("fmt ", "12345678") + chunk("data", "ab")), "unsupported fmt chunk."},
        {"no data", riff(fmtChunk(1, 1, 16000, 16)), "missing fmt or data chunk."},
        {"float", riff(fmtChunk(3, 1, 16000, 32) + chunk("data", "abcd")), "only PCM16 WAV is supported."},
        {"extensible", riff(fmtChunk(65534, 1, 16000, 16, 40) + chunk("data", "abcd")), "only PCM16 WAV is supported."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Empty bytes select a path that is never written, which produces the missing file.
        const QString path = c.bytes.isEmpty() ? dir.filePath("absent.wav") : write(dir, QString::fromLatin1(c.name) + ".wav", c.bytes);
        const QString output = write(dir, "out.wav", good);
        QStringList warnings;
        const auto result = mergePcm16WavFragments({path, output}, output, [&](const QString &w) { warnings << w; });
        EXPECT_FALSE(result.merged);
        // The surviving path is listed even though nothing was joined, so a filled list doesn't
        // mean success; merged has to be checked.
        EXPECT_EQ(result.mergedPaths, QStringList{output});
        EXPECT_EQ(warnings, QStringList{QStringLiteral("Skipping WAV fragment \"") + path + QStringLiteral("\": ") + c.reason});
        EXPECT_EQ(read(output), good) << "the output is untouched";
    }
}

TEST(WavFragmentMerger, NothingToJoinChangesNothing) {
    ScopedVirtualClock clock;
    QTemporaryDir dir;
    const QByteArray good = riff(fmtChunk(1, 1, 16000, 16) + chunk("data", pcm(100, 1)));
    const QString a = write(dir, "a.wav", good);
    QStringList warnings;
    const WavWarn onWarn = [&](const QString &w) { warnings << w; };
    EXPECT_FALSE(mergePcm16WavFragments({a}, a, onWarn).merged);
    EXPECT_FALSE(mergePcm16WavFragments({}, a, onWarn).merged);
    EXPECT_TRUE(warnings.isEmpty());

    // Here the output itself is unreadable, so a second warning about the whole merge follows the
    // one for the fragment. When only another input is refused, there is just the one.
    const QString broken = write(dir, "final.wav", "RIFF");
    const auto result = mergePcm16WavFragments({a, broken}, broken, onWarn);
    EXPECT_FALSE(result.merged);
    EXPECT_EQ(result.mergedPaths, QStringList{a});
    ASSERT_EQ(warnings.size(), 2);
    EXPECT_EQ(warnings[1], QStringLiteral("Skipping WAV fragment merge for \"") + broken + QStringLiteral("\": output WAV could not be merged."));
    EXPECT_EQ(read(a), good);

    // A fragment with no samples is still valid and counts towards the two needed for a join: 44 +
    // 0 + 100 gives 144 bytes.
    const QString zero = write(dir, "zero.wav", riff(fmtChunk(1, 1, 16000, 16) + chunk("data", QByteArray())));
    const QString out = write(dir, "b.wav", good);
    const auto withEmpty = mergePcm16WavFragments({zero, out}, out, onWarn);
    EXPECT_TRUE(withEmpty.merged);
    EXPECT_EQ(withEmpty.mergedPaths, (QStringList{zero, out}));
    EXPECT_EQ(read(out).size(), 144);
}

TEST(WavFragmentMerger, AJoinPastTheRiffSizeLimitIsRefused) {
    ScopedVirtualClock clock;
    // Twice this is 4294967260, and the 36 header bytes counted in the RIFF size bring it to 2^32,
    // one more than the field can hold. Each fragment fits on its own.
    QTemporaryDir dir;
    // Two sparse fragments whose data adds up to exactly 2^32 − 36 bytes.
    const quint32 half = 2'147'483'630u;
    QStringList paths;
    for (const char *name : {"big-1.wav", "big-2.wav"}) {
        const QString path = write(dir, name, riff(fmtChunk(1, 1, 16000, 16)) + "data" + u32(half));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Extending the file supplies the promised data length without writing it. The RIFF size
        // still covers only the fmt chunk, yet the sole warning is about the joined size.
        ASSERT_TRUE(f.resize(f.size() + half));
        paths << path;
    }
    QStringList warnings;
    const QString output = dir.filePath("joined.wav");
    const auto result = mergePcm16WavFragments(paths, output, [&](const QString &w) { warnings << w; });
    EXPECT_FALSE(result.merged);
    EXPECT_EQ(warnings, QStringList{QStringLiteral("Skipping WAV fragment merge for \"") + output + QStringLiteral("\": merged WAV exceeds RIFF size limits.")});
    EXPECT_FALSE(QFile::exists(output));
}

TEST(WhisperImportWav, OnlySixteenKilohertzMonoWithEvenDataIsRead) {
    QTemporaryDir dir;
    const QByteArray samples = pcm(32000, 2);
    const QString valid = write(dir, "ok.wav", riff(fmtChunk(1, 1, 16000, 16) + chunk("LIST", "x") + chunk("data", samples)));
    const auto info = readWhisperImportWavInfo(valid);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->frameCount, 16000);
    EXPECT_EQ(readWhisperImportPcm(valid), samples);
    // Stereo, a 48000 Hz rate and an odd byte count are each refused. The merger, by contrast,
    // accepts a fragment with 31 data bytes.
    for (const QByteArray &bytes : {riff(fmtChunk(1, 2, 16000, 16) + chunk("data", samples)), riff(fmtChunk(1, 1, 48000, 16) + chunk("data", samples)),
                                    riff(fmtChunk(1, 1, 16000, 16) + chunk("data", pcm(31, 1)))}) {
        const QString path = write(dir, "bad.wav", bytes);
        // The two readers report the same refusal differently: this one returns an empty result,
        // the other throws, with one message for all three causes.
        EXPECT_FALSE(readWhisperImportWavInfo(path));
        try {
            readWhisperImportPcm(path);
            ADD_FAILURE() << "an invalid import is read";
        } catch (const WavFormatError &e) {
            EXPECT_STREQ(e.what(), "Invalid import PCM WAV");
        }
    }
}

}  // namespace
