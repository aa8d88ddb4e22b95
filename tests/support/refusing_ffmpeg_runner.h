#pragma once

// An FFmpeg that records each run and fails it: a finished session's recording stays the WAV it was.
#include "core/files/ffmpeg_runner.h"

#include <QList>
#include <QStringList>

namespace rozi::test {

class RefusingFfmpegRunner : public FfmpegRunner {
public:
    QList<QStringList> runs;
    QCoro::Task<FfmpegExecutionResult> execute(QStringList arguments, std::shared_ptr<FfmpegRunGroup> group) override {
        runs << arguments;
        FfmpegExecutionResult result;
        result.returnCode = 1;
        result.output = QStringLiteral("scripted failure");
        co_return result;
    }
};

}  // namespace rozi::test
