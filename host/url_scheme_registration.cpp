#include "url_scheme_registration.h"

#include "runtime/logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include <thread>
#include <vector>

namespace {

// The executable as the first word of a desktop entry's Exec= value. A path without reserved
// characters stays bare: the generic fallback of xdg-open (1.1.3, no desktop environment) takes the
// first word as it is and cannot run a quoted one. Otherwise it is quoted, with `"`, "`", "$" and
// "\" escaped, and then string-escaped ("\" doubled, as the entry format reads strings before it
// unquotes). "%" is doubled either way, since Exec= gives it to field codes.
QString execWord(const QString &path) {
    static const QString kReserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool reserved = false;
    for (const QChar c : path) reserved = reserved || kReserved.contains(c);
    QString word;
    if (!reserved) {
        word = path;
    } else {
        word = u'"';
        for (const QChar c : path) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') word += u'\\';
            word += c;
        }
        word += u'"';
        word.replace(u'\\', QStringLiteral("\\\\"));
        word.replace(u'\n', QStringLiteral("\\n"));
        word.replace(u'\t', QStringLiteral("\\t"));
    }
    return word.replace(u'%', QStringLiteral("%%"));
}

bool runQuietly(const QString &program, const QStringList &arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

}  // namespace

QString UrlSchemeRegistration::desktopEntry(const QString &executable) {
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Rozi\n"
                          "NoDisplay=true\n"
                          "Exec=%1 %u\n"
                          "MimeType=x-scheme-handler/davezuv;\n")
        .arg(execWord(executable));
}

namespace {

bool registerEntry(const QString &dataHome, const QString &executable, const UrlSchemeRegistration::Runner &run,
                   std::vector<QString> &failures) {
    const QString folder = dataHome + QStringLiteral("/applications");
    const QString path = folder + u'/' + QString::fromLatin1(UrlSchemeRegistration::kDesktopFileName);
    const QByteArray text = UrlSchemeRegistration::desktopEntry(executable).toUtf8();
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == text) return false;
    existing.close();
    if (!QDir().mkpath(folder)) {
        failures.push_back(QStringLiteral("Could not create the applications folder for the link handler"));
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        failures.push_back(QStringLiteral("Could not write the link handler's desktop entry"));
        return false;
    }
    if (!run(QStringLiteral("update-desktop-database"), {folder}))
        failures.push_back(QStringLiteral("update-desktop-database failed; davezuv links may not reach Rozi"));
    if (!run(QStringLiteral("xdg-mime"), {QStringLiteral("default"), QString::fromLatin1(UrlSchemeRegistration::kDesktopFileName),
                                          QString::fromLatin1(UrlSchemeRegistration::kMimeType)}))
        failures.push_back(QStringLiteral("xdg-mime could not make Rozi the davezuv link handler"));
    return true;
}

void ensureRegisteredQuietly(const QString &dataHome, const QString &executable, std::vector<QString> &failures) {
    registerEntry(dataHome, executable, runQuietly, failures);
}

}  // namespace

bool UrlSchemeRegistration::ensureRegistered(const QString &dataHome, const QString &executable, const Runner &run) {
    std::vector<QString> failures;
    const bool written = registerEntry(dataHome, executable, run, failures);
    for (const QString &failure : failures) logger().w("[Host] " + failure);
    return written;
}

bool UrlSchemeRegistration::ensureRegistered() {
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty()) dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    // The desktop tools run beside the start-up, not in its way; their warnings are logged on the
    // main thread.
    const QString executable = QCoreApplication::applicationFilePath();
    std::thread([dataHome, executable] {
        std::vector<QString> failures;
        ensureRegisteredQuietly(dataHome, executable, failures);
        for (const QString &failure : failures)
            QMetaObject::invokeMethod(qApp, [failure] { logger().w("[Host] " + failure); }, Qt::QueuedConnection);
    }).detach();
    return true;
}
