#pragma once

#include "crash_reports/crash_report_types.h"

#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

// Named start-up health events reported as "startup_health." + wire name.
enum class StartupHealthEvent { NavigatorWaitTimeout, ResumeNavigated, StrandedAfterResume };

struct StartupHealthEventInfo {
    const char *wireName;
    CrashLevel level;
    // A crash-report event when true, a structured log when false.
    bool captureAsEvent;
};

StartupHealthEventInfo startupHealthEventInfo(StartupHealthEvent event);

// Where start-up health reports go.
class StartupHealthTelemetrySink {
public:
    virtual ~StartupHealthTelemetrySink() = default;
    virtual QCoro::Task<void> captureMessage(QString message, QVariantMap data, CrashLevel level) = 0;
    virtual QCoro::Task<void> logMessage(QString message, QVariantMap data, CrashLevel level) = 0;
};

// The crash-report service: events carry the tag "feature" = "startup_health", one tag
// "startup_health.<key>" per entry, the user from "uid" and the context "startup.health";
// structured logs carry "feature" and "startup_health.<key>" attributes (integers stay integers).
class SentryStartupHealthTelemetrySink final : public StartupHealthTelemetrySink {
public:
    QCoro::Task<void> captureMessage(QString message, QVariantMap data, CrashLevel level) override;
    QCoro::Task<void> logMessage(QString message, QVariantMap data, CrashLevel level) override;
};

// Fire-and-forget start-up health reports: record() returns at once, and no failure of the
// reporting ever reaches the caller.
class StartupHealthTelemetry {
public:
    explicit StartupHealthTelemetry(std::shared_ptr<StartupHealthTelemetrySink> sink = nullptr);

    void record(StartupHealthEvent event, std::optional<QString> uid, QVariantMap data = {});

    // The text form of one data value as tags show it ("null" for none).
    static QString valueText(const QVariant &value);

private:
    std::shared_ptr<StartupHealthTelemetrySink> sink_;
};
