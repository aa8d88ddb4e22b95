/*
 * Sorts the arguments that another launch of the program passes to this running one and feeds the
 * usable files to the intake callback. The receiver's signal leads to take(), which calls sort(),
 * shows a warning for each refused argument and then passes the accepted paths on in a single
 * call. Construct first, then call start(), which begins the listening.
 */
#include "shell/later_launch_files.h"

#include "core/config/startup_texts.h"
#include "runtime/logger.h"
#include "runtime/method_channel.h"
#include "runtime/task_helpers.h"
#include "shell/desktop_drop.h"
#include "ui/theme/toast_service.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

namespace {

// The deep links a later launch carries: the host hands them to the link router.
bool isLink(const QString &argument) {
    const QUrl url(argument, QUrl::StrictMode);
    return url.isValid() && !url.isRelative() &&
           (url.scheme() == QLatin1String("davezuv") || url.scheme() == QLatin1String("https"));
}

}  // namespace

LaterLaunchFiles::LaterLaunchFiles(Intake intake, QObject *parent) : QObject(parent), intake_(std::move(intake)) {
    connect(&receiver_, &AppLinkReceiver::argumentsReceived, this, &LaterLaunchFiles::take);
}

QCoro::Task<void> LaterLaunchFiles::start() {
    try {
        co_await receiver_.listen();
    } catch (const MissingPluginException &) {
        logger().d("[LaunchFiles] No host hands over later launches here");
    }
}

LaterLaunchFiles::Sorted LaterLaunchFiles::sort(const QStringList &arguments) {
    Sorted out;
    for (const QString &argument : arguments) {
        // Arguments skipped here land in neither list, so they cause no toast.
        if (argument.isEmpty() || argument.startsWith(QLatin1Char('-')) || isLink(argument)) continue;
        QString path = argument;
        // A file: URL that yields no local path leaves `path` empty and so ends up refused under
        // its original spelling.
        if (argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
            const QStringList local = localPathsOfDroppedUrls({QUrl(argument)});
            path = local.isEmpty() ? QString() : local.front();
        }
        // A relative path is refused even if it exists here: it would resolve against this
        // process's working directory, not the later launch's.
        const QFileInfo file(path);
        if (!path.isEmpty() && QDir::isAbsolutePath(path) && file.exists() && !file.isDir())
            out.files << QDir::cleanPath(path);
        else
            out.refused << argument;
    }
    return out;
}

void LaterLaunchFiles::take(const QStringList &arguments) {
    const Sorted sorted = sort(arguments);
    const AppLocalizations t = startup_texts::catalogue();
    for (const QString &refused : sorted.refused) {
        // Paths are the user's own: the log says how many, the toast (on screen only) which one.
        logger().w("[LaunchFiles] A later launch named something that is no file here; not opened");
        ToastService::Options options;
        // A path ending in a slash has an empty fileName(), so "/home/calls/" is shown whole.
        options.description = t.laterLaunchFileRefused(QFileInfo(refused).fileName().isEmpty() ? refused : QFileInfo(refused).fileName());
        ToastService::showWarning(t.laterLaunchFileRefusedTitle(), std::move(options));
    }
    if (sorted.files.isEmpty()) return;
    logger().i(QStringLiteral("[LaunchFiles] A later launch handed over %1 file(s)").arg(sorted.files.size()));
    if (intake_) intake_(sorted.files);
}
