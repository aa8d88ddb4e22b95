/*
 * Reports attachment failures to telemetry and the log by operation and error type; the
 * exception's message is not put in the log line.
 */
#include "features/attachments/attachment_failure_log.h"

#include "features/attachments/file_context_telemetry.h"
#include "runtime/logger.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace {

QString demangled(const char *name) {
    int status = 0;
    // The demangler returns a malloc buffer, hence free as the deleter. "St13runtime_error"
    // becomes "std::runtime_error"; if demangling fails, the raw name is used.
    std::unique_ptr<char, void (*)(void *)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return QString::fromLatin1(status == 0 && out ? out.get() : name);
}

}  // namespace

QString attachmentErrorType(const std::exception_ptr &error) {
    if (!error) return QStringLiteral("unknown");
    // Rethrowing gives access to the object, and typeid on the reference yields its dynamic type.
    // Anything not derived from std::exception is "unknown".
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return demangled(typeid(e).name());
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

QString attachmentErrorTypeOf(const std::exception &error) { return demangled(typeid(error).name()); }

void logAttachmentFailure(const QString &operation, const std::exception_ptr &error) {
    FileContextTelemetry::failure(operation, error);
    // A logger that throws must not replace the failure being reported.
    try {
        logger().w("[Attachments] " + operation + " failed (" + attachmentErrorType(error) + ")");
    } catch (...) {
    }
}

void logAttachmentFailure(const QString &operation, const std::exception &error) {
    FileContextTelemetry::failure(operation, error);
    try {
        logger().w("[Attachments] " + operation + " failed (" + demangled(typeid(error).name()) + ")");
    } catch (...) {
    }
}
