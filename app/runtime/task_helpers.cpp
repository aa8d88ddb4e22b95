#include "task_helpers.h"

#include "runtime/logger.h"

QString exceptionText(const std::exception_ptr &error) {
    if (!error) return QStringLiteral("unknown error");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QString exceptionText(const std::exception &error) { return QString::fromUtf8(error.what()); }

namespace task_helpers_detail {

void logCurrentFailure(const QString &failureMessage, FailureLogLevel level) {
    const LogError error = LogError::fromCurrentException();
    if (level == FailureLogLevel::Warning)
        logger().w(failureMessage, error);
    else
        logger().e(failureMessage, error);
}

}  // namespace task_helpers_detail
