#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <map>
#include <optional>

// Extra data of one error report: tags, an optional grouping fingerprint and named contexts.
struct LogScope {
    std::map<QString, QString> tags;
    std::optional<QStringList> fingerprint;
    std::optional<std::map<QString, QVariantMap>> contexts;
};

// The one logger of the App. Messages start with a bracketed component tag ("[SessionStart] ...").
// INFO and above print a boxed block; every call leaves a crash-report breadcrumb; ERROR also
// reports an exception. Errors and stack traces are passed as text.
class CustomLogger {
public:
    void v(const QString &message, const QString &error = {}, const QString &stackTrace = {});
    void d(const QString &message, const QString &error = {}, const QString &stackTrace = {});
    void i(const QString &message, const QString &error = {}, const QString &stackTrace = {});
    void w(const QString &message, const QString &error = {}, const QString &stackTrace = {});
    void e(const QString &message, const QString &error = {}, const QString &stackTrace = {},
           std::optional<LogScope> scope = std::nullopt);

    // One log call at `level` ("VERBOSE", "DEBUG", "INFO", "WARNING", "ERROR", "FATAL").
    void log(const QString &level, const QString &message, const QString &error, const QString &stackTrace,
             std::optional<LogScope> scope);
};

// The global logger, created on first use.
CustomLogger &logger();
