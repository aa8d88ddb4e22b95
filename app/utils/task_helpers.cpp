#include "task_helpers.h"

#include "logger.h"

namespace task_helpers_detail {

QString describeCurrentException() {
    try {
        throw;
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

void logCurrentFailure(const QString &failureMessage, FailureLogLevel level) {
    const QString error = describeCurrentException();
    if (level == FailureLogLevel::Warning)
        logger().w(failureMessage, error);
    else
        logger().e(failureMessage, error);
}

}  // namespace task_helpers_detail
