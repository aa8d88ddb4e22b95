/*
 * Writes log records to standard output as framed blocks, with the level methods all passing
 * through log, which drops VERBOSE and DEBUG and prints the error and stack trace only when they
 * hold text.
 */
#include "logger.h"

#include <QDateTime>
#include <QLocale>

#include <cstdio>

namespace {

const char *kTopRule = "┌------------------------------------------------------------------------┐";
const char *kBottomRule = "└------------------------------------------------------------------------┘";

void printLine(const QString &line) {
    // The named byte array keeps the UTF-8 data alive during the print, and the "%s" format keeps
    // percent signs in a message from being read as conversions.
    const QByteArray bytes = line.toUtf8();
    std::fprintf(stdout, "%s\n", bytes.constData());
}

}  // namespace

CustomLogger &logger() {
    static CustomLogger instance;
    return instance;
}

void CustomLogger::v(const QString &m, const QString &e, const QString &s) { log("VERBOSE", m, e, s, std::nullopt); }
void CustomLogger::d(const QString &m, const QString &e, const QString &s) { log("DEBUG", m, e, s, std::nullopt); }
void CustomLogger::i(const QString &m, const QString &e, const QString &s) { log("INFO", m, e, s, std::nullopt); }
void CustomLogger::w(const QString &m, const QString &e, const QString &s) { log("WARNING", m, e, s, std::nullopt); }
void CustomLogger::e(const QString &m, const QString &e, const QString &s, std::optional<LogScope> scope) {
    log("ERROR", m, e, s, std::move(scope));
}

void CustomLogger::log(const QString &level, const QString &message, const QString &error,
                       const QString &stackTrace, std::optional<LogScope>) {
    if (level == "VERBOSE" || level == "DEBUG") return;
    // The C locale keeps the stamp the same under any user locale: 15:04:05 prints as 03:04:05 PM.
    const QString time = QLocale::c().toString(QDateTime::currentDateTime().time(), "hh:mm:ss AP");
    printLine(kTopRule);
    printLine("| " + time + " [" + level + "] " + message);
    if (!error.isEmpty()) printLine(error);
    if (!stackTrace.isEmpty()) printLine(stackTrace);
    printLine(kBottomRule);
    std::fflush(stdout);
}
