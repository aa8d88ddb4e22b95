#pragma once

// One Qt application object for the whole fuzz run and a logger that records nothing, so that
// millions of rejected inputs neither print nor collect breadcrumbs.
#include "runtime/logger.h"

#include <QCoreApplication>

#include <memory>

namespace rozi_fuzz {

class SilentLogSink final : public LogSink {
public:
    void addBreadcrumb(const QString &, const QDateTime &, CrashLevel) override {}
    QCoro::Task<QString> captureException(LogError, std::optional<LogScope>, QString) override { co_return QString(); }
    void send(CrashLogLevel, const QString &, const std::map<QString, CrashLogAttribute> &) override {}
};

// Call first in every input; only the first call does anything.
inline void quietQt() {
    static const bool done = [] {
        static int argc = 1;
        static char name[] = "rozi-fuzz";
        static char *argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);  // lives for the whole run
        logger().setSink(std::make_shared<SilentLogSink>());
        logger().setPrinter([](const QString &) {});
        return true;
    }();
    (void)done;
}

}  // namespace rozi_fuzz
