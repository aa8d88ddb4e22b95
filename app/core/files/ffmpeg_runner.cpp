/*
 * Runs FFmpeg as a child process and reads media durations from its log. The free functions go
 * through one replaceable default runner, whose execute() suspends until the process has ended or
 * failed to start and then turns the outcome into a result. A group holds weak pointers to its
 * processes, so stop() can kill them while execute() keeps ownership. The killed runs still finish
 * through their own coroutines.
 */
#include "ffmpeg_runner.h"

#include "runtime/async_event.h"

#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

QString FfmpegExecutionResult::diagnostics() const {
    if (!error) return output;
    if (output.isEmpty()) return *error;
    return *error + QLatin1Char('\n') + output;
}

FfmpegRunner::FfmpegRunner(QString program) : program_(std::move(program)) {}
FfmpegRunner::~FfmpegRunner() = default;

namespace {
std::shared_ptr<FfmpegRunner> &runnerSlot() {
    static std::shared_ptr<FfmpegRunner> slot;
    return slot;
}
}  // namespace

FfmpegRunner &FfmpegRunner::defaultRunner() {
    auto &slot = runnerSlot();
    // Created on first use, and again after setDefaultRunner() has stored a null pointer.
    if (!slot) slot = std::make_shared<FfmpegRunner>();
    return *slot;
}

int FfmpegRunGroup::stop() {
    // Set first and for good: execute() checks it before creating a process, so a stopped group
    // takes no further runs.
    stopped_ = true;
    int stopped = 0;
    for (const QPointer<QProcess> &process : runs_) {
        // The pointer turns null once the process object is deleted, and a process that has ended
        // may linger until then; neither counts as stopped.
        if (!process || process->state() == QProcess::NotRunning) continue;
        process->kill();
        ++stopped;
    }
    return stopped;
}

void FfmpegRunner::setDefaultRunner(std::shared_ptr<FfmpegRunner> runner) { runnerSlot() = std::move(runner); }

QCoro::Task<FfmpegExecutionResult> FfmpegRunner::execute(QStringList arguments, std::shared_ptr<FfmpegRunGroup> group) {
    if (group && group->stopped()) {
        FfmpegExecutionResult refused;
        refused.error = QStringLiteral("FFmpeg run stopped before it started");
        co_return refused;
    }
    // The process and the completion event live in this frame until the child has ended.
    QByteArray output;
    bool failedToStart = false;
    QString startError;
    auto done = std::make_shared<AsyncEvent>();
    auto process = std::make_unique<QProcess>();
    process->setProgram(program_);
    process->setArguments(arguments);
    process->setProcessChannelMode(QProcess::MergedChannels);
    // FFmpeg reads interactive commands from standard input; the null device keeps it from waiting
    // for or consuming the application's input.
    process->setStandardInputFile(QProcess::nullDevice());
    QObject::connect(process.get(), &QProcess::readyRead, process.get(), [&output, p = process.get()] { output += p->readAll(); });
    // QProcess reports from inside its own handlers: resume on a later turn, so that the process is
    // never destroyed while one of its member functions is still running.
    auto finish = [done] { QTimer::singleShot(0, [done] { done->set(); }); };
    QObject::connect(process.get(), &QProcess::finished, process.get(), finish);
    QObject::connect(process.get(), &QProcess::errorOccurred, process.get(),
                     [finish, &failedToStart, &startError, p = process.get()](QProcess::ProcessError e) {
                         // QProcess emits no finished signal after a failed start, so this is the
                         // only place that can wake the coroutine. A crash is followed by finished
                         // and needs no handling here.
                         if (e == QProcess::FailedToStart) {
                             failedToStart = true;
                             startError = p->errorString();
                             finish();
                         }
                     });
    process->start();
    if (group) {
        // Drops entries of deleted processes, so a group used for many runs doesn't keep growing.
        std::erase_if(group->runs_, [](const QPointer<QProcess> &run) { return !run; });
        group->runs_.emplace_back(process.get());
    }
    co_await *done;
    // Picks up whatever is still buffered after the last readyRead.
    output += process->readAll();
    FfmpegExecutionResult result;
    result.output = QString::fromUtf8(output);
    if (failedToStart) {
        result.error = QStringLiteral("FFmpeg failed to start: ") + startError;
    } else if (process->exitStatus() == QProcess::CrashExit) {
        result.error = QStringLiteral("FFmpeg crashed: ") + process->errorString();
    } else {
        result.returnCode = process->exitCode();
    }
    // The handlers refer to locals of this coroutine, which die on return while the process object
    // lives on until its deferred deletion. They must be disconnected first.
    process->disconnect();
    process.release()->deleteLater();
    co_return result;
}

QCoro::Task<FfmpegExecutionResult> runFfmpeg(QStringList arguments, std::shared_ptr<FfmpegRunGroup> group) {
    co_return co_await FfmpegRunner::defaultRunner().execute(std::move(arguments), std::move(group));
}

std::optional<qint64> parseFfmpegDuration(const QString &log) {
    // FFmpeg's own entry begins its line (indented by two spaces under "Input #0"); the file's
    // metadata is printed before it, indented further, so a title holding "Duration: 00:00:01"
    // must not be taken for the length.
    static const QRegularExpression re(QStringLiteral("^ {0,2}Duration:\\s*(\\d+):(\\d{1,2}):(\\d{1,2})(?:\\.(\\d+))?"),
                                       QRegularExpression::MultilineOption);
    const auto m = re.match(log);
    if (!m.hasMatch()) return std::nullopt;
    const qint64 hours = m.captured(1).toLongLong();
    const qint64 minutes = m.captured(2).toLongLong();
    const qint64 seconds = m.captured(3).toLongLong();
    // Brings the fraction to exactly six digits, so that it reads as microseconds: "5" becomes
    // "500000" and "1234567" becomes "123456".
    QString fraction = m.captured(4).left(6);
    while (!fraction.isEmpty() && fraction.size() < 6) fraction += QLatin1Char('0');
    const qint64 micros = fraction.isEmpty() ? 0 : fraction.toLongLong();
    // Keeps the product below within 64 bits: a million hours are 3.6e15 microseconds.
    if (hours > 1'000'000) return std::nullopt;
    // For example, 00:01:02.50 gives 62 * 1,000,000 + 500,000 = 62,500,000.
    const qint64 total = ((hours * 60 + minutes) * 60 + seconds) * 1'000'000 + micros;
    if (total <= 0) return std::nullopt;
    return total;
}

QCoro::Task<FfmpegProbeResult> probeFfmpegMedia(QString path, std::shared_ptr<FfmpegRunGroup> group) {
    FfmpegProbeResult probe;
    QStringList arguments;
    arguments << QStringLiteral("-hide_banner") << QStringLiteral("-i") << path;
    probe.run = co_await runFfmpeg(std::move(arguments), std::move(group));
    // Only the error is checked, not the return code: given an input but no output file, FFmpeg
    // logs the media details and then exits with a non-zero code.
    if (!probe.run.error) probe.durationUs = parseFfmpegDuration(probe.run.output);
    co_return probe;
}
