#include "core/files/ffmpeg_runner.h"

#include "support/run_task.h"
#include "features/capture/session_wav_writer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using rozi::test::runTask;

namespace {

TEST(FfmpegDuration, IsReadFromTheFirstEntry) {
    struct Case {
        const char *name;
        const char *log;
        std::optional<qint64> us;
    };
    const Case cases[] = {
        {"fraction", "  Duration: 00:01:02.50, start: 0", 62'500'000},
        {"six digits", "Duration: 01:00:00.1234567", 3'600'123'456},
        {"no fraction", "Duration: 00:00:03", 3'000'000},
        {"first wins", "Duration: 00:00:01.00\nDuration: 00:00:09.00", 1'000'000},
        {"zero", "Duration: 00:00:00.00", std::nullopt},
        {"N/A", "Duration: N/A, bitrate", std::nullopt},
        {"absent", "nothing here", std::nullopt},
        {"metadata before the entry",
         "Input #0, matroska,webm, from 'x.webm':\n  Metadata:\n    title           : Duration: 00:00:01\n"
         "    Duration: 00:00:02: a key\n  Duration: 09:00:00.00, start: 0",
         32'400'000'000},
        {"only in metadata", "  Metadata:\n    comment         : Duration: 00:00:01", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseFfmpegDuration(QString::fromLatin1(c.log)), c.us);
    }
}

TEST(FfmpegRunner, RunsTheProgramAndReportsFailuresInTheResult) {
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("one.wav"));
    SessionWavWriter w;
    w.create(wav);
    w.write(QByteArray(32'000, '\x10'), true, nullptr);
    ASSERT_TRUE(w.finalize());

    const auto probe = runTask(probeFfmpegMedia(wav));
    EXPECT_FALSE(probe.run.error);
    EXPECT_EQ(probe.durationUs, 1'000'000);

    const auto bad = runTask(runFfmpeg({QStringLiteral("-hide_banner"), QStringLiteral("-i"), dir.filePath(QStringLiteral("missing.wav"))}));
    EXPECT_FALSE(bad.succeeded());
    EXPECT_NE(bad.returnCode, 0);
    EXPECT_TRUE(bad.diagnostics().contains(QStringLiteral("missing.wav")));

    FfmpegRunner absent(QStringLiteral("/nonexistent/ffmpeg"));
    const auto none = runTask(absent.execute({QStringLiteral("-version")}));
    EXPECT_FALSE(none.returnCode.has_value());
    ASSERT_TRUE(none.error.has_value());
    EXPECT_TRUE(none.diagnostics().startsWith(*none.error));
}

QCoro::Task<void> runInto(QStringList arguments, std::optional<FfmpegExecutionResult> *result) {
    *result = co_await runFfmpeg(std::move(arguments));
}

// A ten-minute silence written in real time: a run that lasts until it is stopped.
QStringList slowRun(const QString &output) {
    return {QStringLiteral("-hide_banner"), QStringLiteral("-re"), QStringLiteral("-f"), QStringLiteral("lavfi"),
            QStringLiteral("-i"), QStringLiteral("anullsrc=r=16000:cl=mono"), QStringLiteral("-t"), QStringLiteral("600"),
            QStringLiteral("-y"), output};
}

// A cancel stops the runs that name its folder or its file, and no other: a sibling folder whose
// name merely begins the same keeps running.
TEST(FfmpegRunner, StopsOnlyTheRunsNamingTheGivenPath) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("work")) && QDir(dir.path()).mkpath(QStringLiteral("work2")));
    const QString work = dir.filePath(QStringLiteral("work"));
    const QString sibling = dir.filePath(QStringLiteral("work2/out.wav"));
    std::optional<FfmpegExecutionResult> inWork, inSibling;
    QCoro::Task<void> a = runInto(slowRun(work + QStringLiteral("/out.wav")), &inWork);
    QCoro::Task<void> b = runInto(slowRun(sibling), &inSibling);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return QFile::exists(work + QStringLiteral("/out.wav")) && QFile::exists(sibling); }));

    EXPECT_EQ(stopFfmpegRunsNaming(QStringLiteral("/")), 0) << "the root names everything and is refused";
    EXPECT_EQ(stopFfmpegRunsNaming(QString()), 0);
    EXPECT_EQ(stopFfmpegRunsNaming(work + QLatin1Char('/')), 1);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return inWork.has_value(); }));
    EXPECT_FALSE(inWork->succeeded());
    ASSERT_TRUE(inWork->error.has_value());
    EXPECT_FALSE(inSibling.has_value()) << "the sibling folder's run goes on";

    EXPECT_EQ(stopFfmpegRunsNaming(work), 0) << "a finished run is no longer listed";
    EXPECT_EQ(stopFfmpegRunsNaming(sibling), 1);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return inSibling.has_value(); }));
    EXPECT_FALSE(inSibling->succeeded());
}

}  // namespace
