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
    const auto none = runTask(absent.execute({QStringLiteral("-version")}, {}));
    EXPECT_FALSE(none.returnCode.has_value());
    ASSERT_TRUE(none.error.has_value());
    EXPECT_TRUE(none.diagnostics().startsWith(*none.error));
}

QCoro::Task<void> runInto(QStringList arguments, std::shared_ptr<FfmpegRunGroup> group, std::optional<FfmpegExecutionResult> *result) {
    *result = co_await runFfmpeg(std::move(arguments), std::move(group));
}

// A ten-minute silence written in real time: a run that lasts until it is stopped.
QStringList slowRun(const QString &output) {
    return {QStringLiteral("-hide_banner"), QStringLiteral("-re"), QStringLiteral("-f"), QStringLiteral("lavfi"),
            QStringLiteral("-i"), QStringLiteral("anullsrc=r=16000:cl=mono"), QStringLiteral("-t"), QStringLiteral("600"),
            QStringLiteral("-y"), output};
}

// A group's stop ends its own runs and no other, even one writing into the same folder, and
// refuses the runs asked of it afterwards.
TEST(FfmpegRunner, AGroupStopsOnlyItsOwnRuns) {
    QTemporaryDir dir;
    const QString mine = dir.filePath(QStringLiteral("mine.wav"));
    const QString other = dir.filePath(QStringLiteral("other.wav"));
    auto group = std::make_shared<FfmpegRunGroup>();
    auto otherGroup = std::make_shared<FfmpegRunGroup>();
    std::optional<FfmpegExecutionResult> inGroup, inOtherGroup;
    QCoro::Task<void> a = runInto(slowRun(mine), group, &inGroup);
    QCoro::Task<void> b = runInto(slowRun(other), otherGroup, &inOtherGroup);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return QFile::exists(mine) && QFile::exists(other); }));

    EXPECT_EQ(group->stop(), 1);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return inGroup.has_value(); }));
    EXPECT_FALSE(inGroup->succeeded());
    ASSERT_TRUE(inGroup->error.has_value());
    EXPECT_FALSE(inOtherGroup.has_value()) << "another group's run goes on";

    EXPECT_EQ(group->stop(), 0) << "a finished run is not stopped again";
    std::optional<FfmpegExecutionResult> late;
    QCoro::Task<void> c = runInto({QStringLiteral("-version")}, group, &late);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return late.has_value(); }));
    EXPECT_FALSE(late->succeeded()) << "a stopped group starts no run";
    EXPECT_FALSE(late->returnCode.has_value());

    EXPECT_EQ(otherGroup->stop(), 1);
    ASSERT_TRUE(rozi::test::spinUntil([&] { return inOtherGroup.has_value(); }));
    EXPECT_FALSE(inOtherGroup->succeeded());
}

}  // namespace
