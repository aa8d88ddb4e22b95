#include "core/files/ffmpeg_runner.h"

#include "support/run_task.h"
#include "features/capture/session_wav_writer.h"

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

}  // namespace
