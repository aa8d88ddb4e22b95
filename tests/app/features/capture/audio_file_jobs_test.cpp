#include "l10n/localization_manager.h"
#include "core/files/ffmpeg_runner.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "core/audio/audio_chunking_utility.h"
#include "features/capture/audio_manager.h"
#include "features/capture/session_wav_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>

#include <unistd.h>

using rozi::test::runTask;

namespace {

// A WAV of `seconds` of a 440 Hz tone.
QString makeWav(const QString &path, double seconds) {
    SessionWavWriter w;
    w.create(path);
    const int n = int(seconds * 16000);
    QByteArray pcm(n * 2, '\0');
    for (int i = 0; i < n; ++i) qToLittleEndian<qint16>(qint16(8000 * std::sin(2 * M_PI * 440 * i / 16000.0)), pcm.data() + 2 * i);
    w.write(pcm, true, nullptr);
    w.finalize();
    return path;
}

QString ffprobe(const QString &path, const QString &entries) {
    QProcess p;
    p.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"), entries,
                                        QStringLiteral("-of"), QStringLiteral("default=noprint_wrappers=1"), path});
    p.waitForFinished(60'000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Writes part of an output file, then fails.
struct FailingRunner : FfmpegRunner {
    QCoro::Task<FfmpegExecutionResult> execute(QStringList arguments, std::shared_ptr<FfmpegRunGroup> group) override {
        QFile out(arguments.last());
        out.open(QIODevice::WriteOnly);
        out.write("partial");
        FfmpegExecutionResult r;
        r.returnCode = 1;
        r.output = QStringLiteral("Conversion failed!");
        co_return r;
    }
};

TEST(AudioCompression, AWavBecomesAnM4aOfTheSameLengthAndGoes) {
    QTemporaryDir dir;
    const QString wav = makeWav(dir.filePath(QStringLiteral("rozi_session_x.wav")), 3.0);
    AudioManager manager;
    const auto m4a = runTask(manager.compressWavToM4A(wav));
    ASSERT_EQ(m4a, std::optional<QString>(dir.filePath(QStringLiteral("rozi_session_x.m4a"))));
    EXPECT_FALSE(QFileInfo::exists(wav));
    const QString stream = ffprobe(*m4a, QStringLiteral("stream=codec_name,sample_rate,channels"));
    EXPECT_TRUE(stream.contains(QStringLiteral("codec_name=aac")));
    EXPECT_TRUE(stream.contains(QStringLiteral("sample_rate=16000")));
    EXPECT_TRUE(stream.contains(QStringLiteral("channels=1")));
    const double duration = ffprobe(*m4a, QStringLiteral("format=duration")).section(QLatin1Char('='), 1).trimmed().toDouble();
    EXPECT_NEAR(duration, 3.0, 0.064);
    // Already compressed: handed back untouched.
    EXPECT_EQ(runTask(manager.compressWavToM4A(*m4a)), m4a);
    EXPECT_EQ(runTask(manager.compressWavToM4A(dir.filePath(QStringLiteral("missing.wav")))), std::nullopt);
}

// A header that understates its samples (as one wrapped past 4 GiB does): the encode follows the
// header and comes out short, so the WAV stays and the short encode goes.
TEST(AudioCompression, AnEncodeShorterThanTheWavKeepsTheWav) {
    QTemporaryDir dir;
    const QString wav = makeWav(dir.filePath(QStringLiteral("wrapped.wav")), 3.0);
    {
        QFile f(wav);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        QByteArray header = SessionWavWriter::header(32'000);  // one second of three
        ASSERT_EQ(f.write(header), header.size());
    }
    rozi::test::ScopedLogCapture logs;
    AudioManager manager;
    EXPECT_EQ(runTask(manager.compressWavToM4A(wav)), std::nullopt);
    EXPECT_TRUE(QFileInfo::exists(wav));
    EXPECT_EQ(QFileInfo(wav).size(), 44 + 3 * 32'000);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("wrapped.m4a"))));
    EXPECT_TRUE(logs->contains(QStringLiteral("Compressed audio is shorter than its source; the WAV stays: ") + wav));
}

TEST(AudioCompression, AFailedRunKeepsTheWavAndRemovesThePartialOutput) {
    QTemporaryDir dir;
    const QString wav = makeWav(dir.filePath(QStringLiteral("a.wav")), 0.5);
    FfmpegRunner::setDefaultRunner(std::make_shared<FailingRunner>());
    AudioManager manager;
    EXPECT_EQ(runTask(manager.compressWavToM4A(wav)), std::nullopt);
    FfmpegRunner::setDefaultRunner(nullptr);
    EXPECT_TRUE(QFileInfo::exists(wav));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("a.m4a"))));
}

// Reports success without leaving a usable output: an empty file, or none at all.
struct HollowSuccessRunner : FfmpegRunner {
    bool leavesEmptyFile = false;
    QCoro::Task<FfmpegExecutionResult> execute(QStringList arguments, std::shared_ptr<FfmpegRunGroup> group) override {
        if (leavesEmptyFile) QFile(arguments.last()).open(QIODevice::WriteOnly);
        FfmpegExecutionResult r;
        r.returnCode = 0;
        co_return r;
    }
};

struct HollowSuccessCase {
    const char *name;
    bool leavesEmptyFile;
    bool withCatalogue;
    const char *error;
};
constexpr HollowSuccessCase kHollowSuccessCases[] = {
    {"empty_output_with_catalogue", true, true, "M4A file not created or empty after compression success."},
    {"missing_output_with_catalogue", false, true, "M4A file not created or empty after compression success."},
    {"empty_output_without_catalogue", true, false, "M4A file not created or empty after FFmpeg success."},
};

void PrintTo(const HollowSuccessCase &c, std::ostream *os) { *os << c.name; }

class AudioCompressionHollowSuccess : public ::testing::TestWithParam<HollowSuccessCase> {};

TEST_P(AudioCompressionHollowSuccess, KeepsTheWavAndLogsTheMissingOutput) {
    const HollowSuccessCase &c = GetParam();
    QTemporaryDir dir;
    const QString wav = makeWav(dir.filePath(QStringLiteral("s.wav")), 0.5);
    auto runner = std::make_shared<HollowSuccessRunner>();
    runner->leavesEmptyFile = c.leavesEmptyFile;
    FfmpegRunner::setDefaultRunner(runner);
    std::optional<LocalizationManager> catalogue;
    if (c.withCatalogue) catalogue.emplace();
    rozi::test::ScopedLogCapture logs;
    AudioManager manager;
    EXPECT_EQ(runTask(manager.compressWavToM4A(wav)), std::nullopt);
    FfmpegRunner::setDefaultRunner(nullptr);
    EXPECT_TRUE(QFileInfo::exists(wav));
    EXPECT_TRUE(logs->contains(QStringLiteral("Error during audio compression for ") + wav));
    EXPECT_TRUE(logs->lines.contains(QString::fromUtf8(c.error))) << logs->lines.join(QLatin1Char('\n')).toStdString();
    // The same path may be compressed again: the failure left the in-progress set.
    runner->leavesEmptyFile = true;
    FfmpegRunner::setDefaultRunner(runner);
    EXPECT_EQ(runTask(manager.compressWavToM4A(wav)), std::nullopt);
    FfmpegRunner::setDefaultRunner(nullptr);
    EXPECT_FALSE(logs->contains(QStringLiteral("Compression already in progress")));
}

INSTANTIATE_TEST_SUITE_P(AudioCompression, AudioCompressionHollowSuccess, ::testing::ValuesIn(kHollowSuccessCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AudioJoin, ConcurrentJoinsSucceedAndNothingPlantedIsTouched) {
    QTemporaryDir tmp;
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", tmp.path().toUtf8());
    QTemporaryDir dir;
    const QString victim = dir.filePath(QStringLiteral("victim.txt"));
    {
        QFile v(victim);
        v.open(QIODevice::WriteOnly);
        v.write("keep me");
    }
    ASSERT_TRUE(QFile::link(victim, tmp.filePath(QStringLiteral("silence_gap.wav"))));
    const QString a = makeWav(dir.filePath(QStringLiteral("a.wav")), 1.0);
    const QString b = makeWav(dir.filePath(QStringLiteral("b.wav")), 1.0);
    auto both = [](QString a, QString b, QString out1, QString out2) -> QCoro::Task<void> {
        auto first = AudioChunkingUtility::concatenateAudioFiles(a, b, out1);
        auto second = AudioChunkingUtility::concatenateAudioFiles(b, a, out2);
        co_await first;
        co_await second;
    };
    runTask(both(a, b, dir.filePath(QStringLiteral("j1.m4a")), dir.filePath(QStringLiteral("j2.m4a"))), std::chrono::minutes(2));
    for (const char *name : {"j1.m4a", "j2.m4a"}) {
        const double d = ffprobe(dir.filePath(QString::fromLatin1(name)), QStringLiteral("format=duration")).section(QLatin1Char('='), 1).trimmed().toDouble();
        EXPECT_NEAR(d, 4.0, 0.1) << name;
    }
    QFile v(victim);
    v.open(QIODevice::ReadOnly);
    EXPECT_EQ(v.readAll(), QByteArray("keep me"));
    const QStringList left = QDir(tmp.path() + QStringLiteral("/rozi-") + QString::number(::getuid())).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
    EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(',')).toStdString();
    if (oldTmp.isEmpty()) qunsetenv("TMPDIR");
    else qputenv("TMPDIR", oldTmp);
}

TEST(AudioChunking, PlansPiecesUnderTheSizeLimitAndCutsThem) {
    const auto plan = AudioChunkingUtility::planChunks(1500, 48'000'000);
    EXPECT_EQ(plan.chunkCount, 3);
    EXPECT_NEAR(2 * plan.chunkDurationSeconds, 1356.5952, 1e-6);
    struct Case {
        double x;
        const char *text;
    };
    for (const Case c : {Case{12.5, "12.5"}, Case{30, "30"}, Case{0, "0"}, Case{0.000001, "0.000001"}}) {
        EXPECT_EQ(AudioChunkingUtility::formatSeconds(c.x), QString::fromLatin1(c.text));
    }
    EXPECT_THROW(AudioChunkingUtility::formatSeconds(-1), std::invalid_argument);
    EXPECT_THROW(AudioChunkingUtility::formatSeconds(NAN), std::invalid_argument);

    QTemporaryDir dir;
    const QString wav = makeWav(dir.filePath(QStringLiteral("long.wav")), 3.0);
    AudioChunkInfo info = runTask(AudioChunkingUtility::analyzeAudioForChunking(wav));
    EXPECT_EQ(info.chunkCount, 1);
    info.chunkDurationSeconds = 1.25;  // cut smaller to see the pieces and the short last one
    info.chunkCount = 3;
    const QStringList pieces = runTask(AudioChunkingUtility::createAudioChunks(info, wav, dir.path()));
    ASSERT_EQ(pieces.size(), 3);
    EXPECT_NEAR(QFileInfo(pieces[2]).size(), 44 + 0.5 * 32000, 64);
    AudioChunkingUtility::cleanupChunkFiles(pieces);
    for (const auto &p : pieces) EXPECT_FALSE(QFileInfo::exists(p));
    EXPECT_THROW(runTask(AudioChunkingUtility::analyzeAudioForChunking(dir.filePath(QStringLiteral("none.wav")))), std::invalid_argument);
}

TEST(SttCache, SweepAndDeleteTouchOnlyCacheWavsInTheRealCacheDirectory) {
    const QString cache = AudioManager::sttCacheDirectory();
    ASSERT_FALSE(cache.isEmpty());
    QDir().mkpath(cache + QStringLiteral("/folder.wav"));
    for (const char *name : {"a.wav", "b.WAV", "notes.txt"}) {
        QFile f(cache + QLatin1Char('/') + QString::fromLatin1(name));
        f.open(QIODevice::WriteOnly);
    }
    EXPECT_EQ(AudioManager::sweepSttCacheNow(), 2);
    EXPECT_TRUE(QFileInfo::exists(cache + QStringLiteral("/notes.txt")));
    EXPECT_TRUE(QFileInfo(cache + QStringLiteral("/folder.wav")).isDir());

    const QString cached = AudioManager::buildEphemeralCachePath();
    QFile(cached).open(QIODevice::WriteOnly);
    QTemporaryDir other;
    QDir().mkpath(other.filePath(QStringLiteral("stt_cache")));
    const QString foreign = other.filePath(QStringLiteral("stt_cache/x.wav"));
    QFile(foreign).open(QIODevice::WriteOnly);
    EXPECT_FALSE(AudioManager::deleteEphemeralAudioCacheFile(foreign)) << "another folder named stt_cache is not the cache";
    EXPECT_TRUE(QFileInfo::exists(foreign));
    EXPECT_TRUE(AudioManager::deleteEphemeralAudioCacheFile(cached));
    EXPECT_FALSE(AudioManager::deleteEphemeralAudioCacheFile(cached)) << "already gone";
    EXPECT_FALSE(AudioManager::deleteEphemeralAudioCacheFile(QString()));
}

}  // namespace
