/*
 * Turns one log call into up to four outputs: a boxed console block, a breadcrumb, a structured
 * record and an exception report. Everything meets in log(), which moves to the application's
 * thread if needed, redacts the texts, looks up the level's row and then feeds the printer and the
 * sink. LogError reduces an exception to two strings, so it can cross threads after the exception
 * is gone. The structured output depends on a flag that reevaluate() recomputes from the current
 * user and the configured list, whichever of the two changes.
 */
#include "logger.h"

#include "runtime/clock.h"
#include "runtime/json_variant.h"
#include "runtime/log_redaction.h"

#include "crash_reports/crash_report_client.h"

#include <QCoreApplication>
#include <QLocale>
#include <QThread>
#include <QRegularExpression>
#include <QSet>

#include <cstdio>
#include <cxxabi.h>
#include <typeinfo>

namespace {

const QString kTopRule = QStringLiteral("┌------------------------------------------------------------------------┐");
const QString kBottomRule = QStringLiteral("└------------------------------------------------------------------------┘");

void printToStdout(const QString &line) {
    const QByteArray bytes = line.toUtf8();
    std::fprintf(stdout, "%s\n", bytes.constData());
    // Flushed per line, so output already printed is not lost in the stdio buffer if the process
    // dies.
    std::fflush(stdout);
}

// What one level means for each output: breadcrumb level, structured level, whether the console
// prints it and whether it is reported as an exception.
struct LevelRow {
    CrashLevel breadcrumb;
    CrashLogLevel structured;
    bool console;
    bool report;
};

LevelRow rowFor(const QString &level) {
    if (level == QLatin1String("VERBOSE")) return {CrashLevel::Debug, CrashLogLevel::Trace, false, false};
    if (level == QLatin1String("DEBUG")) return {CrashLevel::Debug, CrashLogLevel::Debug, false, false};
    if (level == QLatin1String("INFO")) return {CrashLevel::Info, CrashLogLevel::Info, true, false};
    if (level == QLatin1String("WARNING")) return {CrashLevel::Warning, CrashLogLevel::Warn, true, false};
    if (level == QLatin1String("ERROR")) return {CrashLevel::Error, CrashLogLevel::Error, true, true};
    if (level == QLatin1String("FATAL")) return {CrashLevel::Fatal, CrashLogLevel::Fatal, true, true};
    // An unknown level gets the same row as INFO: printed, but not reported.
    return {CrashLevel::Info, CrashLogLevel::Info, true, false};
}

// "#3      UserRepository.getUserLanguage (package:…)" → "UserRepository.getUserLanguage".
std::vector<CrashStackFrame> framesOf(const QString &stackTrace) {
    // The name is matched lazily and the trailing location is optional, so the cut falls at the
    // first blank followed by "(" if the line ends in ")". "#2 run (int) (a.cc:5)" gives "run",
    // while "#1 operator() (a.cc:5)" keeps "operator()", as no blank precedes its first bracket.
    static const QRegularExpression numbered(QStringLiteral("^#\\d+\\s+(.*?)(?:\\s+\\(.*\\))?$"));
    std::vector<CrashStackFrame> frames;
    for (const QString &raw : stackTrace.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty()) continue;
        const auto m = numbered.match(line);
        // A line without the "#n" form is kept whole as a frame of its own.
        frames.push_back({m.hasMatch() ? m.captured(1) : line});
    }
    return frames;
}

}  // namespace

// ---- LogError ----

LogError::LogError(const QString &text) : text_(text), present_(!text.isEmpty()) {}
// A null pointer becomes an empty text, and so an absent error.
LogError::LogError(const char *text) : LogError(QString::fromUtf8(text ? text : "")) {}
// Present even when what() is empty: the type name alone is worth logging.
LogError::LogError(const std::exception &e)
    : type_(typeNameOf(e)), text_(QString::fromUtf8(e.what())), present_(true) {}
LogError::LogError(QString type, QString text) : type_(std::move(type)), text_(std::move(text)), present_(true) {}

QString LogError::typeNameOf(const std::exception &e) {
    // std::exception is polymorphic, so typeid yields the class actually thrown, not the base
    // named in the signature.
    const char *mangled = typeid(e).name();
    int status = 0;
    char *demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    QString name = QString::fromUtf8(status == 0 && demangled ? demangled : mangled);
    // The demangler allocates its result with malloc, hence free() and not delete; after a failed
    // demangling the pointer is null and this does nothing.
    std::free(demangled);
    return name;
}

QString LogError::typeNameOf(const std::exception_ptr &error) {
    // Rethrowing a null exception_ptr is undefined, so it is ruled out before the rethrow, which
    // is how the held object's type is reached.
    if (!error) return QStringLiteral("unknown");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return typeNameOf(e);
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

LogError LogError::fromCurrentException() { return fromException(std::current_exception()); }

LogError LogError::fromException(const std::exception_ptr &error) {
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            return LogError(e);
        } catch (...) {
        }
    }
    // Reached both for a null pointer and for a thrown object that is no std::exception.
    return LogError(QStringLiteral("unknown"), QStringLiteral("unknown error"));
}

// ---- sinks ----

LogSink::~LogSink() = default;

void RealSentryLogSink::addBreadcrumb(const QString &message, const QDateTime &timestamp, CrashLevel level) {
    CrashBreadcrumb b;
    b.message = message;
    b.timestamp = timestamp.toUTC();
    b.level = level;
    CrashReportClient::instance().addBreadcrumb(std::move(b));
}

QCoro::Task<QString> RealSentryLogSink::captureException(LogError exception, std::optional<LogScope> scope,
                                                         QString stackTrace) {
    CrashException x;
    x.type = exception.type();
    x.value = exception.text();
    if (!stackTrace.isEmpty()) x.stackTrace = framesOf(stackTrace);
    CrashReportClient::ScopeEditor edit;
    if (scope) {
        // The closure owns the scope, so the data stays valid however late the client runs the
        // edit. Without a scope the edit stays an empty function.
        edit = [scope = std::move(*scope)](CrashScope &s) {
            for (const auto &[k, v] : scope.tags) s.setTag(k, v);
            if (scope.fingerprint) s.setFingerprint(*scope.fingerprint);
            if (scope.contexts) {
                for (const auto &[name, values] : *scope.contexts) {
                    // The try sits inside the loop, so one context that cannot be converted drops
                    // only itself and the later ones are still set.
                    try {
                        s.setContext(name, JsonVariant::fromVariant(values));
                    } catch (const JsonVariant::ConversionError &) {
                        // A context without a JSON form is left out; the report still goes.
                    }
                }
            }
        };
    }
    return CrashReportClient::instance().captureException(std::move(x), std::move(edit));
}

void RealSentryLogSink::send(CrashLogLevel level, const QString &message,
                             const std::map<QString, CrashLogAttribute> &attributes) {
    CrashReportClient::instance().log(level, message, attributes);
}

// ---- logger ----

CustomLogger::CustomLogger(std::shared_ptr<LogSink> sink, Printer printer) {
    setSink(std::move(sink));
    setPrinter(std::move(printer));
}

void CustomLogger::setSink(std::shared_ptr<LogSink> sink) {
    // Keeps sink_ from ever being null; log() uses it without a check.
    sink_ = sink ? std::move(sink) : std::make_shared<RealSentryLogSink>();
}

// Keeps printer_ callable, since calling an empty std::function throws.
void CustomLogger::setPrinter(Printer printer) { printer_ = printer ? std::move(printer) : Printer(printToStdout); }

CustomLogger &logger() {
    static CustomLogger instance;
    return instance;
}

void CustomLogger::v(const QString &m, const LogError &e, const QString &s) { log("VERBOSE", m, e, s, std::nullopt); }
void CustomLogger::d(const QString &m, const LogError &e, const QString &s) { log("DEBUG", m, e, s, std::nullopt); }
void CustomLogger::i(const QString &m, const LogError &e, const QString &s) { log("INFO", m, e, s, std::nullopt); }
void CustomLogger::w(const QString &m, const LogError &e, const QString &s) { log("WARNING", m, e, s, std::nullopt); }
// The one shorthand that takes a scope, as the levels below it produce no report. FATAL has no
// shorthand and goes through log().
void CustomLogger::e(const QString &m, const LogError &e, const QString &s, std::optional<LogScope> scope) {
    log("ERROR", m, e, s, std::move(scope));
}

void CustomLogger::log(const QString &level, const QString &message, const LogError &passedError,
                       const QString &passedStackTrace, std::optional<LogScope> scope) {
    // The crash-report client and the printer belong to the main event loop: a line logged by a
    // worker thread is handed over to it, in order.
    QCoreApplication *app = QCoreApplication::instance();
    // Without an application object there is no loop to hand over to, so the line is handled on
    // the calling thread.
    if (app && QThread::currentThread() != app->thread()) {
        QMetaObject::invokeMethod(
            app,
            [this, alive = std::weak_ptr<const bool>(alive_), level, message, passedError, passedStackTrace,
             scope = std::move(scope)]() mutable {
                // Enters log() again, now on the application's thread, so the thread test fails
                // and the line is written.
                if (alive.lock()) log(level, message, passedError, passedStackTrace, std::move(scope));
            },
            Qt::QueuedConnection);
        return;
    }
    // Read after the handover: a worker's line carries the time it is handled, not the time of the
    // call.
    const QDateTime time = Clock::instance().now().toLocalTime();
    // A page address in a line keeps no secret of its query, on the console or in a report.
    const QString text = message.isNull() ? QStringLiteral("null") : log_redaction::redactSecrets(message);
    // Only the text is redacted. The two-string constructor keeps the type and marks the error
    // present even if its text is empty.
    const LogError error =
        passedError.isPresent() ? LogError(passedError.type(), log_redaction::redactSecrets(passedError.text())) : passedError;
    const QString stackTrace = log_redaction::redactSecrets(passedStackTrace);
    const LevelRow row = rowFor(level);

    if (row.console) {
        printer_(kTopRule);
        // The C locale keeps the clock text the same on every system: 15:07:09 prints as "03:07:09
        // PM".
        printer_(QStringLiteral("| ") + QLocale::c().toString(time.time(), QStringLiteral("hh:mm:ss AP")) +
                 QStringLiteral(" [") + level + QStringLiteral("] ") + text);
        if (error.isPresent()) printer_(error.text());
        if (!stackTrace.isEmpty()) printer_(stackTrace);
        printer_(kBottomRule);
    }

    // The crash-report side never reaches the caller: a failure there is swallowed.
    try {
        // Added before the capture below, so an error's own line is already among the breadcrumbs
        // when its report is made.
        sink_->addBreadcrumb(text, time, row.breadcrumb);
        if (structuredLogsEnabled_) {
            std::map<QString, CrashLogAttribute> attributes;
            if (error.isPresent()) attributes[QStringLiteral("error")] = error.text();
            if (!stackTrace.isEmpty()) attributes[QStringLiteral("stackTrace")] = stackTrace;
            sink_->send(row.structured, text, attributes);
        }
        if (row.report) {
            // A report needs an exception, so a bare message stands in as one: "disk full" without
            // an error is reported as type "String" with that text.
            const LogError reported = error.isPresent() ? error : LogError(QStringLiteral("String"), text);
            // The returned task is dropped, so the catch below sees only what is thrown before the
            // call returns.
            sink_->captureException(reported, std::move(scope), stackTrace);
        }
    } catch (...) {
    }
}

void CustomLogger::enableWhitelistChecking(SubscribeAuthStates subscribeAuthStates,
                                           SubscribeConfigActivated subscribeConfigActivated,
                                           UserListProvider userListProvider) {
    if (wired_) return;
    wired_ = true;
    // Stored before subscribing: a listener may be called at once, and reevaluate() without a
    // provider switches structured logs off.
    userListProvider_ = std::move(userListProvider);
    if (subscribeAuthStates) {
        subscribeAuthStates([this](const std::optional<QString> &uid) {
            currentUser_ = uid;
            reevaluate();
        });
    }
    // A new configuration can change the list while the user stays the same, so the remembered uid
    // is checked again.
    if (subscribeConfigActivated) subscribeConfigActivated([this] { reevaluate(); });
}

void CustomLogger::reevaluate() {
    // Signed out, an empty uid or no provider all switch structured logs off, without asking for
    // the list.
    if (!currentUser_ || currentUser_->isEmpty() || !userListProvider_) {
        structuredLogsEnabled_ = false;
        return;
    }
    try {
        QSet<QString> listed;
        // Blanks and empty entries are dropped: " u1, ,u2" yields u1 and u2. The uid must then
        // match an entry exactly, including case.
        for (const QString &entry : userListProvider_().split(QLatin1Char(','))) {
            const QString id = entry.trimmed();
            if (!id.isEmpty()) listed.insert(id);
        }
        structuredLogsEnabled_ = listed.contains(*currentUser_);
    } catch (...) {
        // If the provider throws, the flag is cleared and does not keep its earlier value.
        structuredLogsEnabled_ = false;
    }
}
