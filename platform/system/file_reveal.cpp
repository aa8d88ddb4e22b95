/*
 * Shows a file in the desktop's file manager by trying two routes in turn. reveal first checks the
 * path, then awaits the runner's D-Bus call, and starts the folder fallback only when that call
 * reports false or is not set. Both steps are coroutines, so the caller's event loop keeps running
 * while a reply or a process exit is pending.
 */
#include "file_reveal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <memory>

#include <qcoro/qcorosignal.h>

namespace FileReveal {
namespace {

QCoro::Task<bool> showItemsOnSessionBus(QStringList uris) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) co_return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << uris << QString();
    // The watcher lives in the coroutine frame and so outlasts the suspension below; a reply that
    // takes longer than 5000 ms ends as an error, which reads as false.
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(call, 5000));
    if (!watcher->isFinished()) co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    co_return !watcher->isError();
}

QCoro::Task<bool> runProgram(QString program, QStringList arguments) {
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(arguments);
    process->start();
    // A zero wait also returns false while the program is still starting, so only the state
    // NotRunning tells a failed start from a pending one.
    if (!process->waitForStarted(0) && process->state() == QProcess::NotRunning) co_return false;
    // A process that has already ended will not emit finished again, and awaiting it then would
    // never resume.
    if (process->state() != QProcess::NotRunning) co_await qCoro(process.get(), &QProcess::finished);
    co_return process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
}

}  // namespace

Runner systemRunner() { return {showItemsOnSessionBus, runProgram}; }

QCoro::Task<Outcome> reveal(QString path, Runner runner) {
    const QFileInfo file(path);
    // A directory fails isFile and ends as Missing too, before either runner function is called.
    if (path.isEmpty() || file.isRelative() || !file.isFile()) co_return Outcome::Missing;
    const QString absolute = file.absoluteFilePath();
    if (runner.showItems) {
        QStringList uris;
        uris << QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded);
        const bool shown = co_await runner.showItems(std::move(uris));
        if (shown) co_return Outcome::Shown;
    }
    if (runner.run) {
        QStringList arguments;
        // For /music/a.wav the argument is /music, so the folder opens without the file being
        // selected.
        arguments << file.absolutePath();
        const bool opened = co_await runner.run(QStringLiteral("xdg-open"), std::move(arguments));
        if (opened) co_return Outcome::OpenedFolder;
    }
    co_return Outcome::Failed;
}

}  // namespace FileReveal
