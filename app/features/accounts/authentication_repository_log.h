#pragma once

#include "runtime/logger.h"

#include <QString>

// The authentication repository's log lines, tagged "[Auth]", shared by its source files.
namespace auth_log {

inline void debug(const QString &message) { logger().d("[Auth] " + message); }
inline void info(const QString &message) { logger().i("[Auth] " + message); }
inline void warn(const QString &message, const LogError &error = {}) { logger().w("[Auth] " + message, error); }
inline void error(const QString &message, const LogError &error = {}) { logger().e("[Auth] " + message, error); }

}  // namespace auth_log
