/*
 * Checks a page address and hands it to a program runner, whose result becomes a plain yes or no.
 * The default runner finds the program, starts it with its streams on the null device and awaits
 * its end without blocking the event loop.
 */
#include "browser_launch.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <memory>

#include <qcoro/qcoroprocess.h>

namespace BrowserLaunch {
namespace {

QCoro::Task<RunResult> runProgram(QString program, QStringList arguments, std::chrono::milliseconds limit) {
    // A program that is not there fails at once: the wait for its start would not end before the limit.
    const QString found = QFileInfo(program).isAbsolute() ? program : QStandardPaths::findExecutable(program);
    if (found.isEmpty() || !QFileInfo(found).isExecutable()) co_return RunResult::NotStarted;
    auto process = std::make_unique<QProcess>();
    process->setProgram(found);
    process->setArguments(arguments);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    auto coro = qCoro(process.get());
    QCoro::Task<bool> starting = coro.start(QIODevice::ReadWrite, limit);
    const bool started = co_await std::move(starting);
    if (!started) co_return RunResult::NotStarted;
    // The limit starts anew here; the time spent on starting is not taken off.
    QCoro::Task<bool> finishing = coro.waitForFinished(limit);
    const bool finished = co_await std::move(finishing);
    if (!finished) {
        // The browser runs in xdg-open's place: the process is left to end on its own.
        QProcess *running = process.release();
        // Destroying a QProcess kills its running program, so ownership passes from the unique_ptr
        // to the application object, and the process object deletes itself once the program ends.
        running->setParent(QCoreApplication::instance());
        QObject::connect(running, &QProcess::finished, running, &QObject::deleteLater);
        co_return RunResult::StillRunning;
    }
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    co_return process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0 ? RunResult::Succeeded : RunResult::Failed;
}

}  // namespace

Runner systemRunner() { return {runProgram}; }

QCoro::Task<bool> open(QUrl url, Runner runner) {
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) co_return false;
    if (!runner.run) co_return false;
    QStringList arguments;
    // Full encoding turns spaces and non-ASCII characters into percent escapes.
    arguments << url.toString(QUrl::FullyEncoded);
    QCoro::Task<RunResult> running = runner.run(QStringLiteral("xdg-open"), std::move(arguments), kReportLimit);
    const RunResult result = co_await std::move(running);
    co_return result == RunResult::Succeeded || result == RunResult::StillRunning;
}

}  // namespace BrowserLaunch
