#pragma once

// Opens a web page in the desktop's browser through xdg-open, and tells whether that worked:
// xdg-open that cannot start or exits with a failure counts as not opened. Its output is
// discarded, so a page address with a token in it never reaches the terminal or the log. The
// program runs from an argument list, never through a shell, and only for http and https pages.

#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

namespace BrowserLaunch {

// How long xdg-open may take to report; one still running then has handed the page to a browser
// that stays in the foreground.
inline constexpr std::chrono::milliseconds kReportLimit{5000};

enum class RunResult { NotStarted, Succeeded, Failed, StillRunning };

struct Runner {
    // Runs `program` with `arguments` (no shell, output discarded) for at most `limit`; a program
    // still running then is left to run.
    std::function<QCoro::Task<RunResult>(QString program, QStringList arguments, std::chrono::milliseconds limit)> run;
};

// QProcess.
Runner systemRunner();

// True when the browser took the page.
QCoro::Task<bool> open(QUrl url, Runner runner = systemRunner());

}  // namespace BrowserLaunch
