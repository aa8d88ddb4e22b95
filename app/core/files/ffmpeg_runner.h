#pragma once

#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

// The outcome of one FFmpeg run. A run counts as successful only when there is no error and the
// return code is 0.
struct FfmpegExecutionResult {
    std::optional<int> returnCode;  // nullopt when the program could not be started or crashed
    QString output;                 // everything the program logged (stdout and stderr merged)
    std::optional<QString> error;   // why the run failed to start or finish, when it did

    bool succeeded() const { return !error && returnCode == 0; }
    // The failure text: the output alone without an error, else the error, a line break and the
    // output when there is any.
    QString diagnostics() const;
};

struct FfmpegProbeResult {
    FfmpegExecutionResult run;
    std::optional<qint64> durationUs;  // the first "Duration:" of the log; nullopt when absent or not > 0
};

// The FFmpeg runs one owner (a file import) started, so that its cancel stops those and no other.
// Main thread only.
class FfmpegRunGroup {
public:
    // Kills each of the group's runs still under way (each ends with the crash error) and refuses
    // the runs asked of it afterwards. Answers how many were stopped.
    int stop();
    bool stopped() const { return stopped_; }

private:
    friend class FfmpegRunner;
    std::vector<QPointer<QProcess>> runs_;
    bool stopped_ = false;
};

// Runs the ffmpeg program as a child process with an argument list: no shell, stdin from the null
// device, output merged, the exit code as return code, a crash or failed start as the error.
// Callers pass absolute paths. Never throws for a failed run: the result carries it. A run given a
// group joins it; one asked of a stopped group fails without starting.
class FfmpegRunner {
public:
    explicit FfmpegRunner(QString program = QStringLiteral("ffmpeg"));
    virtual ~FfmpegRunner();

    virtual QCoro::Task<FfmpegExecutionResult> execute(QStringList arguments, std::shared_ptr<FfmpegRunGroup> group);

    const QString &program() const { return program_; }

    // The runner runFfmpeg uses; tests may replace it (nullptr restores the real one).
    static FfmpegRunner &defaultRunner();
    static void setDefaultRunner(std::shared_ptr<FfmpegRunner> runner);

private:
    QString program_;
};

// A run by the default runner, in `group` when one is given (its owner treats the failure of a run
// it stopped as the cancel it is).
QCoro::Task<FfmpegExecutionResult> runFfmpeg(QStringList arguments, std::shared_ptr<FfmpegRunGroup> group = {});
// Runs "-hide_banner -i <path>" and reads the duration from the log.
QCoro::Task<FfmpegProbeResult> probeFfmpegMedia(QString path, std::shared_ptr<FfmpegRunGroup> group = {});
// The first "Duration: HH:MM:SS[.fraction]" of an FFmpeg log in microseconds (fraction read as up
// to six digits); nullopt when absent or not greater than zero.
std::optional<qint64> parseFfmpegDuration(const QString &log);
