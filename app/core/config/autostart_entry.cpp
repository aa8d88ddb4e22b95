/*
 * Builds the text of a desktop entry and writes or deletes the file at one fixed path. set()
 * drives the rest: path() names the file, and text() assembles its content with the program quoted
 * by quoteExecArgument. Failures are thrown, so a normal return means the requested state is on
 * disk.
 */
#include "core/config/autostart_entry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <stdexcept>

QString AutostartEntry::quoteExecArgument(const QString &argument) {
    // Quoting first, as a reader undoes it last.
    QString quoted;
    quoted.reserve(argument.size() + 2);
    quoted += QLatin1Char('"');
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    // Then the escapes of a key file's string value, and field codes' own escape for `%`.
    QString value;
    value.reserve(quoted.size() + 8);
    for (const QChar c : quoted) {
        // Backslashes added by the quoting are doubled here too: /opt/a$b first becomes
        // "/opt/a\$b" and then "/opt/a\\$b".
        switch (c.unicode()) {
        case '\\': value += QLatin1String("\\\\"); break;
        case '\n': value += QLatin1String("\\n"); break;
        case '\t': value += QLatin1String("\\t"); break;
        case '\r': value += QLatin1String("\\r"); break;
        case '%': value += QLatin1String("%%"); break;
        default: value += c;
        }
    }
    return value;
}

QByteArray AutostartEntry::text(const QString &executable) {
    return QByteArrayLiteral("[Desktop Entry]\nType=Application\nName=Rozi\nExec=") +
           quoteExecArgument(executable).toUtf8() + ' ' + kLaunchedAtLoginArgument +
           QByteArrayLiteral("\nX-GNOME-Autostart-enabled=true\n");
}

QString AutostartEntry::path() {
    return QStandardPaths::writableLocation(QStandardPaths::ConfigLocation) + QStringLiteral("/autostart/rozi.desktop");
}

QCoro::Task<void> AutostartEntry::set(bool enable, QString executable) {
    const QString file = path();
    if (!enable) {
        if (QFile::exists(file) && !QFile::remove(file)) throw std::runtime_error("autostart entry could not be removed");
        co_return;
    }
    // Checked only when enabling, so an entry can be removed without knowing the program's path.
    if (executable.isEmpty() || !QFileInfo(executable).isAbsolute())
        throw std::runtime_error("the running program's path is unknown; autostart entry not written");
    // The result is not looked at, since a missing directory makes the open below fail.
    QDir().mkpath(QFileInfo(file).absolutePath());
    // The text goes to a temporary file that replaces the entry on commit; after a failure the
    // previous entry remains.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(text(executable)) < 0 || !out.commit())
        throw std::runtime_error("autostart entry not writable");
}
