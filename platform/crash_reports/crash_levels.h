#pragma once

#include <QString>
#include <QtGlobal>

#include <variant>

// The levels of crash-report events and structured logs and a log attribute's value: all the App's
// logger needs of the crash-report client. The records themselves (JSON data, certificates, hooks)
// are in crash_report_types.h, which the logger's hundreds of includers need not parse.

enum class CrashLevel { Debug, Info, Warning, Error, Fatal };
enum class CrashLogLevel { Trace, Debug, Info, Warn, Error, Fatal };

// Wire names: "debug", "info", "warning", "error", "fatal" / "trace", …, "warn", ….
const char *crashLevelName(CrashLevel level);
const char *crashLogLevelName(CrashLogLevel level);

// A structured log attribute: typed text, integer, double or bool.
using CrashLogAttribute = std::variant<QString, qint64, double, bool>;
