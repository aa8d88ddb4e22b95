#pragma once

// "Show in folder": the desktop file manager shows a file selected in its folder. First the
// freedesktop file manager interface (org.freedesktop.FileManager1.ShowItems with the file's URI),
// else xdg-open on the file's folder. Programs run from an argument list, never through a shell,
// and only for a file that exists.

#include <QString>
#include <QStringList>

#include <functional>

#include <qcoro/qcorotask.h>

namespace FileReveal {

struct Runner {
    // ShowItems with these URIs; true when the file manager accepted the call.
    std::function<QCoro::Task<bool>(QStringList uris)> showItems;
    // Runs `program` with `arguments` as given (no shell) and waits for it; true when it ran and
    // exited with 0.
    std::function<QCoro::Task<bool>(QString program, QStringList arguments)> run;
};

// The session bus and QProcess.
Runner systemRunner();

enum class Outcome { Shown, OpenedFolder, Missing, Failed };

// `path` must name an existing file (a relative path is refused as missing).
QCoro::Task<Outcome> reveal(QString path, Runner runner = systemRunner());

}  // namespace FileReveal
