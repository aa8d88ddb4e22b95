/*
 * Logs the exception now being handled with the caller's message; levels other than Warning go out
 * as errors.
 */
#include "task_helpers.h"

#include "logger.h"

namespace task_helpers_detail {

void logCurrentFailure(const QString &failureMessage, FailureLogLevel level) {
    const LogError error = LogError::fromCurrentException();
    if (level == FailureLogLevel::Warning)
        logger().w(failureMessage, error);
    else
        logger().e(failureMessage, error);
}

}  // namespace task_helpers_detail
