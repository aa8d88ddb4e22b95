#pragma once

// Captures what the global logger produces while a test runs: the console lines, the breadcrumbs
// (one per log call, every level), structured logs and exception reports. Restores the real sink
// and printer when it goes out of scope.
#include "runtime/logger.h"

#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace rozi::test {

struct CapturedLogs : LogSink {
    struct Breadcrumb {
        QString message;
        CrashLevel level;
    };
    struct Structured {
        CrashLogLevel level;
        QString message;
        std::map<QString, CrashLogAttribute> attributes;
    };
    struct Report {
        LogError exception;
        std::optional<LogScope> scope;
        QString stackTrace;
    };

    QStringList lines;
    std::vector<Breadcrumb> breadcrumbs;
    std::vector<Structured> structured;
    std::vector<Report> reports;

    void addBreadcrumb(const QString &message, const QDateTime &, CrashLevel level) override {
        breadcrumbs.push_back({message, level});
    }
    QCoro::Task<QString> captureException(LogError exception, std::optional<LogScope> scope, QString stackTrace) override {
        reports.push_back({std::move(exception), std::move(scope), std::move(stackTrace)});
        co_return QString();
    }
    void send(CrashLogLevel level, const QString &message, const std::map<QString, CrashLogAttribute> &attributes) override {
        structured.push_back({level, message, attributes});
    }

    // True when some log call's message contains `part` (any level).
    bool contains(const QString &part) const {
        for (const auto &b : breadcrumbs)
            if (b.message.contains(part)) return true;
        return false;
    }
};

class ScopedLogCapture {
public:
    ScopedLogCapture() : logs_(std::make_shared<CapturedLogs>()) {
        logger().setSink(logs_);
        logger().setPrinter([logs = logs_](const QString &line) { logs->lines.push_back(line); });
    }
    ~ScopedLogCapture() {
        logger().setSink(nullptr);
        logger().setPrinter(nullptr);
    }
    CapturedLogs &operator*() { return *logs_; }
    CapturedLogs *operator->() { return logs_.get(); }

private:
    std::shared_ptr<CapturedLogs> logs_;
};

}  // namespace rozi::test
