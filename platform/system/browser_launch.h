#pragma once

// Opens a web page in the desktop's browser through xdg-open, and tells whether that worked:
// xdg-open that cannot start, exits with a failure or does not report in time counts as not
// opened, so the caller shows the page's address to copy instead. Its output is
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

// How long xdg-open may take to report. It hands the page to the browser and exits; one still
// running then has found no browser to take it (or hangs on one that never answers).
inline constexpr std::chrono::milliseconds kReportLimit{5000};

enum class RunResult { NotStarted, Succeeded, Failed, TimedOut };

struct Runner {
    // Runs `program` with `arguments` (no shell, output discarded) for at most `limit`; a program
    // still running then is killed and reaped (TimedOut). Only the program itself is killed: a
    // browser it started keeps running on its own.
    std::function<QCoro::Task<RunResult>(QString program, QStringList arguments, std::chrono::milliseconds limit)> run;
};

// QProcess.
Runner systemRunner();

// True when the browser took the page.
QCoro::Task<bool> open(QUrl url, Runner runner = systemRunner());

}  // namespace BrowserLaunch
