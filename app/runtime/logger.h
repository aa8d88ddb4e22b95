#pragma once

#include "crash_reports/crash_levels.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

// Extra data of one error report: tags, an optional grouping fingerprint and named contexts.
struct LogScope {
    std::map<QString, QString> tags;
    std::optional<QStringList> fingerprint;
    std::optional<std::map<QString, QVariantMap>> contexts;
};

// The error of a log call: its text and the type name the crash report shows for it ("String"
// for plain text, the class name for an exception). An empty text means no error.
class LogError {
public:
    LogError() = default;
    LogError(const QString &text);      // NOLINT: plain text converts implicitly
    LogError(const char *text);         // NOLINT
    LogError(const std::exception &e);  // NOLINT: the exception's class name and what()
    LogError(QString type, QString text);

    // The exception in flight (call inside a catch block).
    static LogError fromCurrentException();
    // The exception `error` holds; one that is no std::exception (or none at all) gives type
    // "unknown" and text "unknown error".
    static LogError fromException(const std::exception_ptr &error);
    // The readable class name of `e` ("SecureStorageError", "nlohmann::…::parse_error").
    static QString typeNameOf(const std::exception &e);
    // The class name of the exception `error` holds; "unknown" for one that is no std::exception
    // (or none at all).
    static QString typeNameOf(const std::exception_ptr &error);

    bool isPresent() const { return present_; }
    const QString &text() const { return text_; }
    const QString &type() const { return type_; }

private:
    QString type_ = QStringLiteral("String");
    QString text_;
    bool present_ = false;
};

// The crash-report side of the logger. RealSentryLogSink forwards to the crash-report client;
// tests install a recording one.
class LogSink {
public:
    virtual ~LogSink();
    virtual void addBreadcrumb(const QString &message, const QDateTime &timestamp, CrashLevel level) = 0;
    // Reports `exception` (with `stackTrace` when not empty), inside a per-report scope when given.
    virtual QCoro::Task<QString> captureException(LogError exception, std::optional<LogScope> scope,
                                                  QString stackTrace) = 0;
    // One structured log record at `level`.
    virtual void send(CrashLogLevel level, const QString &message,
                      const std::map<QString, CrashLogAttribute> &attributes) = 0;

    void trace(const QString &m, const std::map<QString, CrashLogAttribute> &a = {}) { send(CrashLogLevel::Trace, m, a); }
    void debug(const QString &m, const std::map<QString, CrashLogAttribute> &a = {}) { send(CrashLogLevel::Debug, m, a); }
    void info(const QString &m, const std::map<QString, CrashLogAttribute> &a = {}) { send(CrashLogLevel::Info, m, a); }
    void warn(const QString &m, const std::map<QString, CrashLogAttribute> &a = {}) { send(CrashLogLevel::Warn, m, a); }
    void error(const QString &m, const std::map<QString, CrashLogAttribute> &a = {}) { send(CrashLogLevel::Error, m, a); }
    void fatal(const QString &m, const std::map<QString, CrashLogAttribute> &a = {}) { send(CrashLogLevel::Fatal, m, a); }
};

// Forwards to CrashReportClient::instance(). Stateless.
class RealSentryLogSink final : public LogSink {
public:
    void addBreadcrumb(const QString &message, const QDateTime &timestamp, CrashLevel level) override;
    QCoro::Task<QString> captureException(LogError exception, std::optional<LogScope> scope, QString stackTrace) override;
    void send(CrashLogLevel level, const QString &message, const std::map<QString, CrashLogAttribute> &attributes) override;
};

// The one logger of the App. Messages start with a bracketed component tag ("[SessionStart] ...").
// Every call leaves a crash-report breadcrumb; INFO and above print a boxed block on the console;
// while the signed-in user is on the configured list a structured log is sent too; ERROR and
// FATAL also report an exception. A null message is logged as "null". Nothing here throws or
// waits: the crash-report calls are started and not awaited. A call from a worker thread is
// carried out on the main event loop, in call order.
class CustomLogger {
public:
    using Printer = std::function<void(const QString &line)>;
    // Called with the signed-in user's uid, or nullopt when signed out.
    using AuthStateListener = std::function<void(const std::optional<QString> &uid)>;
    using SubscribeAuthStates = std::function<void(AuthStateListener)>;
    using SubscribeConfigActivated = std::function<void(std::function<void()>)>;
    using UserListProvider = std::function<QString()>;

    // A RealSentryLogSink and standard output unless given.
    explicit CustomLogger(std::shared_ptr<LogSink> sink = nullptr, Printer printer = nullptr);

    void v(const QString &message, const LogError &error = {}, const QString &stackTrace = {});
    void d(const QString &message, const LogError &error = {}, const QString &stackTrace = {});
    void i(const QString &message, const LogError &error = {}, const QString &stackTrace = {});
    void w(const QString &message, const LogError &error = {}, const QString &stackTrace = {});
    void e(const QString &message, const LogError &error = {}, const QString &stackTrace = {},
           std::optional<LogScope> scope = std::nullopt);

    // One log call at `level` ("VERBOSE", "DEBUG", "INFO", "WARNING", "ERROR", "FATAL"; any other
    // text is treated like INFO).
    void log(const QString &level, const QString &message, const LogError &error, const QString &stackTrace,
             std::optional<LogScope> scope);

    // Wires the list of users who get structured logs. `subscribeAuthStates` is called once with
    // a listener for every change of the signed-in user (call it with the current user right away
    // if the stream has one); `subscribeConfigActivated` with a listener for every activation of
    // remote configuration; `userListProvider` returns the comma-separated uids. Only the first
    // call has an effect.
    void enableWhitelistChecking(SubscribeAuthStates subscribeAuthStates,
                                 SubscribeConfigActivated subscribeConfigActivated,
                                 UserListProvider userListProvider);

    bool structuredLogsEnabled() const { return structuredLogsEnabled_; }

    // Replace the crash-report side or the console (tests, start-up); null restores the default.
    void setSink(std::shared_ptr<LogSink> sink);
    void setPrinter(Printer printer);

private:
    void reevaluate();

    std::shared_ptr<LogSink> sink_;
    Printer printer_;
    bool structuredLogsEnabled_ = false;
    bool wired_ = false;
    std::optional<QString> currentUser_;
    UserListProvider userListProvider_;
    // Lets lines handed over from worker threads notice that this logger is gone.
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

// The global logger, created on first use.
CustomLogger &logger();
